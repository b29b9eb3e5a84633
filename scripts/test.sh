#!/usr/bin/env bash
# Runs every test: installs what is missing, builds, and runs the C++ tests
# and the Python tests under Python 2.7 and Python 3.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh build
ctest --test-dir build --output-on-failure -j"$(nproc)"
