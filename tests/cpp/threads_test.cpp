// Every routine behind the module's 19 methods gives the same bytes with 1,
// 2, 3 and 7 threads: on small images split down to the row or pixel (so
// that bands are as small as the split allows, smaller than a window
// included) against the reference, on large images at the real split sizes
// against the one-thread result, with overlapping two-image calls, and with
// several callers at once. The ThreadSanitizer build runs these tests.
#include "vesk.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int32_t kThreadCounts[] = {1, 2, 3, 7};
// Windows of 3 to 63 pixels, and the two ends of the range.
const int32_t kKernelSizes[] = {-1, 1, 9, 25, 49, 81, 120, 289, 1000, 4000, INT32_MAX};

struct TParameters {
    int32_t values[4];
    float plevel;
};

// One routine as a method runs it: on image a (and b), with the
// parameters; what it returns is appended to results.
typedef std::function<void(TGrayImage, TGrayImage, const TParameters&, std::vector<int32_t>&)> TCall;

struct TRoutine {
    const char* name;
    bool twoImages;
    TCall mine;
    TCall theirs;
};

void AppendStats(const THistStats& stats, std::vector<int32_t>& results)
{
    results.insert(results.end(), stats.counts, stats.counts + 256);
}

template <typename Stats>
TCall Histogram(Stats stats)
{
    return [stats](TGrayImage a, TGrayImage, const TParameters&, std::vector<int32_t>& results) {
        THistStats s;
        stats(a, s);
        AppendStats(s, results);
    };
}

template <typename Routine>
TCall OnFirst(Routine routine)
{
    return [routine](TGrayImage a, TGrayImage, const TParameters&, std::vector<int32_t>&) { routine(a); };
}

TCall Combine(TCombineOp op, void (*inPlace)(TGrayImage, TGrayImage, TCombineOp))
{
    return [op, inPlace](TGrayImage a, TGrayImage b, const TParameters&, std::vector<int32_t>&) { inPlace(a, b, op); };
}

const std::vector<TRoutine>& Routines()
{
    using P = const TParameters&;
    using R = std::vector<int32_t>&;
    static const std::vector<TRoutine> routines = {
        {"Histogram", false, Histogram(ImageHistStats), Histogram(reference::ImageHistStats)},
        {"HistogramEqualize", false, OnFirst(ImageHistogramEqualize), OnFirst(reference::ImageHistogramEqualize)},
        {"ContrastStretch", false,
         [](TGrayImage a, TGrayImage, P p, R) { ImageStretch(a, p.values[0], p.values[1], p.values[2], p.values[3]); },
         [](TGrayImage a, TGrayImage, P p, R) {
             reference::ImageStretch(a, p.values[0], p.values[1], p.values[2], p.values[3]);
         }},
        {"ContrastStretchAuto", false,
         [](TGrayImage a, TGrayImage, P p, R) { ImageStretchAuto(a, p.plevel, p.values[0]); },
         [](TGrayImage a, TGrayImage, P p, R) { reference::ImageStretchAuto(a, p.plevel, p.values[0]); }},
        {"Threshold", false, [](TGrayImage a, TGrayImage, P p, R) { ImageThreshold(a, p.values[0]); },
         [](TGrayImage a, TGrayImage, P p, R) { reference::ImageThreshold(a, p.values[0]); }},
        {"Sobel", false, OnFirst(ImageSobel), OnFirst(reference::ImageSobel)},
        {"Smooth", false, [](TGrayImage a, TGrayImage, P p, R) { ImageSmooth(a, p.values[3]); },
         [](TGrayImage a, TGrayImage, P p, R) { reference::ImageSmooth(a, p.values[3]); }},
        {"Unsharp", false, [](TGrayImage a, TGrayImage, P p, R) { ImageUnsharp(a, p.values[3]); },
         [](TGrayImage a, TGrayImage, P p, R) { reference::ImageUnsharp(a, p.values[3]); }},
        {"Subtract", true, Combine(TCombineOp::Subtract, ImageCombineInPlace),
         Combine(TCombineOp::Subtract, reference::ImageCombineInPlace)},
        {"Add", true, Combine(TCombineOp::Add, ImageCombineInPlace),
         Combine(TCombineOp::Add, reference::ImageCombineInPlace)},
        {"Max", false, [](TGrayImage a, TGrayImage, P, R results) { results.push_back(ImageMax(a)); },
         [](TGrayImage a, TGrayImage, P, R results) { results.push_back(reference::ImageMax(a)); }},
        {"Lift", false, OnFirst(ImageLift), OnFirst(reference::ImageLift)},
        {"Offset", false, [](TGrayImage a, TGrayImage, P p, R) { ImageOffset(a, static_cast<uint8_t>(p.values[1])); },
         [](TGrayImage a, TGrayImage, P p, R) { reference::ImageOffset(a, static_cast<uint8_t>(p.values[1])); }},
        {"Linscale", false,
         [](TGrayImage a, TGrayImage, P p, R) {
             ImageLinScale(a, static_cast<uint8_t>(p.values[1]), static_cast<uint8_t>(p.values[2]));
         },
         [](TGrayImage a, TGrayImage, P p, R) {
             reference::ImageLinScale(a, static_cast<uint8_t>(p.values[1]), static_cast<uint8_t>(p.values[2]));
         }},
        {"Threshold2", false, [](TGrayImage a, TGrayImage, P p, R) { ImageThreshold2(a, p.values[0], p.values[1]); },
         [](TGrayImage a, TGrayImage, P p, R) { reference::ImageThreshold2(a, p.values[0], p.values[1]); }},
        {"SubtractEx", true, Combine(TCombineOp::AbsDiff, ImageCombineInPlace),
         Combine(TCombineOp::AbsDiff, reference::ImageCombineInPlace)},
        {"Op or", true, Combine(TCombineOp::Or, ImageCombineInPlace),
         Combine(TCombineOp::Or, reference::ImageCombineInPlace)},
        {"Op xor", true, Combine(TCombineOp::Xor, ImageCombineInPlace),
         Combine(TCombineOp::Xor, reference::ImageCombineInPlace)},
        {"Op and", true, Combine(TCombineOp::And, ImageCombineInPlace),
         Combine(TCombineOp::And, reference::ImageCombineInPlace)},
        {"Dilate", false, OnFirst(ImageDilate), OnFirst(reference::ImageDilate)},
        {"Erode", false, OnFirst(ImageErode), OnFirst(reference::ImageErode)},
        // Unsharp's subtraction: the smoothed copy is both b and the target.
        {"CombineTo b", true,
         [](TGrayImage a, TGrayImage b, P, R) { ImageCombineTo(a, b, TCombineOp::Subtract, b); },
         [](TGrayImage a, TGrayImage b, P, R) {
             TGrayImage result;
             ImageSubtract(a, b, result);
             ImageCopyBack(result, b);
             ImageFree(result);
         }},
    };
    return routines;
}

class Threads : public ::testing::Test {
protected:
    void TearDown() override { SetThreadCount(0); }

    std::mt19937 random{20261214};

    int32_t Pick(int32_t low, int32_t high) { return std::uniform_int_distribution<int32_t>(low, high)(random); }

    // Pixels of every level for most routines; mostly 0 and 255, with the
    // marker value 2 now and then, for the morphology.
    std::vector<uint8_t> Pixels(size_t count, bool blackAndWhite)
    {
        std::vector<uint8_t> pixels(count);
        for (uint8_t& pixel : pixels) {
            const int32_t k = Pick(0, 255);
            pixel = !blackAndWhite ? static_cast<uint8_t>(k) : k == 0 ? 2 : k % 2 ? 255 : 0;
        }
        return pixels;
    }

    TParameters Parameters(int32_t kernelsize)
    {
        TParameters p{{Pick(-2, 257), Pick(0, 255), Pick(0, 255), kernelsize}, 0.001f * Pick(0, 200)};
        if (Pick(0, 1))
            std::swap(p.values[0], p.values[1]);
        return p;
    }

    typedef std::pair<std::vector<int32_t>, std::vector<uint8_t>> TOutcome;

    // The routine on a copy of the block holding a (and b, after a or
    // overlapping it): what it returned and the whole block as it ends.
    TOutcome Run(const TCall& call, const std::vector<uint8_t>& block, int32_t rows, int32_t cols, ptrdiff_t bOffset,
                 const TParameters& p)
    {
        TOutcome outcome{{}, block};
        uint8_t* memory = outcome.second.data();
        call(TGrayImage{memory, rows, cols}, TGrayImage{memory + bOffset, rows, cols}, p, outcome.first);
        return outcome;
    }

    // Each routine on one image of the shape (and a second one after it, or
    // overlapping it at bOffset), with every thread count, against expected
    // (the reference, or the one-thread result).
    void CheckShape(int32_t rows, int32_t cols, bool splitSmallImages, bool againstReference, ptrdiff_t bOffset = -1)
    {
        const size_t n = static_cast<size_t>(std::max(PixelCount(rows, cols), 0));
        for (const TRoutine& routine : Routines()) {
            const bool targetIsB = routine.name == std::string("CombineTo b");
            if (bOffset >= 0 && (!routine.twoImages || (targetIsB && bOffset > 0 && static_cast<size_t>(bOffset) < n)))
                continue;  // a target overlapping a elsewhere than at a is outside the routine's contract
            const bool blackAndWhite = routine.name == std::string("Dilate") || routine.name == std::string("Erode");
            const ptrdiff_t offset = bOffset >= 0 ? bOffset : static_cast<ptrdiff_t>(n);
            const std::vector<uint8_t> block = Pixels(n + static_cast<size_t>(offset), blackAndWhite);
            const TParameters p = Parameters(kKernelSizes[Pick(0, sizeof kKernelSizes / sizeof kKernelSizes[0] - 1)]);
            SetThreadCount(1);
            const TOutcome expected =
                Run(againstReference ? routine.theirs : routine.mine, block, rows, cols, offset, p);
            for (int32_t threads : kThreadCounts) {
                SetThreadCount(threads, splitSmallImages);
                ASSERT_EQ(Run(routine.mine, block, rows, cols, offset, p), expected)
                    << routine.name << " " << rows << "x" << cols << " threads " << threads << " kernelsize "
                    << p.values[3] << " b at " << offset;
            }
        }
    }
};

TEST_F(Threads, SmallImagesSplitToTheRowMatchTheReference)
{
    const int32_t kRows[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 13, 16, 17, 23, 31, 40, 64, 65};
    for (int32_t rows : kRows) {
        for (int k = 0; k < 3; ++k)
            CheckShape(rows, Pick(1, 70), true, true);
    }
    CheckShape(-3, -5, true, true);
    CheckShape(-4, 7, true, true);
}

TEST_F(Threads, WindowsAsTallAsTheBands)
{
    // Seven bands of 2 * half rows and a few more, for each window half.
    for (int32_t kernelsize : {9, 25, 49, 81, 289, 1000}) {
        int32_t side = 3;
        while ((side + 1) * (side + 1) <= kernelsize)
            ++side;
        const int32_t half = side / 2;
        for (int32_t rows : {14 * half, 14 * half + 1, 14 * half + 6, 16 * half - 1}) {
            const int32_t cols = Pick(side, side + 40);
            const std::vector<uint8_t> pixels = Pixels(static_cast<size_t>(rows) * cols, false);
            for (bool unsharp : {false, true}) {
                std::vector<uint8_t> expected = pixels;
                (unsharp ? reference::ImageUnsharp : reference::ImageSmooth)(TGrayImage{expected.data(), rows, cols},
                                                                             kernelsize);
                for (int32_t threads : kThreadCounts) {
                    SetThreadCount(threads, true);
                    std::vector<uint8_t> actual = pixels;
                    (unsharp ? ImageUnsharp : ImageSmooth)(TGrayImage{actual.data(), rows, cols}, kernelsize);
                    ASSERT_EQ(actual, expected) << rows << "x" << cols << " kernelsize " << kernelsize << " threads "
                                                << threads << (unsharp ? " unsharp" : " smooth");
                }
            }
        }
    }
}

TEST_F(Threads, LargeImagesMatchOneThread)
{
    // Past the split sizes: odd rows and columns, and three rows of many columns.
    const int32_t kShapes[][2] = {{1449, 1451}, {3, 700001}};
    for (const auto& shape : kShapes)
        CheckShape(shape[0], shape[1], false, false);
}

TEST_F(Threads, OverlappingTwoImageCalls)
{
    // b at a itself (split) or shifted within a (one pass): small images
    // split to the pixel, and one past the real split size.
    for (ptrdiff_t offset : {0, 1, 5, 63, 64, 1000})
        CheckShape(37, 41, true, true, offset);
    for (ptrdiff_t offset : {0, 3, 1500000})
        CheckShape(1449, 1451, false, false, offset);
}

TEST_F(Threads, SeveralCallersAtOnce)
{
    // Each caller runs every routine on its own large image; a caller that
    // finds the pool busy runs its parts itself.
    const int32_t rows = 1031, cols = 1029;
    const size_t n = static_cast<size_t>(rows) * cols;
    const TParameters p = Parameters(81);
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<std::vector<TOutcome>> expected(4);
    SetThreadCount(1);
    for (int caller = 0; caller < 4; ++caller) {
        blocks.push_back(Pixels(2 * n, caller % 2 == 1));
        for (const TRoutine& routine : Routines())
            expected[caller].push_back(Run(routine.mine, blocks[caller], rows, cols, static_cast<ptrdiff_t>(n), p));
    }
    SetThreadCount(2);
    std::vector<std::vector<TOutcome>> actual(4);
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&, caller] {
            for (const TRoutine& routine : Routines())
                actual[caller].push_back(Run(routine.mine, blocks[caller], rows, cols, static_cast<ptrdiff_t>(n), p));
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    for (int caller = 0; caller < 4; ++caller)
        for (size_t k = 0; k < Routines().size(); ++k)
            EXPECT_EQ(actual[caller][k], expected[caller][k]) << "caller " << caller << " " << Routines()[k].name;
}

}  // namespace
