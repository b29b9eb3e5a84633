// The image record's pixel count and the scratch-image routines.
#include "vesk.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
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

TEST(ImageCreate, ZeroFillsWhenAskedAndGivesEveryByte)
{
    // Small blocks come from the heap, blocks of megabytes from a mapping
    // rounded up to huge pages (the second is no multiple of one).
    for (auto shape : {std::make_pair(3, 4), std::make_pair(1001, 4099), std::make_pair(2048, 2048)}) {
        TGrayImage image = ImageCreate(shape.first, shape.second, true);
        ASSERT_NE(image.imptr, nullptr);
        EXPECT_EQ(image.rows, shape.first);
        EXPECT_EQ(image.cols, shape.second);
        const size_t n = static_cast<size_t>(shape.first) * shape.second;
        EXPECT_EQ(std::vector<uint8_t>(image.imptr, image.imptr + n), std::vector<uint8_t>(n, 0));
        std::memset(image.imptr, 0xA5, n);
        TGrayImage clone = ImageClone(image);
        EXPECT_EQ(std::memcmp(clone.imptr, image.imptr, n), 0);
        ImageFree(clone);
        ImageFree(image);
    }
}

TEST(ImageCreate, ThrowsBadAllocWhenTheMemoryIsRefused)
{
    // The address space is capped a little above what the process uses, for
    // this test only: a 2 GB block cannot be had then.
    long pages = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    ASSERT_NE(statm, nullptr);
    ASSERT_EQ(std::fscanf(statm, "%ld", &pages), 1);
    std::fclose(statm);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_AS, &saved), 0);
    rlimit capped = saved;
    capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{256} << 20);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < capped.rlim_cur)
        GTEST_SKIP() << "the address space is capped already";
    ASSERT_EQ(setrlimit(RLIMIT_AS, &capped), 0);
    EXPECT_THROW(ImageCreate(46340, 46340, false), std::bad_alloc);
    EXPECT_THROW(ImageCreate(46340, 46340, true), std::bad_alloc);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &saved), 0);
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
