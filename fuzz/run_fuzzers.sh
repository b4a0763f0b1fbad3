#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every libFuzzer program of a build folder at once, each for the given number of seconds,
# on a scratch corpus seeded from its committed seeds, and prints per target the executions,
# the corpus size, the coverage and the findings. Exits 1 when any target found something.
#   fuzz/run_fuzzers.sh BUILD_DIR SECONDS [WORK_DIR]
set -euo pipefail
build=$1
seconds=$2
work=${3:-$build/fuzz-work}
seeds=$(cd "$(dirname "$0")" && pwd)/corpus

mkdir -p "$work"
pids=()
names=()
for program in "$build"/fuzz/*_fuzzer; do
    name=$(basename "$program" _fuzzer)
    mkdir -p "$work/$name/corpus" "$work/$name/artifacts"
    cp -n "$seeds/$name"/* "$work/$name/corpus/" 2>/dev/null || true
    "$program" -max_total_time="$seconds" -rss_limit_mb=4096 -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$work/$name/artifacts/" "$work/$name/corpus" >"$work/$name.log" 2>&1 &
    pids+=($!)
    names+=("$name")
done

status=0
for i in "${!pids[@]}"; do
    name=${names[$i]}
    if ! wait "${pids[$i]}"; then
        status=1
    fi
    line=$(grep -E '^#[0-9]+' "$work/$name.log" | tail -n 1 || true)
    runs=$(grep -E '^stat::number_of_executed_units' "$work/$name.log" | awk '{print $2}' || true)
    findings=$(find "$work/$name/artifacts" -type f | wc -l)
    echo "$name: executions ${runs:-?}; ${line#* }; findings $findings"
    if ((findings)); then
        status=1
        find "$work/$name/artifacts" -type f -printf '    %p\n'
    fi
done
exit $status
