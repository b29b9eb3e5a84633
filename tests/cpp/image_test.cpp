// The image record's pixel count and the scratch-image routines.
#include "test_memory.h"
#include "vesk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

TEST(PixelCount, IsTheWrappingSigned32BitProduct)
{
    EXPECT_EQ(PixelCount(3, 4), 12);
    EXPECT_EQ(PixelCount(-2, -3), 6);
    EXPECT_EQ(PixelCount(0, 5), 0);
    EXPECT_EQ(PixelCount(65536, 65536), 0);
    EXPECT_EQ(PixelCount(65536, 32768), INT32_MIN);
    EXPECT_TRUE(PixelCountFits(46340, 46340));
    EXPECT_FALSE(PixelCountFits(46341, 46341));
    EXPECT_FALSE(PixelCountFits(-3, 1000000000));
    EXPECT_TRUE(PixelCountFits(-2, -3));
}

// Leaves the bytes of freed blocks of rows x cols bytes at 0xA5, where the
// next block of that size is likely to come from: heap blocks (freed twice,
// as the heap takes a block of several megabytes from its own mapping until
// one of that size has been freed) and a scratch image.
static void LeaveGarbage(int32_t rows, int32_t cols)
{
    // Called through a volatile pointer: a fill right before free() is otherwise dropped as dead.
    static void* (*volatile fill)(void*, int, size_t) = std::memset;
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    for (int round = 0; round < 2; ++round) {
        void* block = std::malloc(n);
        ASSERT_NE(block, nullptr);
        fill(block, 0xA5, n);
        std::free(block);
    }
    TGrayImage image = ImageCreate(rows, cols, false);
    fill(image.imptr, 0xA5, n);
    ImageFree(image);
}

// Blocks below 4 MiB come from the heap, those from 4 MiB on from a mapping
// of their own (src/vesk/image.cpp): sizes on both sides of that line and on
// it, the largest no multiple of a 2 MiB page.
TEST(ImageCreate, ZeroFillClearsReusedMemoryAndEveryByteIsUsable)
{
    const std::pair<int32_t, int32_t> shapes[] = {{3, 4}, {2047, 2048}, {2048, 2048}, {1001, 4211}};
    for (auto shape : shapes) {
        const size_t n = static_cast<size_t>(shape.first) * static_cast<size_t>(shape.second);
        for (bool zeroFill : {true, false}) {
            LeaveGarbage(shape.first, shape.second);
            TGrayImage image = ImageCreate(shape.first, shape.second, zeroFill);
            ASSERT_NE(image.imptr, nullptr);
            EXPECT_EQ(image.rows, shape.first);
            EXPECT_EQ(image.cols, shape.second);
            if (zeroFill) {
                EXPECT_EQ(static_cast<size_t>(std::count(image.imptr, image.imptr + n, 0)), n)
                    << shape.first << "x" << shape.second;
            }
            std::memset(image.imptr, 0x5A, n);
            TGrayImage clone = ImageClone(image);
            EXPECT_EQ(static_cast<size_t>(std::count(clone.imptr, clone.imptr + n, 0x5A)), n);
            ImageFree(clone);
            ImageFree(image);
        }
    }
}

TEST(ImageCreate, ThrowsBadAllocWhenTheMemoryIsRefused)
{
    // The process may allocate little more than it holds, for this test
    // only: a 2 GB block cannot be had then.
    const TMemoryCap cap(size_t{256} << 20);
    if (!cap.Capped())
        GTEST_SKIP() << "the memory cannot be capped further here";
    EXPECT_THROW(ImageCreate(46340, 46340, false), std::bad_alloc);
    EXPECT_THROW(ImageCreate(46340, 46340, true), std::bad_alloc);
}

TEST(ImageCreate, NoPixelsGivesNullBlockWithTheShape)
{
    for (auto shape : {std::make_pair(0, 5), std::make_pair(-1, 5), std::make_pair(3, -2)}) {
        TGrayImage image = ImageCreate(shape.first, shape.second, false);
        EXPECT_EQ(image.imptr, nullptr);
        EXPECT_EQ(image.rows, shape.first);
        EXPECT_EQ(image.cols, shape.second);
        ImageFree(image);
    }
}

TEST(ImageCopyBack, CopiesOnlyBetweenEqualShapes)
{
    std::vector<uint8_t> source(12, 7), target(16, 1);
    ImageCopyBack(TGrayImage{source.data(), 2, 6}, TGrayImage{target.data(), 3, 4});
    EXPECT_EQ(target, std::vector<uint8_t>(16, 1));

    ImageCopyBack(TGrayImage{source.data(), 3, 4}, TGrayImage{target.data(), 3, 4});
    std::vector<uint8_t> expected(16, 7);
    std::fill(expected.begin() + 12, expected.end(), 1);  // nothing past the 12 pixels
    EXPECT_EQ(target, expected);
}

TEST(ImageCopyBack, OverlappingRangesCopyAsThroughABuffer)
{
    for (int shift : {-3, 3}) {
        std::vector<uint8_t> memory(32);
        for (size_t i = 0; i < memory.size(); ++i)
            memory[i] = static_cast<uint8_t>(i);
        std::vector<uint8_t> expected = memory;
        const int from = 8, to = 8 + shift;
        std::memcpy(expected.data() + to, memory.data() + from, 12);
        ImageCopyBack(TGrayImage{memory.data() + from, 3, 4}, TGrayImage{memory.data() + to, 3, 4});
        EXPECT_EQ(memory, expected) << "shift " << shift;
    }
}

TEST(ImageClone, CopiesThePixelsIntoANewBlock)
{
    uint8_t pixel = 200;
    TGrayImage clone = ImageClone(TGrayImage{&pixel, 1, 1});
    ASSERT_NE(clone.imptr, nullptr);
    EXPECT_NE(clone.imptr, &pixel);
    EXPECT_EQ(clone.imptr[0], 200);
    EXPECT_EQ(pixel, 200);
    ImageFree(clone);
}
