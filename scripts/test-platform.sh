#!/usr/bin/env bash
# Cross-builds the image unit and its C++ tests for one platform (the preset
# of that name in CMakePresets.json, into build-PLATFORM) and runs their quick
# tier here under emulation. GoogleTest is built from Debian's source with the
# cross compiler, once, into the build folder.
#
#   aarch64      64-bit Arm Linux under qemu-aarch64
#   windows-x64  64-bit Windows under wine, all tests in one wine process,
#                and veskdll.pyd for Python 2.7 and 3.11, loaded under wine
#   windows-x86  32-bit Windows, the tests and both .pyd: built, not run
#                (32-bit wine needs the i386 architecture added to the
#                machine's package system)
#   i386         32-bit x86 Linux under qemu-i386 in a Debian i386 root
#                (scripts/i386-root.sh), with the legacy module's Python 2.7
#                and Python 3 tests
#
# The tests an emulator cannot honour are left out, each with its reason.
set -euo pipefail
cd "$(dirname "$0")/.."
platform="${1:?usage: scripts/test-platform.sh aarch64|windows-x64|windows-x86|i386}"
case "$platform" in
  aarch64) toolchain=aarch64-linux-gnu packages=(g++-aarch64-linux-gnu qemu-user) ;;
  windows-x64) toolchain=x86_64-w64-mingw32 packages=(g++-mingw-w64-x86-64-posix wine wine64) ;;
  windows-x86) toolchain=i686-w64-mingw32 packages=(g++-mingw-w64-i686-posix) ;;
  i386) toolchain=i686-linux-gnu packages=(g++-i686-linux-gnu qemu-user qemu-user-static debootstrap) ;;
  *) echo "unknown platform: $platform" >&2; exit 2 ;;
esac
build_dir="build-$platform"
scripts/install-deps.sh cmake make googletest "${packages[@]}"

gtest_prefix="$PWD/$build_dir/googletest-install"
if [ ! -f "$gtest_prefix/lib/cmake/GTest/GTestConfig.cmake" ]; then
  cmake -S /usr/src/googletest -B "$build_dir/googletest" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/$toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest_prefix" -DBUILD_GMOCK=OFF >/dev/null
  cmake --build "$build_dir/googletest" -j"$(nproc)"
  cmake --install "$build_dir/googletest" >/dev/null
fi

case "$platform" in
  windows-*)
    # A prefix of the build's own, made before the build's test discovery
    # starts wine; no prompt for the .NET and HTML engines it does not need.
    export WINEPREFIX="$PWD/$build_dir/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    [ "$platform" = windows-x86 ] || [ -d "$WINEPREFIX" ] || wineboot -i >/dev/null 2>&1
    ;;
  i386)
    scripts/i386-root.sh
    root="$HOME/.cache/veskdll/i386-root"
    # The root's interpreters see the checkout at its own path, so the build's
    # module folders and the test files keep their names there.
    mkdir -p "$root$PWD" "$build_dir/bin"
    mountpoint -q "$root$PWD" || mount --bind "$PWD" "$root$PWD"
    mountpoint -q "$root/proc" || mount -t proc proc "$root/proc"
    trap 'umount "$root$PWD" "$root/proc"' EXIT
    # The interpreters' headers, with Debian's per-architecture pyconfig.h
    # in place of the one that includes it from a folder of the root.
    for headers in python2.7 python3.9; do
      rm -rf "$build_dir/include/$headers"
      mkdir -p "$build_dir/include"
      cp -r "$root/usr/include/$headers" "$build_dir/include/"
      cp "$root/usr/include/i386-linux-gnu/$headers/pyconfig.h" "$build_dir/include/$headers/"
    done
    for interpreter in python2.7 python3; do
      printf '#!/bin/sh\nexec chroot %s /usr/bin/env -C "$PWD" /usr/bin/%s "$@"\n' "$root" "$interpreter" \
        >"$build_dir/bin/$interpreter"
      chmod +x "$build_dir/bin/$interpreter"
    done
    ;;
esac

configure=()
case "$platform" in
  windows-*)
    # veskdll.pyd for Python 2.7 and 3.11, against pyenv's headers of those
    # versions (no Windows interpreter can be had here).
    python2="$(pyenv prefix 2.7.18)" python3="$(pyenv prefix "$(pyenv versions --bare | grep -m1 '^3\.11\.')")"
    configure=(-DVESKDLL_WINDOWS_PYTHONS="$python2/include/python2.7;$python3/include/python3.11")
    ;;
esac
cmake --preset "$platform" "${configure[@]}" >/dev/null
cmake --build "$build_dir" -j"$(nproc)"
[ "$platform" != windows-x86 ] || exit 0

# Neither qemu-user nor wine enforces a memory cap on the program it runs
# (setrlimit's address-space limit, a job object's process memory limit), so
# the test of a refused allocation cannot run there. The quick tier covers
# every routine, mode and shape class; the heavy sweeps (tests named
# ...Full...) run natively on the x86-64 paths.
unenforced_cap='ImageCreate.ThrowsBadAllocWhenTheMemoryIsRefused'
case "$platform" in
  windows-x64)
    # One wine start for the whole tier rather than one per test; the
    # kernel-path settings need a process each.
    wine "$build_dir/vesk_tests.exe" --gtest_brief=1 --gtest_filter="-*Full*:KernelPathSetting.*:$unenforced_cap"
    ctest --test-dir "$build_dir" --output-on-failure -R '^(KernelPathSetting|windows_module)\.'
    ;;
  i386)
    # The legacy module's tests; the vesk package's need numpy's peers
    # (scipy, scikit-image, OpenCV), which the root does not have.
    ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" -L quick -E "^($unenforced_cap|(vesk|tool)\..*)\$"
    ;;
  *)
    ctest --test-dir "$build_dir" --output-on-failure -j"$(nproc)" -L quick -E "^$unenforced_cap\$"
    ;;
esac
