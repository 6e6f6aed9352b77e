#!/usr/bin/env bash
# kavri-import on a real file, and its progress while the import runs.
set -u
emulator=$1   # empty, or the program that runs the Windows build (wine)
program=$2
corpus=$3
scratch=$4
mkdir -p "$scratch"
failed=0
run() { # expected-exit file
  local expected=$1 file=$2
  $emulator "$program" --strict "$file" >"$scratch/stdout.txt" 2>"$scratch/stderr.txt"
  local code=$?
  if [ "$code" != "$expected" ]; then
    echo "FAIL: $file exited $code, expected $expected"; cat "$scratch/stderr.txt"; failed=1
  else
    echo "ok: $file exited $code"
  fi
}
# Images are written beside the file: import copies, never the corpus itself.
# (Bad input, and what each run says and leaves, is kavri_import_bad_input_test.py's.)
cp "$corpus/psdtools__1layer.psd" "$scratch/1layer.psd"
run 0 "$scratch/1layer.psd"
# Progress while the import runs: a line per mesh layer with the time so far,
# without control characters when standard error is not a terminal; none with --quiet.
cp "$corpus/psdtools__2layers.psd" "$scratch/2layers.psd"
progress_lines() { tr -d '\r' <"$1" | grep -cE '^kavri-import: [0-9]+\.[0-9]{2} s: making layer [0-9]+ "'; }
$emulator "$program" "$scratch/2layers.psd" >/dev/null 2>"$scratch/progress.txt"
[ -z "$emulator" ] || tr -d '\r' <"$scratch/progress.txt" >"$scratch/progress_lf.txt"
[ -z "$emulator" ] || mv "$scratch/progress_lf.txt" "$scratch/progress.txt"
if [ "$(progress_lines "$scratch/progress.txt")" != 2 ] || LC_ALL=C grep -q $'[\x01-\x09\x0b-\x1f\x7f]' "$scratch/progress.txt"; then
  echo "FAIL: progress on a pipe: expected two plain layer lines"; cat -A "$scratch/progress.txt"; failed=1
else echo "ok: progress on a pipe"; fi
$emulator "$program" --quiet "$scratch/2layers.psd" >/dev/null 2>"$scratch/quiet.txt"
if [ "$(progress_lines "$scratch/quiet.txt")" != 0 ] || ! grep -q 'imported' "$scratch/quiet.txt"; then
  echo "FAIL: --quiet still shows progress, or no report"; cat "$scratch/quiet.txt"; failed=1
else echo "ok: --quiet"; fi
# On a terminal the status line is rewritten in place (a carriage return before each).
if [ -z "$emulator" ] && command -v script >/dev/null; then
  script -qec "$program $scratch/2layers.psd" /dev/null </dev/null >"$scratch/terminal.txt" 2>&1
  if [ "$(LC_ALL=C grep -c $'\rkavri-import: [0-9.]* s: making layer' "$scratch/terminal.txt")" = 0 ]; then
    echo "FAIL: no status line on a terminal"; cat -A "$scratch/terminal.txt"; failed=1
  else echo "ok: progress on a terminal"; fi
fi
exit $failed
