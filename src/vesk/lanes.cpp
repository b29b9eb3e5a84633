// The choice between the baseline and the AVX2 kernels.
#include "lanes.h"

namespace {

bool gBaselineForced = false;

bool ProcessorHasAvx2()
{
    static const bool hasAvx2 = __builtin_cpu_supports("avx2");
    return hasAvx2;
}

}  // namespace

void SetKernelPath(TKernelPath path)
{
    gBaselineForced = path == TKernelPath::Baseline;
}

bool WideLanes()
{
    return !gBaselineForced && ProcessorHasAvx2();
}
