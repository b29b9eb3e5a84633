// Connected-component labelling by runs.
//
// Each row's runs of non-zero pixels are read off bit masks of the row (one
// bit per pixel, from vector compares). A run takes the label of the runs it
// touches in the row above and joins their labels in a union-find forest, or
// starts a new provisional label. Provisional labels are handed out in raster
// order and a join always keeps the smaller root, so every tree's root is the
// label of its component's first run, and numbering the roots in order
// numbers the components in raster order of their first pixel. A second pass
// finds the runs again and writes each run's final label.
//
// The first pass keeps a row's provisional run labels at the start of the
// row's own place in the output (a row has at most (cols + 1) / 2 runs), so
// the only scratch memory that grows with the image is the forest.
//
// Large images are cut into bands of rows, each labelled on its own with its
// own forest. The runs of the rows on both sides of each seam between bands
// are then joined in a small forest of their own, whose roots again keep
// the smallest label (bands in order, each band's components in order), and
// the second pass of each band numbers its components after those of the
// bands above. Every split gives the same labels.
#include "label.h"

#include "dispatch.h"
#include "lanes.h"
#include "parallel.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Least pixels per band.
const int32_t kLabelPixelsPerPart = kSlowPassPixelsPerPart;

// Bit k set where lane k of the lane mask m (lanes 0 or all ones) is set.
template <int B, typename M>
VESK_INLINE uint64_t LaneBits(const M& m)
{
#if defined(__x86_64__)
#if !defined(__clang__)
    // GCC checks this builtin where the kernel is finally compiled; clang
    // checks it in this routine, built for the baseline, so it gets the
    // 16-byte form below.
    if constexpr (B == 32)
        return static_cast<uint32_t>(__builtin_ia32_pmovmskb256((__v32qi)m));
#endif
    uint64_t bits = 0;
    for (int k = 0; k < B / 16; ++k) {
        __v16qi slice;
        std::memcpy(&slice, reinterpret_cast<const char*>(&m) + 16 * k, sizeof slice);
        bits |= static_cast<uint64_t>(static_cast<uint32_t>(__builtin_ia32_pmovmskb128(slice))) << (16 * k);
    }
    return bits;
#else
    // Eight lanes at a time, each reduced to 0 or 1: the multiplication
    // gathers byte k's bit into bit 56 + k without carries.
    uint64_t words[B / 8];
    std::memcpy(words, &m, sizeof words);
    uint64_t bits = 0;
    for (int k = 0; k < B / 8; ++k)
        bits |= (((words[k] & 0x0101010101010101u) * 0x0102040810204080u) >> 56) << (8 * k);
    return bits;
#endif
}

// Bit k set where byte k of the 64 at p is non-zero.
template <int B>
VESK_INLINE uint64_t NonZeroBits(const uint8_t* p)
{
    using U8 = typename TLanes<B>::U8;
    uint64_t zeros = 0;
    for (int k = 0; k < 64 / B; ++k)
        zeros |= LaneBits<B>(LoadLanes<U8>(p + k * B) == U8{}) << (k * B % 64);
    return ~zeros;
}

// The most runs a row of cols pixels holds.
int32_t MostRuns(int32_t cols)
{
    return cols / 2 + 1;
}

// The run boundaries of a row as bits, 64 columns a word: a start bit at
// each run's first column and an end bit one past its last, with the count
// of each before every word, so that counting the runs that start or end
// before a column takes one population count. Words up to column cols + 1.
struct TRunBits {
    uint64_t* starts;
    uint64_t* ends;
    int32_t* startsBefore;
    int32_t* endsBefore;

    static int32_t Words(int32_t cols) { return cols / 64 + 2; }

    static int32_t Before(const uint64_t* bits, const int32_t* before, int64_t column)
    {
        const int64_t w = column >> 6;
        return before[w] + __builtin_popcountll(bits[w] & ((uint64_t{1} << (column & 63)) - 1));
    }
    // The runs that start before column, and those that end at or before it.
    int32_t StartingBefore(int64_t column) const { return Before(starts, startsBefore, column); }
    int32_t EndedBy(int64_t column) const { return Before(ends, endsBefore, column + 1); }
};

// The runs of non-zero bytes among the cols at p: run k covers columns
// starts[k] to ends[k] - 1. Returns how many there are. With kBits, also
// their boundaries as bits.
template <int B, bool kBits = false>
VESK_INLINE int32_t FindRuns(const uint8_t* p, int32_t cols, int32_t* starts, int32_t* ends, TRunBits bits = {})
{
    int32_t runs = 0, closed = 0;
    uint64_t carry = 0;  // the last bit of the previous word
    auto word = [&](int64_t i, uint64_t pixels) __attribute__((always_inline)) {
        const uint64_t before = pixels << 1 | carry;
        carry = pixels >> 63;
        const uint64_t startBits = pixels & ~before, endBits = before & ~pixels;
        if constexpr (kBits) {
            bits.starts[i / 64] = startBits;
            bits.ends[i / 64] = endBits;
            bits.startsBefore[i / 64] = runs;
            bits.endsBefore[i / 64] = closed;
        }
        for (uint64_t s = startBits; s != 0; s &= s - 1)
            starts[runs++] = static_cast<int32_t>(i + __builtin_ctzll(s));
        for (uint64_t e = endBits; e != 0; e &= e - 1)
            ends[closed++] = static_cast<int32_t>(i + __builtin_ctzll(e));
    };
    int64_t i = 0;
    for (; i <= cols - 64; i += 64)
        word(i, NonZeroBits<B>(p + i));
    if (i < cols) {
        // The zero after the last byte ends a run that reaches it.
        alignas(64) uint8_t tail[64] = {};
        std::memcpy(tail, p + i, static_cast<size_t>(cols - i));
        word(i, NonZeroBits<B>(tail));
        i += 64;
    }
    // A run that reaches the end of a whole last word ends in the next one.
    word(i, 0);
    if constexpr (kBits) {
        for (i += 64; i / 64 < TRunBits::Words(cols); i += 64)
            word(i, 0);
    }
    return runs;
}

// The runs of one row with their labels.
struct TRowRuns {
    std::vector<int32_t> starts, ends, labels;

    void Assign(const int32_t* s, const int32_t* e, const int32_t* l, int32_t runs)
    {
        starts.assign(s, s + runs);
        ends.assign(e, e + runs);
        labels.assign(l, l + runs);
    }
};

// One band of rows, labelled on its own.
struct TBand {
    int32_t first = 0, rows = 0;
    // Provisional label -> parent (0 unused); after the first pass, the
    // label's component, numbered from 1 in raster order within the band;
    // before the second, the final label.
    std::vector<int32_t> labels;
    int32_t components = 0;
    // The runs of the band's first and last rows, labelled with components.
    TRowRuns top, bottom;
    // Components joined to one of an earlier band across a seam, in
    // increasing order, and their final labels.
    std::vector<int32_t> joined, joinedLabels;
    // The final labels of the band's other components follow base.
    int32_t base = 0;
};

int32_t FindRoot(int32_t* parent, int32_t x)
{
    while (parent[x] != x) {
        parent[x] = parent[parent[x]];
        x = parent[x];
    }
    return x;
}

// Joins the trees of a and b under the smaller root, which it returns.
int32_t Join(int32_t* parent, int32_t a, int32_t b)
{
    if (a == b)
        return a;
    a = FindRoot(parent, a);
    b = FindRoot(parent, b);
    if (a < b) {
        parent[b] = a;
        return a;
    }
    parent[a] = b;
    return b;
}

// reach is 1 when corners join (a run then touches the runs of the row
// above that end just before it or start just after it), else 0.
struct TFirstPassKernel {
    static constexpr bool kWideRegisterGain = false;
    template <int B>
    static VESK_INLINE void Run(TGrayImage mask, int32_t* output, int32_t reach, TBand* band)
    {
        const int32_t cols = mask.cols;
        const size_t most = static_cast<size_t>(MostRuns(cols));
        const size_t words = static_cast<size_t>(TRunBits::Words(cols));
        std::vector<int32_t> runScratch(2 * most);
        int32_t* const starts = runScratch.data();
        int32_t* const ends = starts + most;
        std::vector<uint64_t> bitScratch(4 * words);
        std::vector<int32_t> countScratch(4 * words);
        TRunBits bits{bitScratch.data(), bitScratch.data() + words, countScratch.data(), countScratch.data() + words};
        TRunBits above{bits.ends + words, bits.ends + 2 * words, bits.endsBefore + words, bits.endsBefore + 2 * words};
        const int32_t* aboveLabels = nullptr;
        int32_t aboveRuns = 0;

        std::vector<int32_t>& parent = band->labels;
        parent.assign(4 * most, 0);
        int32_t next = 1;  // the next provisional label
        for (int32_t r = band->first; r < band->first + band->rows; ++r) {
            const ptrdiff_t offset = static_cast<ptrdiff_t>(r) * cols;
            int32_t* const runLabels = output + offset;
            const int32_t runs = FindRuns<B, true>(mask.imptr + offset, cols, starts, ends, bits);
            // Room for a new label for every run, and the entry written
            // ahead for the next one.
            const size_t needed = static_cast<size_t>(next) + static_cast<size_t>(runs) + 1;
            if (parent.size() < needed)
                parent.resize(std::max(2 * parent.size(), needed));
            int32_t* const forest = parent.data();
            if (aboveRuns == 0) {
                for (int32_t k = 0; k < runs; ++k) {
                    forest[next] = next;
                    runLabels[k] = next++;
                }
            } else {
                for (int32_t k = 0; k < runs; ++k) {
                    // The runs above from first to last - 1 touch run k.
                    const int32_t first = above.EndedBy(starts[k] - reach);
                    const int32_t last = above.StartingBefore(ends[k] + reach);
                    int32_t label;
                    if (last - first > 1) {
                        label = aboveLabels[first];
                        for (int32_t m = first + 1; m < last; ++m)
                            label = Join(forest, label, aboveLabels[m]);
                    } else {
                        // One run above or none, taken without a branch as
                        // either is as likely: the entry for a new label is
                        // written either way, and the load stays in the row
                        // above (at its first run when none touches).
                        forest[next] = next;
                        label = last > first ? aboveLabels[last > first ? first : 0] : next;
                        next += last == first;
                    }
                    runLabels[k] = label;
                }
            }
            if (r == band->first)
                band->top.Assign(starts, ends, runLabels, runs);
            std::swap(bits, above);
            aboveLabels = runLabels;
            aboveRuns = runs;
            if (r == band->first + band->rows - 1)
                band->bottom.Assign(starts, ends, runLabels, runs);
        }
        parent.resize(static_cast<size_t>(next));

        // Roots in order become components 1, 2, ...; every other label has
        // a smaller parent, whose entry already holds its component.
        int32_t components = 0;
        for (size_t p = 1; p < parent.size(); ++p)
            parent[p] = parent[p] == static_cast<int32_t>(p) ? ++components : parent[parent[p]];
        band->components = components;
        for (TRowRuns* runs : {&band->top, &band->bottom})
            for (int32_t& label : runs->labels)
                label = parent[label];
    }
};

// out[from .. to - 1] = value, in whole registers that may write on up to
// a register's worth of values past to, but not past limit (the caller
// writes those later), and singly near limit. The first register is stored
// whatever the count, so that short runs take no decision on their length.
template <int B, typename V>
VESK_INLINE void FillValues(int32_t* out, int32_t from, int32_t to, int32_t limit, const V& value)
{
    constexpr int32_t kLanes = B / 4;
    int32_t i = from;
    if (i <= limit - kLanes) {
        StoreLanes(out + i, value);
        for (i += kLanes; i < to; i += kLanes) {
            if (i > limit - kLanes)
                break;
            StoreLanes(out + i, value);
        }
    }
    for (; i < to; ++i)
        out[i] = value[0];
}

struct TSecondPassKernel {
    static constexpr bool kWideRegisterGain = false;
    template <int B>
    static VESK_INLINE void Run(TGrayImage mask, int32_t* output, const TBand* band)
    {
        using I32 = typename TLanes<B>::I32;
        const int32_t cols = mask.cols;
        const size_t most = static_cast<size_t>(MostRuns(cols));
        std::vector<int32_t> scratch(3 * most);
        int32_t* starts = scratch.data();
        int32_t* ends = starts + most;
        int32_t* values = ends + most;
        const int32_t* finalLabels = band->labels.data();
        for (int32_t r = band->first; r < band->first + band->rows; ++r) {
            const ptrdiff_t offset = static_cast<ptrdiff_t>(r) * cols;
            int32_t* const out = output + offset;
            const int32_t runs = FindRuns<B>(mask.imptr + offset, cols, starts, ends);
            // The provisional labels at the start of the row are read before
            // the row is written.
            for (int32_t k = 0; k < runs; ++k)
                values[k] = finalLabels[out[k]];
            int32_t done = 0;
            for (int32_t k = 0; k < runs; ++k) {
                FillValues<B>(out, done, starts[k], cols, I32{});
                FillValues<B>(out, starts[k], ends[k], cols, SplatLanes<I32>(values[k]));
                done = ends[k];
            }
            FillValues<B>(out, done, cols, cols, I32{});
        }
    }
};

// The pairs of labels of the runs of upper and lower that touch.
void TouchingRuns(const TRowRuns& upper, int32_t upperBase, const TRowRuns& lower, int32_t lowerBase, int32_t reach,
                  std::vector<std::pair<int32_t, int32_t>>& pairs)
{
    size_t j = 0;
    for (size_t k = 0; k < lower.starts.size(); ++k) {
        const int32_t s = lower.starts[k], e = lower.ends[k];
        while (j < upper.starts.size() && upper.ends[j] <= s - reach)
            ++j;
        for (size_t m = j; m < upper.starts.size() && upper.starts[m] - reach < e; ++m)
            pairs.emplace_back(upperBase + upper.labels[m], lowerBase + lower.labels[k]);
    }
}

// Joins the components that meet across the seams between bands, sets each
// band's joined components and base, and returns the number of components.
// A component's global number is its band's offset (the components of the
// bands above) plus its number in the band, so numbers follow raster order.
int32_t JoinAcrossSeams(std::vector<TBand>& bands, int32_t reach)
{
    const size_t count = bands.size();
    std::vector<int32_t> offsets(count + 1, 0);
    for (size_t b = 0; b < count; ++b)
        offsets[b + 1] = offsets[b] + bands[b].components;

    std::vector<std::pair<int32_t, int32_t>> pairs;
    for (size_t b = 1; b < count; ++b)
        TouchingRuns(bands[b - 1].bottom, offsets[b - 1], bands[b].top, offsets[b], reach, pairs);

    // A forest over the components met at the seams, indexed in increasing
    // order of their numbers, so the smaller root is the earlier component.
    std::vector<int32_t> met;
    met.reserve(2 * pairs.size());
    for (const auto& pair : pairs) {
        met.push_back(pair.first);
        met.push_back(pair.second);
    }
    std::sort(met.begin(), met.end());
    met.erase(std::unique(met.begin(), met.end()), met.end());
    auto index = [&](int32_t number) {
        return static_cast<int32_t>(std::lower_bound(met.begin(), met.end(), number) - met.begin());
    };
    std::vector<int32_t> parent(met.size());
    for (size_t i = 0; i < parent.size(); ++i)
        parent[i] = static_cast<int32_t>(i);
    for (const auto& pair : pairs)
        Join(parent.data(), index(pair.first), index(pair.second));

    // Band b holds the numbers offsets[b] + 1 .. offsets[b + 1].
    auto bandOf = [&](int32_t number) {
        return static_cast<size_t>(std::lower_bound(offsets.begin(), offsets.end(), number) - offsets.begin()) - 1;
    };
    for (size_t i = 0; i < met.size(); ++i) {
        if (FindRoot(parent.data(), static_cast<int32_t>(i)) != static_cast<int32_t>(i)) {
            const size_t b = bandOf(met[i]);
            bands[b].joined.push_back(met[i] - offsets[b]);
        }
    }
    int32_t total = 0;
    for (TBand& band : bands) {
        band.base = total;
        total += band.components - static_cast<int32_t>(band.joined.size());
    }
    // A root's final label: its band's base plus its place among the band's
    // components that are not joined to earlier ones.
    for (size_t i = 0; i < met.size(); ++i) {
        const int32_t root = FindRoot(parent.data(), static_cast<int32_t>(i));
        if (root == static_cast<int32_t>(i))
            continue;
        const size_t b = bandOf(met[i]), rootBand = bandOf(met[static_cast<size_t>(root)]);
        const int32_t component = met[static_cast<size_t>(root)] - offsets[rootBand];
        const std::vector<int32_t>& joined = bands[rootBand].joined;
        const int32_t joinedBefore =
            static_cast<int32_t>(std::lower_bound(joined.begin(), joined.end(), component) - joined.begin());
        bands[b].joinedLabels.push_back(bands[rootBand].base + component - joinedBefore);
    }
    return total;
}

// Turns the band's component numbers into final labels.
void NumberComponents(TBand& band)
{
    std::vector<int32_t> finalLabels(static_cast<size_t>(band.components) + 1, 0);
    int32_t next = band.base;
    size_t j = 0;
    for (int32_t c = 1; c <= band.components; ++c) {
        if (j < band.joined.size() && band.joined[j] == c)
            finalLabels[static_cast<size_t>(c)] = band.joinedLabels[j++];
        else
            finalLabels[static_cast<size_t>(c)] = ++next;
    }
    for (size_t p = 1; p < band.labels.size(); ++p)
        band.labels[p] = finalLabels[static_cast<size_t>(band.labels[p])];
}

}  // namespace

int32_t ImageLabel(TGrayImage mask, int32_t* labels, int32_t connectivity)
{
    const int32_t rows = mask.rows, cols = mask.cols;
    if (rows <= 0 || cols <= 0)
        return 0;
    const int32_t reach = connectivity == 8 ? 1 : 0;
    const int32_t parts = std::min(PixelRangeCount(PixelCount(mask), kLabelPixelsPerPart), rows);
    std::vector<TBand> bands(static_cast<size_t>(parts));
    for (int32_t b = 0; b < parts; ++b) {
        bands[static_cast<size_t>(b)].first = static_cast<int32_t>(static_cast<int64_t>(rows) * b / parts);
        bands[static_cast<size_t>(b)].rows =
            static_cast<int32_t>(static_cast<int64_t>(rows) * (b + 1) / parts) - bands[static_cast<size_t>(b)].first;
    }
    auto firstPass = [&](int32_t b) {
        RunLanes<TFirstPassKernel>(mask, labels, reach, &bands[static_cast<size_t>(b)]);
    };
    auto secondPass = [&](int32_t b) {
        RunLanes<TSecondPassKernel>(mask, labels, static_cast<const TBand*>(&bands[static_cast<size_t>(b)]));
    };
    if (parts == 1) {
        firstPass(0);
        secondPass(0);
        return bands[0].components;
    }
    RunParts(parts, firstPass);
    const int32_t count = JoinAcrossSeams(bands, reach);
    auto numberAndWrite = [&](int32_t b) {
        NumberComponents(bands[static_cast<size_t>(b)]);
        secondPass(b);
    };
    RunParts(parts, numberAndWrite);
    return count;
}
