// Grayscale morphology over footprints of any shape.
//
// Every step is a correlation: the maximum (or minimum) over a set of member
// offsets (erosion's members, or dilation's mirrored through the origin).
// The footprint is decomposed once per call, by its shape:
//   - the 3x3 cross: the pixels above and below, and the run across;
//   - a full rectangle of more than kDirectRectangleMembers: separably, the
//     rows first (by doubling: log2 of the height in maxima per pixel), then
//     the columns, in one pass per output row on rows that stay in cache;
//   - any other footprint of at most kDirectMembers: each member read
//     directly, one load per member and block;
//   - anything else (a disk, a diamond, a ring): the horizontal runs of
//     members of each footprint row. The maxima of each distinct run width
//     are computed once per source row and kept while the window needs them;
//     an output row is then the maximum of one entry per run.
// The maxima of w consecutive pixels come from few passes over a row, each
// combining up to kMaxFanIn shifted loads of a shorter width's maxima; in
// wider registers, runs up to 16 wide are shifted in registers instead.
#include "grey_morphology.h"

#include "dispatch.h"
#include "grey_morphology_plan.h"
#include "grey_morphology_runs.h"
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cstddef>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace {

using namespace grey_morphology;

// A kernel for both extremes: Kernel::RunWith<B, Max> with Max chosen once
// per call rather than per pixel.
template <typename Kernel>
struct TExtremeKernel {
    static constexpr bool kWideRegisterGain = true;
    template <int B>
    static VESK_INLINE void Run(TNeighbourhood* hood, const TPlan* plan)
    {
        if (plan->max)
            Kernel::template RunWith<B, true>(hood, *plan);
        else
            Kernel::template RunWith<B, false>(hood, *plan);
    }
};

struct RectangleKernel : TExtremeKernel<RectangleKernel> {
    // Row by row: the window's rows reduce to one row of column extremes
    // (over columns left .. Cols() + left + width - 2), whose runs of width
    // give the results. The rows reduce by doubling: level j holds, for a
    // source row s, the extreme of rows s .. s + 2^j - 1, and each row
    // entering the window adds one entry per level; the window's extreme is
    // that of two entries of the highest level. Each level keeps its entries
    // in a ring of just the rows still needed, all in one pass over the
    // columns.
    template <int B, bool Max>
    static VESK_INLINE void RunWith(TNeighbourhood* hood, const TPlan& plan)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t cols = hood->Cols(), height = plan.height, width = plan.width, left = plan.left;
        const int32_t n = cols + width - 1;
        // The baseline's registers have no byte-align instruction: its runs
        // take shifted loads.
        constexpr bool kRunsInRegisters = B > 16;
        int32_t levels = 0;
        while ((int64_t{2} << levels) <= height)
            ++levels;
        // Ring sizes: a lower level's entry is read again 2^j rows later; the
        // top level's, height - 2^levels rows later.
        std::vector<int32_t> depth(static_cast<size_t>(levels) + 1, 0);
        for (int32_t j = 1; j <= levels; ++j)
            depth[static_cast<size_t>(j)] = j < levels ? (1 << j) + 1 : height - (1 << levels) + 1;
        const size_t stride = ScratchStride(n);
        size_t rowsNeeded = plan.steps.size() + 1;
        for (int32_t j = 1; j <= levels; ++j)
            rowsNeeded += static_cast<size_t>(depth[static_cast<size_t>(j)]);
        std::vector<uint8_t> scratch(rowsNeeded * stride + 64, 0);
        uint8_t* const base = scratch.data() + (64 - reinterpret_cast<uintptr_t>(scratch.data()) % 64) % 64;
        std::vector<uint8_t*> levelRing(static_cast<size_t>(levels) + 1);
        size_t used = 0;
        for (int32_t j = 1; j <= levels; ++j) {
            levelRing[static_cast<size_t>(j)] = base + used * stride;
            used += static_cast<size_t>(depth[static_cast<size_t>(j)]);
        }
        uint8_t* const columnRow = base + used++ * stride;
        std::vector<uint8_t*> stepRows(plan.steps.size());
        for (size_t i = 0; i < plan.steps.size(); ++i)
            stepRows[i] = base + used++ * stride;

        // Entry of level j for source row s; level 0 is the source row itself.
        // Each level writes its entries in order, from slot 0 of its ring on.
        // The entry a level reads from the level below, and the top level's
        // entry for the window's top row, are each the oldest one kept: the
        // slot after the one the pass writes.
        std::vector<int32_t> writeSlot(static_cast<size_t>(levels) + 1, 0);
        auto following = [&](int32_t j) {
            const int32_t next = writeSlot[static_cast<size_t>(j)] + 1;
            return next == depth[static_cast<size_t>(j)] ? 0 : next;
        };
        auto slotRow = [&](int32_t j, int32_t slot) {
            return levelRing[static_cast<size_t>(j)] + static_cast<size_t>(slot) * stride;
        };
        const uint8_t* levelFrom[32];
        uint8_t* levelTo[32];
        // Source row b enters: levels 1 .. m gain their entries for rows
        // b - 2^j + 1; when `into` is set, the window whose last row is b is
        // reduced into it (count entries, the last block exact).
        auto enter = [&](int32_t b, int32_t m, const uint8_t* windowTop, uint8_t* into, int32_t count)
            __attribute__((always_inline)) {
            const uint8_t* newest = hood->Row(b) + left;
            for (int32_t j = 1; j <= m; ++j) {
                levelFrom[j] = j == 1 ? hood->Row(b - 1) + left : slotRow(j - 1, following(j - 1));
                levelTo[j] = slotRow(j, writeSlot[static_cast<size_t>(j)]);
            }
            // The usual level counts unrolled, so that the row pointers stay in registers.
            WithConstant<1, 2, 3, 4, 5, 6, 0>(m, [&](auto levelCount) __attribute__((always_inline)) {
                constexpr int32_t kLevels = decltype(levelCount)::value;
                const int32_t levelsHere = kLevels > 0 ? kLevels : m;
                ForEachBlock<B>(into ? count : n, 0, [&](int32_t c, int32_t blockCount) __attribute__((always_inline)) {
                    U8 v = LoadLanes<U8>(newest + c);
                    for (int32_t j = 1; j <= levelsHere; ++j) {
                        v = Extreme<Max>(v, LoadLanes<U8>(levelFrom[j] + c));
                        StoreLanes(levelTo[j] + c, v);
                    }
                    if (into) {
                        v = Extreme<Max>(v, LoadLanes<U8>(windowTop + c));
                        StoreBlock<B>(into + c, v, blockCount);
                    }
                });
            });
            for (int32_t j = 1; j <= m; ++j)
                writeSlot[static_cast<size_t>(j)] = following(j);
        };

        const int32_t first = hood->FirstRow();
        const int32_t firstTop = first + plan.top;
        for (int32_t b = firstTop + 1; b < firstTop + height - 1; ++b) {
            int32_t m = 0;
            while (m < levels && b - (2 << m) + 1 >= firstTop)
                ++m;
            enter(b, m, nullptr, nullptr, 0);
        }
        for (int32_t r = first; r < hood->EndRow(); ++r) {
            const int32_t windowTop = r + plan.top, b = windowTop + height - 1;
            uint8_t* const out = hood->Output(r);
            const uint8_t* columns;
            if (height == 1) {
                columns = hood->Row(b) + left;
                // Short runs in registers read whole blocks from an aligned row.
                if (kRunsInRegisters && width <= 16) {
                    std::memcpy(columnRow, columns, static_cast<size_t>(n));
                    columns = columnRow;
                }
            } else {
                // The top level's entry for the window's top row pairs with
                // the newest; a height of 2^levels needs the newest alone.
                const uint8_t* topEntry = slotRow(levels, following(levels));
                if (width == 1) {
                    enter(b, levels, topEntry, out, cols);
                    hood->Finish(r);
                    continue;
                }
                enter(b, levels, topEntry, columnRow, n);
                columns = columnRow;
            }
            if (width == 1) {
                std::memcpy(out, columns, static_cast<size_t>(cols));
            } else if (kRunsInRegisters && width <= 16) {
                if constexpr (kRunsInRegisters)
                    WithConstant<2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>(
                        width, [&](auto runWidth) __attribute__((always_inline)) {
                            ShortRunsInRegisters<B, Max, decltype(runWidth)::value>(columns, out, cols);
                        });
            } else {
                // The last step writes the results; the others their rows.
                uint8_t* const last = stepRows.back();
                stepRows.back() = out;
                RunWidthSteps<B, Max>(plan.steps, columns, stepRows.data(), n);
                stepRows.back() = last;
            }
            hood->Finish(r);
        }
    }
};

struct RunsKernel : TExtremeKernel<RunsKernel> {
    // Each source row entering the window gets the extremes of every run
    // width, over the whole padded row, into each width's ring; an output
    // row is the extreme of one entry per run (single pixels are read from
    // the source rows).
    template <int B, bool Max>
    static VESK_INLINE void RunWith(TNeighbourhood* hood, const TPlan& plan)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t cols = hood->Cols(), reachCols = hood->Reach().cols;
        const int32_t n = cols + 2 * reachCols;
        const size_t stepCount = plan.steps.size();
        // Where column 0 of each width's row lies in its slot: so that the
        // first run of the width reads whole blocks on 64-byte lines (runs of
        // a width in a symmetric footprint share their column).
        std::vector<int32_t> origin(stepCount, reachCols);
        for (const TRun& run : plan.runs)
            if (run.step >= 0 && origin[static_cast<size_t>(run.step)] == reachCols)
                origin[static_cast<size_t>(run.step)] = (reachCols + run.col + 63) / 64 * 64 - run.col;
        const size_t stride = ScratchStride(n + 64);
        size_t rowsNeeded = 0;
        for (size_t i = 0; i < stepCount; ++i)
            rowsNeeded += std::max(plan.ringDepth[i], 1);
        std::vector<uint8_t> scratch(rowsNeeded * stride + 64, 0);
        uint8_t* const base = scratch.data() + (64 - reinterpret_cast<uintptr_t>(scratch.data()) % 64) % 64;
        std::vector<uint8_t*> ring(stepCount);
        size_t used = 0;
        for (size_t i = 0; i < stepCount; ++i) {
            ring[i] = base + used * stride;
            used += static_cast<size_t>(std::max(plan.ringDepth[i], 1));
        }
        // Rows enter in order, each width's from slot 0 of its ring on (a
        // width only built on the way has one slot). Column 0 of step i's row
        // for the source row `back` rows above the last one entered:
        std::vector<int32_t> lastSlot(stepCount, -1);
        auto columnZero = [&](size_t i, int32_t back) -> uint8_t* {
            const int32_t d = std::max(plan.ringDepth[i], 1);
            const int32_t slot = lastSlot[i] - back;
            return ring[i] + static_cast<size_t>(slot < 0 ? slot + d : slot) * stride + origin[i];
        };
        std::vector<uint8_t*> stepRows(stepCount);
        // Wider registers shift runs up to 16 wide in registers, each width
        // straight from an aligned copy of the row; the others chain passes.
        bool inRegisters = B > 16;
        for (size_t i = 0; i < stepCount; ++i)
            inRegisters = inRegisters && (plan.ringDepth[i] == 0 || plan.steps[i].width <= 16);
        std::vector<uint8_t> rowCopyBuffer(inRegisters ? ScratchStride(n) + 64 : 0, 0);
        uint8_t* const rowCopy =
            rowCopyBuffer.data() + (64 - reinterpret_cast<uintptr_t>(rowCopyBuffer.data()) % 64) % 64;
        auto enter = [&](int32_t s) __attribute__((always_inline)) {
            for (size_t i = 0; i < stepCount; ++i) {
                const int32_t next = lastSlot[i] + 1;
                lastSlot[i] = next == std::max(plan.ringDepth[i], 1) ? 0 : next;
                stepRows[i] = columnZero(i, 0) - reachCols;
            }
            if constexpr (B > 16) {
                if (inRegisters) {
                    std::memcpy(rowCopy, hood->Row(s) - reachCols, static_cast<size_t>(n));
                    for (size_t i = 0; i < stepCount; ++i) {
                        const int32_t width = plan.steps[i].width;
                        if (plan.ringDepth[i] == 0)
                            continue;
                        WithConstant<2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16>(
                            width, [&](auto runWidth) __attribute__((always_inline)) {
                                ShortRunsInRegisters<B, Max, decltype(runWidth)::value>(rowCopy, stepRows[i],
                                                                                      n - width + 1);
                            });
                    }
                    return;
                }
            }
            RunWidthSteps<B, Max>(plan.steps, hood->Row(s) - reachCols, stepRows.data(), n);
        };

        const size_t terms = plan.runs.size();
        std::vector<const uint8_t*> from(terms);
        const int32_t first = hood->FirstRow();
        if (stepCount > 0)
            for (int32_t s = first + plan.lowestRunRow; s < first + plan.enteringRow; ++s)
                enter(s);
        for (int32_t r = first; r < hood->EndRow(); ++r) {
            if (stepCount > 0)
                enter(r + plan.enteringRow);
            for (size_t t = 0; t < terms; ++t) {
                const TRun& run = plan.runs[t];
                from[t] = run.step < 0 ? hood->Row(r + run.row) + run.col
                                       : columnZero(static_cast<size_t>(run.step), plan.enteringRow - run.row) + run.col;
            }
            uint8_t* const out = hood->Output(r);
            // The usual term counts unrolled, so that the row pointers stay in registers.
            WithConstant<1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0>(
                static_cast<int32_t>(terms), [&](auto termCount) __attribute__((always_inline)) {
                    constexpr int32_t kTerms = decltype(termCount)::value;
                    const int32_t termsHere = kTerms > 0 ? kTerms : static_cast<int32_t>(terms);
                    // A local copy, which the stores to out cannot change.
                    const uint8_t* local[kTerms > 0 ? kTerms : 1];
                    if constexpr (kTerms > 0)
                        std::copy(from.begin(), from.end(), local);
                    const uint8_t* const* const pointers = kTerms > 0 ? local : from.data();
                    ForEachBlock<B>(cols, 0, [&](int32_t c, int32_t count) __attribute__((always_inline)) {
                        U8 v = LoadLanes<U8>(pointers[0] + c);
                        for (int32_t t = 1; t < termsHere; ++t)
                            v = Extreme<Max>(v, LoadLanes<U8>(pointers[t] + c));
                        StoreBlock<B>(out + c, v, count);
                    });
                });
            hood->Finish(r);
        }
    }
};

struct CrossKernel : TExtremeKernel<CrossKernel> {
    // The 3x3 cross: the pixels above and below, and the run of three
    // across, which wider registers take from whole blocks of the row
    // shifted in registers while the next block stays inside the row.
    template <int B, bool Max>
    static VESK_INLINE void RunWith(TNeighbourhood* hood, const TPlan&)
    {
        using U8 = typename TLanes<B>::U8;
        const int32_t cols = hood->Cols();
        for (int32_t r = hood->FirstRow(); r < hood->EndRow(); ++r) {
            const uint8_t* const up = hood->Row(r - 1);
            const uint8_t* const mid = hood->Row(r);
            const uint8_t* const down = hood->Row(r + 1);
            uint8_t* const out = hood->Output(r);
            int32_t shifted = 0;
            if constexpr (B > 16) {
                U8 current = LoadLanes<U8>(mid - 1);
                for (; shifted + 2 * B <= cols; shifted += B) {
                    const U8 next = LoadLanes<U8>(mid + shifted - 1 + B);
                    const U8 across = ExtremeOfShifts<B, Max, 1, 2>(current, next);
                    const U8 upDown = Extreme<Max>(LoadLanes<U8>(up + shifted), LoadLanes<U8>(down + shifted));
                    StoreLanes(out + shifted, Extreme<Max>(across, upDown));
                    current = next;
                }
            }
            ForEachBlock<B>(cols - shifted, 0, [&](int32_t i, int32_t count) __attribute__((always_inline)) {
                const int32_t c = shifted + i;
                U8 v = Extreme<Max>(LoadLanes<U8>(up + c), LoadLanes<U8>(down + c));
                v = Extreme<Max>(v, Extreme<Max>(LoadLanes<U8>(mid + c - 1), LoadLanes<U8>(mid + c)));
                StoreBlock<B>(out + c, Extreme<Max>(v, LoadLanes<U8>(mid + c + 1)), count);
            });
            hood->Finish(r);
        }
    }
};

// target = (a - b) modulo 256, pixel by pixel; target may be a or b.
struct WrappedDifferenceKernel {
    static constexpr bool kWideRegisterGain = false;
    template <int B>
    static VESK_INLINE void Run(const uint8_t* a, const uint8_t* b, uint8_t* target, int32_t n)
    {
        using U8 = typename TLanes<B>::U8;
        ForEachBlock<B>(n, 0, [&](int32_t i, int32_t count) __attribute__((always_inline)) {
            const U8 difference = LoadBlock<B>(a + i, count) - LoadBlock<B>(b + i, count);
            StoreBlock<B>(target + i, difference, count);
        });
    }
};

void WrappedDifference(TGrayImage a, TGrayImage b, TGrayImage target)
{
    ForEachPixelRange(PixelCount(target), kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
        RunLanes<WrappedDifferenceKernel>(a.imptr + first, b.imptr + first, target.imptr + first, count);
    });
}

// One step from source into target (source itself or apart).
void Step(TGrayImage source, TGrayImage target, const TPlan& plan, TBorder border)
{
    switch (plan.kind) {
    case TPlanKind::Fill:
        std::memset(target.imptr, plan.max ? 0 : 255, static_cast<size_t>(PixelCount(target)));
        break;
    case TPlanKind::Cross:
        RunNeighbourhood<CrossKernel>(source, target, plan.reach, border, kSlowPassPixelsPerPart, &plan);
        break;
    case TPlanKind::Rectangle:
        RunNeighbourhood<RectangleKernel>(source, target, plan.reach, border, kSlowPassPixelsPerPart, &plan);
        break;
    case TPlanKind::Runs:
        RunNeighbourhood<RunsKernel>(source, target, plan.reach, border, kSlowPassPixelsPerPart, &plan);
        break;
    }
}

void Repeat(TGrayImage source, TGrayImage target, const TPlan& plan, int32_t times, TBorder border)
{
    Step(source, target, plan, border);
    for (int32_t i = 1; i < times; ++i)
        Step(target, target, plan, border);
}

// A scratch image freed on every way out.
struct TScratch {
    TGrayImage image;
    explicit TScratch(TGrayImage shape) : image(ImageCreate(shape.rows, shape.cols, false)) {}
    ~TScratch() { ImageFree(image); }
    TScratch(const TScratch&) = delete;
    TScratch& operator=(const TScratch&) = delete;
};

}  // namespace

void ImageMorphologyTo(TGrayImage source, TGrayImage target, TMorphologyOp op, const TFootprint& footprint,
                       int32_t iterations, TBorder border)
{
    if (source.rows <= 0 || source.cols <= 0)
        return;
    const size_t pixels = static_cast<size_t>(PixelCount(source));
    if (iterations < 1) {
        if (op == TMorphologyOp::WhiteTophat || op == TMorphologyOp::BlackTophat || op == TMorphologyOp::Gradient)
            std::memset(target.imptr, 0, pixels);
        else
            ImageCopyBack(source, target);
        return;
    }
    std::vector<TOffset> members, mirrored;
    for (int32_t i = 0; i < footprint.rows; ++i)
        for (int32_t j = 0; j < footprint.cols; ++j)
            if (footprint.mask[static_cast<size_t>(i) * static_cast<size_t>(footprint.cols) + j] != 0) {
                const TOffset o{i - footprint.rows / 2, j - footprint.cols / 2};
                members.push_back(o);
                mirrored.push_back(TOffset{-o.row, -o.col});
            }
    const TPlan erosion = MakePlan(FoldedMembers(members, source.rows, source.cols, border.mode), false);
    const TPlan dilation = MakePlan(FoldedMembers(mirrored, source.rows, source.cols, border.mode), true);
    const int32_t k = iterations;
    switch (op) {
    case TMorphologyOp::Dilate:
        Repeat(source, target, dilation, k, border);
        break;
    case TMorphologyOp::Erode:
        Repeat(source, target, erosion, k, border);
        break;
    case TMorphologyOp::Opening:
        Repeat(source, target, erosion, k, border);
        Repeat(target, target, dilation, k, border);
        break;
    case TMorphologyOp::Closing:
        Repeat(source, target, dilation, k, border);
        Repeat(target, target, erosion, k, border);
        break;
    case TMorphologyOp::WhiteTophat:
    case TMorphologyOp::BlackTophat: {
        // The opening or closing goes into the target, unless that is the
        // source, which the difference still needs.
        const bool white = op == TMorphologyOp::WhiteTophat;
        std::unique_ptr<TScratch> scratch;
        if (source.imptr == target.imptr)
            scratch.reset(new TScratch(source));
        const TGrayImage filtered = scratch ? scratch->image : target;
        Repeat(source, filtered, white ? erosion : dilation, k, border);
        Repeat(filtered, filtered, white ? dilation : erosion, k, border);
        if (white)
            WrappedDifference(source, filtered, target);
        else
            WrappedDifference(filtered, source, target);
        break;
    }
    case TMorphologyOp::Gradient: {
        TScratch dilated(source);
        Repeat(source, dilated.image, dilation, k, border);
        Repeat(source, target, erosion, k, border);
        WrappedDifference(dilated.image, target, target);
        break;
    }
    }
}
