// Mask clean-up on top of ImageLabel: each routine labels the foreground or
// the background once, decides per component from a table indexed by label,
// and writes the result through that table.
#include "components.h"

#include "label.h"

#include <algorithm>
#include <vector>

namespace {

size_t Pixels(TGrayImage image)
{
    return static_cast<size_t>(image.rows) * static_cast<size_t>(image.cols);
}

// The labels of the mask's foreground, or of its background (zeros) when
// background is set, and their count.
int32_t LabelLevel(TGrayImage mask, bool background, int32_t connectivity, std::vector<int32_t>& labels)
{
    const size_t n = Pixels(mask);
    labels.resize(n);
    if (!background)
        return ImageLabel(mask, labels.data(), connectivity);
    std::vector<uint8_t> zeros(n);
    for (size_t i = 0; i < n; ++i)
        zeros[i] = mask.imptr[i] == 0;
    return ImageLabel(TGrayImage{zeros.data(), mask.rows, mask.cols}, labels.data(), connectivity);
}

// Calls mark(value) for every value within band pixels of the edges of a
// plane of rows * cols values.
template <typename T, typename Mark>
void ForBand(const T* values, int32_t rows, int32_t cols, int32_t band, Mark mark)
{
    for (int32_t r = 0; r < rows; ++r) {
        const T* row = values + static_cast<ptrdiff_t>(r) * cols;
        if (r < band || r >= rows - band) {
            for (int32_t c = 0; c < cols; ++c)
                mark(row[c]);
        } else {
            const int32_t leftEnd = std::min(band, cols);
            for (int32_t c = 0; c < leftEnd; ++c)
                mark(row[c]);
            for (int32_t c = std::max(cols - band, leftEnd); c < cols; ++c)
                mark(row[c]);
        }
    }
}

// target = 255 where set[label] is, else 0.
void WriteThrough(const std::vector<int32_t>& labels, const std::vector<uint8_t>& set, TGrayImage target)
{
    const size_t n = labels.size();
    const int32_t* from = labels.data();
    const uint8_t* table = set.data();
    for (size_t i = 0; i < n; ++i)
        target.imptr[i] = static_cast<uint8_t>(-table[from[i]]);
}

// The pixel count of each label 0 .. count.
std::vector<int64_t> Areas(const std::vector<int32_t>& labels, int32_t count)
{
    std::vector<int64_t> areas(static_cast<size_t>(count) + 1, 0);
    for (int32_t label : labels)
        ++areas[static_cast<size_t>(label)];
    return areas;
}

// The components of the foreground (or background) below least pixels take
// the other side; the result's foreground is written into target.
void RemoveSmall(TGrayImage mask, TGrayImage target, int64_t least, int32_t connectivity, bool holes)
{
    std::vector<int32_t> labels;
    const int32_t count = LabelLevel(mask, holes, connectivity, labels);
    const std::vector<int64_t> areas = Areas(labels, count);
    // Label 0 is the other side: background for objects, foreground for holes.
    std::vector<uint8_t> foreground(static_cast<size_t>(count) + 1);
    foreground[0] = holes;
    for (size_t k = 1; k < foreground.size(); ++k)
        foreground[k] = (areas[k] < least) == holes;
    WriteThrough(labels, foreground, target);
}

}  // namespace

void ImageFillHolesTo(TGrayImage mask, TGrayImage target, int32_t connectivity)
{
    if (mask.rows <= 0 || mask.cols <= 0)
        return;
    std::vector<int32_t> labels;
    const int32_t count = LabelLevel(mask, true, connectivity, labels);
    // Label 0 is the foreground; background labels on the edges stay background.
    std::vector<uint8_t> foreground(static_cast<size_t>(count) + 1, 1);
    ForBand(labels.data(), mask.rows, mask.cols, 1, [&](int32_t label) { foreground[static_cast<size_t>(label)] = 0; });
    foreground[0] = 1;
    WriteThrough(labels, foreground, target);
}

void ImageRemoveSmallObjectsTo(TGrayImage mask, TGrayImage target, int64_t minSize, int32_t connectivity)
{
    if (mask.rows > 0 && mask.cols > 0)
        RemoveSmall(mask, target, minSize, connectivity, false);
}

void ImageRemoveSmallHolesTo(TGrayImage mask, TGrayImage target, int64_t areaThreshold, int32_t connectivity)
{
    if (mask.rows > 0 && mask.cols > 0)
        RemoveSmall(mask, target, areaThreshold, connectivity, true);
}

void ImageClearBorderTo(TGrayImage mask, TGrayImage target, int32_t bufferSize)
{
    if (mask.rows <= 0 || mask.cols <= 0)
        return;
    std::vector<int32_t> labels;
    const int32_t count = LabelLevel(mask, false, 8, labels);
    std::vector<uint8_t> foreground(static_cast<size_t>(count) + 1, 1);
    const int32_t band = static_cast<int32_t>(std::min<int64_t>(int64_t{bufferSize} + 1, std::max(mask.rows, mask.cols)));
    ForBand(labels.data(), mask.rows, mask.cols, band, [&](int32_t label) { foreground[static_cast<size_t>(label)] = 0; });
    foreground[0] = 0;
    WriteThrough(labels, foreground, target);
}

void ClearBorderLabels(const int32_t* labels, int32_t rows, int32_t cols, int32_t bufferSize, int32_t* out)
{
    if (rows <= 0 || cols <= 0)
        return;
    const int32_t band = static_cast<int32_t>(std::min<int64_t>(int64_t{bufferSize} + 1, std::max(rows, cols)));
    std::vector<int32_t> cleared;
    int32_t last = 0;
    ForBand(labels, rows, cols, band, [&](int32_t label) {
        if (label != last) {
            cleared.push_back(label);
            last = label;
        }
    });
    std::sort(cleared.begin(), cleared.end());
    cleared.erase(std::unique(cleared.begin(), cleared.end()), cleared.end());
    // Runs of equal labels share one look-up.
    int32_t value = 0;
    bool clear = std::binary_search(cleared.begin(), cleared.end(), 0);
    const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
    for (size_t i = 0; i < n; ++i) {
        const int32_t label = labels[i];
        if (label != value) {
            value = label;
            clear = std::binary_search(cleared.begin(), cleared.end(), label);
        }
        out[i] = clear ? 0 : label;
    }
}

namespace {

// The border pixels of one plane row among columns from .. to - 1 of the
// plane (set where the label is non-zero and an edge neighbour differs or
// lies outside the plane), at flags[c - from + 1]; flags[0] and flags past
// the end stay 0.
void BorderFlags(const TLabelWindow& w, int32_t r, int32_t from, int32_t to, uint8_t* flags)
{
    if (r < 0 || r >= w.planeRows) {
        std::fill(flags, flags + (to - from + 2), uint8_t{0});
        return;
    }
    const int32_t* row = w.labels + static_cast<ptrdiff_t>(r) * w.planeCols;
    const int32_t* up = r > 0 ? row - w.planeCols : nullptr;
    const int32_t* down = r + 1 < w.planeRows ? row + w.planeCols : nullptr;
    flags[0] = 0;
    flags[to - from + 1] = 0;
    for (int32_t c = from; c < to; ++c) {
        const int32_t v = row[c];
        const bool border = c == 0 || c + 1 == w.planeCols || row[c - 1] != v || row[c + 1] != v || up == nullptr ||
                            up[c] != v || down == nullptr || down[c] != v;
        flags[c - from + 1] = v != 0 && border;
    }
}

}  // namespace

template <typename Pixel>
void LabelRegionSums(TLabelWindow w, const Pixel* levels, const int32_t* ids, int32_t count, TRegionSums* sums)
{
    for (int32_t k = 0; k < count; ++k)
        sums[k] = TRegionSums{};
    if (w.rows <= 0 || w.cols <= 0 || count <= 0)
        return;
    const bool dense = static_cast<int64_t>(ids[count - 1]) - ids[0] == count - 1;
    auto find = [&](int32_t label) -> int32_t {
        if (dense) {
            const int64_t k = static_cast<int64_t>(label) - ids[0];
            return k >= 0 && k < count ? static_cast<int32_t>(k) : -1;
        }
        const int32_t* at = std::lower_bound(ids, ids + count, label);
        return at != ids + count && *at == label ? static_cast<int32_t>(at - ids) : -1;
    };
    // Border flags of the plane rows above, at and below the current one,
    // over the window's columns and one more on each side.
    const int32_t from = std::max(0, w.left - 1), to = std::min(w.planeCols, w.left + w.cols + 1);
    const size_t width = static_cast<size_t>(to - from + 2);
    std::vector<uint8_t> flagRows(3 * width);
    uint8_t* above = flagRows.data();
    uint8_t* here = above + width;
    uint8_t* below = here + width;
    BorderFlags(w, w.top - 1, from, to, above);
    BorderFlags(w, w.top, from, to, here);
    for (int32_t r = 0; r < w.rows; ++r) {
        const int32_t planeRow = w.top + r;
        BorderFlags(w, planeRow + 1, from, to, below);
        const int32_t* row = w.labels + static_cast<ptrdiff_t>(planeRow) * w.planeCols;
        const int32_t* up = planeRow > 0 ? row - w.planeCols : nullptr;
        const int32_t* down = planeRow + 1 < w.planeRows ? row + w.planeCols : nullptr;
        const Pixel* levelRow = levels ? levels + static_cast<ptrdiff_t>(planeRow) * w.planeCols : nullptr;
        int32_t start = 0;
        while (start < w.cols) {
            const int32_t label = row[w.left + start];
            int32_t end = start + 1;
            while (end < w.cols && row[w.left + end] == label)
                ++end;
            const int32_t k = label != 0 ? find(label) : -1;
            if (k >= 0) {
                TRegionSums& s = sums[k];
                const int64_t n = end - start, first = start, last = end - 1;
                if (s.area == 0) {
                    s.top = r;
                    s.left = first;
                    s.right = end;
                    if (levelRow) {
                        s.minLevel = kMaxLevel<Pixel>;
                        s.maxLevel = 0;
                    }
                } else {
                    s.left = std::min(s.left, first);
                    s.right = std::max<int64_t>(s.right, end);
                }
                s.bottom = r + 1;
                s.area += n;
                const int64_t sumCol = (first + last) * n / 2;
                const int64_t sumColCol = (last * (last + 1) * (2 * last + 1) - (first - 1) * first * (2 * first - 1)) / 6;
                s.sumRow += r * n;
                s.sumCol += sumCol;
                s.sumRowRow += int64_t{r} * r * n;
                s.sumColCol += sumColCol;
                s.sumRowCol += r * sumCol;
                for (int32_t c = start; c < end; ++c) {
                    const int32_t planeCol = w.left + c;
                    if (levelRow) {
                        const int64_t level = levelRow[planeCol];
                        s.sumLevel += level;
                        s.minLevel = std::min(s.minLevel, level);
                        s.maxLevel = std::max(s.maxLevel, level);
                        s.sumLevelRow += level * r;
                        s.sumLevelCol += level * c;
                    }
                    const int32_t f = planeCol - from + 1;
                    if (!here[f])
                        continue;
                    // Neighbours that are border pixels of the same label.
                    auto same = [&](const int32_t* line, const uint8_t* flags, int32_t dc) {
                        const int32_t col = planeCol + dc;
                        return line != nullptr && col >= 0 && col < w.planeCols && flags[f + dc] &&
                               line[col] == label;
                    };
                    const int straight = same(up, above, 0) + same(down, below, 0) + same(row, here, -1) +
                                         same(row, here, 1);
                    const int diagonal = same(up, above, -1) + same(up, above, 1) + same(down, below, -1) +
                                         same(down, below, 1);
                    if (straight == 2 || straight == 3) {
                        if (diagonal <= 2)
                            ++s.straight;
                    } else if ((straight == 0 && diagonal == 2) || (straight == 1 && diagonal == 3)) {
                        ++s.diagonal;
                    } else if (straight == 1 && (diagonal == 1 || diagonal == 2)) {
                        ++s.corner;
                    }
                }
            }
            start = end;
        }
        std::swap(above, here);
        std::swap(here, below);
    }
}

template void LabelRegionSums(TLabelWindow, const uint8_t*, const int32_t*, int32_t, TRegionSums*);
template void LabelRegionSums(TLabelWindow, const uint16_t*, const int32_t*, int32_t, TRegionSums*);
