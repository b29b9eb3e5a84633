// Grayscale morphology against the reference: every decomposition (members
// read one by one, separable rectangles, runs per footprint row), asymmetric
// and even-sized footprints, iterations, every operation, every border mode,
// apart and in place, on every kernel path and at several thread counts.
#include "grey_morphology_plan.h"
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct TMask {
    std::string name;
    int32_t rows;
    int32_t cols;
    std::vector<uint8_t> entries;
    TFootprint View() const { return TFootprint{entries.data(), rows, cols}; }
};

TMask Rectangle(int32_t rows, int32_t cols)
{
    return TMask{"rect" + std::to_string(rows) + "x" + std::to_string(cols), rows, cols,
                 std::vector<uint8_t>(static_cast<size_t>(rows) * static_cast<size_t>(cols), 1)};
}

// As skimage.morphology.disk: x^2 + y^2 <= radius^2.
TMask Disk(int32_t radius)
{
    const int32_t side = 2 * radius + 1;
    TMask mask{"disk" + std::to_string(radius), side, side, {}};
    for (int32_t y = -radius; y <= radius; ++y)
        for (int32_t x = -radius; x <= radius; ++x)
            mask.entries.push_back(x * x + y * y <= radius * radius ? 1 : 0);
    return mask;
}

// Rows of '#' (member, stored as various non-zero values) and '.'.
TMask Drawn(const std::string& name, const std::vector<std::string>& rows)
{
    TMask mask{name, static_cast<int32_t>(rows.size()), static_cast<int32_t>(rows[0].size()), {}};
    uint8_t level = 1;
    for (const std::string& row : rows)
        for (char c : row)
            mask.entries.push_back(c == '#' ? level++ : 0);
    return mask;
}

// One footprint per decomposition and edge of it.
const std::vector<TMask>& Footprints()
{
    static const std::vector<TMask> masks = {
        Rectangle(1, 1),
        Drawn("cross", {".#.", "###", ".#."}),
        Rectangle(3, 3),                                       // the most members read one by one
        Rectangle(2, 5),                                       // the fewest as a rectangle, even height
        Rectangle(15, 15),
        Rectangle(8, 4),                                       // even sides, a height of 2^k
        Rectangle(17, 1),
        Rectangle(1, 23),                                      // runs built in two steps
        Disk(2),
        Disk(3),
        Disk(5),
        Drawn("asymmetric", {"##...", ".#..#", "..###"}),      // not its own mirror image
        Drawn("even", {"#..#", ".##.", "####", "#..."}),
        Drawn("hollow", {".....", ".....", "..###", ".....", "....."}),  // empty rows and columns around it
        Drawn("offcentre", {"#....", ".....", ".....", ".....", "....."}),  // no member at the origin
        Drawn("wide", {"#################....#", "...........#.........#"}),  // runs of 17, 1 and 2
    };
    return masks;
}

TNeighbourhoodRoutine Routine(TMorphologyOp op, const TMask& mask, int32_t iterations)
{
    return [op, &mask, iterations](TGrayImage source, TGrayImage target, TBorder border) {
        ImageMorphologyTo(source, target, op, mask.View(), iterations, border);
    };
}

TNeighbourhoodRoutine Reference(TMorphologyOp op, const TMask& mask, int32_t iterations)
{
    return [op, &mask, iterations](TGrayImage source, TGrayImage target, TBorder border) {
        reference::ImageMorphologyTo(source, target, op, mask.View(), iterations, border);
    };
}

const std::vector<TMorphologyOp>& AllOps()
{
    static const std::vector<TMorphologyOp> ops = {
        TMorphologyOp::Dilate,      TMorphologyOp::Erode,       TMorphologyOp::Opening, TMorphologyOp::Closing,
        TMorphologyOp::WhiteTophat, TMorphologyOp::BlackTophat, TMorphologyOp::Gradient,
    };
    return ops;
}

std::string What(TMorphologyOp op, const TMask& mask, int32_t iterations)
{
    return "op " + std::to_string(static_cast<int>(op)) + " " + mask.name + " x" + std::to_string(iterations);
}

void Check(TMorphologyOp op, const TMask& mask, int32_t iterations, const std::vector<TShape>& shapes,
           const std::vector<int32_t>& threads = {1, 2, 3, 7})
{
    CheckNeighbourhoodRoutine(Routine(op, mask, iterations), Reference(op, mask, iterations), shapes,
                              What(op, mask, iterations), threads);
}

class GreyMorphology : public KernelPathTest<TKernelPath> {};

TEST_P(GreyMorphology, EveryFootprintDilatesAndErodes)
{
    for (const TMask& mask : Footprints())
        for (TMorphologyOp op : {TMorphologyOp::Dilate, TMorphologyOp::Erode})
            Check(op, mask, 1, SmallShapes());
}

TEST_P(GreyMorphology, EveryOperationWithIterations)
{
    const std::vector<TShape> shapes = {{1, 1}, {2, 3}, {9, 1}, {4, 7}, {17, 5}, {33, 70}};
    const std::vector<TMask> masks = {Footprints()[1], Rectangle(4, 3), Disk(2), Footprints()[11], Footprints()[14]};
    for (const TMask& mask : masks)
        for (TMorphologyOp op : AllOps())
            for (int32_t iterations : {1, 2, 3})
                Check(op, mask, iterations, shapes, {1, 3});
}

TEST_P(GreyMorphology, DisksOfManyRunWidthsAndFootprintsWiderThanTheImage)
{
    // A disk of 61 has more than 16 run widths, taken as overlapping runs of
    // powers of two; on all but the largest shape its members also reach
    // beyond the image, which reads them folded into its extent.
    const std::vector<TShape> shapes = {{1, 1}, {2, 3}, {9, 1}, {17, 5}, {33, 70}, {67, 131}};
    const TMask disk = Disk(30);
    for (TMorphologyOp op : {TMorphologyOp::Dilate, TMorphologyOp::Erode})
        Check(op, disk, 1, shapes, {1, 2});
    Check(TMorphologyOp::Gradient, Drawn("far", {"#.........#..............", ".........................",
                                                 "............#...........#"}),
          2, shapes, {1, 3});
}

TEST_P(GreyMorphology, RectanglesOfEveryHeightReduceTheirRows)
{
    // Heights around powers of two, where the doubling's levels change.
    const std::vector<TShape> shapes = {{3, 5}, {20, 9}, {41, 67}};
    for (int32_t height : {2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 31, 33})
        for (TMorphologyOp op : {TMorphologyOp::Dilate, TMorphologyOp::Erode})
            Check(op, Rectangle(height, 5), 1, shapes, {1, 2});
}

TEST_P(GreyMorphology, LongRowsRunInStripsWithTheSameBytes)
{
    // Rows longer than the strip length, with the last strip holding one result.
    const std::vector<TShape> shapes = {{3, (1 << 18) + 1}};
    for (const TMask& mask : {Rectangle(3, 5), Disk(2)})
        Check(TMorphologyOp::Dilate, mask, 1, shapes, {1, 2});
}

TEST_P(GreyMorphology, FootprintsWithoutMembersAndNoIterations)
{
    const TMask empty{"empty", 2, 3, std::vector<uint8_t>(6, 0)};
    const TMask none{"none", 0, 0, {}};
    const std::vector<TShape> shapes = {{1, 1}, {4, 7}};
    for (TMorphologyOp op : AllOps()) {
        Check(op, empty, 1, shapes, {1});
        Check(op, none, 2, shapes, {1});
        Check(op, Disk(2), 0, shapes, {1});
        Check(op, Disk(2), -3, shapes, {1});
    }
}

// The whole cross product, for the full tier.
TEST_P(GreyMorphology, FullEveryOperationFootprintAndIteration)
{
    for (const TMask& mask : Footprints())
        for (TMorphologyOp op : AllOps())
            for (int32_t iterations : {1, 2, 3})
                Check(op, mask, iterations, SmallShapes());
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, GreyMorphology, AllKernelPaths(), KernelPathTestName);

// The rows of scratch a step plans for a disk of 2001: a ring of window rows
// per run width, each as wide as the padded row.
TEST(GreyMorphologyPlan, ScratchGrowsWithTheImageNotTheDisk)
{
    using namespace grey_morphology;
    const int32_t radius = 1000;
    std::vector<TOffset> members;
    for (int32_t y = -radius; y <= radius; ++y)
        for (int32_t x = -radius; x <= radius; ++x)
            if (x * x + y * y <= radius * radius)
                members.push_back(TOffset{y, x});
    // Whole: runs of 11 powers of two instead of 1000 widths, so some
    // 2 * 10^4 ring rows instead of 2 * 10^6.
    const TPlan whole = MakePlan(FoldedMembers(members, 3000, 3000, TBorderMode::Keep), true);
    ASSERT_EQ(whole.kind, TPlanKind::Runs);
    EXPECT_LE(whole.steps.size(), 11u);
    int64_t ringRows = 0;
    for (int32_t depth : whole.ringDepth)
        ringRows += depth;
    EXPECT_LE(ringRows, 11 * (2 * radius + 1));
    // On an image of 30 x 30 it reads no further than the image is long.
    for (TBorderMode mode : {TBorderMode::Reflect, TBorderMode::Mirror, TBorderMode::Nearest, TBorderMode::Wrap,
                             TBorderMode::Constant}) {
        const TPlan folded = MakePlan(FoldedMembers(members, 30, 30, mode), true);
        EXPECT_LE(folded.reach.rows, 30) << BorderName(mode);
        EXPECT_LE(folded.reach.cols, 30) << BorderName(mode);
    }
}

}  // namespace
