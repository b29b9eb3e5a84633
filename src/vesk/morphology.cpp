// Binary morphology with the 4-neighbour cross. Pixels to change are first
// marked with 2 while the interior is scanned; a final pass gives every mark
// its new value. A mark is neither 0 nor 255, so it never acts as a centre
// and is never marked again: the result depends only on the starting pixels.
#include "vesk.h"

namespace {

const uint8_t kMark = 2;

// Every interior pixel equal to centre marks each of its four neighbours that
// equals victim; then every mark becomes final.
void MarkCross(TGrayImage image, uint8_t centre, uint8_t victim, uint8_t final)
{
    const int32_t rows = image.rows, cols = image.cols;
    uint8_t* p = image.imptr;
    const ptrdiff_t stride = cols;
    // A shape narrower than 3 has no interior (and rows - 1 overflows for INT32_MIN).
    const bool hasInterior = rows >= 3 && cols >= 3;
    for (int32_t r = 1; hasInterior && r < rows - 1; ++r) {
        uint8_t* line = p + r * stride;
        for (int32_t c = 1; c < cols - 1; ++c) {
            if (line[c] != centre)
                continue;
            uint8_t* neighbours[4] = {line + c - stride, line + c - 1, line + c + stride, line + c + 1};
            for (uint8_t* neighbour : neighbours)
                if (*neighbour == victim)
                    *neighbour = kMark;
        }
    }
    const int32_t n = PixelCount(image);
    for (int32_t i = 0; i < n; ++i)
        if (p[i] == kMark)
            p[i] = final;
}

}  // namespace

void ImageDilate(TGrayImage image)
{
    MarkCross(image, 255, 0, 255);
}

void ImageErode(TGrayImage image)
{
    MarkCross(image, 0, 255, 0);
}
