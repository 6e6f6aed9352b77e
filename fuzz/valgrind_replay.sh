#!/usr/bin/env bash
# The host-answer harness's seeds and regression inputs replayed under
# valgrind (a build without the sanitizers): a value the plug-in reads from
# an out-parameter that neither it nor the host set shows there.
# Usage: valgrind_replay.sh REPLAY_PROGRAM INPUT_FOLDER...
# Exits 77 (a skip) where valgrind is missing, unless KAVRI_REQUIRE_TEST_TOOLS is set.
set -euo pipefail
program=$1
shift
if ! command -v valgrind >/dev/null; then
  echo "valgrind is not installed (apt-get install valgrind)" >&2
  [ -n "${KAVRI_REQUIRE_TEST_TOOLS:-}" ] && exit 1
  exit 77
fi
# The plug-in's diagnostics go to standard output; valgrind reports on standard error.
exec valgrind --quiet --error-exitcode=99 --track-origins=yes --leak-check=full --errors-for-leak-kinds=definite \
  "$program" "$@" >/dev/null
