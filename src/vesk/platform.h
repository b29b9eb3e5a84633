// What the image unit asks of the operating system: large zero-filled blocks,
// the processors it may run on, and a hook around fork. platform_posix.cpp
// serves Linux and the other POSIX systems, platform_windows.cpp Windows.
#ifndef VESK_PLATFORM_H
#define VESK_PLATFORM_H

#include <cstddef>
#include <cstdint>

// A zero-filled block of at least `bytes` bytes straight from the system, or
// null; BlockLength(bytes) is its length, which FreeBlock is given back.
size_t BlockLength(size_t bytes);
void* AllocateBlock(size_t bytes);
void FreeBlock(void* block, size_t bytes);

// The processors this process may run on, or 0 when the system does not say.
int32_t AvailableProcessors();

// Calls prepare before a fork and parent or child after it, in the process
// concerned; true once they are installed, and at once where nothing forks.
bool InstallForkHandlers(void (*prepare)(), void (*parent)(), void (*child)());

#endif
