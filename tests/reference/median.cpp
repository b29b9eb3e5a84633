// Median reference: every window sorted afresh.
#include "reference_support.h"

#include <algorithm>

namespace reference {

// Writes the middle of each sorted bordered window of 2 * reach + 1 rows by 2 * reach + 1 columns;
// under Keep, pixels within reach of an edge are copied. The one window buffer is reused at every
// pixel.
void ImageMedianTo(TGrayImage source, TGrayImage target, TReach reach, TBorder border)
{
    std::vector<uint8_t> window;
    for (int64_t r = 0; r < source.rows; ++r) {
        for (int64_t c = 0; c < source.cols; ++c) {
            const int64_t at = r * source.cols + c;
            if (border.mode == TBorderMode::Keep && NearEdge(source, r, c, reach.rows, reach.cols)) {
                target.imptr[at] = source.imptr[at];
                continue;
            }
            window.clear();
            for (int64_t i = r - reach.rows; i <= r + reach.rows; ++i)
                for (int64_t j = c - reach.cols; j <= c + reach.cols; ++j)
                    window.push_back(BorderedPixel(source, i, j, border));
            std::sort(window.begin(), window.end());
            target.imptr[at] = window[window.size() / 2];
        }
    }
}

}  // namespace reference
