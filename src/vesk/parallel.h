// Splitting one image routine's work across a small pool of worker threads.
//
// A routine cuts its image into parts that give the same bytes however they
// are run: ranges of pixels for per-pixel work, bands of rows for
// neighbourhood filters (see RunInRowBands). Small images, and every image
// when the thread count is 1, run as one part on the calling thread, the
// path of a build without threads. The pool starts at the first call that
// splits; a call made while the pool serves another caller runs its parts one
// after another on its own thread, so two callers never wait for each other.
#ifndef VESK_PARALLEL_H
#define VESK_PARALLEL_H

#include "image.h"
#include "settings.h"

// Least pixels per part, by how a pass uses the memory, measured on a 2-core
// machine (one thread against two, 1 to 16 megapixels, inputs just written
// by the calling thread as a script's would be). Passes that run at about
// the memory's speed on one core (per-pixel maps, table lookups, the
// maximum, copies, two-image operations, the morphology) came out slower on
// two threads at every size measured: they split only from 32 megapixels a
// part, where a thread's wake-up is certainly paid for. Histograms and
// filters, which compute more per byte, gain from 1 megapixel on.
const int32_t kMemoryPassPixelsPerPart = 1 << 25;
const int32_t kSlowPassPixelsPerPart = 1 << 18;

// The most threads a call uses, and so the most parts of a split.
const int32_t kMaxThreads = 64;

// The threads a call may use: SetThreadCount's value, else
// VESKDLL_NUM_THREADS, else the processors this process may run on.
int32_t ThreadCount();

// Runs work(context, part) for every part from 0 to parts - 1 and returns
// when all have ended; the first exception a part threw is rethrown then.
void RunParts(int32_t parts, void (*work)(void*, int32_t), void* context);

template <typename Work>
void RunParts(int32_t parts, Work& work)
{
    RunParts(parts, [](void* context, int32_t part) { (*static_cast<Work*>(context))(part); }, &work);
}

// Runs work(part) for every part, as RunParts does. A part that cannot get
// its scratch memory (std::bad_alloc) must have written nothing: it runs
// again, alone, once all the others have ended and freed theirs; only then
// does a failure reach the caller (as it would have on one thread, where the
// whole image needs as much).
void RunPartsRetryingRefused(int32_t parts, void (*work)(void*, int32_t), void* context);

template <typename Work>
void RunPartsRetryingRefused(int32_t parts, Work& work)
{
    RunPartsRetryingRefused(parts, [](void* context, int32_t part) { (*static_cast<Work*>(context))(part); }, &work);
}

// How many ranges n pixels are split into: 1 below two parts' worth of pixels.
int32_t PixelRangeCount(int32_t n, int32_t pixelsPerPart);

// How many bands of whole rows an image of rows x cols pixels (fitting 32
// bits) is split into, as PixelRangeCount for its pixels but at most one
// band per row.
int32_t RowBandCount(int32_t rows, int32_t cols, int32_t pixelsPerPart);

// The first pixel of range part of parts over n pixels; range parts ends at n.
int32_t PixelRangeStart(int32_t n, int32_t parts, int32_t part);

// work(part, first, count) for each of parts ranges covering 0 .. n - 1.
template <typename Work>
void ForEachRangePart(int32_t n, int32_t parts, Work work)
{
    if (parts <= 1) {
        work(0, 0, n);
        return;
    }
    auto range = [&](int32_t part) {
        const int32_t first = PixelRangeStart(n, parts, part);
        work(part, first, PixelRangeStart(n, parts, part + 1) - first);
    };
    RunParts(parts, range);
}

// work(first, count) over ranges covering 0 .. n - 1 (n > 0).
template <typename Work>
void ForEachPixelRange(int32_t n, int32_t pixelsPerPart, Work work)
{
    ForEachRangePart(n, PixelRangeCount(n, pixelsPerPart),
                      [&](int32_t, int32_t first, int32_t count) { work(first, count); });
}

// Runs an in-place neighbourhood operation over bands of rows. op(view) must
// give, for any view of consecutive whole rows, the image's own result on
// the view's rows that lie at least reach rows from each end of the view
// which is not an end of the image (the operation reads at most that far).
// Each band runs op on itself; the 2 * reach rows around each boundary
// between bands are then recomputed from copies of the 4 * reach original
// rows around it, taken before any band is written, and copied in once
// every band has ended. Bands have at least 2 * reach rows, so the copied
// rows never meet. Images with too few rows or pixels to split run op(image)
// alone.
template <typename Pixel>
void RunInRowBands(TImage<Pixel> image, int32_t reach, int32_t pixelsPerPart, void (*op)(void*, TImage<Pixel>),
                   void* context);

template <typename Pixel, typename Op>
void RunInRowBands(TImage<Pixel> image, int32_t reach, int32_t pixelsPerPart, Op op)
{
    RunInRowBands<Pixel>(
        image, reach, pixelsPerPart, [](void* context, TImage<Pixel> view) { (*static_cast<Op*>(context))(view); },
        &op);
}

#endif
