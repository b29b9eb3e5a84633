// vesk._core: the private extension module behind the Python 3 package vesk.
//
// A thin layer over the image unit, one table row per routine. Images arrive
// as objects exporting a C-contiguous buffer, followed by rows and cols; the
// package has already checked dtypes, dimensions, values and shapes, so this
// layer parses (through the binding kit), checks that each buffer holds its
// pixels, and runs the routine without the interpreter lock. Routines that
// produce an image write it into a target image of the source's shape, which
// is the source itself or lies apart from it.
#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include "arguments.h"
#include "module_entry.h"
#include "vesk.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

// The enumerations the routines take by code (see TArgument for enumerations).
template <>
struct TEnumCodes<TMorphologyOp> {
    // kLast should be the morphology operation with the highest code, with kKind and kWhat as the
    // name and wording tied to this enumeration's argument; an operation added after Gradient
    // needs kLast moved with it.
    static constexpr TMorphologyOp kLast = TMorphologyOp::Gradient;
    static constexpr const char* kKind = "morphology_op";
    static constexpr const char* kWhat = "morphology operation";
};

// Median should stay the last local threshold method, for the same reason as kLast of
// TMorphologyOp.
template <>
struct TEnumCodes<TLocalMethod> {
    static constexpr TLocalMethod kLast = TLocalMethod::Median;
    static constexpr const char* kKind = "local_method";
    static constexpr const char* kWhat = "local threshold method";
};

// And should stay the last combine operation; FindBitwise and the ADD, SUBTRACT and ABSDIFF
// constants give Python the codes of this enumeration.
template <>
struct TEnumCodes<TCombineOp> {
    static constexpr TCombineOp kLast = TCombineOp::And;
    static constexpr const char* kKind = "combine_op";
    static constexpr const char* kWhat = "combine operation";
};

namespace {

// How this module's functions parse and answer: images are buffers, never
// addresses, and routines say by their parameter types which images they write.
struct TCoreFace {
    static constexpr bool kAddressesAllowed = false;
    static constexpr bool kVoidWritesFirstImage = false;

    // Forwards the targets unchanged to PyArg_ParseTuple and turns its 0 on failure into false; a
    // Python exception is already set when it returns false.
    template <typename... Targets>
    static bool ParseTuple(PyObject* args, const char* format, Targets... targets)
    {
        return PyArg_ParseTuple(args, format, targets...) != 0;
    }
    // Py_RETURN_NONE adds a reference to None before returning it, so the caller owns the result
    // just as it owns what each Build returns.
    static PyObject* None() { Py_RETURN_NONE; }
    // An int32 fits a long on every platform, but int64 goes through long long because long is
    // only 32 bits on 64-bit Windows.
    static PyObject* Build(int32_t value) { return PyLong_FromLong(value); }
    static PyObject* Build(int64_t value) { return PyLong_FromLongLong(value); }
    static PyObject* Build(double value) { return PyFloat_FromDouble(value); }
    // Stretch limits come back as the Python tuple (r1, r2), the form the stretch_limits doc
    // string promises.
    static PyObject* Build(const TStretchLimits& limits) { return Py_BuildValue("(ii)", limits.r1, limits.r2); }
};

// --- adapters: the routines' parameters in the types the kit parses ---------

// The count of every level of the pixel type (256 or 65536 counts).
struct Histogram {
    // The counts array is sized from kMaxLevel<Pixel> plus one, so the parser checks for a buffer
    // of 256 int64 values for uint8 images and 65536 for uint16.
    template <typename Pixel>
    static void Run(TImage<Pixel> image, TOutputArray<int64_t, size_t{kMaxLevel<Pixel>} + 1> counts)
    {
        // 8-bit images take their counts from the full histogram statistics and copy the 256 of
        // them out; every other pixel type writes its counts straight into the output.
        if constexpr (std::is_same_v<Pixel, uint8_t>) {
            THistStats stats;
            ImageHistStats(image, stats);
            std::copy(stats.counts, stats.counts + 256, counts.values);
        } else {
            ImageLevelCounts(image, counts.values);
        }
    }
};

void EqualizationTableOf(TArray<int64_t, 256> counts, int64_t pixels, TOutputArray<uint8_t, 256> table)
{
    EqualizationTable(counts.values, pixels, table.values);
}

// The histogram is summarized first because FindStretchLimits needs the largest count and the
// level holding it as well as the counts themselves.
TStretchLimits StretchLimitsOf(TArray<int64_t, 256> counts, float plevel, int32_t mindist)
{
    const THistSummary summary = SummarizeHistogram(counts.values);
    return FindStretchLimits(counts.values, summary.maxCount, summary.peakLevel, plevel, mindist);
}

// The table maps each 8-bit level p to table[p]; target is either source itself or a separate
// image of its shape.
void MapLevels(TGrayImage source, TOutputImage target, TArray<uint8_t, 256> table)
{
    ImageMapLevelsTo(source, target.image, table.values);
}

// Written for every pixel type, so PixelRows registers one form per entry of TPixelTypes, the
// source and target sharing that type.
struct Equalize {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target) { ImageHistogramEqualizeTo(source, target.image); }
};

// The whole image in one call; clahe_counts, clahe_tables and clahe_blend split the same work into
// steps that can run on windows.
void Clahe(TGrayImage source, TOutputImage target, double clipLimit, int32_t gridRows, int32_t gridCols)
{
    ImageClaheTo(source, target.image, clipLimit, gridRows, gridCols);
}

// The tiled CLAHE's steps: a window of an image of imageRows x imageCols
// pixels at (firstRow, firstCol); counts and tables are planes of one row of
// 256 per tile.
TClaheGrid ClaheWindowGrid(TGrayImage window, int32_t firstRow, int32_t firstCol, int32_t imageRows,
                           int32_t imageCols, int32_t gridRows, int32_t gridCols)
{
    // Negative offsets are rejected before the subtractions, so imageRows - firstRow cannot
    // overflow. For example, with 100 image rows and firstRow 90, a window of 10 rows fits (10 >
    // 90 is false), but one of 11 rows throws.
    if (imageRows < 1 || imageCols < 1 || firstRow < 0 || firstCol < 0 || window.rows > imageRows - firstRow ||
        window.cols > imageCols - firstCol)
        throw std::invalid_argument("the window must lie inside the image");
    // The grid depends only on the whole image's size and the tile counts, never on the window, so
    // every window of one image gets the same grid and their counts can go into one shared plane.
    return ClaheGridOf(imageRows, imageCols, gridRows, gridCols);
}

// One row per tile and one column per 8-bit level: an 8 x 8 grid needs a plane of 64 rows of 256
// values.
void CheckClahePlane(int32_t rows, int32_t cols, const TClaheGrid& grid)
{
    if (rows != grid.gridRows * grid.gridCols || cols != kClaheLevels<uint8_t>)
        throw std::invalid_argument("CLAHE counts and tables take one row of 256 per tile");
}

void ClaheCounts(TGrayImage window, int32_t firstRow, int32_t firstCol, int32_t imageRows, int32_t imageCols,
                 int32_t gridRows, int32_t gridCols, TOutputPlane<int64_t> counts)
{
    // The window and the plane are both checked before any count is touched, so a failed call
    // leaves the counts plane unchanged.
    const TClaheGrid grid = ClaheWindowGrid(window, firstRow, firstCol, imageRows, imageCols, gridRows, gridCols);
    CheckClahePlane(counts.rows, counts.cols, grid);
    // The doc string says counts are added to, not overwritten; a plane that starts at zero holds
    // the whole image's counts once each window has been passed in exactly once.
    ClaheCountTiles(window.imptr, window.cols, window.rows, window.cols, firstRow, firstCol, grid, counts.values);
}

void ClaheTablesOf(TPlane<int64_t> counts, int32_t imageRows, int32_t imageCols, int32_t gridRows, int32_t gridCols,
                   double clipLimit, TOutputPlane<uint8_t> tables)
{
    // Tables need the image's size only to rebuild the grid, since no window is involved at this
    // step.
    if (imageRows < 1 || imageCols < 1)
        throw std::invalid_argument("the image must have pixels");
    const TClaheGrid grid = ClaheGridOf(imageRows, imageCols, gridRows, gridCols);
    CheckClahePlane(counts.rows, counts.cols, grid);
    CheckClahePlane(tables.rows, tables.cols, grid);
    // The total is counted in int64, so a large plane cannot overflow int; a negative count throws
    // before any table is written.
    for (int64_t k = 0; k < int64_t{counts.rows} * counts.cols; ++k)
        if (counts.values[k] < 0)
            throw std::invalid_argument("CLAHE counts must not be negative");
    ClaheTables(counts.values, grid, clipLimit, tables.values);
}

void ClaheBlendOf(TGrayImage window, TOutputImage target, int32_t firstRow, int32_t firstCol, int32_t imageRows,
                  int32_t imageCols, int32_t gridRows, int32_t gridCols, TPlane<uint8_t> tables)
{
    // Only the tile count of the tables plane is checked, so the tables must come from
    // clahe_tables with the same image size and grid for the blend to match them.
    const TClaheGrid grid = ClaheWindowGrid(window, firstRow, firstCol, imageRows, imageCols, gridRows, gridCols);
    CheckClahePlane(tables.rows, tables.cols, grid);
    // The blended levels go to target, which has the window's shape, using target's own column
    // count as its row length.
    ClaheBlend(window.imptr, window.cols, window.rows, window.cols, firstRow, firstCol, grid, tables.values,
               target.image.imptr, target.image.cols);
}

// One form per pixel type; r1, r2, s1 and s2 arrive as int32 whatever the pixel type is.
struct Stretch {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, int32_t r1, int32_t r2, int32_t s1, int32_t s2)
    {
        ImageStretchTo(source, target.image, r1, r2, s1, s2);
    }
};

// 8-bit only: the limits come from the image's own histogram through plevel and mindist.
void StretchAuto(TGrayImage source, TOutputImage target, float plevel, int32_t mindist)
{
    ImageStretchAutoTo(source, target.image, plevel, mindist);
}

// The routines written for every pixel type (see PixelRows): Run<Pixel>.

// An 8-bit mask (0 or 255) from an image of either depth.
struct Threshold {
    // The target is always an 8-bit TOutputImage, even for 16-bit sources, unlike Threshold2,
    // whose target has the source's pixel type.
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImage target, int32_t thresh)
    {
        ImageThresholdTo(source, target.image, thresh);
    }
};

// The target has the source's pixel type here, so a uint16 source needs a uint16 target.
struct Threshold2 {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, int32_t thresh1, int32_t thresh2)
    {
        ImageThreshold2To(source, target.image, thresh1, thresh2);
    }
};

// b is parsed as a Pixel, so its accepted range follows the pixel type, up to 65535 for uint16.
struct Offset {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, Pixel b)
    {
        ImageOffsetTo(source, target.image, b);
    }
};

// a and b are both parsed as levels of the pixel type, like b in Offset.
struct Linscale {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, Pixel a, Pixel b)
    {
        ImageLinScaleTo(source, target.image, a, b);
    }
};

struct Lift {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target)
    {
        ImageLiftTo(source, target.image);
    }
};

// The result is returned as int32, which holds every level of both 8-bit and 16-bit pixels.
struct Max {
    template <typename Pixel>
    static int32_t Run(TImage<Pixel> image)
    {
        return ImageMax(image);
    }
};

// target is a itself or lies apart from it.
struct Combine {
    // a, b and the target share one pixel type, and op is parsed as a TCombineOp code bounded by
    // TEnumCodes<TCombineOp>.
    template <typename Pixel>
    static void Run(TImage<Pixel> a, TImage<Pixel> b, TOutputImageOf<Pixel> target, TCombineOp op)
    {
        ImageCombineTo(a, b, op, target.image);
    }
};

// The edge magnitudes, each a routine of edges.h.
template <void (*Edge8)(TGrayImage, TGrayImage, TBorder),
          void (*Edge16)(TImage<uint16_t>, TImage<uint16_t>, TBorderOf<uint16_t>)>
struct Edge {
    // if constexpr picks the 8-bit or the 16-bit routine at compile time, so each Run<Pixel> calls
    // only the routine that matches its pixel type; the border carries a constant of that type
    // too.
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, TBorderOf<Pixel> border)
    {
        if constexpr (std::is_same_v<Pixel, uint8_t>)
            Edge8(source, target.image, border);
        else
            Edge16(source, target.image, border);
    }
};
using Sobel = Edge<ImageSobelTo<uint8_t>, ImageSobelTo<uint16_t>>;
using Scharr = Edge<ImageScharrTo<uint8_t>, ImageScharrTo<uint16_t>>;
using Prewitt = Edge<ImagePrewittTo<uint8_t>, ImagePrewittTo<uint16_t>>;
using Laplace = Edge<ImageLaplaceTo<uint8_t>, ImageLaplaceTo<uint16_t>>;

// kernel: an int32 plane of odd sides, turned as scipy.ndimage.convolve turns
// it; divisor 0: the kernel's sum, or 1 when that is 0.
void Convolve(TGrayImage source, TOutputImage target, TPlane<int32_t> kernel, int32_t divisor, int32_t offset,
              TBorder border)
{
    // The kernel is wrapped as a pointer with its rows and cols; its values are read in place, and
    // the divisor-0 and orientation rules belong to ImageConvolveTo.
    ImageConvolveTo(source, target.image, TIntegerKernel{kernel.values, kernel.rows, kernel.cols}, divisor, offset,
                    border);
}

// footprint: a uint8 mask, non-zero entries its members, origin at (rows // 2, cols // 2).
void Morphology(TGrayImage source, TOutputImage target, TMorphologyOp op, TPlane<uint8_t> footprint,
                int32_t iterations, TBorder border)
{
    // The footprint is wrapped the same way, any non-zero byte counting as a member.
    ImageMorphologyTo(source, target.image, op, TFootprint{footprint.values, footprint.rows, footprint.cols},
                      iterations, border);
}

void Gaussian(TGrayImage source, TOutputImage target, double sigmaRows, double sigmaCols, double truncate,
              TBorder border)
{
    ImageGaussianTo(source, target.image, sigmaRows, sigmaCols, truncate, border);
}

// The Gaussian blur into a scratch image, then Canny's edges of it (0/1) into target.
void Canny(TGrayImage source, TOutputImage target, double sigmaRows, double sigmaCols, double truncate,
           TBorder border, int64_t low, int64_t high, int32_t l2)
{
    // The smoothed image is scratch of the source's shape that exists only inside this call.
    TGrayImage smoothed = ImageCreate(source.rows, source.cols, false);
    // Either step may throw, so the scratch is freed before the exception is passed on, and again
    // after success; without the catch a failure would leak it.
    try {
        ImageGaussianTo(source, smoothed, sigmaRows, sigmaCols, truncate, border);
        // Any non-zero l2 selects the l2 magnitude; low and high are compared in that magnitude's
        // units.
        ImageCannyTo(smoothed, target.image, TCannyThresholds{low, high, l2 != 0});
    } catch (...) {
        ImageFree(smoothed);
        throw;
    }
    ImageFree(smoothed);
}

void CannyClasses(TGrayImage source, TOutputImage target, int64_t low, int64_t high, int32_t l2)
{
    // No smoothing happens here: the source must already be blurred, which lets a caller smooth
    // once and classify in pieces.
    ImageCannyClassesTo(source, target.image, TCannyThresholds{low, high, l2 != 0});
}

void Median(TGrayImage source, TOutputImage target, TReach reach, TBorder border)
{
    ImageMedianTo(source, target.image, reach, border);
}

// The window's mean by its own pixel count, rounded.
struct Smooth {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, TReach reach, TBorderOf<Pixel> border)
    {
        // The window holds (2 * reach.rows + 1) * (2 * reach.cols + 1) pixels, worked out in
        // int64: a reach of (2, 3) gives 5 * 7 = 35, the divisor of every window sum.
        const int64_t pixels =
            (2 * static_cast<int64_t>(reach.rows) + 1) * (2 * static_cast<int64_t>(reach.cols) + 1);
        ImageBoxMeanTo(source, target.image, reach, pixels, TQuotient::Rounded, border);
    }
};

// amount in units of 2**-16 (kUnsharpAmountOne is 1.0).
struct Unsharp {
    template <typename Pixel>
    static void Run(TImage<Pixel> source, TOutputImageOf<Pixel> target, TReach reach, int32_t amount,
                    TBorderOf<Pixel> border)
    {
        ImageUnsharpTo(source, target.image, reach, amount, border);
    }
};

// Returns the count reported by ImageLabel, with the labels written into the int32 plane.
int32_t Label(TGrayImage mask, TOutputPlane<int32_t> labels, int32_t connectivity)
{
    return ImageLabel(mask, labels.values, connectivity);
}

void FillHoles(TGrayImage mask, TOutputImage target, int32_t connectivity)
{
    ImageFillHolesTo(mask, target.image, connectivity);
}

void RemoveSmallObjects(TGrayImage mask, TOutputImage target, int64_t minSize, int32_t connectivity)
{
    ImageRemoveSmallObjectsTo(mask, target.image, minSize, connectivity);
}

void RemoveSmallHoles(TGrayImage mask, TOutputImage target, int64_t areaThreshold, int32_t connectivity)
{
    ImageRemoveSmallHolesTo(mask, target.image, areaThreshold, connectivity);
}

void ClearBorder(TGrayImage mask, TOutputImage target, int32_t bufferSize)
{
    ImageClearBorderTo(mask, target.image, bufferSize);
}

// out has the shape of labels, and is labels itself or lies apart from it.
void ClearBorderOfLabels(TPlane<int32_t> labels, TOutputPlane<int32_t> out, int32_t bufferSize)
{
    if (out.rows != labels.rows || out.cols != labels.cols)
        throw std::invalid_argument("clear_border_labels: out must have the shape of labels");
    ClearBorderLabels(labels.values, labels.rows, labels.cols, bufferSize, out.values);
}

// region_sums: the sums of the labels ids (a 1 x count plane, increasing)
// over the window (top, left, rows, cols) of labels, one row of
// kRegionSumFields values per id (TRegionSums' fields in order); levels is a
// plane of labels' shape (of either pixel type), or without pixels when there is no image.
struct RegionSums {
    template <typename Pixel>
    static void Run(TPlane<int32_t> labels, int32_t top, int32_t left, int32_t rows, int32_t cols,
                    TPlane<Pixel> levels, TPlane<int32_t> ids, TOutputPlane<int64_t> sums);
};

template <typename Pixel>
void RegionSums::Run(TPlane<int32_t> labels, int32_t top, int32_t left, int32_t rows, int32_t cols,
                     TPlane<Pixel> levels, TPlane<int32_t> ids, TOutputPlane<int64_t> sums)
{
    // rows and cols are checked for being non-negative before they are subtracted; with 10 label
    // rows, top 4 and rows 6 fit (4 > 4 is false), while rows 7 do not.
    if (top < 0 || left < 0 || rows < 0 || cols < 0 || top > labels.rows - rows || left > labels.cols - cols)
        throw std::invalid_argument("region_sums: the window must lie within the labels");
    // A levels plane with no pixels means no levels image; any other plane must match labels
    // exactly, not just the window.
    const bool withLevels = levels.rows > 0 && levels.cols > 0;
    if (withLevels && (levels.rows != labels.rows || levels.cols != labels.cols))
        throw std::invalid_argument("region_sums: levels must have the shape of labels");
    // Each id needs one row of sums: ids of 1 x 5 need a 5 x kRegionSumFields plane.
    if (ids.rows * ids.cols != sums.rows || sums.cols != kRegionSumFields)
        throw std::invalid_argument("region_sums: sums must hold one row of fields per id");
    // This assertion keeps the reinterpret_cast below in step with TRegionSums: each of its fields
    // lines up with one int64 column of a sums row.
    static_assert(sizeof(TRegionSums) == kRegionSumFields * sizeof(int64_t), "the fields are int64 values");
    // The whole labels plane goes in along with the window, and LabelRegionSums receives a null
    // levels pointer when there is no image.
    LabelRegionSums(TLabelWindow{labels.values, labels.rows, labels.cols, top, left, rows, cols},
                    withLevels ? levels.values : nullptr, ids.values, sums.rows,
                    reinterpret_cast<TRegionSums*>(sums.values));
}

// A plane the routine reads or writes pixel for pixel has the image's shape.
template <typename Plane>
void RequireShapeOf(TGrayImage image, const Plane& plane, const char* what)
{
    // The image is only a source of shape here; the plane's element type does not matter.
    if (plane.rows != image.rows || plane.cols != image.cols)
        throw std::invalid_argument(std::string(what) + " must have the image's shape");
}

void DistanceTransform(TGrayImage mask, TOutputPlane<double> distances)
{
    // The plane's shape is checked before any distance is written.
    RequireShapeOf(mask, distances, "distances");
    ImageDistanceTransform(mask, distances.values);
}

// Wraps the image's pixel pointer and size without copying the pixels.
TPixelPlane<uint8_t> PixelsOf(TGrayImage image) { return TPixelPlane<uint8_t>{image.imptr, image.rows, image.cols}; }

void ThresholdLocal(TGrayImage source, TOutputPlane<double> thresholds, TLocalMethod method, TReach reach,
                    double offset, TBorder border)
{
    // thresholds is a float64 plane, one threshold per source pixel.
    RequireShapeOf(source, thresholds, "thresholds");
    LocalThresholdTo(PixelsOf(source), thresholds.values, method, reach, offset, border);
}

void ThresholdSauvola(TGrayImage source, TOutputPlane<double> thresholds, TReach reach, double k, double r,
                      TBorder border)
{
    RequireShapeOf(source, thresholds, "thresholds");
    // Sauvola and Niblack share the windowed deviation routine, and TDeviationRule picks the
    // formula.
    WindowDeviationThresholdTo(PixelsOf(source), thresholds.values, TDeviationRule::Sauvola, reach, k, r, border);
}

void ThresholdNiblack(TGrayImage source, TOutputPlane<double> thresholds, TReach reach, double k, TBorder border)
{
    RequireShapeOf(source, thresholds, "thresholds");
    WindowDeviationThresholdTo(PixelsOf(source), thresholds.values, TDeviationRule::Niblack, reach, k, 1.0, border);
}

// above and below: one int32 per column (see ImageDistanceTransformStrip).
void DistanceTransformStrip(TGrayImage mask, TPlane<int32_t> above, TPlane<int32_t> below, int64_t firstRow,
                            TOutputPlane<double> distances)
{
    RequireShapeOf(mask, distances, "distances");
    // Only the number of values matters, not how they are arranged: for a 640-column mask, 1 x 640
    // and 640 x 1 both pass. The products are taken in int64.
    if (static_cast<int64_t>(above.rows) * above.cols != mask.cols ||
        static_cast<int64_t>(below.rows) * below.cols != mask.cols)
        throw std::invalid_argument("above and below must hold one value per column");
    ImageDistanceTransformStrip(mask, above.values, below.values, firstRow, distances.values);
}

// mask: a plane of no pixels for none, else one of the image's shape.
void Watershed(TGrayImage image, TPlane<int32_t> markers, TPlane<uint8_t> mask, int32_t connectivity,
               TOutputPlane<int32_t> labels)
{
    RequireShapeOf(image, markers, "markers");
    RequireShapeOf(image, labels, "labels");
    // Only a mask with pixels is checked; an empty one becomes a null mask, so the flood runs over
    // the whole image.
    if (mask.rows * mask.cols != 0)
        RequireShapeOf(image, mask, "mask");
    ImageWatershed(image, markers.values, mask.rows * mask.cols == 0 ? nullptr : mask.values, connectivity,
                   labels.values);
}

// The automatic thresholds from the counts of every level of the pixel type (256 or 65536).
template <typename Pixel>
using TLevelCounts = TArray<int64_t, size_t{kMaxLevel<Pixel>} + 1>;

// Otsu, Triangle and Mean each take the full counts of their pixel type, 256 or 65536 values.
struct Otsu {
    template <typename Pixel>
    static int32_t Run(TLevelCounts<Pixel> counts) { return OtsuThresholdOf<Pixel>(counts.values); }
};
struct Triangle {
    template <typename Pixel>
    static int32_t Run(TLevelCounts<Pixel> counts) { return TriangleThresholdOf<Pixel>(counts.values); }
};
// Unlike Otsu and Triangle, this returns a double, since the mean need not be a whole level.
struct Mean {
    template <typename Pixel>
    static double Run(TLevelCounts<Pixel> counts) { return MeanThresholdOf<Pixel>(counts.values); }
};

// Sets the thread count for later calls; the doc string gives 0 as the default.
void SetThreadCountTo(int32_t count) { SetThreadCount(count); }

// --- the table ---------------------------------------------------------------

const char* FunctionName(PyCFunction wrapper);

// Each routine gets its own wrapper instance, so the wrapper's address is enough for FunctionName
// to find its table name.
template <auto Routine>
PyObject* Function(PyObject*, PyObject* args)
{
    // The format string is built once, on the first call, from the routine's parameter types and
    // its registered name; the static local makes that initialization happen only once.
    static const std::string format = ParseFormat(Routine, FunctionName(Function<Routine>));
    // TCoreFace decides how the arguments are parsed and how the result comes back, and RunMethod
    // runs the routine itself.
    return RunMethod<TCoreFace>(args, format.c_str(), Routine);
}

// find_bitwise(name) -> the TCombineOp value of "or", "xor" or "and" (ASCII
// case-insensitive), or None.
PyObject* FindBitwise(PyObject*, PyObject* args)
{
    // Filled in by s#, which gives both the UTF-8 bytes and their length.
    const char* name = nullptr;
    Py_ssize_t length = 0;
    if (!PyArg_ParseTuple(args, "s#:find_bitwise", &name, &length))
        return nullptr;
    TCombineOp op;
    // A name with a NUL inside is no name of an operation.
    if (static_cast<size_t>(length) != std::char_traits<char>::length(name) || !FindBitwiseOp(name, op))
        Py_RETURN_NONE;
    // The enumeration's code is returned as a Python int, the same code the routines accept for
    // op.
    return PyLong_FromLong(static_cast<long>(op));
}

// A row of the table: the function, and the kinds of the arguments it parses
// (published as ARGUMENTS, which the package's registry is checked against).
struct TRoutine {
    // The row handed to Python, with its wrapper, name and doc string.
    PyMethodDef method;
    // Called only when ARGUMENTS is built, so the kinds are not kept beyond that.
    std::vector<std::string> (*argumentKinds)();
};

template <auto Routine>
std::vector<std::string> ArgumentKindsOf()
{
    return ArgumentKinds(Routine);
}

typedef std::vector<TRoutine> TRoutines;

template <auto Routine>
TRoutines Row(const char* name, const char* doc)
{
    // Returns a one-row vector, so single rows and the per-type groups from PixelRows can be
    // joined the same way.
    return {TRoutine{{name, Function<Routine>, METH_VARARGS, doc}, &ArgumentKindsOf<Routine>}};
}

// The name of a routine's form for a pixel type: its own for 8 bits, with
// the type's name after it for the others ("combine_uint16"). The package
// picks the form by the image's dtype (vesk._operations.rows).
template <typename Pixel>
const char* PixelRoutineName(const char* name)
{
    // The 8-bit form keeps the plain name, so the uint8 row and any non-typed row are looked up
    // alike.
    if constexpr (std::is_same_v<Pixel, uint8_t>) {
        return name;
    } else {
        // A deque never moves its existing elements when one is added at its end, so the c_str
        // pointers handed out earlier stay valid; being static, they last as long as the method
        // table that points at them.
        static std::deque<std::string> names;  // kept for the method table's lifetime
        return names.emplace_back(std::string(name) + "_" + ElementName<Pixel>()).c_str();
    }
}

// One row per pixel type of a routine written for all of them: Routine::Run<Pixel>.
template <typename Routine, typename... Pixels>
TRoutines PixelRowsOf(const char* name, const char* doc, TPixelTypeList<Pixels...>)
{
    TRoutines rows;
    (rows.push_back(Row<&Routine::template Run<Pixels>>(PixelRoutineName<Pixels>(name), doc)[0]), ...);
    return rows;
}

template <typename Routine>
TRoutines PixelRows(const char* name, const char* doc)
{
    return PixelRowsOf<Routine>(name, doc, TPixelTypes());
}

// Groups are concatenated in the given order, which becomes the order of the method table and of
// ARGUMENTS.
TRoutines Joined(std::initializer_list<TRoutines> groups)
{
    TRoutines rows;
    for (const TRoutines& group : groups)
        rows.insert(rows.end(), group.begin(), group.end());
    return rows;
}

// An image is (buffer, rows, cols); a border is (mode code, cval).
const TRoutines kRoutines = Joined({
    PixelRows<Histogram>("histogram", "histogram(image, rows, cols, counts): 256 (65536 for uint16) int64 counts"),
    PixelRows<Max>("max", "max(image, rows, cols) -> the brightest level"),
    Row<ImageSum>("sum", "sum(image, rows, cols) -> the sum of the levels"),
    Row<EqualizationTableOf>("equalization_table", "equalization_table(counts, pixels, table): 256 levels into table"),
    Row<StretchLimitsOf>("stretch_limits", "stretch_limits(counts, plevel, mindist) -> (r1, r2)"),
    Row<MapLevels>("map_levels", "map_levels(source, target, table): p -> table[p]"),
    PixelRows<Equalize>("equalize", "equalize(source, target)"),
    Row<Clahe>("clahe", "clahe(source, target, clip_limit, grid_rows, grid_cols)"),
    Row<ClaheCounts>("clahe_counts", "clahe_counts(window, first_row, first_col, image_rows, image_cols, grid_rows, "
                                     "grid_cols, counts): adds the window's share to the int64 counts plane"),
    Row<ClaheTablesOf>("clahe_tables", "clahe_tables(counts, image_rows, image_cols, grid_rows, grid_cols, "
                                       "clip_limit, tables): uint8 tables from the complete counts"),
    Row<ClaheBlendOf>("clahe_blend", "clahe_blend(window, target, first_row, first_col, image_rows, image_cols, "
                                     "grid_rows, grid_cols, tables): the window's blended levels"),
    PixelRows<Stretch>("stretch", "stretch(source, target, r1, r2, s1, s2)"),
    Row<StretchAuto>("stretch_auto", "stretch_auto(source, target, plevel, mindist)"),
    PixelRows<Threshold>("threshold", "threshold(source, target, thresh): target an 8-bit mask"),
    PixelRows<Threshold2>("threshold2", "threshold2(source, target, thresh1, thresh2)"),
    PixelRows<Offset>("offset", "offset(source, target, b), b a level of the pixel type"),
    PixelRows<Linscale>("linscale", "linscale(source, target, a, b), a and b levels of the pixel type"),
    PixelRows<Lift>("lift", "lift(source, target)"),
    PixelRows<Sobel>("sobel", "sobel(source, target, border)"),
    PixelRows<Scharr>("scharr", "scharr(source, target, border)"),
    PixelRows<Prewitt>("prewitt", "prewitt(source, target, border)"),
    PixelRows<Laplace>("laplace", "laplace(source, target, border)"),
    Row<Convolve>("convolve", "convolve(source, target, kernel, divisor, offset, border): kernel an int32 plane, "
                              "divisor 0 for its sum, rounded halves to even"),
    Row<Morphology>("morphology", "morphology(source, target, op, footprint, iterations, border): grayscale "
                                  "morphology over a uint8 footprint mask"),
    Row<Gaussian>("gaussian", "gaussian(source, target, sigma_rows, sigma_cols, truncate, border)"),
    Row<Canny>("canny", "canny(source, target, sigma_rows, sigma_cols, truncate, border, low, high, l2): 0/1 edges, "
                        "the thresholds in the magnitude's units (squared under l2)"),
    Row<CannyClasses>("canny_classes", "canny_classes(source, target, low, high, l2): canny's 0 (not kept), 1 (kept) "
                                       "or 2 (kept above high) of an image smoothed already, before the hysteresis"),
    Row<GaussianRadius>("gaussian_radius", "gaussian_radius(sigma, truncate) -> int(truncate * sigma + 0.5)"),
    Row<Median>("median", "median(source, target, reach, border): reach is (rows, cols)"),
    PixelRows<Smooth>("smooth", "smooth(source, target, reach, border): the rounded window mean"),
    PixelRows<Unsharp>("unsharp",
                 "unsharp(source, target, reach, amount, border): the unsharp mask, amount in units of 2**-16"),
    PixelRows<Combine>("combine", "combine(a, b, target, op): op(a, b) into target"),
    Row<Label>("label", "label(mask, labels, connectivity) -> count; labels an int32 plane"),
    Row<FillHoles>("fill_holes", "fill_holes(mask, target, connectivity): 4 or 8"),
    Row<RemoveSmallObjects>("remove_small_objects", "remove_small_objects(mask, target, min_size, connectivity)"),
    Row<RemoveSmallHoles>("remove_small_holes", "remove_small_holes(mask, target, area_threshold, connectivity)"),
    Row<ClearBorder>("clear_border", "clear_border(mask, target, buffer_size)"),
    Row<ClearBorderOfLabels>("clear_border_labels", "clear_border_labels(labels, out, buffer_size): int32 planes"),
    PixelRows<RegionSums>("region_sums", "region_sums(labels, top, left, rows, cols, levels, ids, sums): int64 rows of "
                                   "REGION_SUM_FIELDS sums per id"),
    Row<DistanceTransform>("distance_transform",
                           "distance_transform(mask, distances): a float64 plane of each pixel's distance to the "
                           "nearest zero"),
    Row<DistanceTransformStrip>("distance_transform_strip",
                                "distance_transform_strip(mask, above, below, first_row, distances): a strip of a "
                                "taller mask's transform"),
    Row<ThresholdLocal>("threshold_local",
                        "threshold_local(source, thresholds, method, reach, offset, border): a float64 plane of "
                        "the window's statistic minus offset"),
    Row<ThresholdSauvola>("threshold_sauvola",
                          "threshold_sauvola(source, thresholds, reach, k, r, border): m * (1 + k * (s / r - 1))"),
    Row<ThresholdNiblack>("threshold_niblack", "threshold_niblack(source, thresholds, reach, k, border): m - k * s"),
    Row<Watershed>("watershed",
                   "watershed(image, markers, mask, connectivity, labels): the flood from int32 markers into int32 "
                   "labels"),
    PixelRows<Otsu>("otsu", "otsu(counts) -> Otsu's level (256 counts, or 65536 for uint16)"),
    PixelRows<Triangle>("triangle", "triangle(counts) -> the triangle method's level (256 or 65536 counts)"),
    PixelRows<Mean>("mean", "mean(counts) -> the mean level (256 or 65536 counts)"),
    Row<SetThreadCountTo>("set_thread_count", "set_thread_count(n): threads per call, 0 for the default"),
});

// The rows of kRoutines come first, then find_bitwise, which is written by hand, then the all-null
// entry that ends the table for Python.
std::vector<PyMethodDef> MethodTable()
{
    std::vector<PyMethodDef> methods;
    for (const TRoutine& routine : kRoutines)
        methods.push_back(routine.method);
    methods.push_back({"find_bitwise", FindBitwise, METH_VARARGS, "find_bitwise(name) -> the operation code, or None"});
    methods.push_back({nullptr, nullptr, 0, nullptr});
    return methods;
}

// It is defined after kRoutines in the same translation unit, so kRoutines is built first; gModule
// points into its storage, so it must not change after this.
std::vector<PyMethodDef> gFunctions = MethodTable();

// The name a wrapper is registered under, for the parser's messages.
const char* FunctionName(PyCFunction wrapper)
{
    // A linear search by wrapper address, done once per routine when its format is built; an
    // unknown wrapper falls back to the module's name.
    for (const TRoutine& routine : kRoutines)
        if (routine.method.ml_meth == wrapper)
            return routine.method.ml_name;
    return "vesk._core";
}

// ARGUMENTS: each routine's name -> the kinds of its arguments, in order.
PyObject* ArgumentTable()
{
    // Each routine's entry is a tuple of kind names. On every failure, the objects built so far
    // are released and null is returned with Python's error set.
    PyObject* table = PyDict_New();
    if (table == nullptr)
        return nullptr;
    for (const TRoutine& routine : kRoutines) {
        const std::vector<std::string> kinds = routine.argumentKinds();
        PyObject* names = PyTuple_New(static_cast<Py_ssize_t>(kinds.size()));
        if (names == nullptr) {
            Py_DECREF(table);
            return nullptr;
        }
        for (size_t k = 0; k < kinds.size(); ++k) {
            PyObject* name = PyUnicode_FromString(kinds[k].c_str());
            if (name == nullptr) {
                Py_DECREF(names);
                Py_DECREF(table);
                return nullptr;
            }
            // PyTuple_SET_ITEM steals the reference to name, so name is not released here;
            // releasing names later releases every item already stored in it.
            PyTuple_SET_ITEM(names, static_cast<Py_ssize_t>(k), name);
        }
        // PyDict_SetItemString does not steal the reference, so names is released whether or not
        // storing it succeeded.
        const int stored = PyDict_SetItemString(table, routine.method.ml_name, names);
        Py_DECREF(names);
        if (stored != 0) {
            Py_DECREF(table);
            return nullptr;
        }
    }
    return table;
}

// m_size -1 tells Python the module keeps its state in globals and so cannot be created per
// interpreter; its functions come from gFunctions.
PyModuleDef gModule = {PyModuleDef_HEAD_INIT, "vesk._core",
                       "Private: the image unit's routines behind the vesk package. Use vesk instead.", -1,
                       gFunctions.data(), nullptr, nullptr, nullptr, nullptr};

}  // namespace

MODULE_ENTRY(PyObject*) PyInit__core()
{
    // Every later failure releases this module before returning null, so a failed import leaves
    // nothing behind.
    PyObject* module = PyModule_Create(&gModule);
    if (module == nullptr)
        return nullptr;
    // The integer codes Python passes back for enumerations and limits. The two LARGEST_SIDE
    // values turn a largest reach r into a window side of 2r + 1.
    static const struct {
        const char* name;
        long value;
    } kConstants[] = {
        {"ADD", static_cast<long>(TCombineOp::Add)},
        {"SUBTRACT", static_cast<long>(TCombineOp::Subtract)},
        {"ABSDIFF", static_cast<long>(TCombineOp::AbsDiff)},
        {"DILATE", static_cast<long>(TMorphologyOp::Dilate)},
        {"ERODE", static_cast<long>(TMorphologyOp::Erode)},
        {"OPENING", static_cast<long>(TMorphologyOp::Opening)},
        {"CLOSING", static_cast<long>(TMorphologyOp::Closing)},
        {"WHITE_TOPHAT", static_cast<long>(TMorphologyOp::WhiteTophat)},
        {"BLACK_TOPHAT", static_cast<long>(TMorphologyOp::BlackTophat)},
        {"GRADIENT", static_cast<long>(TMorphologyOp::Gradient)},
        {"KEEP", static_cast<long>(TBorderMode::Keep)},
        {"REFLECT", static_cast<long>(TBorderMode::Reflect)},
        {"MIRROR", static_cast<long>(TBorderMode::Mirror)},
        {"NEAREST", static_cast<long>(TBorderMode::Nearest)},
        {"WRAP", static_cast<long>(TBorderMode::Wrap)},
        {"CONSTANT", static_cast<long>(TBorderMode::Constant)},
        {"UNSHARP_AMOUNT_ONE", static_cast<long>(kUnsharpAmountOne)},
        {"REGION_SUM_FIELDS", static_cast<long>(kRegionSumFields)},
        {"MEDIAN_LARGEST_SIDE", static_cast<long>(2 * kMaxMedianReach + 1)},
        {"LOCAL_GAUSSIAN", static_cast<long>(TLocalMethod::Gaussian)},
        {"LOCAL_MEAN", static_cast<long>(TLocalMethod::Mean)},
        {"LOCAL_MEDIAN", static_cast<long>(TLocalMethod::Median)},
        {"LOCAL_THRESHOLD_LARGEST_SIDE", static_cast<long>(2 * kMaxLocalThresholdReach + 1)},
    };
    // Stops at the first constant that cannot be added and drops the half-built module.
    for (const auto& constant : kConstants) {
        if (PyModule_AddIntConstant(module, constant.name, constant.value) != 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    // PyModule_AddObject takes the reference only when it succeeds.
    PyObject* arguments = ArgumentTable();
    // Py_XDECREF covers both cases: a null table from ArgumentTable and a table still owned here
    // because PyModule_AddObject failed.
    if (arguments == nullptr || PyModule_AddObject(module, "ARGUMENTS", arguments) != 0) {
        Py_XDECREF(arguments);
        Py_DECREF(module);
        return nullptr;
    }
    // The version string is added last, after the functions, constants and ARGUMENTS.
    if (PyModule_AddStringConstant(module, "__version__", VESKDLL_VERSION) != 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}
