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

TPlan MakePlan(const std::vector<TOffset>& members, bool max);

}  // namespace grey_morphology

#endif
