// The image record's pixel count and the scratch-image routines.
#include "vesk.h"

#include <gtest/gtest.h>

#include <cstring>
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

TEST(ImageCreate, ZeroFillsWhenAsked)
{
    TGrayImage image = ImageCreate(3, 4, true);
    ASSERT_NE(image.imptr, nullptr);
    EXPECT_EQ(image.rows, 3);
    EXPECT_EQ(image.cols, 4);
    EXPECT_EQ(std::vector<uint8_t>(image.imptr, image.imptr + 12), std::vector<uint8_t>(12, 0));
    ImageFree(image);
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
