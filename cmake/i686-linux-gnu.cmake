# Cross-compiles for 32-bit x86 Linux with Debian's g++-i686-linux-gnu; the
# baseline kernels only, carried by SSE2 as on 32-bit Windows. The results run
# here under qemu-i386 in a Debian i386 root (scripts/i386-root.sh), which the
# i386 preset names as the emulator's root: the kernel cannot run 32-bit
# programs itself, and the cross toolchain's own libraries hang at the first
# thread under qemu.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_FIND_ROOT_PATH /usr/i686-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
