#!/usr/bin/env bash
# Installs the peer libraries from Debian's packages (and Dask and the vips
# tool for bench/scale_benchmark.py), builds the Python 3 module and package
# and times every vesk operation next to its peers, says which targets are
# met (bench/benchmark.py; arguments are passed on, e.g. --sizes 2048,
# --only smooth median or --skip paths keep).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --build python3-numpy python3-opencv python3-pil python3-scipy python3-skimage \
  python3-dask libvips-tools
scripts/build.sh release --target veskdll_py3 vesk_core_py3 vesk_package
exec /usr/bin/python3 bench/benchmark.py --module-dir build/py3 "$@"
