/*
 * Turns a footprint's member offsets into a plan for one dilation or erosion step and builds the
 * chains of width steps that longer runs need. FoldedMembers runs first, bringing offsets longer
 * than the image back within -n .. n for the border mode and dropping duplicates. MakePlan then
 * picks the first kind that fits (Fill, Cross, Rectangle, else Runs) and records the reach, runs,
 * width steps and ring depths. WidthSteps and StepOfWidth supply and index the chains of widths.
 */
#include "grey_morphology_plan.h"

#include <algorithm>
#include <climits>
#include <cstddef>

namespace grey_morphology {

// The steps giving every width asked for, each built from the longest width
// already at hand that needs at most kMaxFanIn loads, or through widths four
// times longer until one does. Steps come in increasing width; the row itself
// is width 1.
std::vector<TWidthStep> WidthSteps(std::vector<int32_t> widths)
{
    // Duplicates are dropped so each width gets one step, and sorting keeps the steps in
    // increasing width.
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    std::vector<TWidthStep> steps;
    for (int32_t width : widths) {
        if (width <= 1)
            continue;
        for (;;) {
            // Steps only grow, so the last step no wider than the target is the longest base at
            // hand; with none, the base is the row itself (width 1, index -1).
            int32_t base = -1, baseWidth = 1;
            for (size_t i = 0; i < steps.size(); ++i)
                if (steps[i].width <= width) {
                    base = static_cast<int32_t>(i);
                    baseWidth = steps[i].width;
                }
            if (baseWidth == width)
                break;
            TWidthStep step{};
            step.base = base;
            // Loads needed to cover width from baseWidth, rounded up: width 10 from base 4 takes
            // 3.
            const int64_t loads = (static_cast<int64_t>(width) + baseWidth - 1) / baseWidth;
            if (loads <= kMaxFanIn) {
                step.width = width;
                step.count = static_cast<int32_t>(loads);
                for (int32_t k = 0; k + 1 < step.count; ++k)
                    step.offsets[k] = k * baseWidth;
                // The last load ends exactly at width and may overlap the one before (10 from 4
                // gives offsets 0, 4, 6); overlaps are harmless because a maximum or minimum
                // counts a pixel once.
                step.offsets[step.count - 1] = width - baseWidth;
            } else {
                // An intermediate width is only built when width > 4 * baseWidth, so it stays
                // below the target and the loop continues from it: width 5 goes 1 to 4 (offsets
                // 0..3), then 4 to 5 (offsets 0, 1).
                step.width = kMaxFanIn * baseWidth;
                step.count = kMaxFanIn;
                for (int32_t k = 0; k < kMaxFanIn; ++k)
                    step.offsets[k] = k * baseWidth;
            }
            steps.push_back(step);
        }
    }
    return steps;
}

int32_t StepOfWidth(const std::vector<TWidthStep>& steps, int32_t width)
{
    for (size_t i = 0; i < steps.size(); ++i)
        if (steps[i].width == width)
            return static_cast<int32_t>(i);
    return -1;
}

TPlan MakePlan(const std::vector<TOffset>& members, bool max)
{
    TPlan plan{};
    plan.max = max;
    if (members.empty()) {
        plan.kind = TPlanKind::Fill;
        return plan;
    }
    // Reach is the farthest member from the origin along each axis, on either side.
    int32_t top = INT32_MAX, bottom = INT32_MIN, left = INT32_MAX, right = INT32_MIN;
    for (const TOffset& o : members) {
        top = std::min(top, o.row);
        bottom = std::max(bottom, o.row);
        left = std::min(left, o.col);
        right = std::max(right, o.col);
    }
    plan.reach = TReach{std::max(-top, bottom), std::max(-left, right)};
    // With reach 1 on both axes and no diagonal member, five distinct members can only be the
    // origin and its four neighbours.
    if (members.size() == 5 && plan.reach.rows == 1 && plan.reach.cols == 1 &&
        std::none_of(members.begin(), members.end(), [](const TOffset& o) { return o.row != 0 && o.col != 0; })) {
        plan.kind = TPlanKind::Cross;
        return plan;
    }
    const int64_t boxed = (static_cast<int64_t>(bottom) - top + 1) * (static_cast<int64_t>(right) - left + 1);
    const int64_t count = static_cast<int64_t>(members.size());
    // Member count equal to the bounding box's area means distinct members fill the box.
    if (count > kDirectRectangleMembers && count == boxed) {
        plan.kind = TPlanKind::Rectangle;
        plan.top = top;
        plan.left = left;
        plan.height = bottom - top + 1;
        plan.width = right - left + 1;
        plan.steps = WidthSteps({plan.width});
        return plan;
    }
    plan.kind = TPlanKind::Runs;
    // Members sorted by row then column give the runs as consecutive columns.
    std::vector<TOffset> sorted = members;
    std::sort(sorted.begin(), sorted.end(),
              [](const TOffset& a, const TOffset& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; });
    // Nine members or fewer stay single pixels; longer rows of members are merged only above that
    // count.
    const bool direct = count <= kDirectMembers;
    for (size_t i = 0; i < sorted.size();) {
        size_t end = i + 1;
        // Only strictly consecutive columns extend a run; a repeated column ends it.
        while (!direct && end < sorted.size() && sorted[end].row == sorted[i].row &&
               sorted[end].col == sorted[end - 1].col + 1)
            ++end;
        plan.runs.push_back(TRun{sorted[i].row, sorted[i].col, static_cast<int32_t>(end - i), -1});
        i = end;
    }
    std::vector<int32_t> widths;
    for (const TRun& run : plan.runs)
        widths.push_back(run.width);
    std::sort(widths.begin(), widths.end());
    widths.erase(std::unique(widths.begin(), widths.end()), widths.end());
    if (widths.size() > static_cast<size_t>(kMostRunWidths)) {
        std::vector<TRun> halves;
        widths.clear();
        for (const TRun& run : plan.runs) {
            // Largest power of two within the run: width 11 gives two runs of 8 at columns col and
            // col + 3, width 8 stays one run.
            int32_t power = 1;
            while (2 * power <= run.width)
                power *= 2;
            halves.push_back(TRun{run.row, run.col, power, -1});
            if (power != run.width)
                halves.push_back(TRun{run.row, run.col + run.width - power, power, -1});
            widths.push_back(power);
        }
        plan.runs = std::move(halves);
    }
    plan.steps = WidthSteps(widths);
    plan.ringDepth.assign(plan.steps.size(), 0);
    plan.enteringRow = bottom;
    plan.lowestRunRow = bottom;
    for (TRun& run : plan.runs) {
        // Runs of width 1 find no step (-1) and so set no ring depth and leave lowestRunRow alone.
        run.step = StepOfWidth(plan.steps, run.width);
        if (run.step >= 0) {
            // Entered with row `bottom` of the window, kept until the run's
            // own row leaves it.
            int32_t& depth = plan.ringDepth[static_cast<size_t>(run.step)];
            // A run at row -2 with bottom 2 needs its width's row for 5 window rows.
            depth = std::max(depth, bottom - run.row + 1);
            plan.lowestRunRow = std::min(plan.lowestRunRow, run.row);
        }
    }
    return plan;
}

std::vector<TOffset> FoldedMembers(const std::vector<TOffset>& members, int32_t rows, int32_t cols, TBorderMode mode)
{
    if (mode == TBorderMode::Keep)
        return members;
    auto fold = [mode](int32_t offset, int32_t n) -> int32_t {
        if (offset >= -n && offset <= n)
            return offset;
        // One value lies beyond the edge, so any longer offset reads the same pixel as offset ±n.
        if (mode == TBorderMode::Nearest || mode == TBorderMode::Constant)
            return offset < 0 ? -n : n;
        // The remaining modes take 2n - 2, or 1 when n is 1, where 2n - 2 would be 0 and the
        // modulo would divide by zero.
        const int64_t period = mode == TBorderMode::Wrap      ? n
                               : mode == TBorderMode::Reflect ? 2 * static_cast<int64_t>(n)
                               : n == 1                       ? 1
                                                              : 2 * static_cast<int64_t>(n) - 2;
        int64_t rest = offset % period;
        if (rest < 0)
            rest += period;
        // Picks the representative nearest 0, with a tie taken as positive: Wrap with n = 5 maps 7
        // to 2 and 8 to -2; Reflect with n = 3 maps 9 to 3.
        return static_cast<int32_t>(2 * rest > period ? rest - period : rest);
    };
    std::vector<TOffset> folded;
    for (const TOffset& o : members)
        folded.push_back(TOffset{fold(o.row, rows), fold(o.col, cols)});
    auto order = [](const TOffset& a, const TOffset& b) { return a.row != b.row ? a.row < b.row : a.col < b.col; };
    auto same = [](const TOffset& a, const TOffset& b) { return a.row == b.row && a.col == b.col; };
    // Folding can map different members onto one offset, so sorting and dropping repeats gives
    // each offset once.
    std::sort(folded.begin(), folded.end(), order);
    folded.erase(std::unique(folded.begin(), folded.end(), same), folded.end());
    return folded;
}

}  // namespace grey_morphology
