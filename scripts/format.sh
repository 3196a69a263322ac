#!/usr/bin/env bash
# Formats the sources in place, or with --check only reports those that differ.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=(-i)
[[ ${1:-} == --check ]] && mode=(--dry-run --Werror)
git ls-files -z --cached --others --exclude-standard '*.cpp' '*.h' | xargs -0 clang-format-16 "${mode[@]}"
