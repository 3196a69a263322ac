#!/usr/bin/env bash
# Sets up and builds one CMake preset into build/<preset>. Warnings are errors when CI is set.
# Usage: scripts/build.sh [preset [target...]]
set -euo pipefail
cd "$(dirname "$0")/.."

preset=${1:-release}

scripts/setup.sh
cmake --preset "$preset" --log-level=WARNING ${CI:+-DLUMVARA_WARNINGS_AS_ERRORS=ON} >/dev/null
cmake --build --preset "$preset" ${2:+--target "${@:2}"}
