// The decomposition of a grayscale morphology step's footprint (see
// grey_morphology.cpp): which kernel runs it, and the rows, runs and widths of
// maxima it reads.
#ifndef VESK_GREY_MORPHOLOGY_PLAN_H
#define VESK_GREY_MORPHOLOGY_PLAN_H

#include "neighbourhood.h"

#include <cstdint>
#include <vector>

namespace grey_morphology {

// Footprints of at most this many members are read member by member, except
// rectangles of more than kDirectRectangleMembers.
const int32_t kDirectMembers = 9;
const int32_t kDirectRectangleMembers = 3;
// The most loads one pass combines into longer maxima.
const int32_t kMaxFanIn = 4;

// The maxima of `width` consecutive pixels from those of `base`: the largest
// of `count` entries of the base's row at the given offsets.
struct TWidthStep {
    int32_t width;
    int32_t base;  // index of the base's step, -1 for the row itself
    int32_t count;
    int32_t offsets[kMaxFanIn];
};

// The steps giving every width asked for, each built from the longest width
// already at hand that needs at most kMaxFanIn loads, or through widths four
// times longer until one does. Steps come in increasing width; the row itself
// is width 1.
std::vector<TWidthStep> WidthSteps(std::vector<int32_t> widths);
int32_t StepOfWidth(const std::vector<TWidthStep>& steps, int32_t width);

// A term of a correlation: the extreme of `width` consecutive pixels of the
// source row `row` from column `col` on, both relative to the output pixel.
struct TRun {
    int32_t row;
    int32_t col;
    int32_t width;
    int32_t step;  // the width's step, -1 for single pixels
};

enum class TPlanKind { Fill, Cross, Rectangle, Runs };

// One dilation or erosion step, decomposed.
struct TPlan {
    TPlanKind kind;
    bool max;
    TReach reach;
    // Rectangle: rows top .. top + height - 1, columns left .. left + width - 1.
    int32_t top, left, height, width;
    // Runs: the terms, with the source row offset at which a row enters.
    std::vector<TRun> runs;
    int32_t lowestRunRow, enteringRow;
    // Every width the runs or the rectangle need, and for the runs the rows
    // each width's ring holds (0 for widths only built on the way).
    std::vector<TWidthStep> steps;
    std::vector<int32_t> ringDepth;
};

struct TOffset {
    int32_t row;
    int32_t col;
};

// Footprints whose runs come in more widths than this take them in widths of
// powers of two: each run is the extreme of two overlapping runs of the
// largest power of two within it, so that the rings of rows kept per width
// (which grow with the window) number at most log2 of the widest plus one.
const int32_t kMostRunWidths = 16;

TPlan MakePlan(const std::vector<TOffset>& members, bool max);

// The members as the step reads them from an image of rows x cols pixels:
// beyond its edges the image repeats with a period (Reflect: 2n, Mirror:
// 2n - 2, Wrap: n, for n pixels along the axis) or holds one value (Nearest,
// Constant), so an offset longer than the image along an axis reads the same
// pixels as its equivalent within -n .. n (the nearest to 0 modulo the
// period, or n with its sign), and a window wider than the image becomes one
// as wide as the image at most. Duplicates are dropped. Under Keep, which
// copies an image narrower than its window, nothing is folded.
std::vector<TOffset> FoldedMembers(const std::vector<TOffset>& members, int32_t rows, int32_t cols, TBorderMode mode);

}  // namespace grey_morphology

#endif
