#!/usr/bin/env bash
# Sets up, builds and runs the example: it finds the text lines of a picture, straightens them and draws the result.
# Usage: scripts/demo.sh [picture [model folder [detection graph]]]   (default: a sample page and a demonstration model)
set -euo pipefail
root=$(realpath --relative-base="$PWD" "$(dirname "$0")/..")
built=$root/build/release/examples

if (($# > 3)) || [[ ${1:-} == -* ]]; then
    echo "usage: $0 [picture [model folder [detection graph]]]" >&2
    exit 2
fi

# The installation's few lines are shown, and the build's only when it fails.
"$root/scripts/setup.sh"
[[ -x $built/find_lines/find_lines ]] || echo "Building the library and the example"
if ! log=$("$root/scripts/build.sh" release demo 2>&1); then
    echo "$log" >&2
    exit 1
fi

exec "$built/find_lines/find_lines" "${1:-$built/page.png}" "${2:-$built/models}" \
    "${3:-$root/examples/graphs/detect_lines.json}" "$root/examples/graphs/straighten_line.json" "$root/build/demo.png"
