#!/usr/bin/env bash
# run_fuzzer.sh FUZZER SEEDS SECONDS: runs from the kept seeds for a bounded
# time; new inputs go to a scratch folder, not into the repository. An input
# that breaks a rule is kept in fuzz-artifacts/ of the directory it was started
# in (the build's), to be read after the run.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
artifacts=$PWD/fuzz-artifacts/
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
"$fuzzer" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$artifacts" "$scratch" "$seeds" >"$scratch/log" 2>&1 || status=$?
tail -n 20 "$scratch/log"
[ "$status" -eq 0 ] || echo "run_fuzzer.sh: the input that broke it is kept in $artifacts" >&2
exit "$status"
