// Labelling reference: flood fill.
#include "reference_support.h"

#include <algorithm>
#include <utility>

namespace reference {

// Labels connected nonzero pixels 1, 2, and so on, in raster order of each component's first
// pixel, and returns the count. labels needs rows times cols entries. The flood is depth first,
// with an explicit stack.
int32_t ImageLabel(TGrayImage mask, int32_t* labels, int32_t connectivity)
{
    if (mask.rows <= 0 || mask.cols <= 0)
        return 0;
    const int64_t rows = mask.rows, cols = mask.cols;
    for (int64_t i = 0; i < rows * cols; ++i)
        labels[i] = 0;
    int32_t count = 0;
    std::vector<std::pair<int64_t, int64_t>> pending;
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            if (At(mask, r, c) == 0 || labels[r * cols + c] != 0)
                continue;
            ++count;
            // A pixel is labelled when it is pushed, so no pixel enters the stack twice.
            labels[r * cols + c] = count;
            pending.emplace_back(r, c);
            while (!pending.empty()) {
                const auto [y, x] = pending.back();
                pending.pop_back();
                for (int64_t dy = -1; dy <= 1; ++dy) {
                    for (int64_t dx = -1; dx <= 1; ++dx) {
                        // An edge step has exactly one of dy and dx nonzero, and a corner step has
                        // both; (0, 0) is neither, so it is skipped.
                        const bool edge = (dy == 0) != (dx == 0);
                        const bool corner = dy != 0 && dx != 0;
                        if (!edge && !(corner && connectivity == 8))
                            continue;
                        const int64_t ny = y + dy, nx = x + dx;
                        if (ny < 0 || ny >= rows || nx < 0 || nx >= cols)
                            continue;
                        if (At(mask, ny, nx) != 0 && labels[ny * cols + nx] == 0) {
                            labels[ny * cols + nx] = count;
                            pending.emplace_back(ny, nx);
                        }
                    }
                }
            }
        }
    }
    return count;
}

}  // namespace reference
