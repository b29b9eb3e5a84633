// What the tests ask of the operating system's memory, on POSIX systems and
// Windows: pages with inaccessible neighbours, and a cap on what the process
// may allocate.
#ifndef TEST_MEMORY_H
#define TEST_MEMORY_H

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cstdio>
#endif

// `count` read-write pages between two inaccessible ones; Start() is null
// when the system refused them.
class TGuardedPages {
public:
    explicit TGuardedPages(size_t count)
    {
#if defined(_WIN32)
        SYSTEM_INFO info;
        GetSystemInfo(&info);
        page_ = info.dwPageSize;
        mapping_ = VirtualAlloc(nullptr, (count + 2) * page_, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
        DWORD old = 0;
        if (mapping_ != nullptr && (!VirtualProtect(mapping_, page_, PAGE_NOACCESS, &old) ||
                                    !VirtualProtect(static_cast<uint8_t*>(mapping_) + (count + 1) * page_, page_,
                                                    PAGE_NOACCESS, &old)))
            Release();
#else
        page_ = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        length_ = (count + 2) * page_;
        mapping_ = mmap(nullptr, length_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapping_ == MAP_FAILED)
            mapping_ = nullptr;
        else if (mprotect(mapping_, page_, PROT_NONE) != 0 ||
                 mprotect(static_cast<uint8_t*>(mapping_) + (count + 1) * page_, page_, PROT_NONE) != 0)
            Release();
#endif
    }
    ~TGuardedPages() { Release(); }
    TGuardedPages(const TGuardedPages&) = delete;
    TGuardedPages& operator=(const TGuardedPages&) = delete;

    uint8_t* Start() const { return mapping_ == nullptr ? nullptr : static_cast<uint8_t*>(mapping_) + page_; }
    size_t Page() const { return page_; }

private:
    void Release()
    {
        if (mapping_ == nullptr)
            return;
#if defined(_WIN32)
        VirtualFree(mapping_, 0, MEM_RELEASE);
#else
        munmap(mapping_, length_);
#endif
        mapping_ = nullptr;
    }

    void* mapping_ = nullptr;
    size_t page_ = 0;
    size_t length_ = 0;
};

// While it lives, the process may allocate only about `headroom` bytes more
// than it has: an address-space limit on POSIX systems, a job object's
// process memory limit on Windows. Capped() is false when the cap could not
// be set (or a tighter one was set before).
class TMemoryCap {
public:
    explicit TMemoryCap(size_t headroom)
    {
#if defined(_WIN32)
        job_ = CreateJobObjectW(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limit{};
        limit.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        limit.ProcessMemoryLimit = Committed() + headroom;
        capped_ = job_ != nullptr &&
                  SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limit, sizeof limit) &&
                  AssignProcessToJobObject(job_, GetCurrentProcess());
#else
        long pages = 0;
        FILE* statm = std::fopen("/proc/self/statm", "r");
        if (statm == nullptr)
            return;
        const bool read = std::fscanf(statm, "%ld", &pages) == 1;
        std::fclose(statm);
        if (!read || getrlimit(RLIMIT_AS, &saved_) != 0)
            return;
        rlimit capped = saved_;
        capped.rlim_cur = static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + headroom;
        if (saved_.rlim_cur != RLIM_INFINITY && saved_.rlim_cur < capped.rlim_cur)
            return;
        capped_ = setrlimit(RLIMIT_AS, &capped) == 0;
#endif
    }
    ~TMemoryCap()
    {
#if defined(_WIN32)
        if (job_ != nullptr) {
            // A process stays in its job: lifting the limit ends the cap.
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION none{};
            SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &none, sizeof none);
            CloseHandle(job_);
        }
#else
        if (capped_)
            setrlimit(RLIMIT_AS, &saved_);
#endif
    }
    TMemoryCap(const TMemoryCap&) = delete;
    TMemoryCap& operator=(const TMemoryCap&) = delete;

    bool Capped() const { return capped_; }

private:
    bool capped_ = false;
#if defined(_WIN32)
    static size_t Committed()
    {
        MEMORYSTATUSEX status{};
        status.dwLength = sizeof status;
        GlobalMemoryStatusEx(&status);
        return static_cast<size_t>(status.ullTotalVirtual - status.ullAvailVirtual);
    }
    HANDLE job_ = nullptr;
#else
    rlimit saved_{};
#endif
};

#endif
