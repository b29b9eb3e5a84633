// Helpers that several reference families share; the references' own
// scratch handling, apart from the image unit's.
#ifndef VESK_REFERENCE_SUPPORT_H
#define VESK_REFERENCE_SUPPORT_H

#include "vesk_reference.h"

#include <cstdint>
#include <vector>

namespace reference {

// Copies a scratch image's pixels over the image they were computed for.
inline void CopyBack(const std::vector<uint8_t>& scratch, TGrayImage image)
{
    for (size_t i = 0; i < scratch.size(); ++i)
        image.imptr[i] = scratch[i];
}

// The image's pixels as a new scratch block (none when it has no pixels).
inline std::vector<uint8_t> Clone(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    return n > 0 ? std::vector<uint8_t>(image.imptr, image.imptr + n) : std::vector<uint8_t>();
}

inline uint8_t At(TGrayImage image, int64_t row, int64_t col)
{
    return image.imptr[row * image.cols + col];
}

// Whether (row, col) lies within (reachRows, reachCols) of an edge: the
// pixels that Keep leaves as they were.
inline bool NearEdge(TGrayImage image, int64_t row, int64_t col, int64_t reachRows, int64_t reachCols)
{
    return row < reachRows || col < reachCols || row >= image.rows - reachRows || col >= image.cols - reachCols;
}

}  // namespace reference

#endif
