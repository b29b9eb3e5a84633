// Every routine behind the module's 19 methods gives the same bytes with 1,
// 2, 3 and 7 threads: on small images split down to the row or pixel (so
// that bands are as small as the split allows, smaller than a window
// included) against the reference, on large images at the real split sizes
// against the one-thread result, with overlapping two-image calls, and with
// several callers at once. The ThreadSanitizer build runs these tests.
#include "parallel.h"
#include "routine_table.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

const int32_t kThreadCounts[] = {1, 2, 3, 7};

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

    // One draw of the routine's parameters from the table's values of interest.
    TArguments Arguments(const TRoutine& routine)
    {
        TDrawnValues values(random());
        return values.Draw(routine, Pick(0, values.Draws(routine) - 1));
    }

    typedef std::pair<std::vector<int32_t>, std::vector<uint8_t>> TOutcome;

    // The routine on a copy of the block holding a (and b, after a or
    // overlapping it): what it returned and the whole block as it ends.
    TOutcome Run(TRun run, const std::vector<uint8_t>& block, int32_t rows, int32_t cols, ptrdiff_t bOffset,
                 const TArguments& arguments)
    {
        TOutcome outcome{{}, block};
        uint8_t* memory = outcome.second.data();
        run(TGrayImage{memory, rows, cols}, TGrayImage{memory + bOffset, rows, cols}, arguments, outcome.first);
        return outcome;
    }

    // Each routine on one image of the shape (and a second one after it, or
    // overlapping it at bOffset), with every thread count, against expected
    // (the reference, or the one-thread result).
    void CheckShape(int32_t rows, int32_t cols, bool splitSmallImages, bool againstReference, ptrdiff_t bOffset = -1)
    {
        const size_t n = static_cast<size_t>(std::max(PixelCount(rows, cols), 0));
        for (const TRoutine* routine : RoutineList(true)) {
            if (bOffset >= 0 && routine->images < 2)
                continue;
            const bool blackAndWhite = std::string(routine->name) == "ImageDilate" ||
                                       std::string(routine->name) == "ImageErode";
            const ptrdiff_t offset = bOffset >= 0 ? bOffset : static_cast<ptrdiff_t>(n);
            const std::vector<uint8_t> block = Pixels(n + static_cast<size_t>(offset), blackAndWhite);
            const TArguments arguments = Arguments(*routine);
            SetThreadCount(1);
            const TOutcome expected =
                Run(againstReference ? routine->reference : routine->optimised, block, rows, cols, offset, arguments);
            for (int32_t threads : kThreadCounts) {
                SetThreadCount(threads, splitSmallImages);
                ASSERT_EQ(Run(routine->optimised, block, rows, cols, offset, arguments), expected)
                    << routine->name << " " << rows << "x" << cols << " threads " << threads << " ints "
                    << arguments.ints[0] << " " << arguments.ints[1] << " b at " << offset;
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

// A band whose scratch memory cannot be had (here: the first time it asks)
// has written nothing, and runs again once the others have ended; the result
// is the image's own. A band that never gets its memory reaches the caller as
// std::bad_alloc.
TEST_F(Threads, BandsWithoutScratchMemoryRunAgain)
{
    const int32_t rows = 40, cols = 23;
    const std::vector<uint8_t> pixels = Pixels(static_cast<size_t>(rows) * cols, false);
    std::vector<uint8_t> expected = pixels;
    reference::ImageSobel(TGrayImage{expected.data(), rows, cols});
    enum class TFailing { Bands, Boundaries, Both };
    for (int32_t threads : {2, 3, 7}) {
        SetThreadCount(threads, true);
        for (TFailing failing : {TFailing::Bands, TFailing::Boundaries, TFailing::Both}) {
            std::vector<uint8_t> actual = pixels;
            const uint8_t* const begin = actual.data();
            const uint8_t* const end = begin + actual.size();
            std::mutex mutex;
            std::set<const uint8_t*> refusedOnce;
            RunInRowBands(TGrayImage{actual.data(), rows, cols}, 1, 1, [&](TGrayImage view) {
                const bool band = view.imptr >= begin && view.imptr < end;
                if (failing == TFailing::Both || band == (failing == TFailing::Bands)) {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (refusedOnce.insert(view.imptr).second)
                        throw std::bad_alloc();
                }
                reference::ImageSobel(view);
            });
            EXPECT_EQ(actual, expected) << threads << " threads, failing " << static_cast<int>(failing);
        }
        std::vector<uint8_t> actual = pixels;
        EXPECT_THROW(RunInRowBands(TGrayImage{actual.data(), rows, cols}, 1, 1,
                                   [&](TGrayImage view) {
                                       if (view.imptr == actual.data())
                                           throw std::bad_alloc();
                                       reference::ImageSobel(view);
                                   }),
                     std::bad_alloc);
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

// Unsharp's subtraction writes over b, which lies apart from a.
TEST_F(Threads, TargetIsTheSecondImage)
{
    for (const auto& shape : {std::make_pair(37, 41), std::make_pair(1449, 1451)}) {
        const size_t n = static_cast<size_t>(shape.first) * shape.second;
        const std::vector<uint8_t> block = Pixels(2 * n, false);
        std::vector<uint8_t> expected = block;  // b becomes a - b, 0 where negative
        for (size_t i = 0; i < n; ++i)
            expected[n + i] = static_cast<uint8_t>(std::max(0, block[i] - block[n + i]));
        for (int32_t threads : kThreadCounts) {
            SetThreadCount(threads, true);
            std::vector<uint8_t> actual = block;
            const TGrayImage a{actual.data(), shape.first, shape.second}, b{actual.data() + n, shape.first, shape.second};
            ImageCombineTo(a, b, TCombineOp::Subtract, b);
            ASSERT_EQ(actual, expected) << shape.first << "x" << shape.second << " threads " << threads;
        }
    }
}

TEST_F(Threads, SeveralCallersAtOnce)
{
    // Each caller runs every routine on its own large image; a caller that
    // finds the pool busy runs its parts itself.
    const int32_t rows = 1031, cols = 1029;
    const size_t n = static_cast<size_t>(rows) * cols;
    const std::vector<const TRoutine*> routines = RoutineList(true);
    std::vector<TArguments> arguments;
    for (const TRoutine* routine : routines)
        arguments.push_back(Arguments(*routine));
    std::vector<std::vector<uint8_t>> blocks;
    std::vector<std::vector<TOutcome>> expected(4);
    SetThreadCount(1);
    for (int caller = 0; caller < 4; ++caller) {
        blocks.push_back(Pixels(2 * n, caller % 2 == 1));
        for (size_t k = 0; k < routines.size(); ++k)
            expected[caller].push_back(
                Run(routines[k]->optimised, blocks[caller], rows, cols, static_cast<ptrdiff_t>(n), arguments[k]));
    }
    SetThreadCount(2);
    std::vector<std::vector<TOutcome>> actual(4);
    std::vector<std::thread> callers;
    for (int caller = 0; caller < 4; ++caller) {
        callers.emplace_back([&, caller] {
            for (size_t k = 0; k < routines.size(); ++k)
                actual[caller].push_back(
                    Run(routines[k]->optimised, blocks[caller], rows, cols, static_cast<ptrdiff_t>(n), arguments[k]));
        });
    }
    for (std::thread& caller : callers)
        caller.join();
    for (int caller = 0; caller < 4; ++caller)
        for (size_t k = 0; k < routines.size(); ++k)
            EXPECT_EQ(actual[caller][k], expected[caller][k]) << "caller " << caller << " " << routines[k]->name;
}

}  // namespace
