// Plain reference versions of the image operations, written step by step as
// the operations are defined: per-pixel loops, every window summed afresh,
// scratch images computed apart and copied back, the marker scan. Tests and
// the fuzzer compare the optimised routines of the image unit with these,
// byte for byte. They share only the records and enumerations of vesk.h and
// call no routine of the image unit, so a fault there cannot hide in both.
// Speed is no concern here; only obviousness. One source per family
// (point.cpp, stretch.cpp, gaussian.cpp, ...), all declared here.
#ifndef VESK_REFERENCE_H
#define VESK_REFERENCE_H

#include "vesk.h"

#include <vector>

namespace reference {

// rows * cols as a signed 32-bit product, wrapping.
int32_t PixelCount(TGrayImage image);

void ImageThreshold(TGrayImage image, int32_t thresh);
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2);
void ImageOffset(TGrayImage image, uint8_t b);
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b);
void ImageLift(TGrayImage image);
int32_t ImageMax(TGrayImage image);
int64_t ImageSum(TGrayImage image);
void ImageMapLevels(TGrayImage image, const uint8_t table[256]);

void ImageHistStats(TGrayImage image, THistStats& stats);
void ImageHistogramEqualize(TGrayImage image);
// CLAHE on a grid of gridRows x gridCols tiles (1 .. kMaxClaheGridSide), clipLimit >= 0 and finite.
void ImageClaheTo(TGrayImage source, TGrayImage target, double clipLimit, int32_t gridRows, int32_t gridCols);

// Each pixel's level on the polyline's segment it falls in, evaluated afresh.
void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2);
// The automatic stretch's searches for r1 and r2 around the histogram's peak.
void FindStretchLimits(const THistStats& stats, float plevel, int32_t mindist, int32_t& r1, int32_t& r2);
void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist);

// Window side for a kernel size: the integer square root, at least 3.
int32_t KernelSide(int32_t kernelsize);
// Sums over one row of a window and over a whole square window; the caller
// keeps the window inside the image. 64 bits: windows of millions of pixels.
int64_t WindowRowSum(TGrayImage image, int32_t row, int32_t col, int32_t half);
int64_t WindowSum(TGrayImage image, int32_t row, int32_t col, int32_t side);
void ImageSmooth(TGrayImage image, int32_t kernelsize);
void ImageSobel(TGrayImage image);

// The pixel at (row, col) of the image extended beyond its edges as the
// border mode says (Keep extends as Nearest); found by folding the position
// back into the image one reflection or period at a time.
template <typename Pixel>
Pixel BorderedPixel(TImage<Pixel> image, int64_t row, int64_t col, TBorderOf<Pixel> border);
// The index within 0 .. size - 1 that position index stands for, or -1 for
// the constant level.
int64_t FoldIndex(int64_t index, int64_t size, TBorderMode mode);
// The Sobel magnitude of every pixel of source into target (apart), the
// border extended by the mode; under Keep, pixels within one of an edge keep
// the source's value.
template <typename Pixel>
void ImageSobelTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
// The other 3x3 edge magnitudes of edges.h, likewise.
template <typename Pixel>
void ImageScharrTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
template <typename Pixel>
void ImagePrewittTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
template <typename Pixel>
void ImageLaplaceTo(TImage<Pixel> source, TImage<Pixel> target, TBorderOf<Pixel> border);
// Every window's sum of weights times the bordered pixels under the kernel
// turned half a circle, in 64 bits, then (s + offset * divisor) / divisor
// rounded by integer floor division and remainder, halves to even, held in
// 0 .. 255 (divisor 0: the kernel's sum, or 1 when that is 0); under Keep,
// pixels whose window leaves the image keep the source's value. No checks of
// the arguments.
void ImageConvolveTo(TGrayImage source, TGrayImage target, TIntegerKernel kernel, int32_t divisor, int32_t offset,
                     TBorder border);
void ImageUnsharp(TGrayImage image, int32_t kernelsize);

// The grayscale morphology of source into target (apart), step by step as
// grey_morphology.h defines it: every window's members read afresh through
// BorderedPixel, each step into a new scratch image, differences modulo 256.
void ImageMorphologyTo(TGrayImage source, TGrayImage target, TMorphologyOp op, const TFootprint& footprint,
                       int32_t iterations, TBorder border);
// The Gaussian's integer weights along one axis as gaussian.h states them:
// weights[k] = W_k for k = 0 .. R' (empty weights[1..] for an unchanged axis).
std::vector<int64_t> GaussianWeights(double sigma, double truncate);
// The Gaussian of gaussian.h, every pixel's two passes computed afresh from
// the bordered source; under Keep, pixels within the radius
// int(truncate * sigma + 0.5) of an edge keep the source's value.
void ImageGaussianTo(TGrayImage source, TGrayImage target, double sigmaRows, double sigmaCols, double truncate,
                     TBorder border);
// Canny's edges (0/1) of source, as canny.h defines them, into target (apart).
void ImageCannyTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds);
void ImageCannyClassesTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds);
// The middle level of each window's sorted levels.
void ImageMedianTo(TGrayImage source, TGrayImage target, TReach reach, TBorder border);
// The mean of every pixel's window of source, bordered as the mode says, into
// target (apart): the window sum divided by divisor and truncated, or rounded
// to nearest with halves up; at most 255. Under Keep, pixels whose window
// leaves the image keep the source's value.
template <typename Pixel>
void ImageBoxMeanTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int64_t divisor, TQuotient quotient,
                    TBorderOf<Pixel> border);
// p + sign(p - m) * round(|p - m| * amount / 2^16), halves up, held within 0
// .. 255, for every pixel p with m its window mean by the window's pixel
// count, rounded; amount is taken within 0 .. 255 * 2^16. Keep as above.
template <typename Pixel>
void ImageUnsharpTo(TImage<Pixel> source, TImage<Pixel> target, TReach reach, int32_t amount,
                    TBorderOf<Pixel> border);

// The local thresholds of local_threshold.h on 8-bit images: each window's
// sum (and sum of squares) or sorted levels taken afresh; the Gaussian's two
// passes as whole images, each term in the order the header states.
void LocalThresholdTo(TGrayImage source, double* thresholds, TLocalMethod method, TReach reach, double offset,
                      TBorder border);
void WindowDeviationThresholdTo(TGrayImage source, double* thresholds, TDeviationRule rule, TReach reach, double k,
                                double r, TBorder border);

void ImageDilate(TGrayImage image);
void ImageErode(TGrayImage image);

// The scratch form: false, and no result, when the shapes differ; otherwise
// result holds op(a, b) for each of a's pixels and a and b are untouched.
bool ImageCombine(TGrayImage a, TGrayImage b, TCombineOp op, std::vector<uint8_t>& result);
// The scratch form followed by the copy back over a, as the methods do it.
void ImageCombineInPlace(TGrayImage a, TGrayImage b, TCombineOp op);

// "or", "xor" or "and" after folding ASCII capitals; false for anything else.
bool FindBitwiseOp(const char* name, TCombineOp& op);

// Flood fill from each unlabelled non-zero pixel in raster order.
int32_t ImageLabel(TGrayImage mask, int32_t* labels, int32_t connectivity);

// Mask clean-up, each from its definition: flood fills from the edges over
// the background (holes) or the foreground within the band (clear border),
// the components' sizes counted from the flood-fill labelling.
void ImageFillHolesTo(TGrayImage mask, TGrayImage target, int32_t connectivity);
void ImageRemoveSmallObjectsTo(TGrayImage mask, TGrayImage target, int64_t minSize, int32_t connectivity);
void ImageRemoveSmallHolesTo(TGrayImage mask, TGrayImage target, int64_t areaThreshold, int32_t connectivity);
void ImageClearBorderTo(TGrayImage mask, TGrayImage target, int32_t bufferSize);
void ClearBorderLabels(const int32_t* labels, int32_t rows, int32_t cols, int32_t bufferSize, int32_t* out);
// Pixel by pixel; the perimeter from each border pixel's code 1 + 2 * (edge
// neighbours that are border pixels of the label) + 10 * (corner ones), in
// the code table of the 4-connected perimeter estimate.
template <typename Pixel>
void LabelRegionSums(TLabelWindow window, const Pixel* levels, const int32_t* ids, int32_t count,
                     TRegionSums* sums);

// Each pixel's squared distance to every zero pixel, the least one rooted;
// to (-1, 0) when there is none.
void ImageDistanceTransform(TGrayImage mask, double* distances);

// skimage's flood written out: its binary heap of (level, age, pixel)
// compared by level and age, the markers pushed in raster order with age 0,
// each later pixel with the next age; neighbours found by row and column.
void ImageWatershed(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity,
                    int32_t* labels);

// Each sum taken afresh for every candidate threshold, in scikit-image's order.
int32_t OtsuThreshold(const int64_t counts[256]);
// On a copy of the histogram's levels from the lowest to the highest present,
// reversed when the peak lies nearer the low end, as scikit-image does it.
int32_t TriangleThreshold(const int64_t counts[256]);
double MeanThreshold(const int64_t counts[256]);

}  // namespace reference

#endif
