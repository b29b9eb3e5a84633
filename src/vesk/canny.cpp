// Canny's edge detector (canny.h). Bands of rows are thinned in parallel into
// a map of the kept pixels (weak, or strong above high) written into the
// target; the hysteresis then floods from the strong pixels through the weak
// ones on one thread, its result not depending on the order of the flood.
#include "canny.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// tan(22.5 degrees) in units of 2^-15, rounded.
constexpr int32_t kTan22 = 13573;
constexpr int kTangentShift = 15;

enum : uint8_t { kNotKept = 0, kWeak = 1, kStrong = 2 };

// The integer types of a pixel type's gradients and magnitudes.
template <typename T>
struct TCannyTypes;

// |gx|, |gy| <= 4 * 255; gx^2 + gy^2 <= 2 * 1020^2 and |gy| * 2^15 < 2^25.
template <>
struct TCannyTypes<uint8_t> {
    using Gradient = int16_t;
    using Magnitude = int32_t;
};

struct TPoint {
    int32_t row;
    int32_t col;
};

template <typename T>
struct TCannyImage {
    const T* pixels;
    int32_t rows;
    int32_t cols;
    uint8_t* map;
    typename TCannyTypes<T>::Magnitude low;
    typename TCannyTypes<T>::Magnitude high;
    bool l2;
};

// The scratch rows of one band: the gradients and magnitudes of three rows in
// turn (row r in slot r % 3), the magnitudes with a 0 on either side.
template <typename T>
struct TCannyRows {
    using G = typename TCannyTypes<T>::Gradient;
    using M = typename TCannyTypes<T>::Magnitude;
    explicit TCannyRows(int32_t cols)
        : columnSum(static_cast<size_t>(cols) + 2), columnDifference(static_cast<size_t>(cols) + 2)
    {
        for (int k = 0; k < 3; ++k) {
            gx[k].resize(static_cast<size_t>(cols));
            gy[k].resize(static_cast<size_t>(cols));
            magnitude[k].assign(static_cast<size_t>(cols) + 2, 0);
        }
    }
    std::vector<G> columnSum, columnDifference;
    std::vector<G> gx[3], gy[3];
    std::vector<M> magnitude[3];
};

template <typename T>
struct CannyBandKernel {
    static constexpr bool kWideRegisterGain = true;
    using G = typename TCannyTypes<T>::Gradient;
    using M = typename TCannyTypes<T>::Magnitude;

    // The gradients and magnitudes of row r (inside the image) into slot r % 3.
    static VESK_INLINE void Gradients(const TCannyImage<T>& image, TCannyRows<T>& rows, int32_t r)
    {
        const int32_t cols = image.cols;
        const T* up = image.pixels + static_cast<ptrdiff_t>(std::max(r - 1, 0)) * cols;
        const T* mid = image.pixels + static_cast<ptrdiff_t>(r) * cols;
        const T* down = image.pixels + static_cast<ptrdiff_t>(std::min(r + 1, image.rows - 1)) * cols;
        // Per column, 1 2 1 down it and below minus above, one past either end repeating the edge.
        G* sum = rows.columnSum.data() + 1;
        G* difference = rows.columnDifference.data() + 1;
        for (int32_t c = 0; c < cols; ++c) {
            sum[c] = static_cast<G>(up[c] + 2 * mid[c] + down[c]);
            difference[c] = static_cast<G>(down[c] - up[c]);
        }
        sum[-1] = sum[0];
        sum[cols] = sum[cols - 1];
        difference[-1] = difference[0];
        difference[cols] = difference[cols - 1];
        const int slot = r % 3;
        G* gx = rows.gx[slot].data();
        G* gy = rows.gy[slot].data();
        M* m = rows.magnitude[slot].data() + 1;
        for (int32_t c = 0; c < cols; ++c) {
            gx[c] = static_cast<G>(sum[c + 1] - sum[c - 1]);
            gy[c] = static_cast<G>(difference[c - 1] + 2 * difference[c] + difference[c + 1]);
        }
        if (image.l2) {
            for (int32_t c = 0; c < cols; ++c)
                m[c] = M(gx[c]) * gx[c] + M(gy[c]) * gy[c];
        } else {
            for (int32_t c = 0; c < cols; ++c)
                m[c] = M(gx[c] < 0 ? -gx[c] : gx[c]) + M(gy[c] < 0 ? -gy[c] : gy[c]);
        }
    }

    // Row r's map from its gradients and the magnitudes of its own row and the
    // rows above and below (each with a 0 on either side).
    static VESK_INLINE void Thin(const TCannyImage<T>& image, const TCannyRows<T>& rows, const M* up, const M* mid,
                                 const M* down, int32_t r)
    {
        const int slot = r % 3;
        const G* gxRow = rows.gx[slot].data();
        const G* gyRow = rows.gy[slot].data();
        const M low = image.low, high = image.high;
        uint8_t* out = image.map + static_cast<ptrdiff_t>(r) * image.cols;
        for (int32_t c = 0; c < image.cols; ++c) {
            const M m = mid[c];
            const G gx = gxRow[c], gy = gyRow[c];
            const M x = gx < 0 ? -gx : gx;
            const M y = M(gy < 0 ? -gy : gy) << kTangentShift;
            const M tan22 = x * kTan22;
            const bool across = y < tan22;
            const bool down_ = y > tan22 + (x << (kTangentShift + 1));
            const bool sameSign = (gx ^ gy) >= 0;
            const M before = across ? mid[c - 1] : down_ ? up[c] : sameSign ? up[c - 1] : up[c + 1];
            const M after = across ? mid[c + 1] : down_ ? down[c] : sameSign ? down[c + 1] : down[c - 1];
            // Ties with the neighbour after keep the pixel, except on the diagonals.
            const M afterLimit = after + M(across || down_ ? 0 : 1);
            const bool kept = m > low && m > before && m >= afterLimit;
            out[c] = static_cast<uint8_t>(kept ? (m > high ? kStrong : kWeak) : kNotKept);
        }
    }

    // Rows first .. first + count - 1 into the map, their strong pixels onto strong.
    template <int B>
    static VESK_INLINE void Run(const TCannyImage<T>* image, TCannyRows<T>* rows, const M* zeros, int32_t first,
                                int32_t count, std::vector<TPoint>* strong)
    {
        const int32_t end = first + count;
        if (first > 0)
            Gradients(*image, *rows, first - 1);
        Gradients(*image, *rows, first);
        for (int32_t r = first; r < end; ++r) {
            if (r + 1 < image->rows)
                Gradients(*image, *rows, r + 1);
            const M* up = r > 0 ? rows->magnitude[(r + 2) % 3].data() + 1 : zeros;
            const M* mid = rows->magnitude[r % 3].data() + 1;
            const M* down = r + 1 < image->rows ? rows->magnitude[(r + 1) % 3].data() + 1 : zeros;
            Thin(*image, *rows, up, mid, down, r);
            CollectStrong(image->map + static_cast<ptrdiff_t>(r) * image->cols, image->cols, r, strong);
        }
    }

    // The strong pixels of a map row, skipping eight pixels at a time.
    static VESK_INLINE void CollectStrong(const uint8_t* row, int32_t cols, int32_t r, std::vector<TPoint>* strong)
    {
        int32_t c = 0;
        for (; c + 8 <= cols; c += 8) {
            uint64_t word;
            std::memcpy(&word, row + c, sizeof word);
            if ((word & 0x0202020202020202ull) == 0)
                continue;
            for (int32_t k = 0; k < 8; ++k)
                if (row[c + k] == kStrong)
                    strong->push_back(TPoint{r, c + k});
        }
        for (; c < cols; ++c)
            if (row[c] == kStrong)
                strong->push_back(TPoint{r, c});
    }
};

// Marks every weak pixel joined to a strong one strong, from the strong
// pixels on the stack.
void Hysteresis(uint8_t* map, int32_t rows, int32_t cols, std::vector<TPoint>& stack)
{
    while (!stack.empty()) {
        const TPoint p = stack.back();
        stack.pop_back();
        const int32_t r0 = std::max(p.row - 1, 0), r1 = std::min(p.row + 1, rows - 1);
        const int32_t c0 = std::max(p.col - 1, 0), c1 = std::min(p.col + 1, cols - 1);
        for (int32_t r = r0; r <= r1; ++r) {
            uint8_t* line = map + static_cast<ptrdiff_t>(r) * cols;
            for (int32_t c = c0; c <= c1; ++c) {
                if (line[c] == kWeak) {
                    line[c] = kStrong;
                    stack.push_back(TPoint{r, c});
                }
            }
        }
    }
}

// The classes of canny.h into classes, returning the strong pixels.
template <typename T>
std::vector<TPoint> CannyClasses(const T* pixels, int32_t rows, int32_t cols, uint8_t* classes,
                                 TCannyThresholds thresholds)
{
    using M = typename TCannyTypes<T>::Magnitude;
    // Thresholds beyond the magnitudes' range keep nothing, as any above the largest magnitude.
    auto limited = [](int64_t t) {
        return static_cast<M>(std::clamp<int64_t>(t, -1, std::numeric_limits<M>::max()));
    };
    const TCannyImage<T> image{pixels, rows, cols, classes, limited(thresholds.low), limited(thresholds.high),
                               thresholds.l2};
    const std::vector<M> zeros(static_cast<size_t>(cols) + 2, 0);
    const int32_t parts = RowBandCount(rows, cols, kSlowPassPixelsPerPart);
    std::vector<std::vector<TPoint>> strong(static_cast<size_t>(parts));
    ForEachRangePart(rows, parts, [&](int32_t part, int32_t first, int32_t count) {
        TCannyRows<T> scratch(cols);
        RunLanes<CannyBandKernel<T>>(&image, &scratch, zeros.data() + 1, first, count, &strong[part]);
    });
    for (size_t part = 1; part < strong.size(); ++part) {
        strong[0].insert(strong[0].end(), strong[part].begin(), strong[part].end());
        std::vector<TPoint>().swap(strong[part]);
    }
    return std::move(strong[0]);
}

template <typename T>
void CannyEdges(const T* pixels, int32_t rows, int32_t cols, uint8_t* edges, TCannyThresholds thresholds)
{
    std::vector<TPoint> stack = CannyClasses(pixels, rows, cols, edges, thresholds);
    Hysteresis(edges, rows, cols, stack);
    // kStrong (2) becomes 1, kWeak and kNotKept 0.
    ForEachPixelRange(PixelCount(rows, cols), kMemoryPassPixelsPerPart, [&](int32_t first, int32_t count) {
        for (int32_t i = first; i < first + count; ++i)
            edges[i] = static_cast<uint8_t>(edges[i] >> 1);
    });
}

}  // namespace

void ImageCannyTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds)
{
    if (PixelCount(source) <= 0)
        return;
    CannyEdges<uint8_t>(source.imptr, source.rows, source.cols, target.imptr, thresholds);
}

void ImageCannyClassesTo(TGrayImage source, TGrayImage target, TCannyThresholds thresholds)
{
    if (PixelCount(source) <= 0)
        return;
    CannyClasses<uint8_t>(source.imptr, source.rows, source.cols, target.imptr, thresholds);
}
