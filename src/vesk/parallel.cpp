// The worker pool and the split of images into pixel ranges and row bands.
#include "parallel.h"

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace {

std::atomic<int32_t> gRequestedThreads{0};
std::atomic<bool> gSplitSmallImages{false};

int32_t ProcessorCount()
{
    const int32_t available = AvailableProcessors();
    return available > 0 ? std::min(available, kMaxThreads) : 1;
}

// VESKDLL_NUM_THREADS as a count, or 0 when it is unset, empty or not a
// positive integer (which is reported once).
int32_t EnvironmentThreadCount()
{
    const char* text = std::getenv("VESKDLL_NUM_THREADS");
    if (text == nullptr || *text == '\0')
        return 0;
    // Digits alone: a count too large for a long is as many threads as can be
    // used, like any count above the limit.
    const char* digit = text;
    while (*digit >= '0' && *digit <= '9')
        ++digit;
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*digit != '\0' || end == text || (errno != ERANGE && value < 1)) {
        std::fprintf(stderr, "veskdll: VESKDLL_NUM_THREADS=\"%s\" is not a positive integer; ignored\n", text);
        return 0;
    }
    return errno == ERANGE ? kMaxThreads : static_cast<int32_t>(std::min<long>(value, kMaxThreads));
}

int32_t DefaultThreadCount()
{
    static const int32_t count = [] {
        const int32_t requested = EnvironmentThreadCount();
        return requested > 0 ? requested : std::min(ProcessorCount(), kMaxThreads);
    }();
    return count;
}

// Workers wait for a job, then claim its parts one at a time, as the caller
// does; the caller returns once every part has ended. One job at a time: the
// pool belongs to the caller that set gPoolBusy.
class TWorkerPool {
public:
    int32_t Workers() const { return static_cast<int32_t>(workers_.size()); }

    // Starts workers until there are count; throws std::system_error when
    // the system refuses a thread (those started stay).
    void Grow(int32_t count)
    {
        while (Workers() < count) {
            uint64_t generation;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                generation = generation_;
            }
            workers_.emplace_back([this, generation] { Serve(generation); });
        }
    }

    void Run(int32_t parts, void (*work)(void*, int32_t), void* context)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = work;
        context_ = context;
        parts_ = parts;
        nextPart_ = 0;
        endedParts_ = 0;
        failure_ = nullptr;
        ++generation_;
        wake_.notify_all();
        RunClaimedParts(lock);
        ended_.wait(lock, [&] { return endedParts_ == parts_; });
        parts_ = 0;
        std::exception_ptr failure = failure_;
        failure_ = nullptr;
        lock.unlock();
        if (failure)
            std::rethrow_exception(failure);
    }

private:
    void Serve(uint64_t seen)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            RunClaimedParts(lock);
        }
    }

    void RunClaimedParts(std::unique_lock<std::mutex>& lock)
    {
        while (nextPart_ < parts_) {
            const int32_t part = nextPart_++;
            void (*const work)(void*, int32_t) = work_;
            void* const context = context_;
            lock.unlock();
            std::exception_ptr failure;
            try {
                work(context, part);
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            if (failure && !failure_)
                failure_ = failure;
            if (++endedParts_ == parts_)
                ended_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, ended_;
    std::vector<std::thread> workers_;
    uint64_t generation_ = 0;  // one more for every job
    void (*work_)(void*, int32_t) = nullptr;
    void* context_ = nullptr;
    int32_t parts_ = 0, nextPart_ = 0, endedParts_ = 0;
    std::exception_ptr failure_;
};

// The pool is never destroyed: at process exit its workers may still wait on
// it, or still run a part for a thread the interpreter has not stopped. A
// child process after fork has none of its threads and abandons it.
std::mutex gPoolMutex;  // guards gPool; held while workers start
TWorkerPool* gPool = nullptr;
std::atomic<bool> gPoolBusy{false};

void LockPoolBeforeFork() { gPoolMutex.lock(); }
void UnlockPoolInParent() { gPoolMutex.unlock(); }
void ForgetPoolInChild()
{
    gPool = nullptr;
    gPoolBusy.store(false);
    gPoolMutex.unlock();
}

// The pool with workers for threads - 1 parts, or null when not even one
// worker can start.
TWorkerPool* PoolFor(int32_t threads)
{
    std::lock_guard<std::mutex> lock(gPoolMutex);
    if (gPool == nullptr) {
        static bool forkHandled = false;
        if (!forkHandled)
            forkHandled = InstallForkHandlers(LockPoolBeforeFork, UnlockPoolInParent, ForgetPoolInChild);
        gPool = new TWorkerPool();
    }
    try {
        gPool->Grow(threads - 1);
    } catch (const std::system_error&) {
        // Fewer threads (an address-space cap, a thread limit): the parts
        // still all run, on the workers there are and the caller.
    }
    return gPool->Workers() > 0 ? gPool : nullptr;
}

}  // namespace

void SetThreadCount(int32_t count, bool splitSmallImages)
{
    gRequestedThreads.store(std::min(std::max(count, 0), kMaxThreads));
    gSplitSmallImages.store(splitSmallImages);
}

int32_t ThreadCount()
{
    const int32_t requested = gRequestedThreads.load();
    return requested > 0 ? requested : DefaultThreadCount();
}

void RunParts(int32_t parts, void (*work)(void*, int32_t), void* context)
{
    bool expected = false;
    TWorkerPool* pool = nullptr;
    if (parts > 1 && gPoolBusy.compare_exchange_strong(expected, true)) {
        pool = PoolFor(std::min(parts, ThreadCount()));
        if (pool == nullptr)
            gPoolBusy.store(false);
    }
    if (pool == nullptr) {
        for (int32_t part = 0; part < parts; ++part)
            work(context, part);
        return;
    }
    try {
        pool->Run(parts, work, context);
    } catch (...) {
        gPoolBusy.store(false);
        throw;
    }
    gPoolBusy.store(false);
}

void RunPartsRetryingRefused(int32_t parts, void (*work)(void*, int32_t), void* context)
{
    std::vector<char> refused(static_cast<size_t>(std::max(parts, 0)), 0);
    auto attempt = [&](int32_t part) {
        try {
            work(context, part);
        } catch (const std::bad_alloc&) {
            refused[static_cast<size_t>(part)] = 1;
        }
    };
    RunParts(parts, attempt);
    for (int32_t part = 0; part < parts; ++part)
        if (refused[static_cast<size_t>(part)])
            work(context, part);
}

int32_t RowBandCount(int32_t rows, int32_t cols, int32_t pixelsPerPart)
{
    if (rows <= 0 || cols <= 0)
        return 1;
    if (gSplitSmallImages.load())
        return std::max(1, std::min(ThreadCount(), rows));
    return std::max(1, std::min(PixelRangeCount(PixelCount(rows, cols), pixelsPerPart), rows));
}

int32_t PixelRangeCount(int32_t n, int32_t pixelsPerPart)
{
    if (gSplitSmallImages.load())
        pixelsPerPart = 1;
    if (n / 2 < pixelsPerPart)
        return 1;
    return std::min(ThreadCount(), n / pixelsPerPart);
}

int32_t PixelRangeStart(int32_t n, int32_t parts, int32_t part)
{
    if (part >= parts)
        return n;
    // Ranges start on cache lines, so no two threads write one line.
    const int64_t start = static_cast<int64_t>(n) * part / parts;
    return gSplitSmallImages.load() ? static_cast<int32_t>(start) : static_cast<int32_t>(start & ~int64_t{63});
}

template <typename Pixel>
void RunInRowBands(TImage<Pixel> image, int32_t reach, int32_t pixelsPerPart, void (*op)(void*, TImage<Pixel>),
                   void* context)
{
    const int32_t rows = image.rows, cols = image.cols;
    int32_t bands = 1;
    if (rows > 0 && cols > 0) {
        bands = std::min(PixelRangeCount(PixelCount(image), pixelsPerPart), rows / (2 * reach));
        if (gSplitSmallImages.load())
            bands = std::min(ThreadCount(), rows / (2 * reach));
    }
    if (bands <= 1) {
        op(context, image);
        return;
    }
    auto firstRow = [&](int32_t band) { return static_cast<int32_t>(static_cast<int64_t>(rows) * band / bands); };
    auto row = [&](TImage<Pixel> view, int32_t r) { return view.imptr + static_cast<ptrdiff_t>(r) * view.cols; };

    // The original rows around each boundary, before any band is written.
    const int32_t boundaryRows = 4 * reach;
    const size_t boundaryPixels = static_cast<size_t>(boundaryRows) * static_cast<size_t>(cols);
    const std::unique_ptr<Pixel[]> boundaries(new Pixel[static_cast<size_t>(bands - 1) * boundaryPixels]);
    auto boundary = [&](int32_t band) {
        return TImage<Pixel>{boundaries.get() + static_cast<size_t>(band) * boundaryPixels, boundaryRows, cols};
    };
    for (int32_t band = 0; band + 1 < bands; ++band)
        std::memcpy(boundary(band).imptr, row(image, firstRow(band + 1) - 2 * reach), boundaryPixels * sizeof(Pixel));

    // Bands and seams are independent parts: the seams' rows were copied above.
    auto work = [&](int32_t part) {
        if (part < bands) {
            const int32_t first = firstRow(part);
            op(context, TImage<Pixel>{row(image, first), firstRow(part + 1) - first, cols});
        } else {
            op(context, boundary(part - bands));
        }
    };
    RunPartsRetryingRefused(2 * bands - 1, work);

    for (int32_t band = 0; band + 1 < bands; ++band)
        std::memcpy(row(image, firstRow(band + 1) - reach), row(boundary(band), reach),
                    static_cast<size_t>(2 * reach) * static_cast<size_t>(cols) * sizeof(Pixel));
}

template void RunInRowBands(TImage<uint8_t>, int32_t, int32_t, void (*)(void*, TImage<uint8_t>), void*);
template void RunInRowBands(TImage<uint16_t>, int32_t, int32_t, void (*)(void*, TImage<uint16_t>), void*);
