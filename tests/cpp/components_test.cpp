// Mask clean-up and the sums of region measurements against drawn
// expectations and the plain reference, on every kernel path and with the
// labelling split into bands of 1 to 7 threads.
#include "kernel_path_fixture.h"
#include "test_pixels.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// A mask routine into a target of the mask's shape.
using TMaskRoutine = std::function<void(TGrayImage mask, TGrayImage target)>;

// Pairs the routine under test with the reference routine, both bound to the same parameters.
struct TMaskOperation {
    const char* name;
    TMaskRoutine unit, reference;
};

// The mask operations with the parameters a test tries.
std::vector<TMaskOperation> MaskOperations()
{
    // Builds 29 operations in all: fill holes, plus removal of small objects and holes at six
    // sizes, for each connectivity, then clear border at three buffers. The lambdas capture by
    // value, so they keep the loop values after the loops end.
    std::vector<TMaskOperation> operations;
    for (int32_t connectivity : {4, 8}) {
        const std::string c = connectivity == 4 ? " 4" : " 8";
        operations.push_back({"fill holes", [=](TGrayImage m, TGrayImage t) { ImageFillHolesTo(m, t, connectivity); },
                              [=](TGrayImage m, TGrayImage t) { reference::ImageFillHolesTo(m, t, connectivity); }});
        for (int64_t size : {0, 1, 2, 3, 5, 64}) {
            operations.push_back({"remove small objects",
                                  [=](TGrayImage m, TGrayImage t) { ImageRemoveSmallObjectsTo(m, t, size, connectivity); },
                                  [=](TGrayImage m, TGrayImage t) {
                                      reference::ImageRemoveSmallObjectsTo(m, t, size, connectivity);
                                  }});
            operations.push_back({"remove small holes",
                                  [=](TGrayImage m, TGrayImage t) { ImageRemoveSmallHolesTo(m, t, size, connectivity); },
                                  [=](TGrayImage m, TGrayImage t) {
                                      reference::ImageRemoveSmallHolesTo(m, t, size, connectivity);
                                  }});
        }
    }
    for (int32_t buffer : {0, 1, 3}) {
        operations.push_back({"clear border", [=](TGrayImage m, TGrayImage t) { ImageClearBorderTo(m, t, buffer); },
                              [=](TGrayImage m, TGrayImage t) { reference::ImageClearBorderTo(m, t, buffer); }});
    }
    return operations;
}

// In place, the routine writes back into the mask itself. Otherwise it writes into a target filled
// with 7, so unwritten pixels show, and the mask must still equal its copy kept from before the
// call.
std::vector<uint8_t> Apply(const TMaskRoutine& routine, std::vector<uint8_t> mask, int32_t rows, int32_t cols,
                         bool inPlace)
{
    if (inPlace) {
        routine(TGrayImage{mask.data(), rows, cols}, TGrayImage{mask.data(), rows, cols});
        return mask;
    }
    const std::vector<uint8_t> kept = mask;
    std::vector<uint8_t> target(mask.size(), 7);
    routine(TGrayImage{mask.data(), rows, cols}, TGrayImage{target.data(), rows, cols});
    EXPECT_EQ(mask, kept) << "the mask changed";
    return target;
}

// '#' becomes 255 and any other character becomes 0, with the lines joined row after row. Callers
// take the column count from the first line, so every line must have the same length.
std::vector<uint8_t> Draw(const std::vector<std::string>& lines)
{
    std::vector<uint8_t> mask;
    for (const std::string& line : lines)
        for (char symbol : line)
            mask.push_back(symbol == '#' ? 255 : 0);
    return mask;
}

// On pixels get a random level from 1 to 255, so the routines receive masks whose on pixels have
// many different nonzero values.
std::vector<uint8_t> RandomMask(size_t n, double density, std::mt19937& random)
{
    std::bernoulli_distribution on(density);
    std::uniform_int_distribution<int> level(1, 255);
    std::vector<uint8_t> mask(n);
    for (uint8_t& pixel : mask)
        pixel = on(random) ? static_cast<uint8_t>(level(random)) : 0;
    return mask;
}

class Components : public KernelPathTest<TKernelPath> {
protected:
    // Runs even when an ASSERT ends a test early, so a thread count set inside a test never
    // carries over to the next one.
    void TearDown() override
    {
        SetThreadCount(0);
        KernelPathTest<TKernelPath>::TearDown();
    }
};

// In the first case, the lone 0 at row 1 meets the edge's 0 at row 0 through a corner. Under
// 8-connectivity it is not a hole, while the two enclosed 0s are.
TEST_P(Components, DrawnMasks)
{
    using Routine = std::function<void(TGrayImage, TGrayImage)>;
    const struct {
        const char* name;
        Routine routine;
        std::vector<std::string> mask, expected;
    } cases[] = {
        {"a hole, and one that reaches the edge through a corner with 8",
         [](TGrayImage m, TGrayImage t) { ImageFillHolesTo(m, t, 8); },
         {"##.####", "#.##..#", "#######"},
         {"##.####", "#.#####", "#######"}},
        {"the same with 4: the corner does not join",
         [](TGrayImage m, TGrayImage t) { ImageFillHolesTo(m, t, 4); },
         {"##.####", "#.##..#", "#######"},
         {"##.####", "#######", "#######"}},
        {"nested holes: an island in a hole fills with it",
         [](TGrayImage m, TGrayImage t) { ImageFillHolesTo(m, t, 4); },
         {".......", ".#####.", ".#...#.", ".#.#.#.", ".#...#.", ".#####."},
         {".......", ".#####.", ".#####.", ".#####.", ".#####.", ".#####."}},
        {"one pixel and one row have no holes", [](TGrayImage m, TGrayImage t) { ImageFillHolesTo(m, t, 4); },
         {"#.#..#"}, {"#.#..#"}},
        {"objects of exactly min_size are kept",
         [](TGrayImage m, TGrayImage t) { ImageRemoveSmallObjectsTo(m, t, 3, 4); },
         {"##..#.", "#...#.", "....#.", "##...#"},
         {"##..#.", "#...#.", "....#.", "......"}},
        {"with 8 the corner joins two pieces into one of min_size",
         [](TGrayImage m, TGrayImage t) { ImageRemoveSmallObjectsTo(m, t, 3, 8); },
         {"##....", "..#...", "......", "#....#"},
         {"##....", "..#...", "......", "......"}},
        {"holes below area_threshold fill, on the edge too",
         [](TGrayImage m, TGrayImage t) { ImageRemoveSmallHolesTo(m, t, 3, 4); },
         {".#####", "##..##", "######", "#...##"},
         {"######", "######", "######", "#...##"}},
        {"clear border: components touching the edge go, corners join",
         [](TGrayImage m, TGrayImage t) { ImageClearBorderTo(m, t, 0); },
         {"#.....", ".#....", "...##.", "...##.", "......"},
         {"......", "......", "...##.", "...##.", "......"}},
        {"clear border with a buffer of 1", [](TGrayImage m, TGrayImage t) { ImageClearBorderTo(m, t, 1); },
         {"#.....", "......", "..##..", "......", "..#...", "......"},
         {"......", "......", "..##..", "......", "......", "......"}},
    };
    for (const auto& c : cases) {
        // The shape comes from the drawing itself: the number of lines gives the rows and the
        // first line's length gives the columns.
        const int32_t rows = static_cast<int32_t>(c.mask.size()), cols = static_cast<int32_t>(c.mask[0].size());
        for (bool inPlace : {false, true})
            EXPECT_EQ(Apply(c.routine, Draw(c.mask), rows, cols, inPlace), Draw(c.expected)) << c.name;
    }
}

// The reference output is computed once, out of place, per mask and operation. ASSERT_EQ ends the
// test at the first mismatch, and TearDown still resets the thread count.
TEST_P(Components, RandomMasksMatchTheReference)
{
    std::mt19937 random(11);
    const std::vector<TMaskOperation> operations = MaskOperations();
    const int32_t shapes[][2] = {{1, 1}, {1, 37}, {29, 1}, {2, 2}, {23, 71}, {130, 97}};
    for (const auto& shape : shapes) {
        for (double density : {0.3, 0.55, 0.8}) {
            const std::vector<uint8_t> mask = RandomMask(static_cast<size_t>(shape[0] * shape[1]), density, random);
            for (const TMaskOperation& operation : operations) {
                const std::vector<uint8_t> expected = Apply(operation.reference, mask, shape[0], shape[1], false);
                for (int32_t threads : {1, 3, 7}) {
                    SetThreadCount(threads, true);
                    for (bool inPlace : {false, true})
                        ASSERT_EQ(Apply(operation.unit, mask, shape[0], shape[1], inPlace), expected)
                            << operation.name << " " << shape[0] << "x" << shape[1] << " density " << density
                            << " threads " << threads << (inPlace ? " in place" : "");
                }
            }
        }
    }
}

TEST_P(Components, ClearBorderLabelsMatchesTheReference)
{
    std::mt19937 random(5);
    // Labels from -3 to 9 mix negative values, zero and repeats into the input.
    std::uniform_int_distribution<int32_t> value(-3, 9);
    const int32_t shapes[][2] = {{1, 1}, {1, 9}, {7, 1}, {12, 17}};
    for (const auto& shape : shapes) {
        const size_t n = static_cast<size_t>(shape[0] * shape[1]);
        std::vector<int32_t> labels(n);
        for (int32_t& label : labels)
            label = value(random);
        for (int32_t buffer : {0, 2}) {
            std::vector<int32_t> expected(n), found(n);
            reference::ClearBorderLabels(labels.data(), shape[0], shape[1], buffer, expected.data());
            ClearBorderLabels(labels.data(), shape[0], shape[1], buffer, found.data());
            EXPECT_EQ(found, expected) << shape[0] << "x" << shape[1] << " buffer " << buffer;
            std::vector<int32_t> inPlace = labels;
            // Passes the same buffer as both input and output, so labels must still be read
            // correctly while they are being overwritten.
            ClearBorderLabels(inPlace.data(), shape[0], shape[1], buffer, inPlace.data());
            EXPECT_EQ(inPlace, expected) << "in place";
        }
    }
}

// Reads each TRegionSums as kRegionSumFields int64_t values. The comparison of two flat vectors
// thus covers every field at once.
std::vector<int64_t> Fields(const std::vector<TRegionSums>& sums)
{
    std::vector<int64_t> fields(sums.size() * kRegionSumFields);
    std::memcpy(fields.data(), sums.data(), fields.size() * sizeof(int64_t));
    return fields;
}

TEST_P(Components, RegionSumsMatchTheReference)
{
    std::mt19937 random(3);
    // Blobby labels: a random mask labelled, with some labels merged into
    // others so that one label may hold several pieces.
    for (const auto& shape : {std::pair<int32_t, int32_t>{1, 1}, {1, 40}, {40, 1}, {37, 53}, {64, 64}}) {
        const auto [rows, cols] = shape;
        const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
        std::vector<uint8_t> mask = RandomMask(n, 0.6, random);
        std::vector<int32_t> labels(n);
        // A label k with k % 5 == 4 becomes k - 3, so 4 merges into 1 and 9 into 6. Ids 4, 9 and
        // so on are left with no pixels.
        const int32_t count = reference::ImageLabel(TGrayImage{mask.data(), rows, cols}, labels.data(), 4);
        for (int32_t& label : labels)
            if (label % 5 == 4)
                label -= 3;
        const std::vector<uint8_t> levels = RandomPixels(n, 9);
        const std::vector<uint16_t> wideLevels = RandomLevels<uint16_t>(n, 9);
        // Holds at least one id, so an image with no labels (count 0) still asks for id 1, which
        // has no pixels.
        std::vector<int32_t> dense(static_cast<size_t>(std::max(count, 1)));  // 1 .. count
        for (size_t k = 0; k < dense.size(); ++k)
            dense[k] = static_cast<int32_t>(k) + 1;
        // Fixed ids that may exceed count on the small shapes, or that may have been merged away.
        const std::vector<int32_t> sparse = {1, 3, 6, 7, 12};
        // Each window is {first row, first column, rows, columns}. On one-pixel-wide shapes some
        // windows come out empty; for example, 1x1 gives a 1 x 0 middle window.
        const int32_t windows[][4] = {{0, 0, rows, cols}, {rows / 3, cols / 4, rows - rows / 3, cols / 2},
                                      {rows / 2, 0, (rows + 1) / 2, cols}};
        for (const auto& window : windows) {
            const TLabelWindow w{labels.data(), rows, cols, window[0], window[1], window[2], window[3]};
            for (const std::vector<int32_t>* ids : {&std::as_const(dense), &sparse}) {
                const int32_t k = static_cast<int32_t>(ids->size());
                const std::string where = std::to_string(rows) + "x" + std::to_string(cols) + " window " +
                                          std::to_string(window[0]) + "," + std::to_string(window[1]) + " " +
                                          std::to_string(window[2]) + "x" + std::to_string(window[3]) +
                                          (ids == &dense ? " dense" : " sparse");
                auto check = [&](auto image, const char* what) {
                    std::vector<TRegionSums> expected(ids->size()), found(ids->size());
                    reference::LabelRegionSums(w, image, ids->data(), k, expected.data());
                    LabelRegionSums(w, image, ids->data(), k, found.data());
                    EXPECT_EQ(Fields(found), Fields(expected)) << where << what;
                };
                // Runs three times: with no levels, with 8-bit levels and with 16-bit levels. The
                // generic lambda calls the overload that matches each pointer type.
                check(static_cast<const uint8_t*>(nullptr), "");
                check(levels.data(), " with levels");
                check(wideLevels.data(), " with 16-bit levels");
            }
        }
    }
}

TEST_P(Components, PerimeterPatterns)
{
    // The counts behind scikit-image's perimeter of each shape: 0, 8,
    // sqrt 2, 2 and 6 + (1 + sqrt 2) / 2. The pixels at the ends of lines
    // weigh nothing.
    const struct {
        const char* name;
        std::vector<std::string> drawn;
        int64_t straight, diagonal, corner;
    } cases[] = {
        {"one pixel", {"#"}, 0, 0, 0},
        {"a 3x3 square", {"###", "###", "###"}, 8, 0, 0},
        {"a diagonal line", {"#..", ".#.", "..#"}, 0, 1, 0},
        {"a row of 4", {"####"}, 2, 0, 0},
        {"a staircase", {"##..", ".###", "..##"}, 6, 0, 1},
    };
    for (const auto& c : cases) {
        const int32_t rows = static_cast<int32_t>(c.drawn.size()), cols = static_cast<int32_t>(c.drawn[0].size());
        std::vector<int32_t> labels;
        for (uint8_t pixel : Draw(c.drawn))
            labels.push_back(pixel ? 1 : 0);
        const int32_t id = 1;
        // Left uninitialized; LabelRegionSums must fill every field that is compared below.
        TRegionSums sums;
        LabelRegionSums(TLabelWindow{labels.data(), rows, cols, 0, 0, rows, cols}, static_cast<const uint8_t*>(nullptr),
                        &id, 1, &sums);
        EXPECT_EQ(sums.straight, c.straight) << c.name;
        EXPECT_EQ(sums.diagonal, c.diagonal) << c.name;
        EXPECT_EQ(sums.corner, c.corner) << c.name;
    }
}

// Runs every Components test once for each kernel path.
INSTANTIATE_TEST_SUITE_P(Paths, Components, AllKernelPaths(), KernelPathTestName);

}  // namespace
