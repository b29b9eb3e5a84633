// The legacy binary dilation and erosion: the marker scan.
#include "reference_support.h"

namespace reference {

namespace {

// Marks each victim-level neighbour of an interior centre-level pixel with 2,
// then turns every 2 into the final level.
void MarkAndResolve(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
{
    auto at = [&](int64_t r, int64_t c) -> uint8_t& { return image.imptr[r * image.cols + c]; };
    for (int64_t r = 1; r <= static_cast<int64_t>(image.rows) - 2; ++r) {
        for (int64_t c = 1; c <= static_cast<int64_t>(image.cols) - 2; ++c) {
            if (at(r, c) != centre)
                continue;
            if (at(r - 1, c) == victim)
                at(r - 1, c) = 2;
            if (at(r, c - 1) == victim)
                at(r, c - 1) = 2;
            if (at(r + 1, c) == victim)
                at(r + 1, c) = 2;
            if (at(r, c + 1) == victim)
                at(r, c + 1) = 2;
        }
    }
    const int32_t n = reference::PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        if (image.imptr[i] == 2)
            image.imptr[i] = final;
}

}  // namespace

void ImageDilate(TGrayImage image)
{
    MarkAndResolve(image, 255, 0, 255);
}

void ImageErode(TGrayImage image)
{
    MarkAndResolve(image, 0, 255, 0);
}

}  // namespace reference
