#!/usr/bin/env bash
# The bounded run of one harness in the test command: a fixed number of runs
# from the seeds, so that it takes well under a minute, with a new random seed
# each time (printed; KAVRI_FUZZ_SEED=N replays a run).
# Usage: run_bounded.sh HARNESS BINARY CORPUS_DIR WORK_DIR
set -euo pipefail
harness=$1 binary=$2 corpus=$3 work=$4
source "$(dirname "$0")/common.sh"

declare -A runs=([reader]=6000 [decoders]=40000 [import]=4000 [host_answers]=6000)

rm -rf "$work"
mkdir -p "$work/new"
prepare_seeds "$harness" "$corpus" "$work/seeds"
seed=${KAVRI_FUZZ_SEED:-$(( (RANDOM << 15 | RANDOM) + 1 ))}
echo "$harness: seed $seed (KAVRI_FUZZ_SEED=$seed replays this run)"
# New inputs go to the first folder, the scratch one; the seeds stay as they are.
# shellcheck disable=SC2046
exec "$binary" $(harness_options "$harness") -seed="$seed" -runs="${runs[$harness]}" \
  -artifact_prefix="$work/" "$work/new" "$work/seeds"
