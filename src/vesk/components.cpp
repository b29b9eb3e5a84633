// Mask clean-up by runs: each routine finds the runs of one side of the
// mask (its zeros, or its non-zero pixels) row by row, joins the runs of
// neighbouring rows into components by union-find as it goes, decides per
// component, and writes the result run by run. The mask is read once and
// the target written once; nothing is held per pixel.
#include "components.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

// Columns begin .. end - 1 of one row.
struct TRun {
    int32_t begin, end;
};

// The first column from c on (or cols) whose pixel is non-zero when zeros
// is set, zero otherwise: eight pixels at a time while none of them is.
int32_t RunEnd(const uint8_t* row, int32_t c, int32_t cols, bool zeros)
{
    constexpr uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    for (; c + 8 <= cols; c += 8) {
        uint64_t word;
        std::memcpy(&word, row + c, sizeof word);
        const bool allSame = zeros ? word == 0 : ((word - kOnes) & ~word & kHighs) == 0;
        if (!allSame)
            break;
    }
    while (c < cols && (row[c] == 0) == zeros)
        ++c;
    return c;
}

// The components of one side of a mask: its runs, each run's component
// (after Resolve, the index of the component's first run), and per
// component its pixel count and whether it reaches the band of the edges.
class TRunComponents {
public:
    // band: the pixels within band rows or columns of an edge (0: none).
    TRunComponents(TGrayImage mask, bool zeros, int32_t connectivity, int32_t band)
        : rowFirst_(static_cast<size_t>(mask.rows) + 1, 0)
    {
        // Runs of neighbouring rows join when they share a column, or with
        // connectivity 8 also when they touch at a corner.
        const int32_t reach = connectivity == 8 ? 1 : 0;
        for (int32_t r = 0; r < mask.rows; ++r) {
            const uint8_t* row = mask.imptr + static_cast<ptrdiff_t>(r) * mask.cols;
            // In 64 bits: band may lie anywhere in the 32-bit range (below 1: none).
            const bool bandRow = r < band || int64_t{r} >= int64_t{mask.rows} - band;
            for (int32_t c = RunEnd(row, 0, mask.cols, !zeros); c < mask.cols;) {
                const int32_t end = RunEnd(row, c, mask.cols, zeros);
                runs_.push_back(TRun{c, end});
                parent_.push_back(static_cast<int32_t>(parent_.size()));
                area_.push_back(end - c);
                edge_.push_back(bandRow || c < band || int64_t{end} > int64_t{mask.cols} - band);
                c = RunEnd(row, end, mask.cols, !zeros);
            }
            rowFirst_[static_cast<size_t>(r) + 1] = runs_.size();
            if (r == 0)
                continue;
            size_t i = rowFirst_[static_cast<size_t>(r) - 1], j = rowFirst_[static_cast<size_t>(r)];
            const size_t aboveEnd = j, hereEnd = runs_.size();
            while (i < aboveEnd && j < hereEnd) {
                if (runs_[i].begin < runs_[j].end + reach && runs_[j].begin < runs_[i].end + reach)
                    Join(static_cast<int32_t>(i), static_cast<int32_t>(j));
                // The run that ends first meets no later run of the other row.
                if (runs_[i].end < runs_[j].end)
                    ++i;
                else
                    ++j;
            }
        }
        // Every run points at its component's first run, which holds the sums.
        for (size_t k = 0; k < parent_.size(); ++k)
            parent_[k] = parent_[static_cast<size_t>(parent_[k])];
    }

    // target: 255 for the side's pixels, 0 for the other side's (zeros: the
    // other way round), except that the components for which flip(area,
    // edge) holds take the other side's value.
    template <typename Flip>
    void Write(TGrayImage target, bool zeros, Flip flip) const
    {
        const uint8_t side = zeros ? 0 : 255, other = zeros ? 255 : 0;
        std::vector<uint8_t> flipped(parent_.size());
        for (size_t k = 0; k < parent_.size(); ++k)
            flipped[k] = parent_[k] == static_cast<int32_t>(k) && flip(area_[k], edge_[k] != 0);
        for (int32_t r = 0; r < target.rows; ++r) {
            uint8_t* row = target.imptr + static_cast<ptrdiff_t>(r) * target.cols;
            int32_t c = 0;
            for (size_t k = rowFirst_[static_cast<size_t>(r)]; k < rowFirst_[static_cast<size_t>(r) + 1]; ++k) {
                const TRun run = runs_[k];
                std::memset(row + c, other, static_cast<size_t>(run.begin - c));
                std::memset(row + run.begin, flipped[static_cast<size_t>(parent_[k])] ? other : side,
                            static_cast<size_t>(run.end - run.begin));
                c = run.end;
            }
            std::memset(row + c, other, static_cast<size_t>(target.cols - c));
        }
    }

private:
    int32_t Find(int32_t k)
    {
        while (parent_[static_cast<size_t>(k)] != k) {
            parent_[static_cast<size_t>(k)] = parent_[static_cast<size_t>(parent_[static_cast<size_t>(k)])];
            k = parent_[static_cast<size_t>(k)];
        }
        return k;
    }

    // The component of the earlier run absorbs the other, so that a
    // component's first run is its root, and earlier runs are resolved first.
    void Join(int32_t a, int32_t b)
    {
        a = Find(a);
        b = Find(b);
        if (a == b)
            return;
        if (b < a)
            std::swap(a, b);
        parent_[static_cast<size_t>(b)] = a;
        area_[static_cast<size_t>(a)] += area_[static_cast<size_t>(b)];
        edge_[static_cast<size_t>(a)] |= edge_[static_cast<size_t>(b)];
    }

    std::vector<TRun> runs_;
    std::vector<size_t> rowFirst_;  // the runs of row r: rowFirst_[r] .. rowFirst_[r + 1] - 1
    std::vector<int32_t> parent_;
    std::vector<int64_t> area_;
    std::vector<uint8_t> edge_;
};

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

// The components of one side (zeros: the background) below least pixels take the other side.
void RemoveSmall(TGrayImage mask, TGrayImage target, int64_t least, int32_t connectivity, bool zeros)
{
    const TRunComponents components(mask, zeros, connectivity, 0);
    components.Write(target, zeros, [least](int64_t area, bool) { return area < least; });
}

}  // namespace

void ImageFillHolesTo(TGrayImage mask, TGrayImage target, int32_t connectivity)
{
    if (mask.rows <= 0 || mask.cols <= 0)
        return;
    const TRunComponents background(mask, true, connectivity, 1);
    background.Write(target, true, [](int64_t, bool edge) { return !edge; });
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
    const int32_t band = static_cast<int32_t>(std::clamp<int64_t>(int64_t{bufferSize} + 1, 0, std::max(mask.rows, mask.cols)));
    const TRunComponents foreground(mask, false, 8, band);
    foreground.Write(target, false, [](int64_t, bool edge) { return edge; });
}

void ClearBorderLabels(const int32_t* labels, int32_t rows, int32_t cols, int32_t bufferSize, int32_t* out)
{
    if (rows <= 0 || cols <= 0)
        return;
    const int32_t band = static_cast<int32_t>(std::clamp<int64_t>(int64_t{bufferSize} + 1, 0, std::max(rows, cols)));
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
