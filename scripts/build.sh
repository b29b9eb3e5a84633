#!/usr/bin/env bash
# Configures and builds one CMake preset of CMakePresets.json: release (build/),
# tsan (build-tsan/),
# sanitize (build-sanitize/) or fuzz (build-fuzz/). Arguments after the preset
# go to `cmake --build`, e.g. --target veskdll_py3. Installs nothing: the
# scripts that call it install what the build needs first.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:?usage: scripts/build.sh release|sanitize|tsan|fuzz [cmake --build arguments]}"
shift
# The presets that build the Python 2.7 module take its root from here.
if [ -z "${VESKDLL_PYTHON2_ROOT:-}" ]; then
  VESKDLL_PYTHON2_ROOT="$(pyenv prefix 2.7.18 2>/dev/null || true)"
  export VESKDLL_PYTHON2_ROOT
fi
cmake --preset "$preset"
cmake --build --preset "$preset" -j"$(nproc)" "$@"
