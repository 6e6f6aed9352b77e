#!/usr/bin/env bash
# kavri-import and psdinfo name the build's version: one line, "NAME (kavri psd
# import) VERSION", and exit 0; the Windows build under Wine as the Linux one.
# usage: version_test.sh EMULATOR VERSION PROGRAM...
set -u
emulator=$1   # empty, or the program that runs the Windows build (wine)
version=$2
shift 2
failed=0
for program in "$@"; do
  name=$(basename "$program" .exe)
  expected="$name (kavri psd import) $version"
  shown=$($emulator "$program" --version 2>&1)
  code=$?
  shown=${shown//$'\r'/}
  if [ "$code" != 0 ] || [ "$shown" != "$expected" ]; then
    echo "FAIL: $name --version exited $code and showed: $shown (expected: $expected)"; failed=1
  else
    echo "ok: $shown"
  fi
done
exit $failed
