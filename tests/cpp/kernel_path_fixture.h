// Parameterised tests that run once on every kernel path: the paths this
// processor lacks are skipped, saying so.
#ifndef KERNEL_PATH_FIXTURE_H
#define KERNEL_PATH_FIXTURE_H

#include "vesk.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

// Every path a processor may have.
inline auto AllKernelPaths()
{
    return ::testing::Values(TKernelPath::Baseline, TKernelPath::Avx2, TKernelPath::Avx512);
}

inline TKernelPath PathOf(TKernelPath path) { return path; }

template <typename T>
TKernelPath PathOf(const std::tuple<TKernelPath, T>& param)
{
    return std::get<0>(param);
}

// Param is the path, or a tuple whose first member is the path. SetUp runs
// the test on that path; TearDown goes back to the fastest.
template <typename Param>
class KernelPathTest : public ::testing::TestWithParam<Param> {
protected:
    void SetUp() override
    {
        const TKernelPath path = PathOf(this->GetParam());
        if (!KernelPathAvailable(path))
            GTEST_SKIP() << "this processor has no " << KernelPathName(path) << " kernels";
        SetKernelPath(path);
    }
    void TearDown() override { SetKernelPath(TKernelPath::Fastest); }
};

// The test name suffix of a path alone, or of a path and a named entry.
inline std::string KernelPathTestName(const ::testing::TestParamInfo<TKernelPath>& info)
{
    return KernelPathName(info.param);
}

template <typename Entry>
std::string KernelPathEntryTestName(const ::testing::TestParamInfo<std::tuple<TKernelPath, const Entry*>>& info)
{
    return std::string(KernelPathName(std::get<0>(info.param))) + "_" + std::get<1>(info.param)->name;
}

#endif
