// Canny's edges as canny.h defines them, step by step over whole images: the
// gradients with clamped indices, the magnitudes, the kept pixels by the
// tangent tests in 64-bit products, and the hysteresis as repeated sweeps
// that grow the edges until a sweep adds none.
#include "reference_support.h"

#include <algorithm>
#include <cstdlib>

namespace reference {

namespace {

// 0 not kept, 1 kept, 2 kept above high.
std::vector<uint8_t> Classes(TGrayImage source, TCannyThresholds thresholds)
{
    const int64_t rows = source.rows, cols = source.cols;
    // Clamping repeats the edge pixels, so a gradient is defined at every pixel of the image.
    auto p = [&](int64_t r, int64_t c) -> int64_t {
        return At(source, std::clamp<int64_t>(r, 0, rows - 1), std::clamp<int64_t>(c, 0, cols - 1));
    };
    const size_t n = static_cast<size_t>(rows * cols);
    std::vector<int64_t> gx(n), gy(n), m(n);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const size_t i = static_cast<size_t>(r * cols + c);
            // The right column minus the left, weighted 1, 2, 1: a column of 0s left of a column
            // of 10s gives 40. gy does the same with the row below minus the row above.
            gx[i] = (p(r - 1, c + 1) + 2 * p(r, c + 1) + p(r + 1, c + 1)) -
                    (p(r - 1, c - 1) + 2 * p(r, c - 1) + p(r + 1, c - 1));
            gy[i] = (p(r + 1, c - 1) + 2 * p(r + 1, c) + p(r + 1, c + 1)) -
                    (p(r - 1, c - 1) + 2 * p(r - 1, c) + p(r - 1, c + 1));
            // With l2 the magnitude is the squared length, and the thresholds below are compared
            // with it as it is.
            m[i] = thresholds.l2 ? gx[i] * gx[i] + gy[i] * gy[i] : std::abs(gx[i]) + std::abs(gy[i]);
        }
    }
    // Outside the image the magnitude counts as 0, so a border pixel only has to beat its inner
    // neighbour.
    auto magnitude = [&](int64_t r, int64_t c) -> int64_t {
        return r < 0 || r >= rows || c < 0 || c >= cols ? 0 : m[static_cast<size_t>(r * cols + c)];
    };
    // 0 not kept, 1 kept, 2 edge.
    std::vector<uint8_t> state(n, 0);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const size_t i = static_cast<size_t>(r * cols + c);
            // Scaling |gy| by 32768 keeps the direction tests in integers: the first asks whether
            // |gy|/|gx| is below 13573/32768, about 0.414, the second whether it is above
            // 79109/32768, about 2.414.
            const int64_t x = std::abs(gx[i]), y = std::abs(gy[i]) * 32768;
            const int64_t mag = m[i];
            bool maximum;
            // One side is strict and the other not, so of two equal magnitudes side by side only
            // the left (or, in the vertical test, the upper) one stays; gx and gy of the same sign
            // pick the diagonal through the upper-left and lower-right neighbours.
            if (y < x * 13573)
                maximum = mag > magnitude(r, c - 1) && mag >= magnitude(r, c + 1);
            else if (y > x * 13573 + x * 65536)
                maximum = mag > magnitude(r - 1, c) && mag >= magnitude(r + 1, c);
            else if ((gx[i] < 0) == (gy[i] < 0))
                maximum = mag > magnitude(r - 1, c - 1) && mag > magnitude(r + 1, c + 1);
            else
                maximum = mag > magnitude(r - 1, c + 1) && mag > magnitude(r + 1, c - 1);
            // Both thresholds are strict: a magnitude equal to low is dropped, and one equal to
            // high stays weak (1).
            if (maximum && mag > thresholds.low)
                state[i] = mag > thresholds.high ? 2 : 1;
        }
    }
    return state;
}

}  // namespace

void ImageCannyClassesTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds)
{
    // A shape with no pixels leaves target untouched.
    if (reference::PixelCount(source) > 0)
        CopyBack(Classes(source, thresholds), target);
}

void ImageCannyTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds)
{
    if (reference::PixelCount(source) <= 0)
        return;
    const int64_t rows = source.rows, cols = source.cols;
    const size_t n = static_cast<size_t>(rows * cols);
    std::vector<uint8_t> state = Classes(source, thresholds);
    // Each sweep promotes weak pixels that have a strong 8-neighbour; a promotion counts at once
    // for later pixels of the same sweep, and the sweeps stop once one promotes nothing, which
    // must happen since states only rise.
    for (bool grew = true; grew;) {
        grew = false;
        for (int64_t r = 0; r < rows; ++r) {
            for (int64_t c = 0; c < cols; ++c) {
                uint8_t& s = state[static_cast<size_t>(r * cols + c)];
                if (s != 1)
                    continue;
                for (int64_t dr = -1; dr <= 1 && s == 1; ++dr)
                    for (int64_t dc = -1; dc <= 1 && s == 1; ++dc)
                        if (r + dr >= 0 && r + dr < rows && c + dc >= 0 && c + dc < cols &&
                            state[static_cast<size_t>((r + dr) * cols + c + dc)] == 2) {
                            s = 2;
                            grew = true;
                        }
            }
        }
    }
    std::vector<uint8_t> edges(n);
    // Edges come out as 1, not 255.
    for (size_t i = 0; i < n; ++i)
        edges[i] = state[i] == 2 ? 1 : 0;
    CopyBack(edges, target);
}

}  // namespace reference
