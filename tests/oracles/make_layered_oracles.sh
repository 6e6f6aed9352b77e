#!/usr/bin/env bash
# Writes layered PSD files with independent tools, each with what the tool
# says it wrote, into OUTDIR. A tool that fails fails this test. A missing tool
# leaves its files out: the tests that need them skip, unless
# KAVRI_REQUIRE_TEST_TOOLS is set (the test command sets it), when this test fails.
set -u
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
rm -f "$out"/psdtools_layered.* "$out"/psdtools_channel_cases.psd "$out"/imagemagick_layered.*

if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import psd_tools' 2>/dev/null; then
  /usr/bin/python3 "$here/psdtools_layered.py" "$out/psdtools_layered.psd" >"$out/psdtools_layered.json.tmp" &&
    mv "$out/psdtools_layered.json.tmp" "$out/psdtools_layered.json" || { echo "psdtools_layered.py failed"; exit 1; }
  /usr/bin/python3 "$here/psdtools_channel_cases.py" "$out/psdtools_channel_cases.psd" ||
    { echo "psdtools_channel_cases.py failed"; exit 1; }
else
  echo "psd-tools is not installed for /usr/bin/python3: its files are left out"
  missing=1
fi

if command -v convert >/dev/null && command -v identify >/dev/null; then
  # The first image is the merged image; the others are layers with names and offsets.
  convert -size 16x12 xc:'rgb(10,20,30)' \
    \( -size 8x6 xc:red -set label 'red läyer' -repage +2+3 \) \
    \( -size 4x4 xc:'rgba(0,0,255,0.5)' -set label 'blue ☂' -repage +5+1 \) \
    \( -size 3x2 xc:'rgb(0,200,0)' -set label 'Grün' -repage +12+9 \) \
    -depth 8 -compress RLE "$out/imagemagick_layered.psd" &&
    identify -format '%l|%w|%h|%X|%Y\n' "$out/imagemagick_layered.psd" >"$out/imagemagick_layered.txt.tmp" 2>/dev/null &&
    mv "$out/imagemagick_layered.txt.tmp" "$out/imagemagick_layered.txt" || { echo "ImageMagick failed"; exit 1; }
else
  echo "ImageMagick is not installed: its files are left out"
  missing=1
fi
if [ -n "${missing:-}" ] && [ -n "${KAVRI_REQUIRE_TEST_TOOLS:-}" ]; then
  echo "the test command needs them: scripts/setup.sh installs them"
  exit 1
fi
exit 0
