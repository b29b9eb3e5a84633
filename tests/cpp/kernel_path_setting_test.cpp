// VESKDLL_KERNEL_PATH is read at the first kernel call on every processor, and
// a value naming no path is reported there. The setting is read once per
// process, so these tests are left out of the discovered ones and run from
// their own ctest entries, each with its own value (CMakeLists.txt).
#include "dispatch.h"
#include "point.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The first kernel call of the process, and what it wrote to standard error.
std::string FirstKernelCallReport()
{
    std::vector<uint8_t> pixels(256, 100);
    testing::internal::CaptureStderr();
    ImageThreshold(TGrayImage{pixels.data(), 16, 16}, 50);
    return testing::internal::GetCapturedStderr();
}

const char* Setting()
{
    const char* value = std::getenv("VESKDLL_KERNEL_PATH");
    return value == nullptr ? "" : value;
}

}  // namespace

TEST(KernelPathSetting, BaselineIsHonoured)
{
    ASSERT_STREQ(Setting(), "baseline");
    EXPECT_EQ(FirstKernelCallReport(), "");
    EXPECT_EQ(ActiveKernelPath(), TKernelPath::Baseline);
}

TEST(KernelPathSetting, ValueNamingNoPathIsReportedOnce)
{
    const std::string value = Setting();
    ASSERT_EQ(value, "sse4");
    EXPECT_EQ(FirstKernelCallReport(),
              "veskdll: VESKDLL_KERNEL_PATH=\"sse4\" names no kernel path (fastest, baseline, avx2 or avx512); "
              "ignored\n");
    EXPECT_EQ(ActiveKernelPath(), AvailableKernelPaths().back());
    std::vector<uint8_t> pixels(16, 7);
    testing::internal::CaptureStderr();
    ImageThreshold(TGrayImage{pixels.data(), 4, 4}, 5);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
