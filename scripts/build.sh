#!/usr/bin/env bash
# Configures and builds the image library, both Python modules and the C++
# tests into build/ (or the folder given as $1, with extra CMake options after it).
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir="${1:-build}"
shift || true
scripts/install-deps.sh cmake g++ make googletest libgtest-dev python3-dev python3-pytest python3-numpy
python2_root="$(pyenv prefix 2.7.18)"
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release -DVESKDLL_TESTS=ON -DVESKDLL_PYTHON=ON \
  -DPython2_ROOT_DIR="$python2_root" -DPython3_EXECUTABLE=/usr/bin/python3 "$@" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
