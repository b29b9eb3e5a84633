// The choice of kernels: what the processor runs, what was asked for
// (SetKernelPath or VESKDLL_KERNEL_PATH), and the path that follows.
#include "dispatch.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

struct TProcessor {
    bool avx2;
    bool avx512;  // F, BW and VL
    bool vbmi;
};

// __builtin_cpu_supports reports AVX2 only when XCR0 shows that the operating
// system saves the YMM state, and the AVX-512 features only when it also
// saves the opmask and ZMM state (libgcc with GCC 12, compiler-rt with clang
// 14), so no separate xgetbv check is needed.
const TProcessor& Processor()
{
    static const TProcessor processor = [] {
#if defined(__x86_64__)
        const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl");
        return TProcessor{__builtin_cpu_supports("avx2") != 0, avx512,
                          avx512 && __builtin_cpu_supports("avx512vbmi")};
#else
        return TProcessor{false, false, false};
#endif
    }();
    return processor;
}

// The requested path if the processor has it, else the best one below it.
TKernelPath Resolve(TKernelPath requested)
{
    const TKernelPath best = AvailableKernelPaths().back();
    if (requested == TKernelPath::Fastest || static_cast<int>(requested) > static_cast<int>(best))
        return best;
    return requested;
}

// VESKDLL_KERNEL_PATH's path; a name that is none of them is reported once
// (this runs once) and the fastest path runs.
TKernelPath PathFromEnvironment()
{
    const char* name = std::getenv("VESKDLL_KERNEL_PATH");
    if (name == nullptr || *name == '\0')
        return TKernelPath::Fastest;
    for (TKernelPath path : {TKernelPath::Fastest, TKernelPath::Baseline, TKernelPath::Avx2, TKernelPath::Avx512})
        if (std::strcmp(name, KernelPathName(path)) == 0)
            return path;
    std::fprintf(stderr,
                 "veskdll: VESKDLL_KERNEL_PATH=\"%s\" names no kernel path (fastest, baseline, avx2 or avx512); "
                 "ignored\n",
                 name);
    return TKernelPath::Fastest;
}

TKernelPath& ActivePath()
{
    static TKernelPath active = Resolve(PathFromEnvironment());
    return active;
}

}  // namespace

void SetKernelPath(TKernelPath path)
{
    ActivePath() = Resolve(path);
}

std::vector<TKernelPath> AvailableKernelPaths()
{
    std::vector<TKernelPath> paths{TKernelPath::Baseline};
    if (Processor().avx2)
        paths.push_back(TKernelPath::Avx2);
    if (Processor().avx512)
        paths.push_back(TKernelPath::Avx512);
    return paths;
}

bool KernelPathAvailable(TKernelPath path)
{
    return path == TKernelPath::Fastest || Resolve(path) == path;
}

const char* KernelPathName(TKernelPath path)
{
    switch (path) {
    case TKernelPath::Fastest: return "fastest";
    case TKernelPath::Baseline: return "baseline";
    case TKernelPath::Avx2: return "avx2";
    case TKernelPath::Avx512: return "avx512";
    }
    return "unknown";
}

TKernelPath ActiveKernelPath()
{
    return ActivePath();
}

bool ByteTablePermutes()
{
    return ActivePath() == TKernelPath::Avx512 && Processor().vbmi;
}
