// The watershed flood on a copy of the image framed by one closed pixel on
// every side, so that a neighbour is always an index step away and the
// image's edge stops the flood as a closed pixel does. Pixels are indexed
// in 32 bits unless the framed image leaves that range.
//
// The order is skimage's heap's: by level, then by age, where every marker
// has age 0 and each later pixel the next age. Among markers of one level
// that order is whatever the heap's sifting makes of it. When each level's
// markers all carry one label, that order changes no label (the markers of
// a level are taken one after another, and whatever they flood in between
// takes the same label, in any order), so one first-in first-out list per
// level does, in linear time. Otherwise the flood runs on a binary heap that
// sifts exactly as skimage's does.
#include "watershed.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// One first-in first-out list of pixels per level, each an array read from
// its front. A marker without an open neighbour floods nothing, so it need
// not join.
template <typename Index>
class TLevelQueue {
public:
    static constexpr Index kEmpty = -1;
    static constexpr bool kEveryMarkerJoins = false;

    TLevelQueue() = default;

    void PushMarker(Index pixel, int32_t level) { Push(pixel, level); }

    void Push(Index pixel, int32_t level)
    {
        pixels_[level].push_back(pixel);
        if (level < lowest_)
            lowest_ = level;
    }

    // The first pixel of the lowest level, or kEmpty when none is left.
    Index Pop()
    {
        while (lowest_ < 256 && read_[lowest_] == pixels_[lowest_].size())
            ++lowest_;
        if (lowest_ == 256)
            return kEmpty;
        return pixels_[lowest_][read_[lowest_]++];
    }

private:
    std::vector<Index> pixels_[256];
    size_t read_[256] = {};
    int32_t lowest_ = 256;
};

// skimage's heap: the same sifting, on keys (level, age) compared alone.
template <typename Index>
class TAgeHeap {
public:
    static constexpr Index kEmpty = -1;
    // Every marker takes its place in the heap, where it moves the others.
    static constexpr bool kEveryMarkerJoins = true;

    TAgeHeap() = default;

    void PushMarker(Index pixel, int32_t level) { Insert(TItem{Key(level, 0), pixel}); }
    void Push(Index pixel, int32_t level) { Insert(TItem{Key(level, ++age_), pixel}); }

    Index Pop()
    {
        if (items_.empty())
            return kEmpty;
        const Index pixel = items_[0].pixel;
        items_[0] = items_.back();
        items_.pop_back();
        const size_t count = items_.size();
        size_t i = 0;
        while (2 * i + 1 < count) {
            const size_t left = 2 * i + 1, right = left + 1;
            size_t smallest = i;
            if (items_[left].key < items_[i].key)
                smallest = left;
            if (right < count && items_[right].key < items_[smallest].key)
                smallest = right;
            if (smallest == i)
                break;
            std::swap(items_[i], items_[smallest]);
            i = smallest;
        }
        return pixel;
    }

private:
    struct TItem {
        uint64_t key;
        Index pixel;
    };

    static uint64_t Key(int32_t level, uint64_t age) { return static_cast<uint64_t>(level) << 32 | age; }

    void Insert(const TItem& item)
    {
        items_.push_back(item);
        size_t child = items_.size() - 1;
        while (child > 0) {
            const size_t parent = (child + 1) / 2 - 1;
            if (!(items_[child].key < items_[parent].key))
                break;
            std::swap(items_[child], items_[parent]);
            child = parent;
        }
    }

    std::vector<TItem> items_;
    // skimage counts from 1 and adds one before each push.
    uint64_t age_ = 1;
};

// The framed image: levels, labels so far, and which pixels are still open
// (in the mask and unlabelled).
struct TFramed {
    int64_t width;
    std::vector<uint8_t> levels;
    std::vector<uint8_t> open;
    std::vector<int32_t> flood;

    size_t At(int32_t r, int32_t c) const { return static_cast<size_t>((r + 1) * width + c + 1); }
};

template <typename Queue, typename Index>
void Flood(TFramed& framed, int32_t rows, int32_t cols, int32_t connectivity)
{
    Queue queue;
    const Index width = static_cast<Index>(framed.width);
    const Index steps[8] = {-width, -1, 1, width, -width - 1, -width + 1, width - 1, width + 1};
    const int32_t neighbours = connectivity == 8 ? 8 : 4;
    uint8_t* const open = framed.open.data();
    auto anyOpen = [&](Index pixel) {
        for (int32_t k = 0; k < neighbours; ++k)
            if (open[pixel + steps[k]])
                return true;
        return false;
    };
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            const Index pixel = static_cast<Index>(framed.At(r, c));
            if (framed.flood[pixel] != 0 && (Queue::kEveryMarkerJoins || anyOpen(pixel)))
                queue.PushMarker(pixel, framed.levels[pixel]);
        }
    }
    int32_t* const flood = framed.flood.data();
    const uint8_t* const levels = framed.levels.data();
    for (Index pixel = queue.Pop(); pixel != Queue::kEmpty; pixel = queue.Pop()) {
        const int32_t label = flood[pixel];
        for (int32_t k = 0; k < neighbours; ++k) {
            const Index q = pixel + steps[k];
            if (open[q]) {
                open[q] = 0;
                flood[q] = label;
                queue.Push(q, levels[q]);
            }
        }
    }
}

template <typename Index>
void FloodIndexed(TFramed& framed, int32_t rows, int32_t cols, int32_t connectivity, bool levelsShared)
{
    if (levelsShared)
        Flood<TAgeHeap<Index>, Index>(framed, rows, cols, connectivity);
    else
        Flood<TLevelQueue<Index>, Index>(framed, rows, cols, connectivity);
}

}  // namespace

void ImageWatershed(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity,
                    int32_t* labels)
{
    const int32_t rows = image.rows, cols = image.cols;
    if (rows <= 0 || cols <= 0)
        return;
    TFramed framed;
    framed.width = static_cast<int64_t>(cols) + 2;
    const size_t size = static_cast<size_t>((static_cast<int64_t>(rows) + 2) * framed.width);
    framed.levels.assign(size, 0);
    framed.open.assign(size, 0);
    framed.flood.assign(size, 0);
    // The label of each level's markers, and whether a level has two.
    int32_t levelLabel[256] = {};
    bool levelsShared = false;
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t from = static_cast<ptrdiff_t>(r) * cols;
        std::memcpy(&framed.levels[framed.At(r, 0)], image.imptr + from, static_cast<size_t>(cols));
        for (int32_t c = 0; c < cols; ++c) {
            const bool inside = mask == nullptr || mask[from + c] != 0;
            const int32_t marker = inside ? markers[from + c] : 0;
            framed.flood[framed.At(r, c)] = marker;
            framed.open[framed.At(r, c)] = inside && marker == 0;
            if (marker != 0) {
                int32_t& seen = levelLabel[image.imptr[from + c]];
                levelsShared |= seen != 0 && seen != marker;
                seen = marker;
            }
        }
    }
    if (size <= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        FloodIndexed<int32_t>(framed, rows, cols, connectivity, levelsShared);
    else
        FloodIndexed<int64_t>(framed, rows, cols, connectivity, levelsShared);
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(labels + static_cast<ptrdiff_t>(r) * cols, &framed.flood[framed.At(r, 0)],
                    static_cast<size_t>(cols) * sizeof *labels);
}
