#!/usr/bin/env bash
# run_fuzzer.sh FUZZER SEEDS SECONDS: runs from the kept seeds for a bounded
# time; new inputs go to a scratch folder, not into the repository.
set -euo pipefail
fuzzer=$1 seeds=$2 seconds=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
"$fuzzer" -max_total_time="$seconds" -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$scratch/" "$scratch" "$seeds" 2>&1 | tail -n 20
