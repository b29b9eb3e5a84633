// The Windows side of platform.h.
#if defined(_WIN32)
#include "platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// Windows backs no block with large pages unless the process holds a
// privilege to lock memory, so a block is the page-rounded request.
size_t BlockLength(size_t bytes)
{
    const size_t page = 4096;
    return (bytes + page - 1) / page * page;
}

void* AllocateBlock(size_t bytes)
{
    return VirtualAlloc(nullptr, BlockLength(bytes), MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeBlock(void* block, size_t)
{
    VirtualFree(block, 0, MEM_RELEASE);
}

int32_t AvailableProcessors()
{
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system) || process == 0)
        return 0;
    int32_t count = 0;
    for (; process != 0; process &= process - 1)
        ++count;
    return count;
}

// Windows has no fork.
bool InstallForkHandlers(void (*)(), void (*)(), void (*)())
{
    return true;
}
#endif
