// Mask clean-up and region sums: flood fills from the edges and per-pixel sums.
#include "reference_support.h"

#include <algorithm>
#include <utility>

namespace reference {

namespace {

// Marks in reached every pixel joined (under connectivity) through pixels of
// the given level (zero or non-zero) to a seed of that level.
void Flood(TGrayImage mask, bool nonZero, int32_t connectivity, const std::vector<std::pair<int64_t, int64_t>>& seeds,
           std::vector<uint8_t>& reached)
{
    const int64_t rows = mask.rows, cols = mask.cols;
    // reached is reset on every call and sized to the whole mask.
    reached.assign(static_cast<size_t>(rows * cols), 0);
    std::vector<std::pair<int64_t, int64_t>> pending;
    auto visit = [&](int64_t y, int64_t x) {
        // A pixel is marked when it is pushed, so each one is pushed at most once; positions out
        // of range, pixels of the other level and pixels already reached are ignored.
        if (y < 0 || y >= rows || x < 0 || x >= cols || (At(mask, y, x) != 0) != nonZero || reached[y * cols + x])
            return;
        reached[y * cols + x] = 1;
        pending.emplace_back(y, x);
    };
    for (const auto& [y, x] : seeds)
        visit(y, x);
    while (!pending.empty()) {
        const auto [y, x] = pending.back();
        pending.pop_back();
        // The four side neighbours are always visited and the diagonals only when connectivity is
        // 8, so any other value acts as 4.
        for (int64_t dy = -1; dy <= 1; ++dy)
            for (int64_t dx = -1; dx <= 1; ++dx)
                if ((dy == 0) != (dx == 0) || (dy != 0 && dx != 0 && connectivity == 8))
                    visit(y + dy, x + dx);
    }
}

// The pixels within band of an edge.
std::vector<std::pair<int64_t, int64_t>> BandPixels(int64_t rows, int64_t cols, int64_t band)
{
    // A band of 1 gives the outer ring, a band of 0 or less gives none, and once twice the band
    // reaches the shorter side, every pixel is included.
    std::vector<std::pair<int64_t, int64_t>> pixels;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            if (r < band || c < band || r >= rows - band || c >= cols - band)
                pixels.emplace_back(r, c);
    return pixels;
}

void RemoveSmall(TGrayImage mask, TGrayImage target, int64_t least, int32_t connectivity, bool holes)
{
    const int64_t n = static_cast<int64_t>(mask.rows) * mask.cols;
    std::vector<uint8_t> side(static_cast<size_t>(n));
    // side picks the pixels under study: the non-zero ones for objects, the zero ones when holes
    // is set.
    for (int64_t i = 0; i < n; ++i)
        side[i] = (mask.imptr[i] != 0) != holes;
    std::vector<int32_t> labels(static_cast<size_t>(n));
    const int32_t count = reference::ImageLabel(TGrayImage{side.data(), mask.rows, mask.cols}, labels.data(), connectivity);
    // areas is indexed by label directly, so every label must lie in 0..count.
    std::vector<int64_t> areas(static_cast<size_t>(count) + 1, 0);
    for (int32_t label : labels)
        ++areas[label];
    for (int64_t i = 0; i < n; ++i) {
        // Only components with an area strictly below least change, so an object of 3 pixels with
        // least 3 stays; a small object's pixels turn to 0 and a small hole's to 255.
        const bool small = labels[i] != 0 && areas[labels[i]] < least;
        const bool foreground = mask.imptr[i] != 0;
        // The output is always 0 or 255, whatever non-zero values the mask held.
        target.imptr[i] = (small ? !foreground : foreground) ? 255 : 0;
    }
}

}  // namespace

void ImageFillHolesTo(TGrayImage mask, TGrayImage target, int32_t connectivity)
{
    std::vector<uint8_t> outside;
    // Zero pixels joined to the outer ring are background; every other pixel, whether non-zero or
    // in an enclosed zero region, becomes 255.
    Flood(mask, false, connectivity, BandPixels(mask.rows, mask.cols, 1), outside);
    for (size_t i = 0; i < outside.size(); ++i)
        target.imptr[i] = outside[i] ? 0 : 255;
}

void ImageRemoveSmallObjectsTo(TGrayImage mask, TGrayImage target, int64_t minSize, int32_t connectivity)
{
    RemoveSmall(mask, target, minSize, connectivity, false);
}

void ImageRemoveSmallHolesTo(TGrayImage mask, TGrayImage target, int64_t areaThreshold, int32_t connectivity)
{
    RemoveSmall(mask, target, areaThreshold, connectivity, true);
}

void ImageClearBorderTo(TGrayImage mask, TGrayImage target, int32_t bufferSize)
{
    std::vector<uint8_t> touching;
    // The band is bufferSize + 1 wide, so bufferSize 0 seeds only the outer ring; objects reached
    // from the band, always under 8-connectivity, are cleared.
    Flood(mask, true, 8, BandPixels(mask.rows, mask.cols, int64_t{bufferSize} + 1), touching);
    for (size_t i = 0; i < touching.size(); ++i)
        target.imptr[i] = mask.imptr[i] != 0 && !touching[i] ? 255 : 0;
}

void ClearBorderLabels(const int32_t* labels, int32_t rows, int32_t cols, int32_t bufferSize, int32_t* out)
{
    std::vector<int32_t> cleared;
    // Every label seen in the band is zeroed everywhere in out, not only within the band.
    for (const auto& [r, c] : BandPixels(rows, cols, int64_t{bufferSize} + 1))
        cleared.push_back(labels[r * cols + c]);
    const int64_t n = static_cast<int64_t>(rows) * cols;
    for (int64_t i = 0; i < n; ++i)
        out[i] = std::find(cleared.begin(), cleared.end(), labels[i]) != cleared.end() ? 0 : labels[i];
}

template <typename Pixel>
void LabelRegionSums(TLabelWindow w, const Pixel* levels, const int32_t* ids, int32_t count, TRegionSums* sums)
{
    // Only the first count entries are reset; sums[k] belongs to ids[k].
    for (int32_t k = 0; k < count; ++k)
        sums[k] = TRegionSums{};
    // The label at a plane position, 0 outside the plane.
    auto label = [&](int64_t r, int64_t c) -> int32_t {
        // Labels cover the whole plane while the window (top, left, rows, cols) picks the pixels
        // to sum, so neighbour tests can see past the window.
        return r < 0 || c < 0 || r >= w.planeRows || c >= w.planeCols ? 0 : w.labels[r * w.planeCols + c];
    };
    auto border = [&](int64_t r, int64_t c) {
        const int32_t v = label(r, c);
        const bool inside = r >= 0 && c >= 0 && r < w.planeRows && c < w.planeCols;
        // A border pixel is labelled and lies on the plane's edge or has a side neighbour with
        // another label.
        return v != 0 && inside &&
               (r == 0 || c == 0 || r == w.planeRows - 1 || c == w.planeCols - 1 || label(r - 1, c) != v ||
                label(r + 1, c) != v || label(r, c - 1) != v || label(r, c + 1) != v);
    };
    for (int64_t r = 0; r < w.rows; ++r) {
        for (int64_t c = 0; c < w.cols; ++c) {
            // Sums use coordinates relative to the window, while levels and labels are read at
            // plane positions.
            const int64_t pr = w.top + r, pc = w.left + c;
            const int32_t v = label(pr, pc);
            const int32_t* at = std::find(ids, ids + count, v);
            // Pixels labelled 0 or with a label missing from ids are skipped; a repeated id
            // collects into its first entry.
            if (v == 0 || at == ids + count)
                continue;
            TRegionSums& s = sums[at - ids];
            if (s.area == 0) {
                // The first pixel of a label sets its box; bottom and right end one past the last
                // row and column.
                s.top = s.bottom = r;
                s.left = s.right = c;
                s.minLevel = kMaxLevel<Pixel>;
            }
            s.top = std::min(s.top, r);
            s.left = std::min(s.left, c);
            s.bottom = std::max(s.bottom, r + 1);
            s.right = std::max(s.right, c + 1);
            ++s.area;
            s.sumRow += r;
            s.sumCol += c;
            s.sumRowRow += r * r;
            s.sumColCol += c * c;
            s.sumRowCol += r * c;
            if (levels != nullptr) {
                const int64_t level = levels[pr * w.planeCols + pc];
                s.sumLevel += level;
                s.minLevel = std::min(s.minLevel, level);
                s.maxLevel = std::max(s.maxLevel, level);
                s.sumLevelRow += level * r;
                s.sumLevelCol += level * c;
            } else {
                // Without levels, minLevel stays 0 and the other level sums stay as reset.
                s.minLevel = 0;
            }
            if (!border(pr, pc))
                continue;
            // The code starts at 1 and adds 2 for each side neighbour and 10 for each diagonal one
            // that is a border pixel of the same label: two side neighbours give 5, two diagonal
            // ones give 21, and one of each gives 13.
            int64_t code = 1;
            for (int64_t dy = -1; dy <= 1; ++dy)
                for (int64_t dx = -1; dx <= 1; ++dx)
                    if ((dy != 0 || dx != 0) && label(pr + dy, pc + dx) == v && border(pr + dy, pc + dx))
                        code += dy != 0 && dx != 0 ? 10 : 2;
            // A code outside these lists adds to none of the three counts.
            if (code == 5 || code == 7 || code == 15 || code == 17 || code == 25 || code == 27)
                ++s.straight;
            else if (code == 21 || code == 33)
                ++s.diagonal;
            else if (code == 13 || code == 23)
                ++s.corner;
        }
    }
}

template void LabelRegionSums(TLabelWindow, const uint8_t*, const int32_t*, int32_t, TRegionSums*);
template void LabelRegionSums(TLabelWindow, const uint16_t*, const int32_t*, int32_t, TRegionSums*);

}  // namespace reference
