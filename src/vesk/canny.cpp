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
    std::vector<M> gx[3], gy[3];
    std::vector<M> magnitude[3];
};

template <typename T>
struct CannyBandKernel {
    // GCC splits the 64-byte thinning into single lanes (4x AVX2's time).
    static constexpr bool kWideRegisterGain = false;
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
        M* gx = rows.gx[slot].data();
        M* gy = rows.gy[slot].data();
        M* m = rows.magnitude[slot].data() + 1;
        for (int32_t c = 0; c < cols; ++c) {
            gx[c] = sum[c + 1] - sum[c - 1];
            gy[c] = difference[c - 1] + 2 * difference[c] + difference[c + 1];
        }
        if (image.l2) {
            for (int32_t c = 0; c < cols; ++c)
                m[c] = gx[c] * gx[c] + gy[c] * gy[c];
        } else {
            for (int32_t c = 0; c < cols; ++c)
                m[c] = (gx[c] < 0 ? -gx[c] : gx[c]) + (gy[c] < 0 ? -gy[c] : gy[c]);
        }
    }

    // One pixel's class from its magnitude m, gradients and the magnitudes
    // around it (mid[c], up[c], down[c] the pixel's own column), in lanes of
    // M or alone. Ties with the neighbour after keep the pixel, except on the
    // diagonals; the class is kStrong or kWeak where kept, else kNotKept.
    template <typename V, typename Load>
    static VESK_INLINE V Class(const V& m, const V& gx, const V& gy, const V& low, const V& high, Load load)
    {
        const V x = gx < 0 ? -gx : gx;
        const V y = (gy < 0 ? -gy : gy) << kTangentShift;
        const V tan22 = x * kTan22;
        const auto across = y < tan22;
        const auto vertical = y > tan22 + (x << (kTangentShift + 1));
        const auto sameSign = (gx ^ gy) >= 0;
        const V before = across ? load(0, -1) : vertical ? load(-1, 0) : sameSign ? load(-1, -1) : load(-1, 1);
        const V after = across ? load(0, 1) : vertical ? load(1, 0) : sameSign ? load(1, 1) : load(1, -1);
        const V zero = m - m;
        // Bitwise, not logical, operators: lane masks stay whole vectors.
        const V onDiagonal = (across | vertical) ? zero : zero + 1;
        const auto kept = (m > low) & (m > before) & (m >= after + onDiagonal);
        return kept ? (m > high ? zero + int32_t{kStrong} : zero + int32_t{kWeak}) : zero;
    }

    // Row r's map from its gradients and the magnitudes of its own row and the
    // rows above and below (each with a 0 on either side).
    template <int B>
    static VESK_INLINE void Thin(const TCannyImage<T>& image, const TCannyRows<T>& rows, const M* up, const M* mid,
                                 const M* down, int32_t r)
    {
        static_assert(sizeof(M) == 4, "the lanes below hold 32-bit magnitudes");
        using V = typename TLanes<B>::I32;
        constexpr int32_t kLanes = B / 4;
        typedef uint8_t Bytes __attribute__((vector_size(kLanes)));
        const M* lines[3] = {up, mid, down};
        const int slot = r % 3;
        const M* gxRow = rows.gx[slot].data();
        const M* gyRow = rows.gy[slot].data();
        uint8_t* out = image.map + static_cast<ptrdiff_t>(r) * image.cols;
        const V low = SplatLanes<V>(image.low), high = SplatLanes<V>(image.high);
        int32_t c = 0;
        for (; c + kLanes <= image.cols; c += kLanes) {
            auto load = [&](int dr, int dc) __attribute__((always_inline)) {
                return LoadLanes<V>(lines[1 + dr] + c + dc);
            };
            const V cls = Class(LoadLanes<V>(mid + c), LoadLanes<V>(gxRow + c), LoadLanes<V>(gyRow + c), low, high, load);
            const Bytes classes = __builtin_convertvector(cls, Bytes);
            std::memcpy(out + c, &classes, sizeof classes);
        }
        for (; c < image.cols; ++c) {
            auto load = [&](int dr, int dc) { return lines[1 + dr][c + dc]; };
            out[c] = static_cast<uint8_t>(Class(mid[c], gxRow[c], gyRow[c], image.low, image.high, load));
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
            Thin<B>(*image, *rows, up, mid, down, r);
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
    ForEachPixelRange(PixelCount(rows, cols), kMemoryPassPixelsPerPart, [edges](int32_t first, int32_t count) {
        uint8_t* const range = edges + first;
        for (int32_t i = 0; i < count; ++i)
            range[i] = static_cast<uint8_t>(range[i] >> 1);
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
