#!/usr/bin/env bash
# Installs every Debian 12 package the build and the tests need, then builds
# the libraries, tests and benchmarks in Release. Run as root. The build
# (cmake --build) runs as many jobs at once as CMAKE_BUILD_PARALLEL_LEVEL
# says, Ninja's default otherwise; on a small machine:
#   CMAKE_BUILD_PARALLEL_LEVEL=2 bash scripts/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config
  libzeroc-ice-dev zeroc-ice-compilers
  qtbase5-dev zlib1g-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  clang libclang-rt-14-dev python3
  tzdata locales
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build/release
