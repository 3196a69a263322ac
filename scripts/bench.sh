#!/usr/bin/env bash
# Builds the benchmarks and runs them one after the other. Each compares things measured in the same run.
# Usage: scripts/bench.sh [name...]   (default: all; "inference" runs inference_bench)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/build.sh release benchmarks
for name in "${@:-*}"; do
    for program in build/release/bench/${name}_bench; do
        printf '\n== %s\n' "${program##*/}"
        "$program"
    done
done
