#!/usr/bin/env bash
# Runs every test: installs what is missing, then builds and runs the C++
# tests and the Python tests under Python 2.7 and Debian's Python 3 (the
# release preset), checks that the module builds and works on every Python 3
# that pyenv has, runs the release tests again with AddressSanitizer and
# UndefinedBehaviorSanitizer (the sanitize preset), the threaded C++ tests
# under ThreadSanitizer (the tsan preset), a bounded libFuzzer run over the
# image routines (the fuzz preset), and ends with the C++ tests cross-built
# for aarch64 and run under qemu-aarch64.
set -euo pipefail
cd "$(dirname "$0")/.."
# Pillow, pip, setuptools, wheel, tqdm, dask, distributed, tifffile, zarr and the vips
# tool let the tool, packaging and file tests run rather than skip; mypy checks the vesk
# package's type hints.
scripts/install-deps.sh --build python3-pytest python3-numpy python3-pil python3-pip python3-setuptools \
  python3-wheel valgrind clang libclang-rt-14-dev mypy python3-tqdm python3-dask python3-distributed \
  python3-tifffile python3-zarr libvips-tools

scripts/build.sh release
ctest --preset release -j"$(nproc)"

scripts/check-pythons.sh

scripts/build.sh sanitize
ctest --preset sanitize -j"$(nproc)"

scripts/build.sh tsan
ctest --preset tsan

scripts/build.sh fuzz
ctest --preset fuzz

scripts/test-aarch64.sh build-aarch64
