// The watershed flood on a copy of the image framed by one closed pixel on
// every side, so that a neighbour is always an index step away and the
// image's edge stops the flood as a closed pixel does. Pixels are indexed
// in 32 bits unless the framed image leaves that range.
#include "watershed.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

namespace {

// One first-in first-out list of pixels per level, linked through next.
template <typename Index>
class TLevelQueue {
public:
    static constexpr Index kEmpty = -1;

    explicit TLevelQueue(size_t pixels) : next_(pixels, kEmpty)
    {
        std::fill(head_, head_ + 256, kEmpty);
        std::fill(tail_, tail_ + 256, kEmpty);
    }

    void Push(Index pixel, int32_t level)
    {
        if (tail_[level] == kEmpty)
            head_[level] = pixel;
        else
            next_[static_cast<size_t>(tail_[level])] = pixel;
        tail_[level] = pixel;
        if (level < lowest_)
            lowest_ = level;
    }

    // The first pixel of the lowest level, or kEmpty when none is left.
    Index Pop()
    {
        while (lowest_ < 256 && head_[lowest_] == kEmpty)
            ++lowest_;
        if (lowest_ == 256)
            return kEmpty;
        const Index pixel = head_[lowest_];
        head_[lowest_] = next_[static_cast<size_t>(pixel)];
        if (head_[lowest_] == kEmpty)
            tail_[lowest_] = kEmpty;
        return pixel;
    }

private:
    std::vector<Index> next_;
    Index head_[256];
    Index tail_[256];
    int32_t lowest_ = 256;
};

template <typename Index>
void Flood(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity, int32_t* labels)
{
    const int32_t rows = image.rows, cols = image.cols;
    const Index width = static_cast<Index>(cols) + 2;
    const size_t framed = static_cast<size_t>(rows + 2) * static_cast<size_t>(width);
    std::vector<uint8_t> levels(framed, 0);
    std::vector<uint8_t> open(framed, 0);  // in the mask and not yet labelled
    std::vector<int32_t> flood(framed, 0);
    TLevelQueue<Index> queue(framed);
    for (int32_t r = 0; r < rows; ++r) {
        const ptrdiff_t from = static_cast<ptrdiff_t>(r) * cols;
        const size_t to = static_cast<size_t>(r + 1) * static_cast<size_t>(width) + 1;
        std::memcpy(&levels[to], image.imptr + from, static_cast<size_t>(cols));
        for (int32_t c = 0; c < cols; ++c) {
            const bool inside = mask == nullptr || mask[from + c] != 0;
            const int32_t marker = inside ? markers[from + c] : 0;
            flood[to + static_cast<size_t>(c)] = marker;
            open[to + static_cast<size_t>(c)] = inside && marker == 0;
            if (marker != 0)
                queue.Push(static_cast<Index>(to + static_cast<size_t>(c)), levels[to + static_cast<size_t>(c)]);
        }
    }
    const Index steps[8] = {-width, -1, 1, width, -width - 1, -width + 1, width - 1, width + 1};
    const int32_t neighbours = connectivity == 8 ? 8 : 4;
    for (Index pixel = queue.Pop(); pixel != queue.kEmpty; pixel = queue.Pop()) {
        const int32_t label = flood[static_cast<size_t>(pixel)];
        for (int32_t k = 0; k < neighbours; ++k) {
            const size_t q = static_cast<size_t>(pixel + steps[k]);
            if (open[q]) {
                open[q] = 0;
                flood[q] = label;
                queue.Push(static_cast<Index>(q), levels[q]);
            }
        }
    }
    for (int32_t r = 0; r < rows; ++r)
        std::memcpy(labels + static_cast<ptrdiff_t>(r) * cols,
                    &flood[static_cast<size_t>(r + 1) * static_cast<size_t>(width) + 1],
                    static_cast<size_t>(cols) * sizeof *labels);
}

}  // namespace

void ImageWatershed(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity,
                    int32_t* labels)
{
    if (image.rows <= 0 || image.cols <= 0)
        return;
    const int64_t framed = (static_cast<int64_t>(image.rows) + 2) * (static_cast<int64_t>(image.cols) + 2);
    if (framed <= std::numeric_limits<int32_t>::max())
        Flood<int32_t>(image, markers, mask, connectivity, labels);
    else
        Flood<int64_t>(image, markers, mask, connectivity, labels);
}
