// The POSIX side of platform.h.
#if !defined(_WIN32)
#include "platform.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Blocks are aligned to and asked for in transparent huge pages: the first
// touch of fresh memory then takes one fault per 2 MB instead of one per 4 kB
// page, which is most of the cost of a large scratch image.
const size_t kHugePage = size_t{2} << 20;

}  // namespace

size_t BlockLength(size_t bytes)
{
    return (bytes + kHugePage - 1) / kHugePage * kHugePage;
}

// The mapping is one huge page longer than needed, and the parts before the
// boundary and past the block are returned at once.
void* AllocateBlock(size_t bytes)
{
    const size_t length = BlockLength(bytes);
    void* mapping = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED)
        return nullptr;
    uint8_t* const start = static_cast<uint8_t*>(mapping);
    const uintptr_t address = reinterpret_cast<uintptr_t>(start);
    const size_t head = (kHugePage - address % kHugePage) % kHugePage;
    uint8_t* const block = start + head;
    if (head > 0)
        munmap(start, head);
    munmap(block + length, kHugePage - head);
#if defined(MADV_HUGEPAGE)
    // Without huge pages (or with them disabled) the block still works, with
    // ordinary pages.
    madvise(block, length, MADV_HUGEPAGE);
#endif
    return block;
}

void FreeBlock(void* block, size_t bytes)
{
    munmap(block, BlockLength(bytes));
}

int32_t AvailableProcessors()
{
#if defined(__linux__)
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 && online <= INT32_MAX ? static_cast<int32_t>(online) : 0;
}

bool InstallForkHandlers(void (*prepare)(), void (*parent)(), void (*child)())
{
    return pthread_atfork(prepare, parent, child) == 0;
}
#endif
