// Memory, clocks, debugger output and dynamic libraries: one platform call each.
#include <windows.h>

#include <malloc.h>
#include <stdlib.h>
#include <time.h>

#include "core/System.h"

namespace kvl
{
namespace
{
// The first kvl_high_precision_clock call moves the state from kNotAsked to one of the other two,
// and no code here moves it back.
enum CounterState : long
{
    kNotAsked = 0,
    kPresent = 1,
    kAbsent = 2,
};

// Written at most once per state change; racing first calls write the same values.
volatile long g_counterState = kNotAsked;
double g_counterFrequency = 0.0;

kvl_int64 TickCountIn100ns() { return kvl_int64(GetTickCount()) * 10000; }

const kvl_int64 kUnixEpochIn100ns = 116444736000000000LL;

// FILETIME counts 100 ns units from 1601; subtracting the offset makes 1970 the zero point for
// both UTC functions below.
kvl_int64 FileTimeNowIn100ns()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return kvl_int64(u.QuadPart) - kUnixEpochIn100ns;
}
}

extern "C" {
void* kvl_alloc(size_t size) { return malloc(size); }
void kvl_free(void* p) { free(p); }
// The C runtime adds the alignment and a pointer to the size without checking for a wrap.
void* kvl_aligned_alloc(size_t size, size_t alignment)
{
    // Subtracting from SIZE_MAX keeps the size out of any sum that could wrap. With 4-byte
    // pointers and alignment 16, sizes above SIZE_MAX - 24 get null.
    if (size > SIZE_MAX - alignment - 2 * sizeof(void*))
        return nullptr;
    return _aligned_malloc(size, alignment);
}
// Takes only blocks from kvl_aligned_alloc; the C runtime does not let free and _aligned_free
// stand in for each other.
void kvl_aligned_free(void* p) { _aligned_free(p); }
void* kvl_virtual_alloc(size_t size) { return VirtualAlloc(nullptr, size, 0x1000 | MEM_RESERVE, 4); }
int kvl_virtual_free(void* p) { return VirtualFree(p, 0, 0x8000); }

double kvl_clock() { return double(kvl_uint32(GetTickCount())) / 1000.0; }

kvl_int64 kvl_high_precision_clock()
{
    if (g_counterState == kNotAsked)
    {
        LARGE_INTEGER f;
        if (QueryPerformanceFrequency(&f) && f.QuadPart > 0)
        {
            // Stored before the state changes, so a thread that sees kPresent never divides by the
            // initial 0.0.
            g_counterFrequency = double(f.QuadPart);
            InterlockedExchange(&g_counterState, kPresent);
        }
        else
        {
            InterlockedExchange(&g_counterState, kAbsent);
        }
    }
    LARGE_INTEGER c;
    if (g_counterState == kAbsent || !QueryPerformanceCounter(&c))
        return TickCountIn100ns();
    // Multiplying as double avoids 64-bit overflow: 6000000 counts at 3000000 per second give
    // 20000000, which is two seconds.
    return kvl_int64(double(c.QuadPart) * 1e7 / g_counterFrequency);
}

kvl_int64 kvl_get_current_utc_time() { return FileTimeNowIn100ns() / 10000000; }

// Seconds fill the high 32 bits and milliseconds, 0 to 999, the low ones: 1.5 s after the epoch
// gives (1 << 32) | 500.
kvl_uint64 get_time_in_seconds_with_fraction()
{
    kvl_int64 now = FileTimeNowIn100ns();
    kvl_uint64 seconds = kvl_uint64(now / 10000000) & 0xFFFFFFFFu;
    kvl_uint64 millis = kvl_uint64((now / 10000) % 1000);
    return (seconds << 32) | millis;
}

kvl_uint32 get_current_thread_id() { return GetCurrentThreadId(); }

void kvl_debug_trace(const wchar_t* text) { OutputDebugStringW(text ? text : L""); }
void* kvl_load_library(const wchar_t* fileName) { return LoadLibraryW(fileName); }

void* kvl_get_proc_address(void* hModule, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(hModule), name));
}

bool kvl_free_library(void* hModule) { return FreeLibrary(static_cast<HMODULE>(hModule)) == 1; }
}
}
