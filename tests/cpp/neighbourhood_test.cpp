// Border modes and the driver of neighbourhood routines, through the Sobel
// magnitude: every mode against the reference, apart and in place, on every
// kernel path and at several thread counts, and rows long enough to be
// computed in strips.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

namespace {

TEST(BorderIndex, MatchesTheFoldedPositionForEveryMode)
{
    for (const TBorder& border : AllBorders()) {
        for (int32_t size : {1, 2, 3, 5, 8}) {
            std::vector<uint8_t> levels(static_cast<size_t>(size));
            for (int32_t k = 0; k < size; ++k)
                levels[static_cast<size_t>(k)] = static_cast<uint8_t>(10 + k);
            const TGrayImage line{levels.data(), 1, size};
            for (int64_t index = -40; index < 40 + size; ++index) {
                const int32_t k = BorderIndex(index, size, border.mode);
                const uint8_t expected = reference::BorderedPixel(line, 0, index, TBorder{border.mode, 0});
                EXPECT_EQ(k < 0 ? 0 : levels[static_cast<size_t>(k)], expected)
                    << BorderName(border.mode) << " size " << size << " index " << index;
            }
        }
    }
}

class SobelModes : public KernelPathTest<TKernelPath> {};

TEST_P(SobelModes, EveryModeMatchesTheReference)
{
    CheckNeighbourhoodRoutine(ImageSobelTo<uint8_t>, reference::ImageSobelTo<uint8_t>, SmallShapes(), "sobel");
}

TEST_P(SobelModes, LongRowsRunInStripsWithTheSameBytes)
{
    // Rows longer than the strip length, with the last strip holding one result.
    CheckNeighbourhoodRoutine(ImageSobelTo<uint8_t>, reference::ImageSobelTo<uint8_t>,
                              {{3, (1 << 18) + 1}, {2, (1 << 18) + 5}}, "sobel strips", {1, 2});
    CheckNeighbourhoodRoutine<uint16_t>(ImageSobelTo<uint16_t>, reference::ImageSobelTo<uint16_t>,
                                        {{3, (1 << 18) + 1}}, "sobel strips uint16", {2});
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, SobelModes, AllKernelPaths(), KernelPathTestName);

}  // namespace
