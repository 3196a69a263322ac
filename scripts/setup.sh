#!/usr/bin/env bash
# Installs everything that building and testing need on Debian 12. Does nothing when all of it is there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
    g++ cmake ninja-build pkgconf git
    libopencv-core-dev libopencv-imgproc-dev libjsoncpp-dev libpolyclipping-dev
    libgtest-dev libgmock-dev libbenchmark-dev libflatbuffers-dev libstb-dev zlib1g-dev unzip openssl python3
    clang-16 clang-format-16 clang-tidy-16 libclang-rt-16-dev llvm-16
)

as_root() {
    if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

install_packages() {
    local package missing=()
    for package; do
        [[ $(dpkg-query -W -f '${db:Status-Status}' "$package" 2>/dev/null) == installed ]] || missing+=("$package")
    done
    ((${#missing[@]})) || return 0
    echo "Installing ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# fetch PACKAGE SHA256: unpacks an npm package into $scratch/package. Nothing in it is run.
fetch() {
    command -v npm >/dev/null || install_packages npm ca-certificates
    echo "Fetching $1"
    rm -rf "${scratch:?}"/*
    (cd "$scratch" && npm pack --silent --ignore-scripts "$1" >/dev/null)
    local tarballs=("$scratch"/*.tgz)
    if ! sha256sum --check --status <<<"$2  ${tarballs[0]}"; then
        echo "$1 does not have the expected SHA-256" >&2
        exit 1
    fi
    tar -xzf "${tarballs[0]}" -C "$scratch" --no-same-owner
}

install_packages "${packages[@]}"

# Each item is moved into place whole, so an interrupted run leaves nothing that looks finished.
mkdir -p .deps
scratch=$(mktemp -d "$PWD/.deps/scratch.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

if [[ ! -d .deps/tflite ]]; then
    fetch tfjs-tflite-node@0.0.2 3be1632328a76a2475e5b6833253763c802c859433becb4d879ee1860e3b5284
    mkdir -p "$scratch/tflite/lib"
    mv "$scratch/package/cc_deps/include" "$scratch/tflite"
    mv "$scratch/package/cc_deps/linux_$(dpkg --print-architecture)/libtensorflowlite_c.so" "$scratch/tflite/lib"
    mv "$scratch/tflite" .deps
fi

if [[ ! -d .deps/models ]]; then
    fetch @mediapipe/face_detection@0.4.1657300184 a118cde74923dc4435257fbfbb613464a0f58d115dff6314d4ff96c8aebf6419
    mkdir "$scratch/models"
    mv "$scratch/package/face_detection_short_range.tflite" "$scratch/models"
    mv "$scratch/models" .deps
fi
