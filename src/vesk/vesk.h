// vesk: 8-bit grayscale images held in memory that the caller owns.
//
// A TGrayImage is a plain view: it never owns the pixels it addresses, except
// for the scratch images made by ImageCreate/ImageClone, which are released
// with ImageFree. Every routine treats an image as n = rows * cols bytes, that
// product taken as a signed 32-bit value; n <= 0 means "no pixels".
//
// No routine here validates an address: the caller guarantees that n bytes at
// imptr are readable (and writable when the routine changes the image).
#ifndef VESK_H
#define VESK_H

#include <cstddef>
#include <cstdint>
#include <vector>

struct TGrayImage {
    uint8_t* imptr;  // first pixel; null for a scratch image without pixels
    int32_t rows;
    int32_t cols;    // also the row stride in bytes
};

struct THistStats {
    int32_t counts[256];
    int32_t minCount;
    int32_t maxCount;
    int32_t meanCount;
    int32_t minLevel;
    int32_t peakLevel;
};

// --- image record and scratch images -------------------------------------

// rows * cols as a signed 32-bit product (wrapping, never undefined).
int32_t PixelCount(int32_t rows, int32_t cols);
inline int32_t PixelCount(const TGrayImage& image) { return PixelCount(image.rows, image.cols); }
// True when the exact product rows * cols lies in the signed 32-bit range, so
// PixelCount is the true size. Callers reject other shapes before any routine runs.
bool PixelCountFits(int32_t rows, int32_t cols);

// Scratch images come from the heap (large ones from their own mapping); an
// allocation failure throws std::bad_alloc before anything has been written.
// ImageFree takes the record as ImageCreate or ImageClone returned it: its
// rows and cols tell how the block was obtained.
TGrayImage ImageCreate(int32_t rows, int32_t cols, bool zeroFill);
TGrayImage ImageClone(TGrayImage source);
void ImageCopyBack(TGrayImage source, TGrayImage target);
void ImageFree(TGrayImage image);

// --- kernel selection ------------------------------------------------------

// The kernels are compiled once per instruction set and chosen at run time.
// On x86-64: Baseline is SSE2 (every x86-64 processor), Avx2 needs AVX2, and
// Avx512 needs AVX-512 F, BW and VL enabled by the processor and the
// operating system; on the Avx512 path a kernel that gains nothing from it on
// the processors measured runs its AVX2 version, and the table lookups use
// VBMI's byte permutes where the processor has them. On other processors only
// Baseline exists: the same kernels at 16-byte lanes (NEON on aarch64).
// Fastest is the best path available. Every path gives the same bytes; tests
// run each one the processor has.
//
// The starting path is Fastest, or the one named by the environment variable
// VESKDLL_KERNEL_PATH (baseline, avx2 or avx512), read once at the first
// call of any routine; SetKernelPath replaces it. A path the processor lacks
// runs the best available one below it. The setting is process-wide and not
// synchronised: set it while no routine runs.
enum class TKernelPath { Fastest = 0, Baseline = 1, Avx2 = 2, Avx512 = 3 };
void SetKernelPath(TKernelPath path);
// The paths this processor can run, Baseline first, Fastest excluded.
std::vector<TKernelPath> AvailableKernelPaths();
bool KernelPathAvailable(TKernelPath path);
// "fastest", "baseline", "avx2" or "avx512".
const char* KernelPathName(TKernelPath path);

// --- threads -------------------------------------------------------------------

// Large images are split across count threads (the calling one and workers of
// a pool started at the first call that splits); count <= 0 returns to the
// default: VESKDLL_NUM_THREADS when it holds a positive integer, else the
// processors this process may run on, at most 64. Every count gives the same
// bytes. splitSmallImages splits images down to one pixel or one band per
// thread, which only tests want. Set it while no routine runs.
void SetThreadCount(int32_t count, bool splitSmallImages = false);

// --- point operations (in place) --------------------------------------------

void ImageThreshold(TGrayImage image, int32_t thresh);
void ImageThreshold2(TGrayImage image, int32_t thresh1, int32_t thresh2);
void ImageOffset(TGrayImage image, uint8_t b);
void ImageLinScale(TGrayImage image, uint8_t a, uint8_t b);
void ImageLift(TGrayImage image);
int32_t ImageMax(TGrayImage image);
// Replaces every pixel p by table[p].
void ImageMapLevels(TGrayImage image, const uint8_t table[256]);

// --- histogram statistics and equalisation -------------------------------

void ImageHistStats(TGrayImage image, THistStats& stats);
void ImageHistogramEqualize(TGrayImage image);

// The five summary values of THistStats for 256 counts of any size, as
// ImageHistStats defines them (it computes its own through this routine).
struct THistSummary {
    int64_t minCount;
    int64_t maxCount;
    int64_t meanCount;
    int32_t minLevel;
    int32_t peakLevel;
};
// counts are non-negative with a total below 2^63.
THistSummary SummarizeHistogram(const int64_t counts[256]);
// The level table of the equalisation of an image of `pixels` > 0 pixels with
// these counts (non-negative, total below 2^63): level k becomes
// min(255, trunc(cumulative count up to k * single(255 / pixels))).
void EqualizationTable(const int64_t counts[256], int64_t pixels, uint8_t table[256]);

// --- contrast stretching ------------------------------------------------------

int32_t StretchValue(float slope, float r, float s, float x);
void ImageStretch(TGrayImage image, int32_t r1, int32_t r2, int32_t s1, int32_t s2);

struct TStretchLimits {
    int32_t r1;
    int32_t r2;
};
// The automatic stretch's search for r1 and r2 around the histogram's peak,
// on 64-bit counts (maxCount and peakLevel as SummarizeHistogram gives them)
// or on the record of ImageHistStats.
TStretchLimits FindStretchLimits(const int64_t counts[256], int64_t maxCount, int32_t peakLevel, float plevel,
                                 int32_t mindist);
TStretchLimits FindStretchLimits(const THistStats& stats, float plevel, int32_t mindist);
// Histogram, limit search, then ImageStretch with s1 = 4 and s2 = 250.
void ImageStretchAuto(TGrayImage image, float plevel, int32_t mindist);

// --- neighbourhood filters ----------------------------------------------------

// Window side for a kernel size: integer square root, at least 3.
int32_t KernelSide(int32_t kernelsize);
// How far the Smooth and Unsharp window reaches from its centre: half the
// (odd) window, which is also the width of the border band they keep.
int32_t KernelReach(int32_t kernelsize);

// kernelsize <= 0 leaves the image unchanged; quotients above 255 store 255.
void ImageSmooth(TGrayImage image, int32_t kernelsize);
void ImageSobel(TGrayImage image);
// min(255, p + max(0, p - smoothed p)), through the subtraction and addition
// of the two-image operations, with one scratch image.
void ImageUnsharp(TGrayImage image, int32_t kernelsize);

// --- binary morphology (in place, 4-neighbour cross, marker value 2) -------

void ImageDilate(TGrayImage image);
void ImageErode(TGrayImage image);

// --- two-image operations -------------------------------------------------------

enum class TCombineOp { Add, Subtract, AbsDiff, Or, Xor, And };

// Scratch form: when a and b have equal rows and equal cols, result becomes a
// new scratch image of a's shape holding op(a, b) per pixel; otherwise result
// is {null, 0, 0}, which ImageCopyBack skips and ImageFree ignores.
void ImageCombine(TGrayImage a, TGrayImage b, TCombineOp op, TGrayImage& result);
void ImageAdd(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageSubtract(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageAbsDiff(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageOr(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageXor(TGrayImage a, TGrayImage b, TGrayImage& result);
void ImageAnd(TGrayImage a, TGrayImage b, TGrayImage& result);

// In-place form: writes op(a, b) over a, byte-identical to the scratch form
// followed by a copy back, whatever the overlap of a and b. Unequal shapes
// leave a unchanged.
void ImageCombineInPlace(TGrayImage a, TGrayImage b, TCombineOp op);

// Target form: writes op(a, b) over target when a, b and target have equal
// shapes, byte-identical to the scratch form followed by a copy into target;
// nothing otherwise. target is a itself or lies apart from a; it may overlap
// b in any way.
void ImageCombineTo(TGrayImage a, TGrayImage b, TCombineOp op, TGrayImage target);

// The bitwise operation named "or", "xor" or "and" (ASCII case-insensitive,
// exact otherwise). Returns false for any other name.
bool FindBitwiseOp(const char* name, TCombineOp& op);

#endif
