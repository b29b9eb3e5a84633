#!/usr/bin/env bash
# Runs every test: installs what is missing, then builds and runs the C++
# tests and the Python tests under Python 2.7 and Python 3, once as shipped
# and once with AddressSanitizer and UndefinedBehaviorSanitizer, then a
# bounded libFuzzer run over the image routines, and ends with the C++ tests
# cross-built for aarch64 and run under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
# Pillow, pip, setuptools and wheel let the tool and packaging tests run rather than skip.
scripts/install-deps.sh valgrind clang libclang-rt-14-dev python3-pil python3-pip python3-setuptools python3-wheel

scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"

scripts/build.sh build-sanitize -DVESKDLL_SANITIZE=ON
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"

scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVESKDLL_FUZZ=ON -DVESKDLL_PYTHON=OFF -DVESKDLL_TESTS=OFF
ctest --test-dir build-fuzz --output-on-failure

scripts/test-aarch64.sh build-aarch64
