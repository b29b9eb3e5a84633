#!/usr/bin/env bash
# Installs the project with pip into a Python that has pip but not setuptools
# and wheel (pyenv's), offline: pip's isolated build takes setuptools from that
# Python's own ensurepip bundle and wheel from Debian's python3-wheel-whl.
# (Debian's setuptools wheel works only with Debian's Python.) Arguments after
# the interpreter go to pip, e.g. --no-deps.
#
#   scripts/pip-install-offline.sh "$(pyenv prefix 3.11.7)/bin/python3" [pip options]
set -euo pipefail
python="${1:?usage: scripts/pip-install-offline.sh PYTHON [pip options]}"
shift
cd "$(dirname "$0")/.."
bundled=$("$python" -c 'import ensurepip, os; print(os.path.join(os.path.dirname(ensurepip.__file__), "_bundled"))')
setuptools=$(ls "$bundled"/setuptools-*.whl 2>/dev/null | head -n 1 || true)
wheel=$(ls /usr/share/python-wheels/wheel-*.whl 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$setuptools" ]; then
  echo "$python brings no setuptools wheel (Python 3.12 and later do not): build with CMake instead" >&2
  exit 1
fi
if [ -z "$wheel" ]; then
  echo "no wheel of wheel in /usr/share/python-wheels: apt-get install python3-wheel-whl" >&2
  exit 1
fi
exec "$python" -m pip install --no-index --find-links "$setuptools" --find-links "$wheel" "$@" .
