// The choice of instruction set for the image unit's kernels.
//
// RunLanes compiles a kernel (see lanes.h) for B = 16 (the x86-64 baseline,
// SSE2, and NEON on aarch64) and on x86-64 also for B = 32 inside a function
// built for AVX2 and, for kernels whose kWideRegisterGain says so, for B = 64
// inside one built for AVX-512; it picks one at run time (dispatch.cpp).
#ifndef VESK_DISPATCH_H
#define VESK_DISPATCH_H

#include "settings.h"

// The path that runs (Baseline, Avx2 or Avx512, never Fastest).
TKernelPath ActiveKernelPath();
// True when the table lookups use the AVX-512 VBMI byte permutes: the Avx512
// path runs and the processor has VBMI.
bool ByteTablePermutes();

template <typename Kernel, typename... Args>
auto RunBaselineLanes(Args... args)
{
    return Kernel::template Run<16>(args...);
}

#if defined(__x86_64__)
template <typename Kernel, typename... Args>
__attribute__((target("avx2"))) auto RunAvx2Lanes(Args... args)
{
    return Kernel::template Run<32>(args...);
}

template <typename Kernel, typename... Args>
__attribute__((target("avx512f,avx512bw,avx512vl"))) auto RunAvx512Lanes(Args... args)
{
    return Kernel::template Run<64>(args...);
}
#endif

// Kernel::kWideRegisterGain is true for a kernel that runs faster in 64-byte
// registers than in 32-byte ones on the processors measured; the others run
// their AVX2 version on the Avx512 path.
template <typename Kernel, typename... Args>
auto RunLanes(Args... args)
{
    // Looked up on every processor, so that the first kernel call reads
    // VESKDLL_KERNEL_PATH (and reports a value naming no path) everywhere.
    const TKernelPath path = ActiveKernelPath();
#if defined(__x86_64__)
    switch (path) {
    case TKernelPath::Avx512:
        if constexpr (Kernel::kWideRegisterGain)
            return RunAvx512Lanes<Kernel>(args...);
        [[fallthrough]];
    case TKernelPath::Avx2:
        return RunAvx2Lanes<Kernel>(args...);
    default:
        break;
    }
#else
    static_cast<void>(path);
#endif
    return RunBaselineLanes<Kernel>(args...);
}

#endif
