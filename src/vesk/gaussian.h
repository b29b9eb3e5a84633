// The Gaussian blur: a separable weighted mean with integer weights of the
// sampled Gaussian, exact in integers, so that every path, thread count and
// tiling gives the same bytes.
#ifndef VESK_GAUSSIAN_H
#define VESK_GAUSSIAN_H

#include "image.h"
#include "neighbourhood.h"

#include <cstdint>

// The largest radius accepted: windows of up to 2 * 4096 + 1 pixels a side.
constexpr int32_t kMaxGaussianRadius = 4096;

// How far the window reaches along an axis: int(truncate * sigma + 0.5).
// Throws std::invalid_argument unless sigma and truncate are finite and
// non-negative and the radius is at most kMaxGaussianRadius.
int32_t GaussianRadius(double sigma, double truncate);

// The weights along an axis are in units of 2^-17: for the radius R of
// GaussianRadius(sigma, truncate) and k = 1 .. R,
//   g_k = exp(-0.5 * k * k / (sigma * sigma))       (double precision)
//   G   = 1 + 2 * (g_1 + g_2 + ... + g_R)           (summed in that order)
//   W_k = floor(131072 * g_k / G + 0.5)
// R' is the largest k with W_k > 0 (0 when sigma or R is 0, or every W_k is 0)
// and the centre W_0 = 131072 - 2 * (W_1 + ... + W_R'), so that the weights
// sum to exactly 2^17. Where that W_0 would be negative (the side weights'
// rounding adds up past the centre's share, as in windows of hundreds of
// pixels whose samples are nearly flat), every side weight is rounded down
// instead, W_k = floor(131072 * g_k / G), which leaves W_0 >= 131072 / G > 0:
// no weight is ever negative. R' = 0 leaves the axis unchanged.

// Into target (source itself, or apart from it): the blur along the columns
// (sigmaRows, down each column) and then along the rows (sigmaCols), in
// integers. With p_k the source pixel k rows from the target's (the border
// extended as the mode says), r_c = floor((R'_c + 1) / 2) for each axis, and
// v_k the first pass's result k columns away:
//   first pass   v = min(floor(p_0 * W_0 / 512)
//                         + sum_k floor((p_-k + p_k) * W_k / 512), 65280 - r_rows)
//                    + r_rows                      (levels in units of 2^-8)
//   second pass  a = floor(v_0 * W_0 / 131072)
//                    + sum_k floor(ceil((v_-k + v_k) / 2) * W_k / 65536)
//   result       floor((min(a, 65407 - r_cols) + r_cols + 128) / 256)
// (each sum over k = 1 .. R' of its axis; r offsets the terms' truncations).
// For radii up to 63 the result lies within one level of the sampled
// Gaussian in real arithmetic (the weights g_k / G on both axes, the same
// border). Wider windows stray further: the offsets r, which make up for the
// truncations on average, leave a result within (R'_rows + R'_cols) / 512 + 1
// levels of the integer weights' exact mean (a flat level 0 under sigma 1477
// with truncate 1 comes back as 3). Under Keep, pixels within GaussianRadius of an edge (per axis)
// keep the source's value. Throws std::invalid_argument as GaussianRadius.
void ImageGaussianTo(TGrayImage source, TGrayImage target, double sigmaRows, double sigmaCols, double truncate,
                     TBorder border);

#endif
