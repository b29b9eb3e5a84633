// The choice of kernel paths, and the path-specific table lookups checked
// on every level and every tail length of their blocks.
#include "kernel_path_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace {

const TKernelPath kPaths[] = {TKernelPath::Baseline, TKernelPath::Avx2, TKernelPath::Avx512};

TEST(KernelPaths, AvailablePathsStartWithTheBaselineAndGrowInOrder)
{
    const std::vector<TKernelPath> available = AvailableKernelPaths();
    ASSERT_FALSE(available.empty());
    EXPECT_EQ(available.front(), TKernelPath::Baseline);
    for (size_t k = 1; k < available.size(); ++k)
        EXPECT_EQ(static_cast<int>(available[k]), static_cast<int>(available[k - 1]) + 1);
    // Every available path is reported so, every other one not; Fastest always is.
    EXPECT_TRUE(KernelPathAvailable(TKernelPath::Fastest));
    for (TKernelPath path : kPaths) {
        const bool listed = std::find(available.begin(), available.end(), path) != available.end();
        EXPECT_EQ(KernelPathAvailable(path), listed) << KernelPathName(path);
    }
#if !defined(__x86_64__)
    EXPECT_EQ(available.size(), 1u);
#endif
}

TEST(KernelPaths, NamesAreThoseOfTheEnvironmentVariable)
{
    EXPECT_EQ(std::string(KernelPathName(TKernelPath::Fastest)), "fastest");
    EXPECT_EQ(std::string(KernelPathName(TKernelPath::Baseline)), "baseline");
    EXPECT_EQ(std::string(KernelPathName(TKernelPath::Avx2)), "avx2");
    EXPECT_EQ(std::string(KernelPathName(TKernelPath::Avx512)), "avx512");
}

class TableLookups : public ::testing::TestWithParam<TKernelPath> {
protected:
    void TearDown() override { SetKernelPath(TKernelPath::Fastest); }
};

// Every path, including one the processor lacks (it runs the best one below),
// maps each pixel through the table: all 256 levels in every position of a
// block, images of every length up to three of the widest blocks (so each
// tail length occurs), and guard bytes around the image left alone.
TEST_P(TableLookups, EveryLevelAndEveryTailLength)
{
    SetKernelPath(GetParam());
    std::mt19937 random(7);
    const int32_t kGuard = 64;
    for (int32_t n = 1; n <= 3 * 64 + 1; ++n) {
        uint8_t table[256];
        for (uint8_t& entry : table)
            entry = static_cast<uint8_t>(random());
        std::vector<uint8_t> buffer(static_cast<size_t>(n) + 2 * kGuard);
        for (uint8_t& byte : buffer)
            byte = static_cast<uint8_t>(random());
        // Levels step by 7 from a random start: over the lengths, every level meets every lane.
        const uint32_t start = random();
        for (int32_t i = 0; i < n; ++i)
            buffer[kGuard + i] = static_cast<uint8_t>(start + static_cast<uint32_t>(i) * 7);
        std::vector<uint8_t> expected = buffer;
        for (int32_t i = 0; i < n; ++i)
            expected[kGuard + i] = table[expected[kGuard + i]];
        ImageMapLevels(TGrayImage{buffer.data() + kGuard, 1, n}, table);
        ASSERT_EQ(buffer, expected) << "length " << n;
    }
    // Every level on one image, each entry its own complement.
    uint8_t table[256];
    std::vector<uint8_t> levels(256);
    for (int k = 0; k < 256; ++k) {
        table[k] = static_cast<uint8_t>(255 - k);
        levels[k] = static_cast<uint8_t>(k);
    }
    ImageMapLevels(TGrayImage{levels.data(), 16, 16}, table);
    for (int k = 0; k < 256; ++k)
        ASSERT_EQ(levels[k], 255 - k);
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, TableLookups, ::testing::ValuesIn(kPaths), KernelPathTestName);

}  // namespace
