#!/usr/bin/env bash
# The Windows build's emulator for its tests: runs a program under Wine. Now
# and then, on a loaded machine, Wine fails to start a program, which then
# exits unsuccessfully without a word; every program the tests run prints
# something, so such a run is made once more. The output is held until the
# run ends, standard output first.
out=$(mktemp) err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
for attempt in 1 2; do
  wine "$@" >"$out" 2>"$err"
  code=$?
  [ "$code" = 0 ] || [ -s "$out" ] || [ -s "$err" ] && break
done
cat "$out"
cat "$err" >&2
exit "$code"
