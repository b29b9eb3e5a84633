// Point references: each pixel from its own level (and the image's maximum).
#include "reference_support.h"

namespace reference {

// The product of rows and cols is taken in 32-bit unsigned arithmetic and then converted to
// int32_t.
int32_t PixelCount(TGrayImage image)
{
    return static_cast<int32_t>(static_cast<uint32_t>(image.rows) * static_cast<uint32_t>(image.cols));
}

// A level below thresh becomes 0, and any other level becomes 255: a thresh of 0 or less makes
// every pixel 255, and a thresh above 255 makes every pixel 0.
void ImageThreshold(TGrayImage image, int32_t thresh)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<int32_t>(image.imptr[i]) < thresh ? 0 : 255;
}

// Levels from thresh1 to thresh2, both included, are left as they are.
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t p = image.imptr[i];
        if (p < thresh1)
            image.imptr[i] = 0;
        else if (p > thresh2)
            image.imptr[i] = 255;
    }
}

// The sum wraps modulo 256: 250 plus 10 gives 4.
void ImageOffset(TGrayImage image, uint8_t b)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<uint8_t>((image.imptr[i] + b) % 256);
}

// The result wraps modulo 256: a of 2, level 200 and b of 1 give 401 % 256 = 145.
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b)
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = static_cast<uint8_t>((a * image.imptr[i] + b) % 256);
}

// The maximum starts at 0, so an empty image gives 0.
int32_t ImageMax(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    int32_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        if (image.imptr[i] > m)
            m = image.imptr[i];
    return m;
}

int64_t ImageSum(TGrayImage image)
{
    int64_t sum = 0;
    for (int32_t i = 0; i < reference::PixelCount(image); ++i)
        sum += image.imptr[i];
    return sum;
}

// Adds 255 minus the maximum to every pixel, so the brightest reaches 255: a maximum of 200 adds
// 55 to each.
void ImageLift(TGrayImage image)
{
    const int32_t s = 255 - reference::ImageMax(image);
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i) {
        const int32_t v = image.imptr[i] + s;
        image.imptr[i] = static_cast<uint8_t>(v > 255 ? 255 : v);
    }
}

// Each level is replaced by its entry in the 256-entry table.
void ImageMapLevels(TGrayImage image, const uint8_t table[256])
{
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        image.imptr[i] = table[image.imptr[i]];
}

}  // namespace reference
