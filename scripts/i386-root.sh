#!/usr/bin/env bash
# Makes (once) the Debian i386 root in ~/.cache/veskdll/i386-root that runs
# 32-bit Linux programs here under qemu-i386 (the i386 preset names it); run
# as root.
#
# The oldest Debian suite that still ships python2.7 is bullseye; the i686
# cross compiler links against bookworm's glibc, so the root's C and C++
# runtimes are raised to bookworm's. Debootstrap under emulation takes about
# ten minutes, so the root is kept as a tarball beside it, from which it is
# unpacked again when missing.
#
# The kernel runs 32-bit x86 programs only through binfmt_misc: the root's
# own programs (and the children they start) need qemu-i386 registered there
# with the F flag, which keeps the interpreter usable inside the chroot.
set -euo pipefail
cache="$HOME/.cache/veskdll"
root="$cache/i386-root"
tarball="$cache/debian-bullseye-i386-root.tar.gz"
cd "$(dirname "$0")/.."
scripts/install-deps.sh qemu-user-static debootstrap >&2

binfmt=/proc/sys/fs/binfmt_misc
[ -f "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt"
if [ ! -f "$binfmt/qemu-i386" ]; then
  printf '%s' ':qemu-i386:M::\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00:\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff:/usr/bin/qemu-i386-static:F' \
    >"$binfmt/register"
fi

if [ ! -f "$tarball" ]; then
  work="$(mktemp -d)"
  trap 'umount "$work/root/proc" 2>/dev/null || true; rm -rf "$work"' EXIT
  debootstrap --arch=i386 --variant=minbase \
    --include=python2.7,libpython2.7-dev,python3,python3-pytest,python3-numpy,libpython3.9-dev,python3-distutils \
    bullseye "$work/root" http://deb.debian.org/debian >&2
  echo "deb http://deb.debian.org/debian bookworm main" >"$work/root/etc/apt/sources.list.d/bookworm.list"
  mount -t proc proc "$work/root/proc"
  chroot "$work/root" apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive chroot "$work/root" apt-get install -y -q --no-install-recommends \
    -t bookworm libc6 libstdc++6 libgcc-s1 >&2
  chroot "$work/root" apt-get clean
  rm -rf "$work/root/var/lib/apt/lists/"*
  umount "$work/root/proc"
  mkdir -p "$cache"
  tar -C "$work/root" -czf "$tarball.partial" .
  mv "$tarball.partial" "$tarball"
fi

if [ ! -f "$root/usr/bin/python2.7" ]; then
  if grep -q " $root/" /proc/mounts; then
    echo "$root is incomplete but has folders mounted in it: unmount them first" >&2
    exit 1
  fi
  rm -rf "$root"
  mkdir -p "$root"
  tar -C "$root" -xzf "$tarball"
fi
