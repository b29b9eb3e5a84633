#!/usr/bin/env bash
# Runs every test: installs what is missing, then builds and runs the C++
# tests and the Python tests under Python 2.7 and Python 3, once as shipped
# and once with AddressSanitizer and UndefinedBehaviorSanitizer, then the
# threaded C++ tests under ThreadSanitizer, and ends with a bounded libFuzzer
# run over the image routines.
set -euo pipefail
cd "$(dirname "$0")/.."
# Pillow, pip, setuptools, wheel, tqdm, dask and distributed let the tool and packaging
# tests run rather than skip; mypy checks the vesk package's type hints.
scripts/install-deps.sh valgrind clang libclang-rt-14-dev python3-pil python3-pip python3-setuptools python3-wheel \
  mypy python3-tqdm python3-dask python3-distributed

scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"

scripts/build.sh build-sanitize -DVESKDLL_SANITIZE=ON
ctest --test-dir build-sanitize --output-on-failure -j"$(nproc)"

scripts/build.sh build-tsan -DVESKDLL_TSAN=ON -DVESKDLL_PYTHON=OFF
ctest --test-dir build-tsan --output-on-failure -R '^Threads\.'

scripts/build.sh build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DVESKDLL_FUZZ=ON -DVESKDLL_PYTHON=OFF -DVESKDLL_TESTS=OFF
ctest --test-dir build-fuzz --output-on-failure
