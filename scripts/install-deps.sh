#!/usr/bin/env bash
# Installs the Debian packages named on the command line that are not
# installed yet (non-interactive; waits for another install's lock).
# --build stands for what scripts/build.sh needs to configure and build the
# release and sanitizer presets.
set -euo pipefail
packages=()
for name in "$@"; do
  if [ "$name" = --build ]; then
    packages+=(cmake g++ make googletest libgtest-dev python3-dev)
  else
    packages+=("$name")
  fi
done
missing=()
for package in "${packages[@]}"; do
  dpkg -s "$package" >/dev/null 2>&1 || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get -o DPkg::Lock::Timeout=600 update -q
  apt-get -o DPkg::Lock::Timeout=600 install -y -q "${missing[@]}"
fi
