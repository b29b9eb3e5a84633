/*
 * Builds the table of image routines that tests and the fuzzer drive, where each entry pairs a run
 * of the optimised implementation with a run of the reference one and names the argument generator
 * that feeds both. TUnit holds one implementation's routines as function pointers, and each Run
 * template takes a unit as a template argument, so every adapter is written once and instantiated
 * for kOptimised and kReference. A runner receives image a, an optional second image b and drawn
 * arguments, and it reports by altering a, by appending int32 words to results, or both.
 * TDrawnValues supplies the arguments: Draws first runs the generator in a measuring pass to learn
 * how many choices each parameter has, and then each Draw call decodes one draw number into
 * concrete values. Draws must therefore come before Draw for the same routine.
 */
#include "routine_table.h"

#include "vesk_reference.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

// The routines of one implementation, so that each entry below is written
// once and run against either.
struct TUnit {
    // Both tables below are aggregate-initialised by position, so the order of these members must
    // match the order of names in kOptimised and kReference exactly.
    void (*threshold)(TGrayImage, int32_t);
    void (*threshold2)(TGrayImage, int32_t, int32_t);
    void (*offset)(TGrayImage, uint8_t);
    void (*linScale)(TGrayImage, uint8_t, uint8_t);
    void (*lift)(TGrayImage);
    int32_t (*max)(TGrayImage);
    void (*histStats)(TGrayImage, THistStats&);
    void (*histogramEqualize)(TGrayImage);
    void (*mapLevels)(TGrayImage, const uint8_t*);
    void (*stretch)(TGrayImage, int32_t, int32_t, int32_t, int32_t);
    void (*stretchAuto)(TGrayImage, float, int32_t);
    void (*smooth)(TGrayImage, int32_t);
    void (*sobel)(TGrayImage);
    void (*unsharp)(TGrayImage, int32_t);
    void (*dilate)(TGrayImage);
    void (*erode)(TGrayImage);
    void (*combineInPlace)(TGrayImage, TGrayImage, TCombineOp);
    bool (*findBitwiseOp)(const char*, TCombineOp&);
    int32_t (*label)(TGrayImage, int32_t*, int32_t);
    void (*labelRegionSums)(TLabelWindow, const uint8_t*, const int32_t*, int32_t, TRegionSums*);
    void (*fillHolesTo)(TGrayImage, TGrayImage, int32_t);
    void (*removeSmallObjectsTo)(TGrayImage, TGrayImage, int64_t, int32_t);
    void (*removeSmallHolesTo)(TGrayImage, TGrayImage, int64_t, int32_t);
    void (*clearBorderTo)(TGrayImage, TGrayImage, int32_t);
    int32_t (*otsuThreshold)(const int64_t*);
    int32_t (*triangleThreshold)(const int64_t*);
    double (*meanThreshold)(const int64_t*);
    void (*boxMeanTo)(TGrayImage, TGrayImage, TReach, int64_t, TQuotient, TBorder);
    void (*unsharpTo)(TGrayImage, TGrayImage, TReach, int32_t, TBorder);
    void (*sobelTo)(TGrayImage, TGrayImage, TBorder);
    void (*scharrTo)(TGrayImage, TGrayImage, TBorder);
    void (*prewittTo)(TGrayImage, TGrayImage, TBorder);
    void (*laplaceTo)(TGrayImage, TGrayImage, TBorder);
    void (*convolveTo)(TGrayImage, TGrayImage, TIntegerKernel, int32_t, int32_t, TBorder);
    void (*gaussianTo)(TGrayImage, TGrayImage, double, double, double, TBorder);
    void (*medianTo)(TGrayImage, TGrayImage, TReach, TBorder);
    void (*morphologyTo)(TGrayImage, TGrayImage, TMorphologyOp, const TFootprint&, int32_t, TBorder);
    int64_t (*sum)(TGrayImage);
    void (*claheTo)(TGrayImage, TGrayImage, double, int32_t, int32_t);
    void (*cannyTo)(TGrayImage, TGrayImage, TCannyThresholds);
};

// The unqualified routines, one per member in declaration order.
const TUnit kOptimised = {
    ImageThreshold, ImageThreshold2, ImageOffset, ImageLinScale, ImageLift, ImageMax, ImageHistStats,
    ImageHistogramEqualize, ImageMapLevels, ImageStretch, ImageStretchAuto, ImageSmooth, ImageSobel, ImageUnsharp,
    ImageDilate, ImageErode, ImageCombineInPlace, FindBitwiseOp, ImageLabel, LabelRegionSums, ImageFillHolesTo,
    ImageRemoveSmallObjectsTo, ImageRemoveSmallHolesTo, ImageClearBorderTo, OtsuThreshold,
    TriangleThreshold, MeanThreshold, ImageBoxMeanTo, ImageUnsharpTo, ImageSobelTo, ImageScharrTo, ImagePrewittTo,
    ImageLaplaceTo, ImageConvolveTo, ImageGaussianTo, ImageMedianTo, ImageMorphologyTo, ImageSum, ImageClaheTo,
    ImageCannyTo,
};

// The same routines from namespace reference, in the same order as kOptimised.
const TUnit kReference = {
    reference::ImageThreshold, reference::ImageThreshold2, reference::ImageOffset, reference::ImageLinScale,
    reference::ImageLift, reference::ImageMax, reference::ImageHistStats, reference::ImageHistogramEqualize,
    reference::ImageMapLevels, reference::ImageStretch, reference::ImageStretchAuto, reference::ImageSmooth,
    reference::ImageSobel, reference::ImageUnsharp, reference::ImageDilate, reference::ImageErode,
    reference::ImageCombineInPlace, reference::FindBitwiseOp, reference::ImageLabel, reference::LabelRegionSums,
    reference::ImageFillHolesTo, reference::ImageRemoveSmallObjectsTo, reference::ImageRemoveSmallHolesTo,
    reference::ImageClearBorderTo,
    reference::OtsuThreshold, reference::TriangleThreshold, reference::MeanThreshold, reference::ImageBoxMeanTo,
    reference::ImageUnsharpTo, reference::ImageSobelTo, reference::ImageScharrTo, reference::ImagePrewittTo,
    reference::ImageLaplaceTo, reference::ImageConvolveTo, reference::ImageGaussianTo, reference::ImageMedianTo,
    reference::ImageMorphologyTo, reference::ImageSum, reference::ImageClaheTo, reference::ImageCannyTo,
};

// Keeps the low eight bits, so 257 becomes 1 and -1 becomes 255.
uint8_t LowByte(int32_t value)
{
    return static_cast<uint8_t>(value);
}

// In-place runners append nothing to results, so their whole effect is what they leave in a.
template <const TUnit& U>
void RunThreshold(TGrayImage a, TGrayImage, const TArguments& x, TResults&) { U.threshold(a, x.ints[0]); }
template <const TUnit& U>
void RunThreshold2(TGrayImage a, TGrayImage, const TArguments& x, TResults&) { U.threshold2(a, x.ints[0], x.ints[1]); }
template <const TUnit& U>
void RunOffset(TGrayImage a, TGrayImage, const TArguments& x, TResults&) { U.offset(a, LowByte(x.ints[0])); }
template <const TUnit& U>
void RunLinScale(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    U.linScale(a, LowByte(x.ints[0]), LowByte(x.ints[1]));
}
template <const TUnit& U>
void RunLift(TGrayImage a, TGrayImage, const TArguments&, TResults&) { U.lift(a); }
// The routine's return value is the only result word.
template <const TUnit& U>
void RunMax(TGrayImage a, TGrayImage, const TArguments&, TResults& results) { results.push_back(U.max(a)); }
template <const TUnit& U>
void RunSum(TGrayImage a, TGrayImage, const TArguments&, TResults& results)
{
    // The 64-bit sum goes out as a low word and then a high word, because results hold int32
    // values. For example, a sum of 2^32 + 5 gives 5 and then 1.
    const int64_t sum = U.sum(a);
    results.insert(results.end(), {static_cast<int32_t>(sum), static_cast<int32_t>(sum >> 32)});
}
template <const TUnit& U>
void RunHistStats(TGrayImage a, TGrayImage, const TArguments&, TResults& results)
{
    THistStats stats;
    // A fixed fill makes any field the routine skips read as the 0xA5 byte pattern instead of
    // indeterminate stack contents.
    std::memset(&stats, 0xA5, sizeof stats);  // every word must be written
    U.histStats(a, stats);
    // The result is 256 counts followed by the five summary fields, 261 words in all.
    results.insert(results.end(), stats.counts, stats.counts + 256);
    results.insert(results.end(), {stats.minCount, stats.maxCount, stats.meanCount, stats.minLevel, stats.peakLevel});
}
template <const TUnit& U>
void RunHistogramEqualize(TGrayImage a, TGrayImage, const TArguments&, TResults&) { U.histogramEqualize(a); }
template <const TUnit& U>
void RunMapLevels(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // Unsigned arithmetic wraps the table modulo 256. With ints 3 and 10, level 100 maps to 310,
    // which is stored as 54.
    uint8_t table[256];
    for (uint32_t level = 0; level < 256; ++level)
        table[level] = static_cast<uint8_t>(level * static_cast<uint32_t>(x.ints[0]) + static_cast<uint32_t>(x.ints[1]));
    U.mapLevels(a, table);
}
template <const TUnit& U>
void RunStretch(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    U.stretch(a, x.ints[0], x.ints[1], x.ints[2], x.ints[3]);
}
template <const TUnit& U>
void RunStretchAuto(TGrayImage a, TGrayImage, const TArguments& x, TResults&) { U.stretchAuto(a, x.real, x.ints[0]); }
template <const TUnit& U>
void RunSmooth(TGrayImage a, TGrayImage, const TArguments& x, TResults&) { U.smooth(a, x.ints[0]); }
template <const TUnit& U>
void RunSobel(TGrayImage a, TGrayImage, const TArguments&, TResults&) { U.sobel(a); }
template <const TUnit& U>
void RunUnsharp(TGrayImage a, TGrayImage, const TArguments& x, TResults&) { U.unsharp(a, x.ints[0]); }
template <const TUnit& U>
void RunDilate(TGrayImage a, TGrayImage, const TArguments&, TResults&) { U.dilate(a); }
template <const TUnit& U>
void RunErode(TGrayImage a, TGrayImage, const TArguments&, TResults&) { U.erode(a); }
template <const TUnit& U>
void RunCombineInPlace(TGrayImage a, TGrayImage b, const TArguments& x, TResults&) { U.combineInPlace(a, b, x.op); }
template <const TUnit& U>
void RunFindBitwiseOp(TGrayImage, TGrayImage, const TArguments& x, TResults& results)
{
    // The op is preset only so that it is initialised; it reaches results only when the lookup
    // succeeds, which gives either the words 1 and op or the single word 0.
    TCombineOp op = TCombineOp::Add;
    const bool known = U.findBitwiseOp(x.name, op);
    results.push_back(known);
    if (known)
        results.push_back(static_cast<int32_t>(op));
}

// The labels follow the count; every value must be written.
template <const TUnit& U>
void RunLabel(TGrayImage a, TGrayImage, const TArguments& x, TResults& results)
{
    // The buffer is sized to the pixel count, clamped at zero for empty or negative shapes. The
    // INT32_MIN fill exposes any label the routine does not write. The results are the count
    // followed by one word per pixel.
    std::vector<int32_t> labels(static_cast<size_t>(std::max(reference::PixelCount(a), 0)), INT32_MIN);
    results.push_back(U.label(a, labels.data(), x.ints[0]));
    results.insert(results.end(), labels.begin(), labels.end());
}

// The sums of the regions of a's components as the reference labels them,
// with a's levels as the image; each int64 field as two int32 halves.
template <const TUnit& U>
void RunLabelRegionSums(TGrayImage a, TGrayImage, const TArguments& x, TResults& results)
{
    // Empty images add nothing for either unit.
    if (a.rows <= 0 || a.cols <= 0)
        return;
    std::vector<int32_t> labels(static_cast<size_t>(reference::PixelCount(a)));
    // Both units get labels from the reference labeller, so only labelRegionSums differs between
    // them. The count is raised to at least 1, so an image without components still asks for id 1
    // and never passes empty arrays.
    const int32_t count = std::max(reference::ImageLabel(a, labels.data(), x.ints[0]), 1);
    std::vector<int32_t> ids(static_cast<size_t>(count));
    // Ids run 1 to count, for example 1, 2, 3 when three components are found.
    for (int32_t k = 0; k < count; ++k)
        ids[static_cast<size_t>(k)] = k + 1;
    std::vector<TRegionSums> sums(ids.size());
    // The window is built from the full label buffer and a's own rows and cols, with a's pixels as
    // the levels summed.
    U.labelRegionSums(TLabelWindow{labels.data(), a.rows, a.cols, 0, 0, a.rows, a.cols}, a.imptr, ids.data(), count,
                      sums.data());
    std::vector<int64_t> fields(sums.size() * kRegionSumFields);
    // This flattening relies on TRegionSums being kRegionSumFields consecutive int64 values, so
    // that the array copies as one run of fields.
    std::memcpy(fields.data(), sums.data(), fields.size() * sizeof(int64_t));
    // Each field appends its low half first, then its high half.
    for (int64_t field : fields)
        results.insert(results.end(), {static_cast<int32_t>(field), static_cast<int32_t>(field >> 32)});
}

// The thresholds of a's level counts, counted plainly.
std::vector<int64_t> LevelCounts(TGrayImage a)
{
    std::vector<int64_t> counts(256, 0);
    for (int32_t i = 0; i < reference::PixelCount(a); ++i)
        ++counts[a.imptr[i]];
    return counts;
}
template <const TUnit& U>
void RunOtsuThreshold(TGrayImage a, TGrayImage, const TArguments&, TResults& results)
{
    results.push_back(U.otsuThreshold(LevelCounts(a).data()));
}
template <const TUnit& U>
void RunTriangleThreshold(TGrayImage a, TGrayImage, const TArguments&, TResults& results)
{
    results.push_back(U.triangleThreshold(LevelCounts(a).data()));
}
template <const TUnit& U>
void RunMeanThreshold(TGrayImage a, TGrayImage, const TArguments&, TResults& results)
{
    // The double is copied bit for bit into two words, so the comparison is exact, down to signed
    // zero and NaN payloads. The word order follows the host's byte order.
    const double mean = U.meanThreshold(LevelCounts(a).data());
    int32_t words[2];
    std::memcpy(words, &mean, sizeof words);
    results.insert(results.end(), words, words + 2);
}

// The routines that write into a target run in place here (the optimised
// routine's own in-place path); the reference, which writes apart, reads a
// copy. Any int stands for a valid parameter, so that the fuzzer's values
// all run.
uint32_t Unsigned(int32_t value)
{
    // Converting to unsigned keeps % and >> non-negative on negative inputs; for example, -1
    // becomes 4294967295.
    return static_cast<uint32_t>(value);
}
// Each side is reduced modulo most + 1, so the default gives reaches 0 to 12. For example, 5 stays
// 5 and 14 becomes 1.
TReach ReachOf(int32_t rows, int32_t cols, uint32_t most = 12)
{
    return TReach{static_cast<int32_t>(Unsigned(rows) % (most + 1)), static_cast<int32_t>(Unsigned(cols) % (most + 1))};
}
// Mode in the low three bits (modulo 6), the constant level above them.
TBorder BorderOf(int32_t code)
{
    return TBorder{static_cast<TBorderMode>(Unsigned(code) % 8 % 6), static_cast<uint8_t>(Unsigned(code) >> 3)};
}

// The units are told apart by address. The optimised unit gets a as both source and target, and it
// runs even on an empty image. The reference unit gets a private copy as its source and skips
// empty images.
template <const TUnit& U, typename Routine>
void RunInto(TGrayImage a, Routine routine)
{
    if (&U == &kOptimised) {
        routine(a, a);
        return;
    }
    if (a.rows <= 0 || a.cols <= 0)
        return;
    // The copy keeps the source unchanged while the reference writes its target a.
    std::vector<uint8_t> source = PixelsOf(a);
    routine(TGrayImage{source.data(), a.rows, a.cols}, a);
}

template <const TUnit& U>
void RunBoxMeanTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // The low ten bits plus one give divisors 1 to 1024, never zero, and bit 10 selects rounding.
    // For example, 1032 gives divisor 9, rounded, and 1023 gives 1024, truncated.
    const auto divisor = static_cast<int32_t>(1 + Unsigned(x.ints[2]) % 1024);
    const TQuotient quotient = Unsigned(x.ints[2]) >> 10 & 1 ? TQuotient::Rounded : TQuotient::Truncated;
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.boxMeanTo(source, target, ReachOf(x.ints[0], x.ints[1]), divisor, quotient, BorderOf(x.ints[3]));
    });
}
template <const TUnit& U>
void RunUnsharpTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // The modulus is 255 << 16 plus one, so amounts span 0 up to and including 255 << 16, which is
    // why that value in kAmounts survives unchanged.
    const auto amount = static_cast<int32_t>(Unsigned(x.ints[2]) % (255u << 16 | 1));
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.unsharpTo(source, target, ReachOf(x.ints[0], x.ints[1]), amount, BorderOf(x.ints[3]));
    });
}
// One of the 3x3 edge magnitudes, by its member of the unit.
template <const TUnit& U, void (*TUnit::*Edge)(TGrayImage, TGrayImage, TBorder)>
void RunEdgeTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // Edge is a pointer to one TUnit member, so a single template serves Sobel, Scharr, Prewitt
    // and Laplace for either unit.
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) { (U.*Edge)(source, target, BorderOf(x.ints[0])); });
}
// Kernels up to 7 x 7: the code's low four bits give the sides, the next bit
// makes it the product of a column and a row of weights up to 40, the one
// after raises the others' weights from 3 to 3000; the rest seed the weights.
std::vector<int32_t> ConvolveKernelOf(uint32_t code, int32_t& rows, int32_t& cols)
{
    // Bits 0–1 choose the row count and bits 2–3 the column count, each being 1, 3, 5 or 7. Code 5
    // gives 3 x 3, code 12 gives 1 x 7, and code 3 gives 7 x 1.
    rows = static_cast<int32_t>(1 + 2 * (code % 4));
    cols = static_cast<int32_t>(1 + 2 * (code / 4 % 4));
    const bool separable = code >> 4 & 1;
    // A separable kernel draws factors of up to 40, so its products reach 1600 in magnitude.
    // Otherwise bit 5 chooses between a bound of 3000 and a bound of 3.
    const int32_t most = separable ? 40 : code >> 5 & 1 ? 3000 : 3;
    // A linear congruential generator is seeded from the bits above bit 5, so each code always
    // yields the same weights. Dropping the low eight state bits and shifting by most keeps every
    // draw within [-most, most].
    uint32_t state = code >> 6;
    auto draw = [&]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<int32_t>((state >> 8) % static_cast<uint32_t>(2 * most + 1)) - most;
    };
    std::vector<int32_t> weights(static_cast<size_t>(rows * cols));
    std::vector<int32_t> column(static_cast<size_t>(rows)), row(static_cast<size_t>(cols));
    // The column and row factors are drawn even for a non-separable kernel, so its own weights
    // come after rows + cols draws.
    for (int32_t& w : column)
        w = draw();
    for (int32_t& w : row)
        w = draw();
    for (int32_t i = 0; i < rows; ++i)
        for (int32_t j = 0; j < cols; ++j)
            weights[static_cast<size_t>(i * cols + j)] =
                separable ? column[static_cast<size_t>(i)] * row[static_cast<size_t>(j)] : draw();
    return weights;
}
template <const TUnit& U>
void RunConvolveTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    int32_t rows = 0, cols = 0;
    const std::vector<int32_t> weights = ConvolveKernelOf(Unsigned(x.ints[0]), rows, cols);
    // The divisor passes through unchanged, so 0, negative values and INT32_MIN all reach the
    // routine.
    const int32_t divisor = x.ints[1];
    // The offset is clamped into the range the routine accepts, so any kConvolveOffsets value
    // beyond kMaxConvolveOffset becomes the bound.
    const int32_t offset = std::clamp(x.ints[2], -kMaxConvolveOffset, kMaxConvolveOffset);
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.convolveTo(source, target, TIntegerKernel{weights.data(), rows, cols}, divisor, offset, BorderOf(x.ints[3]));
    });
}
// Grid sides 1 to 16 (a value in that range as itself), clip limits in hundredths.
template <const TUnit& U>
void RunClaheTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // Values 1 to 16 map to themselves, 17 maps to 1, and 0 wraps to 16.
    const auto side = [](int32_t value) { return static_cast<int32_t>(1 + (Unsigned(value) - 1) % 16); };
    // The clip is in hundredths and bounded below 2^30, so 200 gives 2.0 and 100000000 gives
    // 1000000.0.
    const double clip = Unsigned(x.ints[2]) % (1u << 30) / 100.0;
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.claheTo(source, target, clip, side(x.ints[0]), side(x.ints[1]));
    });
}
// Canny reads its source while it writes: a copy apart for either unit. The
// thresholds from -2^31 up (in both magnitudes' units), l2 when the byte is odd.
template <const TUnit& U>
void RunCannyTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // An empty image leaves a untouched for both units.
    if (a.rows <= 0 || a.cols <= 0)
        return;
    std::vector<uint8_t> source = PixelsOf(a);
    // Both thresholds pass through raw, and the flag is set by the low bit of the third value,
    // which makes it true for the bytes 1, 127 and 255.
    U.cannyTo(TGrayImage{source.data(), a.rows, a.cols}, a, TCannyThresholds{x.ints[0], x.ints[1], (x.ints[2] & 1) != 0});
}
// Sigmas in quarters up to 3, truncates in quarters up to 4.
template <const TUnit& U>
void RunGaussianTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // Quarter units: 0 to 12 gives sigmas of 0 to 3.0, so 4 gives 1.0; 0 to 16 gives truncates of
    // 0 to 4.0.
    const double sigmaRows = Unsigned(x.ints[0]) % 13 / 4.0, sigmaCols = Unsigned(x.ints[1]) % 13 / 4.0;
    const double truncate = Unsigned(x.ints[2]) % 17 / 4.0;
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.gaussianTo(source, target, sigmaRows, sigmaCols, truncate, BorderOf(x.ints[3]));
    });
}
template <const TUnit& U>
void RunMedianTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // Reaches are limited to 0 to 6 per side.
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        // The reference sorts every window afresh: windows up to 13 x 13.
        U.medianTo(source, target, ReachOf(x.ints[0], x.ints[1], 6), BorderOf(x.ints[2]));
    });
}
// The footprint: up to 5 x 5, its members the bits of the code above the
// shape's (the first member when none is set, so that every window has one).
template <const TUnit& U>
void RunMorphologyTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    // The shape comes from code % 5 and code / 5 % 5, giving 1 to 5 rows and columns. For example,
    // 12 gives 3 x 3 and 24 gives 5 x 5.
    const uint32_t code = Unsigned(x.ints[1]);
    const auto rows = static_cast<int32_t>(1 + code % 5), cols = static_cast<int32_t>(1 + code / 5 % 5);
    std::vector<uint8_t> mask(static_cast<size_t>(rows * cols));
    // The multiplication wraps modulo 2^32 and spreads code / 25 into a bit pattern. Code 12 has
    // code / 25 of 0, so every bit is clear and only the first member gets set below.
    uint32_t bits = code / 25 * 2654435761u;
    for (uint8_t& member : mask) {
        member = bits & 1;
        // The bits rotate rather than shift, and at most 25 members are read, so each member takes
        // a distinct bit of the pattern.
        bits = bits >> 1 | (bits & 1) << 31;
    }
    if (std::find(mask.begin(), mask.end(), 1) == mask.end())
        mask[0] = 1;
    // Ops cover 0 to 6, and iterations 1 to 3, so an iteration value of 0 runs once.
    const auto op = static_cast<TMorphologyOp>(Unsigned(x.ints[0]) % 7);
    const auto iterations = static_cast<int32_t>(1 + Unsigned(x.ints[2]) % 3);
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.morphologyTo(source, target, op, TFootprint{mask.data(), rows, cols}, iterations, BorderOf(x.ints[3]));
    });
}

// The scratch form, through the routine that names the operation: a new
// image holding op(a, b), both inputs untouched, then copied back over a.
// Results: inputs untouched, the result's rows and cols, whether it has pixels.
void RunCombineScratch(TGrayImage a, TGrayImage b, const TArguments& x, TResults& results)
{
    using TScratchRoutine = void (*)(TGrayImage, TGrayImage, TGrayImage&);
    // The table is indexed by the op's integer value, so its order must match the enumerators'
    // values: Add, Subtract, AbsDiff, Or, Xor, And, as listed in kOps.
    static const TScratchRoutine kByOp[] = {ImageAdd, ImageSubtract, ImageAbsDiff, ImageOr, ImageXor, ImageAnd};
    // Snapshots are taken to check afterwards that neither input changed.
    const std::vector<uint8_t> aBefore = PixelsOf(a), bBefore = PixelsOf(b);
    // The null pointer and INT32_MIN sides show in results if the routine leaves result unwritten.
    TGrayImage result{nullptr, INT32_MIN, INT32_MIN};  // must be overwritten
    kByOp[static_cast<int>(x.op)](a, b, result);
    results.push_back(PixelsOf(a) == aBefore && PixelsOf(b) == bBefore);
    results.insert(results.end(), {result.rows, result.cols, result.imptr != nullptr});
    // The result is copied into a before it is freed, so a carries the combined pixels, as it does
    // for the reference.
    ImageCopyBack(result, a);
    ImageFree(result);
}

// The reference always reports its inputs as untouched. It gives a's sides only when the combine
// succeeds, and 0 and 0 otherwise. Its pixels come from the in-place combine that follows.
void RunCombineScratchReference(TGrayImage a, TGrayImage b, const TArguments& x, TResults& results)
{
    std::vector<uint8_t> result;
    const bool combined = reference::ImageCombine(a, b, x.op, result);
    results.push_back(true);
    results.insert(results.end(), {combined ? a.rows : 0, combined ? a.cols : 0, !result.empty()});
    reference::ImageCombineInPlace(a, b, x.op);
}

// This asks the source for nothing, so the measuring pass records no sizes, and Draws yields one
// grid point.
TArguments NoArguments(TValueSource&)
{
    return TArguments();
}

// The pack expands left to right, so ints[i] holds the i-th kind, and each Int call takes the next
// parameter slot in the grid.
template <TValueKind... Kinds>
TArguments IntArguments(TValueSource& source)
{
    TArguments arguments;
    int32_t* next = arguments.ints;
    for (TValueKind kind : {Kinds...})
        *next++ = source.Int(kind);
    return arguments;
}

// The plevel is parameter 0 and mindist parameter 1, so in random mode the plevel is the value
// that cycles.
TArguments StretchAutoArguments(TValueSource& source)
{
    TArguments arguments;
    arguments.real = source.Real();
    arguments.ints[0] = source.Int(TValueKind::Mindist);
    return arguments;
}

// The mask clean-up, sizes and buffers from 0 to 255.
template <const TUnit& U>
void RunFillHolesTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) { U.fillHolesTo(source, target, x.ints[0]); });
}
template <const TUnit& U>
void RunRemoveSmallObjectsTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        // The size is ints[1] and the connectivity ints[0], matching the generator's order
        // Connectivity, Byte.
        U.removeSmallObjectsTo(source, target, x.ints[1], x.ints[0]);
    });
}
template <const TUnit& U>
void RunRemoveSmallHolesTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) {
        U.removeSmallHolesTo(source, target, x.ints[1], x.ints[0]);
    });
}
template <const TUnit& U>
void RunClearBorderTo(TGrayImage a, TGrayImage, const TArguments& x, TResults&)
{
    RunInto<U>(a, [&](TGrayImage source, TGrayImage target) { U.clearBorderTo(source, target, x.ints[0]); });
}

// A single parameter chosen from kOps.
TArguments OpArguments(TValueSource& source)
{
    TArguments arguments;
    arguments.op = source.Op();
    return arguments;
}

// A single parameter chosen from kNames.
TArguments NameArguments(TValueSource& source)
{
    TArguments arguments;
    arguments.name = source.Name();
    return arguments;
}

// Fills an entry's two run slots, optimised first and reference second.
#define VESK_RUNS(Run) Run<kOptimised>, Run<kReference>
// The same for the four edge routines, which are selected by TUnit member.
#define VESK_EDGE_RUNS(member) RunEdgeTo<kOptimised, &TUnit::member>, RunEdgeTo<kReference, &TUnit::member>

// Each entry holds a name, its image count (0, 1 or 2), a flag, the optimised runner, the
// reference runner and the argument generator.
const std::vector<TRoutine> kRoutines = {
    {"ImageThreshold", 1, true, VESK_RUNS(RunThreshold), IntArguments<TValueKind::Threshold>},
    {"ImageThreshold2", 1, true, VESK_RUNS(RunThreshold2), IntArguments<TValueKind::Threshold, TValueKind::Threshold>},
    {"ImageOffset", 1, true, VESK_RUNS(RunOffset), IntArguments<TValueKind::Byte>},
    {"ImageLinScale", 1, true, VESK_RUNS(RunLinScale), IntArguments<TValueKind::Byte, TValueKind::Byte>},
    {"ImageLift", 1, true, VESK_RUNS(RunLift), NoArguments},
    {"ImageMax", 1, true, VESK_RUNS(RunMax), NoArguments},
    {"ImageHistStats", 1, true, VESK_RUNS(RunHistStats), NoArguments},
    {"ImageHistogramEqualize", 1, true, VESK_RUNS(RunHistogramEqualize), NoArguments},
    {"ImageMapLevels", 1, true, VESK_RUNS(RunMapLevels), IntArguments<TValueKind::Byte, TValueKind::Byte>},
    {"ImageStretch", 1, true, VESK_RUNS(RunStretch),
     IntArguments<TValueKind::Breakpoint, TValueKind::Breakpoint, TValueKind::Breakpoint, TValueKind::Breakpoint>},
    {"ImageStretchAuto", 1, true, VESK_RUNS(RunStretchAuto), StretchAutoArguments},
    {"ImageSmooth", 1, false, VESK_RUNS(RunSmooth), IntArguments<TValueKind::KernelSize>},
    {"ImageSobel", 1, false, VESK_RUNS(RunSobel), NoArguments},
    {"ImageUnsharp", 1, false, VESK_RUNS(RunUnsharp), IntArguments<TValueKind::KernelSize>},
    {"ImageDilate", 1, false, VESK_RUNS(RunDilate), NoArguments},
    {"ImageErode", 1, false, VESK_RUNS(RunErode), NoArguments},
    {"ImageCombineInPlace", 2, true, VESK_RUNS(RunCombineInPlace), OpArguments},
    {"ImageCombine", 2, true, RunCombineScratch, RunCombineScratchReference, OpArguments},
    {"FindBitwiseOp", 0, true, VESK_RUNS(RunFindBitwiseOp), NameArguments},
    {"ImageLabel", 1, false, VESK_RUNS(RunLabel), IntArguments<TValueKind::Connectivity>},
    {"LabelRegionSums", 1, false, VESK_RUNS(RunLabelRegionSums), IntArguments<TValueKind::Connectivity>},
    {"ImageFillHolesTo", 1, false, VESK_RUNS(RunFillHolesTo), IntArguments<TValueKind::Connectivity>},
    {"ImageRemoveSmallObjectsTo", 1, false, VESK_RUNS(RunRemoveSmallObjectsTo),
     IntArguments<TValueKind::Connectivity, TValueKind::Byte>},
    {"ImageRemoveSmallHolesTo", 1, false, VESK_RUNS(RunRemoveSmallHolesTo),
     IntArguments<TValueKind::Connectivity, TValueKind::Byte>},
    {"ImageClearBorderTo", 1, false, VESK_RUNS(RunClearBorderTo), IntArguments<TValueKind::Byte>},
    {"OtsuThreshold", 1, true, VESK_RUNS(RunOtsuThreshold), NoArguments},
    {"TriangleThreshold", 1, true, VESK_RUNS(RunTriangleThreshold), NoArguments},
    {"MeanThreshold", 1, true, VESK_RUNS(RunMeanThreshold), NoArguments},
    {"ImageBoxMeanTo", 1, false, VESK_RUNS(RunBoxMeanTo),
     IntArguments<TValueKind::Reach, TValueKind::Reach, TValueKind::Divisor, TValueKind::Border>},
    {"ImageUnsharpTo", 1, false, VESK_RUNS(RunUnsharpTo),
     IntArguments<TValueKind::Reach, TValueKind::Reach, TValueKind::Amount, TValueKind::Border>},
    {"ImageSobelTo", 1, false, VESK_EDGE_RUNS(sobelTo), IntArguments<TValueKind::Border>},
    {"ImageScharrTo", 1, false, VESK_EDGE_RUNS(scharrTo), IntArguments<TValueKind::Border>},
    {"ImagePrewittTo", 1, false, VESK_EDGE_RUNS(prewittTo), IntArguments<TValueKind::Border>},
    {"ImageLaplaceTo", 1, false, VESK_EDGE_RUNS(laplaceTo), IntArguments<TValueKind::Border>},
    {"ImageConvolveTo", 1, false, VESK_RUNS(RunConvolveTo),
     IntArguments<TValueKind::ConvolveKernel, TValueKind::ConvolveDivisor, TValueKind::ConvolveOffset,
                  TValueKind::Border>},
    {"ImageGaussianTo", 1, false, VESK_RUNS(RunGaussianTo),
     IntArguments<TValueKind::Sigma, TValueKind::Sigma, TValueKind::Truncate, TValueKind::Border>},
    {"ImageMedianTo", 1, false, VESK_RUNS(RunMedianTo),
     IntArguments<TValueKind::Reach, TValueKind::Reach, TValueKind::Border>},
    {"ImageMorphologyTo", 1, false, VESK_RUNS(RunMorphologyTo),
     IntArguments<TValueKind::MorphologyOp, TValueKind::Footprint, TValueKind::Iterations, TValueKind::Border>},
    {"ImageSum", 1, true, VESK_RUNS(RunSum), NoArguments},
    {"ImageClaheTo", 1, false, VESK_RUNS(RunClaheTo),
     IntArguments<TValueKind::ClaheGridSide, TValueKind::ClaheGridSide, TValueKind::ClaheClip>},
    {"ImageCannyTo", 1, false, VESK_RUNS(RunCannyTo),
     IntArguments<TValueKind::Threshold, TValueKind::Threshold, TValueKind::Byte>},
};

#undef VESK_RUNS
#undef VESK_EDGE_RUNS

// Values of interest, by kind.
const std::vector<int32_t> kThresholds = {INT32_MIN, -256, -1, 0, 1, 2, 100, 127, 128, 200, 254, 255, 256, 257,
                                          1000, INT32_MAX};
// The ends of the byte range, its middle and a few points between.
const std::vector<int32_t> kBytes = {0, 1, 2, 127, 128, 200, 254, 255};
const std::vector<int32_t> kBreakpoints = {INT32_MIN, -300, -1, 0, 1, 4, 60, 128, 190, 250, 254, 255, 256, 1000,
                                           INT32_MAX};
// Windows up to 15 pixels wide (kernelsize below 256) sum in 16-bit lanes,
// wider ones in 32-bit lanes.
const std::vector<int32_t> kKernelSizes = {INT32_MIN, -1, 0, 1, 2, 3, 7, 8, 9, 10, 15, 16, 24, 25, 26, 48, 49, 50,
                                           80, 81, 120, 121, 168, 169, 224, 225, 226, 255, 256, 289, 500, 1000, 1089,
                                           4000, INT32_MAX};
// Negative, zero, small, large and the int32 ends.
const std::vector<int32_t> kMindists = {INT32_MIN, 0, 1, 10, 100, 256, INT32_MAX};
// 4 and 8, and values that mean 4.
const std::vector<int32_t> kConnectivities = {4, 8, 0, 6, INT32_MIN};
// Windows of one pixel, small ones, and one wider than most test images.
const std::vector<int32_t> kReaches = {0, 1, 2, 5, 12};
// Every mode; constants of 0, 200 and 255.
const std::vector<int32_t> kBorders = {0, 1, 2, 3, 4, 5, 5 | 200 << 3, 5 | 255 << 3};
// Divisors below the pixel count, at it and above; truncated (below 1024) and rounded.
const std::vector<int32_t> kDivisors = {0, 8, 24, 1023, 1024 + 0, 1024 + 8, 1024 + 1000};
const std::vector<int32_t> kAmounts = {0, 1, 1 << 15, 1 << 16, 3 << 15, 255 << 16};
// Quarters: sigmas 0, 0.25, 1, 2 and 3; truncates 0, 1, 2 and 4.
const std::vector<int32_t> kSigmas = {0, 1, 4, 8, 12};
const std::vector<int32_t> kTruncates = {0, 4, 8, 16};
const std::vector<int32_t> kMorphologyOps = {0, 1, 2, 3, 4, 5, 6};
// Shapes 1x1, 3x3, 5x1, 1x5 and 5x5 with several member patterns.
const std::vector<int32_t> kFootprints = {0, 12, 4, 20, 24, 12 + 25 * 7, 24 + 25 * 1000, 24 + 25 * 77777};
const std::vector<int32_t> kIterations = {0, 1, 2};
// 1x1, 3x3, 7x7, 1x7 and 7x1; small, large and separable weights.
const std::vector<int32_t> kConvolveKernels = {0, 5, 15, 12, 3, 15 + 64 * 9, 5 + 32 + 64 * 7, 15 + 32 + 64 * 1234,
                                               15 + 16 + 64 * 99, 5 + 16 + 64 * 5};
// The kernel's sum, no division, powers of two, others of both signs, the ends of the range.
const std::vector<int32_t> kConvolveDivisors = {0, 1, 2, 16, 3, -5, 1000, INT32_MAX, INT32_MIN};
const std::vector<int32_t> kConvolveOffsets = {0, 1, -1, 100, -300, 65536, -65536};
// One tile, grids that divide the test images or not, tiles of one pixel.
const std::vector<int32_t> kClaheGridSides = {1, 2, 3, 8, 16};
// No clipping, a limit of one count, OpenCV's default 2, a limit above most tiles' area.
const std::vector<int32_t> kClaheClips = {0, 1, 200, 4000, 100000000};
// Includes values below 0 and above 1, infinity and NaN.
const std::vector<float> kPlevels = {-1.0f, 0.0f, 0.05f, 0.5f, 1.0f, 2.0f, std::numeric_limits<float>::infinity(),
                                     std::numeric_limits<float>::quiet_NaN()};
// One entry for each combine op, in the order kByOp relies on.
const std::vector<TCombineOp> kOps = {TCombineOp::Add, TCombineOp::Subtract, TCombineOp::AbsDiff,
                                      TCombineOp::Or,  TCombineOp::Xor,      TCombineOp::And};
// The three names in several cases, and names that must match nothing: bytes
// that only lose their top bit, or fold outside ASCII, must not turn into
// "o", "r" or "a" (0xEF & 0x7F is 'o', 0xCF & 0x7F is 'O').
const std::vector<const char*> kNames = {"or", "OR", "oR", "xor", "Xor", "XOR", "and", "aNd", "or ", " or", "",
                                         "nand", "orx", "o", "xo", "andand", "add", "sub", "\xEFr", "\xCFR",
                                         "x\xCFR", "\xE1nd", "\xC3\x93R", "\xD3r", "o\xD2", "\tor"};

// Every listed kind returns a static list, so Int can index the reference it gets. The throw is
// reached only by a kind value outside these cases.
const std::vector<int32_t>& ValuesOf(TValueKind kind)
{
    switch (kind) {
    case TValueKind::Threshold: return kThresholds;
    case TValueKind::Byte: return kBytes;
    case TValueKind::Breakpoint: return kBreakpoints;
    case TValueKind::KernelSize: return kKernelSizes;
    case TValueKind::Mindist: return kMindists;
    case TValueKind::Connectivity: return kConnectivities;
    case TValueKind::Reach: return kReaches;
    case TValueKind::Border: return kBorders;
    case TValueKind::Divisor: return kDivisors;
    case TValueKind::Amount: return kAmounts;
    case TValueKind::Sigma: return kSigmas;
    case TValueKind::Truncate: return kTruncates;
    case TValueKind::MorphologyOp: return kMorphologyOps;
    case TValueKind::Footprint: return kFootprints;
    case TValueKind::Iterations: return kIterations;
    case TValueKind::ConvolveKernel: return kConvolveKernels;
    case TValueKind::ConvolveDivisor: return kConvolveDivisors;
    case TValueKind::ConvolveOffset: return kConvolveOffsets;
    case TValueKind::ClaheGridSide: return kClaheGridSides;
    case TValueKind::ClaheClip: return kClaheClips;
    }
    throw std::logic_error("unknown value kind");
}

}  // namespace

// A reference to the static table, valid for the program's lifetime.
const std::vector<TRoutine>& Routines()
{
    return kRoutines;
}

// A linear scan with exact, case-sensitive string comparison. An unknown name throws
// invalid_argument with the name in its message.
const TRoutine& FindRoutine(const char* name)
{
    for (const TRoutine& routine : kRoutines)
        if (std::string(routine.name) == name)
            return routine;
    throw std::invalid_argument(std::string("no routine ") + name);
}

// The pointers refer to the static table and never dangle. With imagesOnly set, only
// FindBitwiseOp, the single entry with zero images, is dropped.
std::vector<const TRoutine*> RoutineList(bool imagesOnly)
{
    std::vector<const TRoutine*> routines;
    for (const TRoutine& routine : kRoutines)
        if (!imagesOnly || routine.images > 0)
            routines.push_back(&routine);
    return routines;
}

// The measuring pass runs the generator once; Index records each parameter's list size and returns
// 0, and the arguments built are thrown away. The product stops growing once it passes kGridDraws,
// which keeps it from overflowing. For ImageMorphologyTo, the sizes 7, 8, 3 and 8 give 1344
// points. At or below the limit, every combination is one draw. Above it, the routine makes four
// draws per value of the first parameter, which is safe because a product over the limit needs at
// least one size.
int TDrawnValues::Draws(const TRoutine& routine)
{
    sizes_.clear();
    measuring_ = true;
    routine.generate(*this);
    measuring_ = false;
    size_t points = 1;
    for (size_t size : sizes_)
        points = points > kGridDraws ? points : points * size;
    grid_ = points <= kGridDraws;
    return static_cast<int>(grid_ ? points : 4 * sizes_[0]);
}

// Only the draw number and parameter counter reset here. grid_ and sizes_ keep the values the last
// Draws call set for this routine.
TArguments TDrawnValues::Draw(const TRoutine& routine, int draw)
{
    draw_ = static_cast<size_t>(draw);
    parameter_ = 0;
    return routine.generate(*this);
}

// In grid mode the draw is decoded as a mixed-radix number whose digits are the parameters. For
// sizes 16 and 16, draw 37 gives index 5 for parameter 0 and 37 / 16 % 16 = 2 for parameter 1. In
// random mode parameter 0 cycles with the draw, and later parameters come uniformly from random_.
size_t TDrawnValues::Index(size_t size)
{
    if (measuring_) {
        sizes_.push_back(size);
        return 0;
    }
    const size_t parameter = parameter_++;
    if (!grid_)
        return parameter == 0 ? draw_ % size : std::uniform_int_distribution<size_t>(0, size - 1)(random_);
    size_t stride = 1;
    for (size_t i = 0; i < parameter; ++i)
        stride *= sizes_[i];
    return draw_ / stride % size;
}

// Each call consumes one parameter slot, in the order the generator calls it; Real, Op and Name do
// the same.
int32_t TDrawnValues::Int(TValueKind kind)
{
    const std::vector<int32_t>& values = ValuesOf(kind);
    return values[Index(values.size())];
}

float TDrawnValues::Real()
{
    return kPlevels[Index(kPlevels.size())];
}

TCombineOp TDrawnValues::Op()
{
    return kOps[Index(kOps.size())];
}

const char* TDrawnValues::Name()
{
    return kNames[Index(kNames.size())];
}

// Copies rows times cols bytes, as PixelCount reports. A count of zero or less gives an empty
// vector without reading imptr.
std::vector<uint8_t> PixelsOf(TGrayImage image)
{
    const int32_t n = reference::PixelCount(image);
    return n > 0 ? std::vector<uint8_t>(image.imptr, image.imptr + n) : std::vector<uint8_t>();
}
