// Which kernels run: the processor's best unless another path is asked for,
// and for a path the processor lacks the best one below it; and the
// path-specific table lookups on every level and every tail length of their
// blocks. (VESKDLL_KERNEL_PATH: tests/python/test_environment.py.)
#include "dispatch.h"
#include "kernel_path_fixture.h"
#include "routine_table.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const TKernelPath kPaths[] = {TKernelPath::Baseline, TKernelPath::Avx2, TKernelPath::Avx512};

// The best path by the operating system's account, which shares nothing with
// the module's own detection: the flags of /proc/cpuinfo, from which the
// kernel removes the instruction sets whose registers it does not save.
// Fastest when that account cannot be read.
TKernelPath BestPathBySystem()
{
#if defined(__x86_64__)
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.compare(0, 5, "flags") != 0 || line.find(':') == std::string::npos)
            continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        const std::set<std::string> flags{std::istream_iterator<std::string>(words), {}};
        if (flags.count("avx512f") && flags.count("avx512bw") && flags.count("avx512vl"))
            return TKernelPath::Avx512;
        return flags.count("avx2") ? TKernelPath::Avx2 : TKernelPath::Baseline;
    }
    return TKernelPath::Fastest;
#else
    return TKernelPath::Baseline;
#endif
}

bool Below(TKernelPath path, TKernelPath other) { return static_cast<int>(path) < static_cast<int>(other); }

class KernelPathChoice : public ::testing::Test {
protected:
    void SetUp() override
    {
        best_ = BestPathBySystem();
        if (best_ == TKernelPath::Fastest)
            GTEST_SKIP() << "no processor flags in /proc/cpuinfo";
    }
    void TearDown() override { SetKernelPath(TKernelPath::Fastest); }

    TKernelPath best_ = TKernelPath::Fastest;
};

class AskedKernelPath : public KernelPathChoice, public ::testing::WithParamInterface<TKernelPath> {
};

// The tests that run on every path skip those reported missing, so a path
// missed by the detection would go untested as well as unused.
TEST_F(KernelPathChoice, FastestIsTheBestPathOfTheProcessor)
{
    SetKernelPath(TKernelPath::Baseline);
    SetKernelPath(TKernelPath::Fastest);
    EXPECT_STREQ(KernelPathName(ActiveKernelPath()), KernelPathName(best_));
    for (TKernelPath path : kPaths)
        EXPECT_EQ(KernelPathAvailable(path), !Below(best_, path)) << KernelPathName(path);
}

// A handful of routines, one per kind of kernel, give the reference bytes on
// the path that runs; for a path the processor lacks, that is the best one
// below it instead of a fault on an unknown instruction.
TEST_P(AskedKernelPath, ItOrTheBestPathBelowItRuns)
{
    const TKernelPath asked = GetParam();
    SetKernelPath(asked);
    EXPECT_STREQ(KernelPathName(ActiveKernelPath()), KernelPathName(Below(best_, asked) ? best_ : asked));

    const int32_t rows = 37, cols = 71, n = rows * cols;
    std::mt19937 random(5);
    std::vector<uint8_t> pixels(2 * static_cast<size_t>(n));
    for (uint8_t& pixel : pixels)
        pixel = static_cast<uint8_t>(random());
    for (const char* name : {"ImageMapLevels", "ImageHistStats", "ImageCombineInPlace", "ImageSmooth", "ImageSobel",
                             "ImageDilate"}) {
        const TRoutine& routine = FindRoutine(name);
        TDrawnValues values(3);
        values.Draws(routine);
        const TArguments arguments = values.Draw(routine, 0);
        std::vector<uint8_t> actual = pixels, expected = pixels;
        TResults actualResults, expectedResults;
        routine.optimised(TGrayImage{actual.data(), rows, cols}, TGrayImage{actual.data() + n, rows, cols},
                          arguments, actualResults);
        routine.reference(TGrayImage{expected.data(), rows, cols}, TGrayImage{expected.data() + n, rows, cols},
                          arguments, expectedResults);
        EXPECT_EQ(actual, expected) << name;
        EXPECT_EQ(actualResults, expectedResults) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, AskedKernelPath, ::testing::ValuesIn(kPaths), KernelPathTestName);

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
