#include "WallClock.h"

#include <new>

#include "ThreadSlot.h"

#include "core/System.h"

namespace kvl
{
namespace
{
const kvl_int64 kSecond = 10000000;
const kvl_int64 kMinute = 60 * kSecond;

struct ThreadClock
{
    kvl_int64 calibrationStamp = 0;
    kvl_int64 calibrationUtc = 0;  // FILETIME units
    kvl_int64 biasUntilStamp = 0;
    kvl_int64 localBias = 0;       // local - UTC, FILETIME units
    kvl_int64 cachedSecond = -1;   // local time in whole seconds
    SYSTEMTIME cachedFields = {};
    bool calibrated = false;
};

KVLThreadSlot<ThreadClock> g_clocks;

kvl_int64 UtcNow()
{
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return (kvl_int64(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The bias last worked out by any thread, for process exit (see LocalTime).
volatile LONG64 g_lastBias = 0;
volatile LONG g_biasKnown = 0;

kvl_int64 LocalBias(kvl_int64 utc)
{
    FILETIME u, l;
    u.dwLowDateTime = DWORD(utc);
    u.dwHighDateTime = DWORD(utc >> 32);
    if (!FileTimeToLocalFileTime(&u, &l))
        return 0;
    kvl_int64 bias = ((kvl_int64(l.dwHighDateTime) << 32) | l.dwLowDateTime) - utc;
    InterlockedExchange64(&g_lastBias, bias);
    InterlockedExchange(&g_biasKnown, 1);
    return bias;
}

// At process exit the system's time-zone code may belong to a thread that died inside it
// (a wait there never ends): the bias last known serves instead.
kvl_int64 LocalBiasAtExit(kvl_int64 utc)
{
    return g_biasKnown ? InterlockedCompareExchange64(&g_lastBias, 0, 0) : LocalBias(utc);
}
}

void KVLWallClock::ThreadEnded() { g_clocks.Release(); }

void KVLWallClock::LocalTime(kvl_int64 stamp, SYSTEMTIME* pTime, bool mayAllocate)
{
    ThreadClock* slot = mayAllocate ? g_clocks.Get() : g_clocks.Peek();
    ThreadClock fallback;
    ThreadClock& c = slot ? *slot : fallback;
    if (!c.calibrated || stamp - c.calibrationStamp >= kSecond || stamp < c.calibrationStamp - kSecond)
    {
        c.calibrationUtc = UtcNow();
        c.calibrationStamp = kvl_high_precision_clock();
        c.calibrated = true;
    }
    kvl_int64 utc = c.calibrationUtc + (stamp - c.calibrationStamp);
    if (stamp >= c.biasUntilStamp || stamp < c.biasUntilStamp - 2 * kMinute)
    {
        c.localBias = mayAllocate ? LocalBias(utc) : LocalBiasAtExit(utc);
        c.biasUntilStamp = stamp + kMinute;
        c.cachedSecond = -1;
    }
    kvl_int64 local = utc + c.localBias;
    kvl_int64 second = local / kSecond;
    if (second != c.cachedSecond)
    {
        FILETIME ft;
        kvl_int64 whole = second * kSecond;
        ft.dwLowDateTime = DWORD(whole);
        ft.dwHighDateTime = DWORD(whole >> 32);
        FileTimeToSystemTime(&ft, &c.cachedFields);
        c.cachedSecond = second;
    }
    *pTime = c.cachedFields;
    pTime->wMilliseconds = WORD((local % kSecond) / 10000);
}
}
