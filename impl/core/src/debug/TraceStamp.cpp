#include "TraceStamp.h"

#include <windows.h>

#include <cpuid.h>

#include "core/System.h"

namespace kvl
{
bool KVLTraceStamp::s_initialised = false;
bool KVLTraceStamp::s_counter = false;
kvl_int64 KVLTraceStamp::s_stamp0 = 0;
kvl_int64 KVLTraceStamp::s_clock0 = 0;

namespace
{
// A time-stamp counter that runs at one rate in every power state (and so on every core),
// and the fences (SSE2) that order its reading.
bool InvariantCounter()
{
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d) || !(d & bit_SSE2))
        return false;
    if (!__get_cpuid(0x80000000, &a, &b, &c, &d) || a < 0x80000007)
        return false;
    __get_cpuid(0x80000007, &a, &b, &c, &d);
    return (d & (1u << 8)) != 0;
}

inline kvl_int64 ReadCounter()
{
    unsigned lo, hi;
    asm volatile("mfence\n\tlfence\n\trdtsc\n\tlfence" : "=a"(lo), "=d"(hi) : : "memory");
    return (kvl_int64(hi) << 32) | lo;
}

// A locked instruction completes only once its store is visible; the first lfence waits for it.
inline kvl_int64 ReadCounterAfterInterlocked()
{
    unsigned lo, hi;
    asm volatile("lfence\n\trdtsc\n\tlfence" : "=a"(lo), "=d"(hi) : : "memory");
    return (kvl_int64(hi) << 32) | lo;
}
}

void KVLTraceStamp::Init()
{
    if (s_initialised)
        return;
    s_counter = InvariantCounter();
    if (s_counter)
        Anchor(&s_stamp0, &s_clock0);
    s_initialised = true;
}

kvl_int64 KVLTraceStamp::Now() { return s_counter ? ReadCounter() : kvl_high_precision_clock(); }

kvl_int64 KVLTraceStamp::NowAfterInterlocked()
{
    return s_counter ? ReadCounterAfterInterlocked() : kvl_high_precision_clock();
}

void KVLTraceStamp::Anchor(kvl_int64* pStamp, kvl_int64* pClock)
{
    if (!s_counter)
    {
        *pStamp = *pClock = kvl_high_precision_clock();
        return;
    }
    // The counter as it read in the middle of the clock call, as near as can be told.
    kvl_int64 before = ReadCounter();
    *pClock = kvl_high_precision_clock();
    kvl_int64 after = ReadCounter();
    *pStamp = before + (after - before) / 2;
}

kvl_int64 KVLTraceStamp::ToClock(kvl_int64 stamp, kvl_int64 nowStamp, kvl_int64 nowClock)
{
    if (!s_counter)
        return stamp;
    // The rate over the whole time since Init: the longer, the more exact.
    double ticks = double(nowStamp - s_stamp0);
    double units = double(nowClock - s_clock0);
    if (ticks <= 0 || units <= 0)
        return nowClock;
    return nowClock - kvl_int64(double(nowStamp - stamp) * units / ticks);
}
}
