// Distance transform and watershed references: the nearest zero by trying
// every zero, and the flood written out with its own binary heap.
#include "reference_support.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace reference {

// Measures each pixel's distance to every zero pixel of the mask and keeps the smallest, as the
// square root of the least squared Euclidean distance; distances must hold rows times cols values,
// written row after row.
void ImageDistanceTransform(TGrayImage mask, double* distances)
{
    const int64_t rows = mask.rows, cols = mask.cols;
    if (rows <= 0 || cols <= 0)
        return;
    std::vector<std::pair<int64_t, int64_t>> zeros;
    for (int64_t r = 0; r < rows; ++r)
        for (int64_t c = 0; c < cols; ++c)
            if (At(mask, r, c) == 0)
                zeros.emplace_back(r, c);
    // With no zero in the mask, every distance is measured to a point one row above the top-left
    // corner, so pixel (2, 3) gets sqrt(3 * 3 + 3 * 3) = sqrt(18).
    if (zeros.empty())
        zeros.emplace_back(-1, 0);
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            // The list of zeros is never empty here, so this starting value is replaced at every
            // pixel.
            int64_t least = std::numeric_limits<int64_t>::max();
            for (const auto& [zr, zc] : zeros)
                least = std::min(least, (r - zr) * (r - zr) + (c - zc) * (c - zc));
            distances[r * cols + c] = std::sqrt(static_cast<double>(least));
        }
    }
}

// Floods labels outward from the nonzero markers, lowest image level first, and writes one label
// per pixel; pixels outside the mask, or never reached, stay 0. Connectivity 8 adds the diagonal
// neighbours, and any other value uses the four edge neighbours.
void ImageWatershed(TGrayImage image, const int32_t* markers, const uint8_t* mask, int32_t connectivity,
                    int32_t* labels)
{
    const int64_t rows = image.rows, cols = image.cols;
    if (rows <= 0 || cols <= 0)
        return;
    auto inside = [&](int64_t r, int64_t c) {
        return r >= 0 && r < rows && c >= 0 && c < cols && (mask == nullptr || mask[r * cols + c] != 0);
    };
    struct TItem {
        int32_t level;
        int64_t age;
        int64_t pixel;
    };
    // Lower levels come out first, and equal levels come out in push order through age; the seeds
    // all share age 0, so this key does not order ties among them.
    auto before = [](const TItem& a, const TItem& b) { return a.level != b.level ? a.level < b.level : a.age < b.age; };
    std::vector<TItem> heap;
    auto push = [&](const TItem& item) {
        heap.push_back(item);
        // Sift-up: the new item climbs while it comes before its parent at (k - 1) / 2.
        for (size_t k = heap.size() - 1; k > 0 && before(heap[k], heap[(k - 1) / 2]); k = (k - 1) / 2)
            std::swap(heap[k], heap[(k - 1) / 2]);
    };
    // Takes the front item, moves the last item to the root and sifts it down to the child that
    // comes first; the heap must not be empty.
    auto pop = [&] {
        const TItem top = heap.front();
        heap.front() = heap.back();
        heap.pop_back();
        for (size_t k = 0;;) {
            size_t least = k;
            for (size_t child : {2 * k + 1, 2 * k + 2})
                if (child < heap.size() && before(heap[child], heap[least]))
                    least = child;
            if (least == k)
                break;
            std::swap(heap[k], heap[least]);
            k = least;
        }
        return top;
    };
    for (int64_t r = 0; r < rows; ++r) {
        for (int64_t c = 0; c < cols; ++c) {
            const int64_t i = r * cols + c;
            // A marker outside the mask is dropped to 0, and every nonzero marker, negative ones
            // included, becomes a seed at its own level.
            labels[i] = inside(r, c) ? markers[i] : 0;
            if (labels[i] != 0)
                push(TItem{At(image, r, c), 0, i});
        }
    }
    int64_t age = 1;
    const int64_t edgeSteps[4][2] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    const int64_t cornerSteps[4][2] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    while (!heap.empty()) {
        const int64_t i = pop().pixel;
        const int64_t r = i / cols, c = i % cols;
        std::vector<std::pair<int64_t, int64_t>> steps;
        for (const auto& step : edgeSteps)
            steps.emplace_back(step[0], step[1]);
        if (connectivity == 8)
            for (const auto& step : cornerSteps)
                steps.emplace_back(step[0], step[1]);
        for (const auto& [dr, dc] : steps) {
            const int64_t nr = r + dr, nc = c + dc, n = nr * cols + nc;
            // Only an unlabelled pixel inside the mask is taken, so each pixel is labelled once,
            // by the first popped neighbour, and is never relabelled or pushed twice.
            if (inside(nr, nc) && labels[n] == 0) {
                labels[n] = labels[i];
                // Each push gets a fresh, larger age, so at one level pixels leave the heap in the
                // order they were reached.
                push(TItem{At(image, nr, nc), ++age, n});
            }
        }
    }
}

}  // namespace reference
