#!/usr/bin/env bash
# Runs the tests, installing what is missing first.
#
#   scripts/test.sh          the quick tier: the release build (both modules,
#                            the vesk package, the C++ tests) and its tests
#                            labelled quick, without the tests marked slow
#   scripts/test.sh --all    the full tier (what CI runs): every test of the
#                            release build, the module on every pyenv Python 3,
#                            the sanitizer build's tests, the threaded C++ tests
#                            under ThreadSanitizer, a bounded fuzz run, and the
#                            C++ tests cross-built for aarch64 under emulation
#   scripts/test.sh --platform NAME
#                            one other platform alone, cross-built and run
#                            under emulation (scripts/test-platform.sh):
#                            aarch64, windows-x64, windows-x86 or i386
set -euo pipefail
cd "$(dirname "$0")/.."
tier=quick
case "${1:-}" in
  "") ;;
  --all) tier=all ;;
  --platform) exec scripts/test-platform.sh "${2:?usage: scripts/test.sh --platform aarch64|windows-x64|windows-x86|i386}" ;;
  *) echo "usage: scripts/test.sh [--all | --platform aarch64|windows-x64|windows-x86|i386]" >&2; exit 2 ;;
esac

# The peers the tests compare against (numpy, scipy, scikit-image, OpenCV),
# Pillow and tqdm for the tool, Dask, tifffile and zarr for vesk.dask, mypy
# for the type hints.
quick_packages=(--build python3-pytest python3-numpy python3-scipy python3-skimage python3-opencv python3-pil
                python3-tqdm python3-dask python3-distributed python3-tifffile python3-zarr mypy)
if [ "$tier" = quick ]; then
  scripts/install-deps.sh "${quick_packages[@]}"
  scripts/build.sh release
  exec ctest --preset quick -j"$(nproc)"
fi

# pip, setuptools, wheel and venv for the packaging tests (and the wheel of
# wheel, for pyenv's Python 3.7), valgrind, clang for the fuzzer and its runtime.
scripts/install-deps.sh "${quick_packages[@]}" python3-pip python3-setuptools python3-wheel python3-venv \
  python3-wheel-whl valgrind clang libclang-rt-14-dev

scripts/build.sh release
ctest --preset release -j"$(nproc)"

scripts/check-pythons.sh

scripts/build.sh sanitize
ctest --preset sanitize -j"$(nproc)"

scripts/build.sh tsan
ctest --preset tsan

scripts/build.sh fuzz
ctest --preset fuzz

scripts/test-platform.sh aarch64
