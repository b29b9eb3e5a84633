// The process-wide settings of the image unit: which kernels run and on how
// many threads. Both are read at the first call of any routine; set them
// while no routine runs.
#ifndef VESK_SETTINGS_H
#define VESK_SETTINGS_H

#include <cstdint>
#include <vector>

// The kernels are compiled once per instruction set and chosen at run time.
// On x86-64: Baseline is SSE2 (every x86-64 processor), Avx2 needs AVX2, and
// Avx512 needs AVX-512 F, BW and VL enabled by the processor and the
// operating system; on the Avx512 path a kernel that gains nothing from it on
// the processors measured runs its AVX2 version, and the table lookups use
// VBMI's byte permutes where the processor has them. On other processors only
// Baseline exists: the same kernels at 16-byte lanes (NEON on aarch64).
// Fastest is the best path available. Every path gives the same bytes; tests
// run each one the processor has.
//
// The starting path is Fastest, or the one named by the environment variable
// VESKDLL_KERNEL_PATH (baseline, avx2 or avx512), read once at the first
// call of any routine; SetKernelPath replaces it. A path the processor lacks
// runs the best available one below it.
enum class TKernelPath { Fastest = 0, Baseline = 1, Avx2 = 2, Avx512 = 3 };
void SetKernelPath(TKernelPath path);
// The paths this processor can run, Baseline first, Fastest excluded.
std::vector<TKernelPath> AvailableKernelPaths();
bool KernelPathAvailable(TKernelPath path);
// "fastest", "baseline", "avx2" or "avx512".
const char* KernelPathName(TKernelPath path);

// Large images are split across count threads (the calling one and workers of
// a pool started at the first call that splits); count <= 0 returns to the
// default: VESKDLL_NUM_THREADS when it holds a positive integer, else the
// processors this process may run on, at most 64. Every count gives the same
// bytes. splitSmallImages splits images down to one pixel or one band per
// thread, which only tests want.
void SetThreadCount(int32_t count, bool splitSmallImages = false);

#endif
