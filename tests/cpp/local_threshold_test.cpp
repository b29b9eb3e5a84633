// The local thresholds against their references, bit for bit: every method
// and rule, every extending mode, windows narrower and wider than the image,
// on every kernel path at 1 to 7 threads (small images split down to the
// row); constant images; the refused windows and mode.
#include "kernel_path_fixture.h"
#include "neighbourhood_check.h"
#include "vesk_reference.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

namespace {

using TThresholdRoutine = std::function<void(TGrayImage source, double* thresholds, TBorder border)>;

// Compares LocalThresholdTo and WindowDeviationThresholdTo with their reference versions bit for
// bit. Each case pairs a name with two closures, built by Local or Deviation, that capture the
// method or rule, reach and constants and differ only in which routine they call, so one loop
// serves both families. That loop walks the small shapes, every border except Keep, and every
// case, computes the reference once and reruns the routine at several thread counts, reporting the
// first differing position through Where. Further tests check constant images and the arguments
// the routines refuse.
struct TThresholdCase {
    const char* name;
    TThresholdRoutine routine;
    TThresholdRoutine reference;
};

// The routines under test take a TPixelPlane while the references take a TGrayImage, so the same
// pointer, rows and cols are rewrapped.
TPixelPlane<uint8_t> Plane(TGrayImage image) { return TPixelPlane<uint8_t>{image.imptr, image.rows, image.cols}; }

TThresholdCase Local(const char* name, TLocalMethod method, TReach reach, double offset)
{
    // The lambdas copy method, reach and offset, so each stored case keeps its values after Local
    // returns.
    return {name,
            [=](TGrayImage source, double* out, TBorder border) {
                LocalThresholdTo(Plane(source), out, method, reach, offset, border);
            },
            [=](TGrayImage source, double* out, TBorder border) {
                reference::LocalThresholdTo(source, out, method, reach, offset, border);
            }};
}

TThresholdCase Deviation(const char* name, TDeviationRule rule, TReach reach, double k, double r)
{
    return {name,
            [=](TGrayImage source, double* out, TBorder border) {
                WindowDeviationThresholdTo(Plane(source), out, rule, reach, k, r, border);
            },
            [=](TGrayImage source, double* out, TBorder border) {
                reference::WindowDeviationThresholdTo(source, out, rule, reach, k, r, border);
            }};
}

const std::vector<TThresholdCase>& Cases()
{
    // Built once on the first call and shared by every test; a reach gives half-sides, so {2, 15}
    // is the 5x31 window.
    static const std::vector<TThresholdCase> cases = {
        Local("mean 3x3", TLocalMethod::Mean, {1, 1}, 0),
        Local("mean 5x31 offset -7.5", TLocalMethod::Mean, {2, 15}, -7.5),
        Local("mean 41x81 (wider than most shapes)", TLocalMethod::Mean, {20, 40}, 3),
        Local("gaussian 3x3", TLocalMethod::Gaussian, {1, 1}, 0),
        Local("gaussian 1x15 offset 2", TLocalMethod::Gaussian, {0, 7}, 2),
        Local("gaussian 41x9", TLocalMethod::Gaussian, {20, 4}, 0),
        Local("median 5x5 offset 10", TLocalMethod::Median, {2, 2}, 10),
        Local("median 21x3", TLocalMethod::Median, {10, 1}, 0),
        Deviation("sauvola 3x3", TDeviationRule::Sauvola, {1, 1}, 0.2, 127.5),
        Deviation("sauvola 15x15 k 0.5 r 64", TDeviationRule::Sauvola, {7, 7}, 0.5, 64),
        Deviation("sauvola 61x7", TDeviationRule::Sauvola, {30, 3}, -0.1, 127.5),
        Deviation("niblack 7x7", TDeviationRule::Niblack, {3, 3}, 0.2, 1),
        Deviation("niblack 51x51", TDeviationRule::Niblack, {25, 25}, -1.5, 1),
    };
    return cases;
}

std::string Where(const std::vector<double>& actual, const std::vector<double>& expected, int32_t cols)
{
    // Bits are compared, not values, so 0.0 against -0.0 counts as a difference while two
    // identical NaNs match, where == would fail them.
    for (size_t i = 0; i < expected.size(); ++i)
        if (std::memcmp(&actual[i], &expected[i], sizeof(double)) != 0)
            return "first difference at row " + std::to_string(i / static_cast<size_t>(cols)) + " col " +
                   std::to_string(i % static_cast<size_t>(cols)) + ": " + std::to_string(actual[i]) + " instead of " +
                   std::to_string(expected[i]);
    // Empty means every value matched, which is what the test expects.
    return "";
}

class LocalThresholds : public KernelPathTest<TKernelPath> {};

TEST_P(LocalThresholds, EveryCaseMatchesTheReferenceAtEveryThreadCount)
{
    // The seed advances per shape, so each shape gets its own pixels.
    uint32_t seed = 1;
    for (const TShape shape : SmallShapes()) {
        std::vector<uint8_t> pixels = RandomPixels(static_cast<size_t>(shape.rows) * shape.cols, seed++);
        const TGrayImage source{pixels.data(), shape.rows, shape.cols};
        for (const TBorder& border : AllBorders()) {
            // Keep is skipped here because the routines refuse it, as the last test checks.
            if (border.mode == TBorderMode::Keep)
                continue;
            for (const TThresholdCase& entry : Cases()) {
                std::vector<double> expected(pixels.size());
                entry.reference(source, expected.data(), border);
                for (int32_t threads : {1, 2, 3, 7}) {
                    SetThreadCount(threads, true);
                    // Filled with -1.0, so a position the routine never writes differs from the
                    // reference.
                    std::vector<double> actual(pixels.size(), -1.0);
                    entry.routine(source, actual.data(), border);
                    EXPECT_EQ(Where(actual, expected, shape.cols), "")
                        << entry.name << ", " << shape.rows << "x" << shape.cols << ", " << BorderName(border.mode)
                        << ", " << threads << " threads";
                }
                // The thread count goes back to 0 after each case.
                SetThreadCount(0);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, LocalThresholds, AllKernelPaths(), KernelPathTestName);

TEST(LocalThresholdsOfConstantImages, AreTheLevelAsItIs)
{
    // A flat window has no spread: s is exactly 0, the mean exactly the level.
    std::vector<uint8_t> pixels(40 * 30, 201);
    const TGrayImage source{pixels.data(), 40, 30};
    std::vector<double> out(pixels.size());
    for (TBorderMode mode : {TBorderMode::Reflect, TBorderMode::Mirror, TBorderMode::Wrap, TBorderMode::Nearest}) {
        for (TLocalMethod method : {TLocalMethod::Mean, TLocalMethod::Gaussian, TLocalMethod::Median}) {
            // The offset is subtracted from the level: 201 with offset 1.0 gives 200, exact for
            // mean and median and within 1e-9 for the Gaussian weights.
            LocalThresholdTo(Plane(source), out.data(), method, TReach{7, 90}, 1.0, TBorder{mode, 0});
            for (double t : out)
                ASSERT_NEAR(t, 200.0, method == TLocalMethod::Gaussian ? 1e-9 : 0.0);
        }
        // With s = 0 Sauvola's m(1 + k(s/R - 1)) is m(1 - k), so 201 with k = 0.2 gives 201 * 0.8.
        WindowDeviationThresholdTo(Plane(source), out.data(), TDeviationRule::Sauvola, TReach{3, 3}, 0.2, 127.5,
                                   TBorder{mode, 0});
        for (double t : out)
            ASSERT_EQ(t, 201.0 * 0.8);
    }
}

TEST(LocalThresholdsRefuse, KeepAndWindowsPastTheLargest)
{
    std::vector<uint8_t> pixels(9, 5);
    std::vector<double> out(9);
    const TPixelPlane<uint8_t> source{pixels.data(), 3, 3};
    // Keep is refused, as are a reach one past kMaxLocalThresholdReach and a negative reach.
    EXPECT_THROW(LocalThresholdTo(source, out.data(), TLocalMethod::Mean, TReach{1, 1}, 0, TBorder{TBorderMode::Keep, 0}),
                 std::invalid_argument);
    EXPECT_THROW(LocalThresholdTo(source, out.data(), TLocalMethod::Gaussian, TReach{kMaxLocalThresholdReach + 1, 0}, 0,
                                  TBorder{TBorderMode::Reflect, 0}),
                 std::invalid_argument);
    EXPECT_THROW(WindowDeviationThresholdTo(source, out.data(), TDeviationRule::Niblack, TReach{0, -1}, 0.2, 1,
                                            TBorder{TBorderMode::Mirror, 0}),
                 std::invalid_argument);
}

}  // namespace
