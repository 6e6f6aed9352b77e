#!/usr/bin/env bash
# Writes the channel and merged image oracle files with psd-tools into OUTDIR
# (OUTDIR/channels, OUTDIR/merged). A generator that fails fails this test.
# Without psd-tools nothing is written: the tests that read the files skip,
# unless KAVRI_REQUIRE_TEST_TOOLS is set (the test command sets it), when this
# test fails.
set -u
out=$1
corpus=$2
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$out"
mkdir -p "$out"
if [ -x /usr/bin/python3 ] && /usr/bin/python3 -c 'import psd_tools, numpy' 2>/dev/null; then
  /usr/bin/python3 "$here/psdtools_channels.py" "$out/channels" || { echo "psdtools_channels.py failed"; exit 1; }
  /usr/bin/python3 "$here/psdtools_merged.py" "$out/merged" "$corpus" || { echo "psdtools_merged.py failed"; exit 1; }
else
  echo "psd-tools is not installed for /usr/bin/python3: no oracle files (scripts/setup.sh installs it)"
  [ -z "${KAVRI_REQUIRE_TEST_TOOLS:-}" ] || exit 1
fi
exit 0
