#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test suite: the Linux build,
# the same under AddressSanitizer and UndefinedBehaviorSanitizer, bounded runs
# of the libFuzzer harnesses (fuzz/), the Windows build under Wine, and the
# packages made from the Linux and Windows builds.
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1

# Every tool the tests use is installed above: a test may not skip for want of one.
export KAVRI_REQUIRE_TEST_TOOLS=1

status=0
run_suite() {
  local preset=$1
  echo "=== $preset: configure and build"
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" || { status=1; return; }
  echo "=== $preset: tests"
  ctest --preset "$preset" || status=1
}

run_suite native
run_suite sanitize
run_suite fuzz

# Wine's server and first-run set-up start with their streams closed, or CTest
# waits on the pipes they inherit.
export WINEPREFIX="$PWD/build/windows/wineprefix" WINEDEBUG=-all DISPLAY=
mkdir -p "$WINEPREFIX"
wineserver -p >/dev/null 2>&1 </dev/null
wine wineboot -i >/dev/null 2>&1 </dev/null
run_suite windows
wineserver -k >/dev/null 2>&1 || true

# What users are handed: the Debian package and the Windows zip (its DLLs
# built above, with notes, licences and checksums), made and checked.
echo "=== packages: the Debian package and the Windows zip"
scripts/package.sh >build/package.log 2>&1 || { cat build/package.log; echo "scripts/package.sh failed"; status=1; }

if [ $status = 0 ]; then echo "=== all suites passed"; else echo "=== some suites FAILED"; fi
exit $status
