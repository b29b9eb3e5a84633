#!/usr/bin/env bash
# Cross-builds the image unit, the reference versions and the C++ tests for
# aarch64 (the generic kernels at 16-byte lanes, NEON) and runs the tests
# under qemu-aarch64. GoogleTest is built from Debian's source with the cross
# compiler, once, into the build folder ($1, default build-aarch64).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build-aarch64}"
scripts/install-deps.sh cmake make googletest g++-aarch64-linux-gnu qemu-user
toolchain="$PWD/cmake/aarch64-linux-gnu.cmake"
gtest_prefix="$PWD/$build_dir/googletest-install"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build_dir/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build_dir/googletest" -j"$(nproc)"
  cmake --install "$build_dir/googletest" >/dev/null
fi
cmake -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DVESKDLL_PYTHON2=OFF -DVESKDLL_PYTHON3=OFF -DVESKDLL_TESTS=ON -DGTest_DIR="$gtest_prefix/lib/cmake/GTest"
cmake --build "$build_dir" -j"$(nproc)" --target vesk_tests
# qemu-user does not apply an address-space limit (setrlimit RLIMIT_AS) to
# the program it runs, so the test of a refused allocation cannot run there.
# The quick tier covers every routine, mode and shape class; the heavy sweeps
# (tests named ...Full...) run natively on the x86-64 paths, since under
# emulation they would take most of the full run's time.
ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" -L quick \
  -E 'ImageCreate.ThrowsBadAllocWhenTheMemoryIsRefused'
