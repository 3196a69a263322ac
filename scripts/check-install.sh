#!/usr/bin/env bash
# Installs the release build, moves the installed tree, and then builds and runs two hosts against it: the example
# through the CMake package, and the README's host through pkg-config.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
unset LD_LIBRARY_PATH

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

scripts/build.sh release demo >/dev/null
cmake --install build/release --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
cd "$work"

cmake -S "$root/examples/find_lines" -B example -G Ninja -DCMAKE_PREFIX_PATH="$work/moved" >/dev/null
cmake --build example
# Both the library and the inference runtime must come from the moved tree, not from the build.
[[ $(ldd example/find_lines | grep -c "=> $work/moved/") == 2 ]]
example/find_lines "$root"/build/release/examples/{page.png,models} \
    "$root"/examples/graphs/{detect_lines,straighten_line}.json result.png | grep -E '^Text lines: [1-9]'

readme_block() {
    sed -n "/^\`\`\`$1\$/,/^\`\`\`\$/{/^\`\`\`/!p}" "$root/README.md"
}
readme_block cpp >host.cpp
readme_block json >shrink.json
PKG_CONFIG_PATH=$(dirname "$(find "$work/moved" -name lumvara.pc)")
export PKG_CONFIG_PATH
read -ra flags < <(pkg-config --cflags --libs lumvara)
c++ -std=c++20 host.cpp "${flags[@]}" -Wl,-rpath,"$(pkg-config --variable=libdir lumvara)" -o host
./host | grep -x '160 x 120'
