#!/usr/bin/env bash
# Builds the Python 3 module with CMake for every Python 3 version setup.py
# declares, with the newest pyenv install of each (build-pythons/3.X/), and
# checks that it imports and works there; before 3.8, also that its install
# holds no vesk package (vesk needs 3.8). Prints one line per version
# (pass, skip when pyenv lacks it, FAIL with the log) and fails if any fails.
set -euo pipefail
cd "$(dirname "$0")/.."
versions=$(sed -n 's/^SUPPORTED_PYTHONS = \[\(.*\)\]$/\1/p' setup.py | tr -d '",' | tr ' ' '\n' | grep '^3\.' || true)
if [ -z "$versions" ]; then
  echo "setup.py's SUPPORTED_PYTHONS names no Python 3 version" >&2
  exit 1
fi
installed=$(pyenv versions --bare 2>/dev/null || true)

# Run with the module folder as argument, on that folder's module only.
check='
import sys
folder = sys.argv[1]
sys.path.insert(0, folder)
import veskdll
assert veskdll.__file__.startswith(folder), veskdll.__file__
image = bytearray([10, 200, 30, 40, 90, 90])
counts = veskdll.Histogram(image, 2, 3)
assert len(counts) == 256 and counts[90] == 2 and sum(counts) == 6, counts
veskdll.Threshold(image, 2, 3, 35)
assert list(image) == [0, 255, 0, 255, 255, 255], list(image)
other = bytearray([1, 2, 3, 4, 5, 6])
veskdll.Add(image, 2, 3, bytes(other), 2, 3)
assert list(image) == [1, 255, 3, 255, 255, 255], list(image)
'

# Before 3.8 the install must hold veskdll and no vesk (which could not import
# there): installs into a staging folder and imports from it.
check_install_without_vesk() {
  vesk_note=""
  if "$1" -c 'import sys; sys.exit(sys.version_info < (3, 8))'; then
    return 0
  fi
  local stage="$PWD/$2/stage" site
  rm -rf "$stage" &&
    DESTDIR="$stage" cmake --install "$2" &&
    site=$(find "$stage" -name 'veskdll.*.so' -printf '%h\n') &&
    "$1" -E -s -c "$check" "$site" &&
    "$1" -E -s -c 'import sys; sys.path.insert(0, sys.argv[1]); import veskdll
try:
    import vesk
except ImportError:
    pass
else:
    sys.exit("vesk is installed: " + vesk.__file__)' "$site" &&
    vesk_note="; installs veskdll without vesk"
}

mkdir -p build-pythons
failed=()
for version in $versions; do
  release=$(grep -E "^${version//./\\.}\.[0-9]+$" <<<"$installed" | sort -V | tail -n 1 || true)
  if [ -z "$release" ]; then
    echo "skip Python $version: pyenv has no $version.x"
    continue
  fi
  python="$(pyenv prefix "$release")/bin/python3"
  folder="build-pythons/$version"
  log="$folder.log"
  if cmake -S . -B "$folder" -DCMAKE_BUILD_TYPE=Release -DVESKDLL_PYTHON2=OFF -DVESKDLL_PYTHON3=ON \
       -DVESKDLL_TESTS=OFF -DPython3_EXECUTABLE="$python" >"$log" 2>&1 &&
     cmake --build "$folder" --target veskdll_py3 -j"$(nproc)" >>"$log" 2>&1 &&
     "$python" -E -s -c "$check" "$PWD/$folder/py3" >>"$log" 2>&1 &&
     check_install_without_vesk "$python" "$folder" "$version" >>"$log" 2>&1; then
    echo "pass Python $release: builds, imports, Histogram, Threshold and Add work$vesk_note"
  else
    echo "FAIL Python $release (log: $log):"
    tail -n 20 "$log" | sed 's/^/    /'
    failed+=("$release")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "the module fails on Python ${failed[*]}"
  exit 1
fi
