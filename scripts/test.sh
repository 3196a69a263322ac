#!/usr/bin/env bash
# Sets up, builds and runs the tests.
# Usage: scripts/test.sh [release|asan|tsan|fuzz] [ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=release
if [[ ${1:-} == [a-z]* ]]; then
    preset=$1
    shift
fi

scripts/build.sh "$preset"
ctest --preset "$preset" --parallel "$(nproc)" "$@"
