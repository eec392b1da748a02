/*
 * Replaces the program's global operator new and delete with malloc and free, and makes chosen
 * allocations throw on one armed thread. Arming writes the settings first and publishes the thread
 * id last, so ShouldFail reads them only after finding its own id.
 */
#include "FailingAllocations.h"

#include <windows.h>

#include <stdlib.h>

#include <atomic>
#include <new>

namespace
{
std::atomic<DWORD> g_thread{0};  // the armed thread, 0 when not armed
std::atomic<long> g_seen{0};
long g_nth = 0;
FailingAllocations::Mode g_mode = FailingAllocations::Once;

bool ShouldFail()
{
    if (g_thread.load(std::memory_order_acquire) != GetCurrentThreadId())
        return false;
    long n = ++g_seen;
    return g_nth != 0 && (n == g_nth || (g_mode == FailingAllocations::FromThenOn && n > g_nth));
}
}

FailingAllocations::FailingAllocations(long nth, Mode mode)
{
    g_nth = nth;
    g_mode = mode;
    g_seen = 0;
    g_thread.store(GetCurrentThreadId(), std::memory_order_release);
}

FailingAllocations::~FailingAllocations() { g_thread.store(0, std::memory_order_release); }

long FailingAllocations::Seen() { return g_seen.load(); }

void* operator new(size_t size)
{
    if (ShouldFail())
        throw std::bad_alloc();
    // malloc may return null for zero bytes, which would look like a failure.
    void* p = malloc(size != 0 ? size : 1);
    if (p == nullptr)
        throw std::bad_alloc();
    return p;
}

void operator delete(void* p) noexcept { free(p); }

void operator delete(void* p, size_t) noexcept { free(p); }
