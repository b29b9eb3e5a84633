// Point operations: each pixel's new value depends on that pixel alone (and,
// for ImageLift, on the image's maximum measured beforehand). The loops are
// written so that the compiler can vectorise them.
#include "vesk.h"

#include <algorithm>

namespace {

// A 32-bit threshold compared with a pixel 0..255 behaves like the threshold
// clamped to -1..256, which fits 16-bit lanes.
int16_t ClampThreshold(int32_t thresh)
{
    return static_cast<int16_t>(std::clamp<int32_t>(thresh, -1, 256));
}

}  // namespace

void ImageThreshold(TGrayImage image, int32_t thresh)
{
    const int32_t n = PixelCount(image);
    uint8_t* p = image.imptr;
    const int16_t t = ClampThreshold(thresh);
    for (int32_t i = 0; i < n; ++i)
        p[i] = static_cast<int16_t>(p[i]) < t ? 0 : 255;
}

void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2)
{
    const int32_t n = PixelCount(image);
    uint8_t* p = image.imptr;
    const int16_t low = ClampThreshold(thresh1);
    const int16_t high = ClampThreshold(thresh2);
    for (int32_t i = 0; i < n; ++i) {
        const int16_t v = p[i];
        p[i] = v < low ? 0 : (v > high ? 255 : p[i]);
    }
}

void ImageOffset(TGrayImage image, uint8_t b)
{
    const int32_t n = PixelCount(image);
    uint8_t* p = image.imptr;
    for (int32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(p[i] + b);
}

void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b)
{
    const int32_t n = PixelCount(image);
    uint8_t* p = image.imptr;
    for (int32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(a * p[i] + b);
}

int32_t ImageMax(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    const uint8_t* p = image.imptr;
    uint8_t m = 0;
    for (int32_t i = 0; i < n; ++i)
        m = std::max(m, p[i]);
    return m;
}

void ImageLift(TGrayImage image)
{
    const int32_t n = PixelCount(image);
    uint8_t* p = image.imptr;
    const int s = 255 - ImageMax(image);
    for (int32_t i = 0; i < n; ++i)
        p[i] = static_cast<uint8_t>(std::min(p[i] + s, 255));
}

void ImageMapLevels(TGrayImage image, const uint8_t table[256])
{
    const int32_t n = PixelCount(image);
    uint8_t* p = image.imptr;
    for (int32_t i = 0; i < n; ++i)
        p[i] = table[p[i]];
}
