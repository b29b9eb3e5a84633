#!/usr/bin/env bash
# The main job: installs what it needs, builds the Python 3 package vesk and
# the tool, and runs the command-line tool with no arguments. The tool applies
# each of vesk's operations to a sample image it draws and writes one labelled
# contact sheet, build/veskdll-contact-sheet.png; it prints what it did and
# where it wrote it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build python3-pil python3-numpy
scripts/build.sh release --target vesk_core_py3 vesk_package
cd build
PYTHONPATH="$PWD/py3" exec /usr/bin/python3 -m vesk_tool
