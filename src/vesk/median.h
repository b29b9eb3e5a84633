// The median filter over rectangular windows.
#ifndef VESK_MEDIAN_H
#define VESK_MEDIAN_H

#include "image.h"
#include "neighbourhood.h"

#include <cstdint>

// The largest reach accepted along either axis: windows of up to 8193 pixels a side.
constexpr int32_t kMaxMedianReach = 4096;

// Into target (source itself, or apart from it): the median of the
// (2 reach.rows + 1) x (2 reach.cols + 1) window around each pixel (an odd
// count, so the middle one of its sorted levels), the border extended as the
// mode says. Under Keep, pixels within reach of an edge (per axis) keep the
// source's value. Throws std::invalid_argument for a reach outside
// 0 .. kMaxMedianReach, with a message in the window's sides (odd, 1 ..
// 8193), which is how callers give them.
void ImageMedianTo(TGrayImage source, TGrayImage target, TReach reach, TBorder border);

#endif
