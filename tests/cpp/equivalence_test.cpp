// The optimised routines against the plain reference versions, byte for byte,
// on randomised images and parameters, once through every kernel path (the
// paths this processor lacks are skipped).
//
// Every case runs both versions on two copies of one buffer that holds the
// image(s) between guard bytes, and compares the whole buffers: a write
// outside the image shows up as a difference too.
#include "vesk.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

const int32_t kGuard = 64;

// Edge sizes (negative ones too: two negative sides make a positive pixel
// count) and sizes around the vector widths (16 and 32 bytes, and the 4- and
// 8-lane steps of the window sums).
const int32_t kSides[] = {-3, -1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 35, 47, 64, 67};

enum class TContent { Uniform, FewLevels, Constant, BlackAndWhite, Extremes };
const TContent kContents[] = {TContent::Uniform, TContent::FewLevels, TContent::Constant, TContent::BlackAndWhite,
                              TContent::Extremes};

class Equivalence : public ::testing::TestWithParam<TKernelPath> {
protected:
    void SetUp() override
    {
        if (!KernelPathAvailable(GetParam()))
            GTEST_SKIP() << "this processor has no " << KernelPathName(GetParam()) << " kernels";
        SetKernelPath(GetParam());
    }
    void TearDown() override { SetKernelPath(TKernelPath::Fastest); }

    std::mt19937 random{20240611};

    int32_t Pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }

    template <typename T, size_t N>
    T PickFrom(const T (&values)[N])
    {
        return values[Pick(0, static_cast<int32_t>(N) - 1)];
    }

    uint8_t Pixel(TContent content)
    {
        switch (content) {
        case TContent::Uniform: return static_cast<uint8_t>(Pick(0, 255));
        case TContent::FewLevels: return static_cast<uint8_t>(Pick(0, 3) * 60 + 10);
        case TContent::Constant: return 77;
        case TContent::BlackAndWhite: {
            // Mostly 0 and 255, with the marker value 2 and other levels now and then.
            const int32_t k = Pick(0, 40);
            return k == 0 ? 2 : (k == 1 ? static_cast<uint8_t>(Pick(0, 255)) : (k % 2 ? 255 : 0));
        }
        case TContent::Extremes: return Pick(0, 1) ? 255 : 0;
        }
        return 0;
    }

    // A buffer of size bytes (plus guards) filled with content, the guards random.
    std::vector<uint8_t> Buffer(int32_t size, TContent content)
    {
        std::vector<uint8_t> buffer(static_cast<size_t>(size) + 2 * kGuard);
        for (auto& byte : buffer)
            byte = static_cast<uint8_t>(Pick(0, 255));
        for (int32_t i = 0; i < size; ++i)
            buffer[kGuard + i] = Pixel(content);
        return buffer;
    }

    // Runs mine and theirs on copies of one random image of every size and
    // content, and compares the buffers.
    void ForEachImage(const std::function<void(TGrayImage)>& mine, const std::function<void(TGrayImage)>& theirs,
                      const std::function<std::string()>& describe = [] { return std::string(); })
    {
        for (int32_t rows : kSides) {
            for (int32_t cols : kSides) {
                for (TContent content : kContents) {
                    const std::vector<uint8_t> original = Buffer(std::max(PixelCount(rows, cols), 0), content);
                    std::vector<uint8_t> actual = original, expected = original;
                    mine(TGrayImage{actual.data() + kGuard, rows, cols});
                    theirs(TGrayImage{expected.data() + kGuard, rows, cols});
                    ASSERT_EQ(actual, expected) << rows << "x" << cols << " content " << static_cast<int>(content)
                                                << " " << describe();
                }
            }
        }
    }
};

const int32_t kThresholds[] = {INT32_MIN, -256, -1, 0, 1, 2, 100, 127, 128, 200, 254, 255, 256, 257, 1000, INT32_MAX};

TEST_P(Equivalence, Threshold)
{
    for (int32_t t : kThresholds)
        ForEachImage([&](TGrayImage image) { ImageThreshold(image, t); },
                     [&](TGrayImage image) { reference::ImageThreshold(image, t); }, [&] { return std::to_string(t); });
}

TEST_P(Equivalence, Threshold2)
{
    for (int32_t low : kThresholds) {
        for (int k = 0; k < 4; ++k) {
            const int32_t high = PickFrom(kThresholds);
            ForEachImage([&](TGrayImage image) { ImageThreshold2(image, low, high); },
                         [&](TGrayImage image) { reference::ImageThreshold2(image, low, high); },
                         [&] { return std::to_string(low) + " " + std::to_string(high); });
        }
    }
}

TEST_P(Equivalence, OffsetLinScaleLiftAndMax)
{
    for (int k = 0; k < 6; ++k) {
        const uint8_t a = static_cast<uint8_t>(k < 2 ? 255 * k : Pick(0, 255));
        const uint8_t b = static_cast<uint8_t>(k < 2 ? 255 - 255 * k : Pick(0, 255));
        ForEachImage([&](TGrayImage image) { ImageOffset(image, b); },
                     [&](TGrayImage image) { reference::ImageOffset(image, b); });
        ForEachImage([&](TGrayImage image) { ImageLinScale(image, a, b); },
                     [&](TGrayImage image) { reference::ImageLinScale(image, a, b); });
    }
    ForEachImage(ImageLift, reference::ImageLift);
    std::vector<int32_t> mine, theirs;
    ForEachImage([&](TGrayImage image) { mine.push_back(ImageMax(image)); },
                 [&](TGrayImage image) { theirs.push_back(reference::ImageMax(image)); });
    EXPECT_EQ(mine, theirs);
}

TEST_P(Equivalence, HistogramAndEqualisation)
{
    // Values that a routine returns are collected and compared after the images.
    std::vector<int32_t> mine, theirs;
    auto collect = [](void (*histStats)(TGrayImage, THistStats&), std::vector<int32_t>& values) {
        return [histStats, &values](TGrayImage image) {
            THistStats stats;
            std::memset(&stats, 0xA5, sizeof stats);
            histStats(image, stats);
            values.insert(values.end(), stats.counts, stats.counts + 256);
            values.insert(values.end(), {stats.minCount, stats.maxCount, stats.meanCount, stats.minLevel, stats.peakLevel});
        };
    };
    ForEachImage(collect(ImageHistStats, mine), collect(reference::ImageHistStats, theirs));
    EXPECT_EQ(mine, theirs);
    ForEachImage(ImageHistogramEqualize, reference::ImageHistogramEqualize);

    // Images from 2^17 pixels on are counted in pairs, the last n % 8 pixels singly.
    const int32_t kLargeShapes[][2] = {{1, 1 << 17}, {1, (1 << 17) - 1}, {363, 363}, {512, 517}, {-7, -18731}};
    for (const auto& shape : kLargeShapes) {
        for (TContent content : kContents) {
            const std::vector<uint8_t> original = Buffer(PixelCount(shape[0], shape[1]), content);
            std::vector<uint8_t> actual = original, expected = original;
            collect(ImageHistStats, mine)(TGrayImage{actual.data() + kGuard, shape[0], shape[1]});
            collect(reference::ImageHistStats, theirs)(TGrayImage{expected.data() + kGuard, shape[0], shape[1]});
            ImageHistogramEqualize(TGrayImage{actual.data() + kGuard, shape[0], shape[1]});
            reference::ImageHistogramEqualize(TGrayImage{expected.data() + kGuard, shape[0], shape[1]});
            ASSERT_EQ(actual, expected) << shape[0] << "x" << shape[1];
        }
    }
    // Pairs are counted in 16 bits: one pair that occurs 2^17 + 3 times, in
    // words that are never uniform, wraps its entry twice.
    std::vector<uint8_t> alternating(2 * ((1 << 17) + 3) + 5);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = static_cast<uint8_t>(i % 2 ? 200 : 7);
    alternating.back() = 9;
    const TGrayImage image{alternating.data(), 1, static_cast<int32_t>(alternating.size())};
    collect(ImageHistStats, mine)(image);
    collect(reference::ImageHistStats, theirs)(image);
    EXPECT_EQ(mine, theirs);
}

TEST_P(Equivalence, ContrastStretch)
{
    const int32_t kLevels[] = {INT32_MIN, -300, -1, 0, 1, 4, 60, 128, 190, 250, 254, 255, 256, 1000, INT32_MAX};
    for (int k = 0; k < 24; ++k) {
        const int32_t r1 = PickFrom(kLevels), r2 = PickFrom(kLevels), s1 = PickFrom(kLevels), s2 = PickFrom(kLevels);
        ForEachImage([&](TGrayImage image) { ImageStretch(image, r1, r2, s1, s2); },
                     [&](TGrayImage image) { reference::ImageStretch(image, r1, r2, s1, s2); },
                     [&] { return std::to_string(r1) + " " + std::to_string(r2) + " " + std::to_string(s1) + " " +
                                  std::to_string(s2); });
    }
    const float kPlevels[] = {-1.0f, 0.0f, 0.05f, 0.5f, 1.0f, 2.0f, std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    const int32_t kMindists[] = {INT32_MIN, 0, 1, 10, 100, 256, INT32_MAX};
    for (float plevel : kPlevels) {
        for (int32_t mindist : kMindists) {
            ForEachImage([&](TGrayImage image) { ImageStretchAuto(image, plevel, mindist); },
                         [&](TGrayImage image) { reference::ImageStretchAuto(image, plevel, mindist); },
                         [&] { return std::to_string(plevel) + " " + std::to_string(mindist); });
        }
    }
}

// Windows up to 15 pixels wide (kernelsize below 256) sum in 16-bit lanes,
// wider ones in 32-bit lanes.
const int32_t kKernelSizes[] = {INT32_MIN, -1, 0, 1, 2, 3, 7, 8, 9, 10, 15, 16, 24, 25, 26, 48, 49, 50, 80, 81,
                                120, 121, 168, 169, 224, 225, 226, 255, 256, 289, 500, 1000, 1089, 4000, INT32_MAX};

TEST_P(Equivalence, SmoothAndUnsharp)
{
    for (int32_t kernelsize : kKernelSizes) {
        ForEachImage([&](TGrayImage image) { ImageSmooth(image, kernelsize); },
                     [&](TGrayImage image) { reference::ImageSmooth(image, kernelsize); },
                     [&] { return std::to_string(kernelsize); });
        ForEachImage([&](TGrayImage image) { ImageUnsharp(image, kernelsize); },
                     [&](TGrayImage image) { reference::ImageUnsharp(image, kernelsize); },
                     [&] { return std::to_string(kernelsize); });
    }
}

TEST_P(Equivalence, SmoothWithAWindowOfMillionsOfPixels)
{
    // Window sums of up to side^2 * 255 need more than 32 bits.
    const int32_t side = 2897;
    for (int32_t extra : {0, 3}) {
        std::vector<uint8_t> original = Buffer(side * (side + extra), TContent::Uniform);
        std::vector<uint8_t> actual = original, expected = original;
        ImageSmooth(TGrayImage{actual.data() + kGuard, side, side + extra}, side * side);
        reference::ImageSmooth(TGrayImage{expected.data() + kGuard, side, side + extra}, side * side);
        ASSERT_EQ(actual, expected);
        ASSERT_NE(actual, original);
    }
}

TEST_P(Equivalence, SobelDilateAndErode)
{
    ForEachImage(ImageSobel, reference::ImageSobel);
    ForEachImage(ImageDilate, reference::ImageDilate);
    ForEachImage(ImageErode, reference::ImageErode);
}

// Whole-block reads must stay inside the image: every routine runs on images
// that start right after, or end right before, an inaccessible page, where a
// read outside the image faults.
TEST_P(Equivalence, NoReadOutsideTheImage)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* mapping = mmap(nullptr, 4 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapping, MAP_FAILED);
    uint8_t* const start = static_cast<uint8_t*>(mapping) + page;
    ASSERT_EQ(mprotect(mapping, page, PROT_NONE), 0);
    ASSERT_EQ(mprotect(start + 2 * page, page, PROT_NONE), 0);
    const std::function<void(TGrayImage)> kRoutines[] = {
        [](TGrayImage image) { ImageSmooth(image, 9); },   [](TGrayImage image) { ImageSmooth(image, 81); },
        [](TGrayImage image) { ImageSmooth(image, 289); }, [](TGrayImage image) { ImageUnsharp(image, 25); },
        ImageSobel, ImageDilate, ImageErode, ImageHistogramEqualize, ImageLift,
        [](TGrayImage image) { ImageStretchAuto(image, 0.05f, 100); },
        [](TGrayImage image) { ImageCombineInto(image, image, TCombineOp::AbsDiff); },
    };
    const int32_t kShapeSides[] = {1, 2, 3, 4, 5, 7, 9, 15, 17, 19, 31, 33, 45};
    for (int32_t rows : kShapeSides) {
        for (int32_t cols : kShapeSides) {
            const size_t n = static_cast<size_t>(rows) * cols;
            for (uint8_t* pixels : {start, start + 2 * page - n}) {
                for (const auto& routine : kRoutines) {
                    for (size_t i = 0; i < n; ++i)
                        pixels[i] = Pixel(TContent::Uniform);
                    routine(TGrayImage{pixels, rows, cols});
                }
            }
        }
    }
    munmap(mapping, 4 * page);
}

TEST_P(Equivalence, TwoImagesInEveryOverlap)
{
    const TCombineOp kOps[] = {TCombineOp::Add, TCombineOp::Subtract, TCombineOp::AbsDiff,
                               TCombineOp::Or, TCombineOp::Xor, TCombineOp::And};
    const int32_t kShapes[][2] = {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {3, 3}, {1, 31}, {5, 7}, {1, 33},
                                  {4, 16}, {3, 17}, {9, 11}, {2, 64}, {17, 19}, {-2, 5}};
    for (TCombineOp op : kOps) {
        for (const auto& shape : kShapes) {
            const int32_t n = std::max(PixelCount(shape[0], shape[1]), 0);
            // b starts anywhere from n + 3 bytes before a to n + 3 bytes after it.
            for (int32_t shift = -n - 3; shift <= n + 3; ++shift) {
                for (bool sameShape : {true, false}) {
                    const int32_t base = n + 3;
                    const std::vector<uint8_t> original = Buffer(3 * n + 6, TContent::Uniform);
                    std::vector<uint8_t> actual = original, expected = original;
                    const int32_t bRows = sameShape ? shape[0] : shape[0] + 1;
                    auto a = [&](std::vector<uint8_t>& m) { return TGrayImage{m.data() + kGuard + base, shape[0], shape[1]}; };
                    auto b = [&](std::vector<uint8_t>& m) {
                        return TGrayImage{m.data() + kGuard + base + shift, bRows, shape[1]};
                    };
                    ImageCombineInto(a(actual), b(actual), op);
                    reference::ImageCombineInto(a(expected), b(expected), op);
                    ASSERT_EQ(actual, expected) << "op " << static_cast<int>(op) << " shape " << shape[0] << "x"
                                                << shape[1] << " shift " << shift << " same shape " << sameShape;
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, Equivalence,
                         ::testing::Values(TKernelPath::Baseline, TKernelPath::Avx2, TKernelPath::Avx512),
                         [](const ::testing::TestParamInfo<TKernelPath>& info) { return KernelPathName(info.param); });

}  // namespace
