// Convolution with an integer kernel: exact integer sums over the window,
// rounded once.
#ifndef VESK_CONVOLVE_H
#define VESK_CONVOLVE_H

#include "image.h"
#include "neighbourhood.h"

#include <cstdint>

// The longest kernel side accepted.
constexpr int32_t kMaxKernelSide = 31;
// The most the kernel's absolute weights may sum to: every window sum, and
// every sum of the two passes of a separable kernel, then fits 31 bits with
// room for rounding.
constexpr int64_t kMaxKernelWeight = (int64_t{1} << 30) / 255;
// The largest |offset| accepted.
constexpr int32_t kMaxConvolveOffset = 1 << 16;

// weights: rows x cols, row after row.
struct TIntegerKernel {
    const int32_t* weights;
    int32_t rows;
    int32_t cols;
};

// Into target (source itself, or apart from it), with w the kernel, its
// origin at (rows / 2, cols / 2), and p the source with its border extended
// as the mode says:
//   s = sum over i, j of w[i][j] * p[r + rows / 2 - i][c + cols / 2 - j]
// (the kernel flipped, as scipy.ndimage.convolve takes it), and
//   result = min(255, max(0, nearest((s + offset * divisor) / divisor)))
// where nearest rounds to the nearest integer and halves to the even one.
// Divisor 0 stands for the kernel's sum, or 1 when that is 0. Sides odd from
// 1 to kMaxKernelSide, the absolute weights summing to at most
// kMaxKernelWeight, |offset| at most kMaxConvolveOffset, else
// std::invalid_argument. A kernel that is the product of an integer
// column and an integer row (FactorKernel) runs as two one-dimensional
// passes, with the same result.
void ImageConvolveTo(TGrayImage source, TGrayImage target, TIntegerKernel kernel, int32_t divisor, int32_t offset,
                     TBorder border);

// Whether kernel = column * row (w[i][j] = column[i] * row[j]) for integer
// vectors; if so they are written to column (kernel.rows values) and row
// (kernel.cols values), row's first non-zero weight positive and its weights
// without a common factor. A kernel of zeros has none.
bool FactorKernel(TIntegerKernel kernel, int32_t* column, int32_t* row);

#endif
