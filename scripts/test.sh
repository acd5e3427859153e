#!/usr/bin/env bash
# Runs the whole test suite: a Release build and its tests, the installed
# package with the README's programs built against it (scripts/examples.sh),
# then ASan+UBSan, then the threaded tests under ThreadSanitizer, then a
# short fuzzing run of the byte decoders (clang, libFuzzer). Stops at the
# first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

# One test at a time per CPU that this script may use (nproc honours
# taskset): more would only make the tests' waits compete for the CPUs.
ctest_jobs=$(nproc)

echo "== Release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release
ctest --test-dir build/release --output-on-failure -j "$ctest_jobs" -LE fuzz

echo "== Installed package and examples"
bash scripts/examples.sh build/release

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQNDB_SANITIZE=address -DQNDB_BUILD_BENCH=OFF >/dev/null
cmake --build build/asan
ctest --test-dir build/asan --output-on-failure -j "$ctest_jobs" -LE fuzz

echo "== ThreadSanitizer (threaded tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQNDB_SANITIZE=thread -DQNDB_BUILD_BENCH=OFF >/dev/null
cmake --build build/tsan
ctest --test-dir build/tsan --output-on-failure -j "$ctest_jobs" -L threaded

if [ -f tests/fuzz/CMakeLists.txt ]; then
  echo "== Fuzzing the byte decoders (short run)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQNDB_SANITIZE=address -DQNDB_BUILD_FUZZ=ON -DQNDB_BUILD_BENCH=OFF -DQNDB_TEST_AREAS=fuzz >/dev/null
  cmake --build build/fuzz --target fuzz_codecs
  ctest --test-dir build/fuzz --output-on-failure -L fuzz
fi
