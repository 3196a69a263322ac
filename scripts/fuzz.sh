#!/usr/bin/env bash
# Runs one fuzzer. Its corpus and whatever it finds are kept in build/fuzz/runs/<name>.
# Usage: scripts/fuzz.sh graph|files [seconds [libFuzzer flags]]
set -euo pipefail
cd "$(dirname "$0")/.."

name=${1:?which fuzzer: graph or files?}
[[ $name == graph ]] && seeds=tests/whole/graphs || seeds=tests/fuzz/files
work=build/fuzz/runs/$name

scripts/build.sh fuzz
mkdir -p "$work/corpus"
"build/fuzz/tests/fuzz/${name}_fuzzer" -max_total_time="${2:-900}" -max_len=8192 -timeout=60 -rss_limit_mb=4096 \
    -artifact_prefix="$work/" "${@:3}" "$work/corpus" "$seeds"
