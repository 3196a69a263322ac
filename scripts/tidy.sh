#!/usr/bin/env bash
# Runs clang-tidy with the compile commands of the release build.
# Usage: scripts/tidy.sh [folder or file...]   (default: the library and the example)
set -euo pipefail
cd "$(dirname "$0")/.."

(($#)) || set -- graph nodes framework log productconfig platform examples
git ls-files -z --cached --others --exclude-standard -- "$@" | grep -z '\.cpp$' |
    xargs -0 -n 1 -P "$(nproc)" clang-tidy-16 -p build/release --quiet 2> >(grep -v ' generated\.$' >&2)
