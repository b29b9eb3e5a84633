// Local thresholds: a threshold for every pixel from the window around it,
// in double precision, so that `pixel > threshold` is the foreground.
#ifndef VESK_LOCAL_THRESHOLD_H
#define VESK_LOCAL_THRESHOLD_H

#include "image.h"
#include "neighbourhood.h"

#include <cstdint>

// The statistic of the window that a local threshold starts from.
enum class TLocalMethod : int32_t { Gaussian = 0, Mean = 1, Median = 2 };

// The largest reach accepted along either axis: windows of up to 8193 pixels
// a side, as the median's.
constexpr int32_t kMaxLocalThresholdReach = 4096;

// A plane of pixels of type P, rows * cols of them row after row.
template <typename P>
struct TPixelPlane {
    const P* pixels;
    int32_t rows;
    int32_t cols;
};

// thresholds[r * cols + c] = the statistic of the (2 reach.rows + 1) x
// (2 reach.cols + 1) window around pixel (r, c), the image extended as the
// mode says, minus offset:
//   Mean      S / n rounded once to the nearest double (S the window's exact
//             integer sum, n its pixel count), then offset subtracted in
//             double arithmetic. For a whole offset that subtraction is exact,
//             so pixel > threshold exactly when pixel + offset > S / n.
//   Gaussian  the sampled Gaussian of sigma = (side - 1) / 6 per axis
//             (side = 2 reach + 1), radius int(4 sigma + 0.5), weights
//             exp(-x^2 / (2 sigma^2)) over their double sum; down the columns
//             and then along the rows in double precision, each sum taken
//             centre first, then the pairs from the outermost in (as
//             scipy.ndimage.correlate1d takes a symmetric kernel).
//   Median    the window's median level (an odd count), as a double.
// Throws std::invalid_argument for a reach outside 0 .. kMaxLocalThresholdReach
// or the Keep mode (every pixel needs a threshold).
template <typename P>
void LocalThresholdTo(TPixelPlane<P> source, double* thresholds, TLocalMethod method, TReach reach, double offset,
                      TBorder border);

// Which threshold WindowDeviationThresholdTo makes from the window's mean
// m and standard deviation s.
enum class TDeviationRule : int32_t {
    Sauvola = 0,  // m * (1 + k * (s / r - 1))
    Niblack = 1,  // m - k * s
};

// thresholds[r * cols + c] = the rule's threshold from the window around
// pixel (r, c), the image extended as the mode says: with S the exact integer
// sum and Q the exact integer sum of squares of its n pixels, m = S / n and
// s = sqrt(n Q - S^2) / n (n Q - S^2 exact, then rounded to a double once;
// m, s and the rule in double precision, in the order written). Throws as
// LocalThresholdTo.
template <typename P>
void WindowDeviationThresholdTo(TPixelPlane<P> source, double* thresholds, TDeviationRule rule, TReach reach,
                                double k, double r, TBorder border);

#endif
