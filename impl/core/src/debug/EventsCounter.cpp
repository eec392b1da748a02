#include "EventsCounter.h"

#include <windows.h>

#include <wchar.h>

#include "core/Check.h"
#include "core/Debug.h"
#include "core/String.h"
#include "core/System.h"
#include "os/ThreadSlot.h"

namespace kvl
{
KVLProcessObject<KVLEventsCounter> KVLEventsCounter::s_instance;

namespace
{
// Each thread remembers the cells it hit last, so a repeated hit takes no lock at all: cells
// never move or go away while the counters live. An entry is trusted only for the counters
// it was made for (the generation) and for the same texts (callers may reuse a buffer).
struct CachedCell
{
    const wchar_t* group = nullptr;
    const wchar_t* event = nullptr;
    const wchar_t* groupKey = nullptr;
    const wchar_t* eventKey = nullptr;
    volatile kvl_int64* cell = nullptr;  // the thread's stripe of the count
    KVLEventsCounter::StripedCount* count = nullptr;
    LONG generation = 0;
};

volatile LONG g_nextStripe = 0;
const size_t kCachedCells = 8;
// Aligned like the stripes: no thread's cache shares a line pair with another's.
struct alignas(128) CachedCells
{
    CachedCell cells[kCachedCells];
    // Threads take stripes in turn, so up to kStripes threads never share one.
    size_t stripe = size_t(InterlockedIncrement(&g_nextStripe)) % KVLEventsCounter::kStripes;
};
KVLThreadSlot<CachedCells> g_cells;
CachedCell g_noCache;  // used (and overwritten) only when a thread has no block
volatile LONG g_generation = 0;

CachedCell& Slot(const wchar_t* group, const wchar_t* event, size_t* pStripe)
{
    size_t h = (reinterpret_cast<uintptr_t>(group) ^ (reinterpret_cast<uintptr_t>(event) >> 3)) >> 1;
    CachedCells* cells = g_cells.Get();
    if (!cells)
    {
        g_noCache = CachedCell();
        *pStripe = 0;
        return g_noCache;
    }
    *pStripe = cells->stripe;
    return cells->cells[h % kCachedCells];
}
}

void KVLEventsCounter::ThreadEnded() { g_cells.Release(); }

KVLEventsCounter::KVLEventsCounter() : m_generation(InterlockedIncrement(&g_generation)) {}

KVLEventsCounter::~KVLEventsCounter() { kvl_debug_trace(DumpText().c_str()); }

kvl_int64 KVLEventsCounter::StripedCount::Sum() const
{
    kvl_int64 sum = 0;
    for (size_t i = 0; i < kStripes; ++i)
        sum += InterlockedCompareExchange64(const_cast<kvl_int64*>(&words[i * kStripeWords]), 0, 0);
    return sum;
}

volatile kvl_int64* KVLEventsCounter::Cell(const wchar_t* group, const wchar_t* event)
{
    size_t stripe = 0;
    CachedCell& cached = Slot(group, event, &stripe);
    if (cached.generation == m_generation && cached.group == group && cached.event == event &&
        wcscmp(cached.groupKey, group) == 0 && wcscmp(cached.eventKey, event) == 0)
        return cached.cell;
    StripedCount* count = CountOf(group, event);
    Groups::iterator gi;
    Events::iterator ei;
    Lookup(group, event, &gi, &ei);
    volatile kvl_int64* cell = &count->words[stripe * kStripeWords];
    cached = {group, event, gi->first.c_str(), ei->first.c_str(), cell, count, m_generation};
    return cell;
}

KVLEventsCounter::StripedCount* KVLEventsCounter::CountOf(const wchar_t* group, const wchar_t* event)
{
    Groups::iterator gi;
    Events::iterator ei;
    if (!Lookup(group, event, &gi, &ei))
    {
        KVLLock write(m_sync.GetWriteSync());
        gi = m_groups.find(std::wstring_view(group));
        if (gi == m_groups.end())
            gi = m_groups.emplace(std::wstring(group), Events()).first;
        ei = gi->second.find(std::wstring_view(event));
        if (ei == gi->second.end())
            ei = gi->second.try_emplace(std::wstring(event)).first;
    }
    return &ei->second;
}

bool KVLEventsCounter::Lookup(const wchar_t* group, const wchar_t* event, Groups::iterator* pGroup,
                              Events::iterator* pEvent)
{
    KVLLock read(m_sync.GetReadSync());
    auto gi = m_groups.find(std::wstring_view(group));
    if (gi == m_groups.end())
        return false;
    auto ei = gi->second.find(std::wstring_view(event));
    if (ei == gi->second.end())
        return false;
    *pGroup = gi;  // nodes never move or go away
    *pEvent = ei;
    return true;
}

void KVLEventsCounter::Hit(const wchar_t* group, const wchar_t* event)
{
    InterlockedIncrement64(const_cast<kvl_int64*>(Cell(group, event)));
}

kvl_int64 KVLEventsCounter::Count(const wchar_t* group, const wchar_t* event)
{
    return CountOf(group, event)->Sum();
}

std::wstring KVLEventsCounter::Compose()
{
    std::wstring text;
    for (const auto& group : m_groups)
    {
        text += L"Events '" + group.first + L"':\nbegin\n";
        for (const auto& event : group.second)
        {
            kvl_wstring line = kvl_string_format(L"    %s=%I64d\n", event.first.c_str(), event.second.Sum());
            text.append(line.c_str(), line.size());
        }
        text += L"end\n\n";
    }
    return text;
}

std::wstring KVLEventsCounter::DumpText()
{
    KVLLock read(m_sync.GetReadSync());
    return Compose();
}

// The same text piece by piece from the stack: at process exit the heap's lock may belong
// to a dead thread.
void KVLEventsCounter::DumpAtProcessExit()
{
    KVLReadWriteSync::ReadSync* read = m_sync.GetReadSync();
    if (!read->Lock(0))
        return;
    wchar_t text[512];
    for (const auto& group : m_groups)
    {
        _snwprintf(text, 512, L"Events '%s':\nbegin\n", group.first.c_str());
        text[511] = L'\0';
        kvl_debug_trace(text);
        for (const auto& event : group.second)
        {
            _snwprintf(text, 512, L"    %s=%I64d\n", event.first.c_str(), event.second.Sum());
            text[511] = L'\0';
            kvl_debug_trace(text);
        }
        kvl_debug_trace(L"end\n\n");
    }
    read->Unlock();
}

namespace
{
struct EventsApi
{
    static const wchar_t* TraceScope() { return L"KVLEventsCounter"; }
    static bool Valid(const wchar_t* group, const wchar_t* event)
    {
        KVL_ASSERT(group != NULL && event != NULL);
        return group && event && KVLEventsCounter::s_instance.Get();
    }
};
}

extern "C" {
void KVLDebugHitEvent(const wchar_t* group, const wchar_t* event)
{
    if (EventsApi::Valid(group, event))
        KVLEventsCounter::s_instance.Get()->Hit(group, event);
}

kvl_int64 KVLDebugGetEventsCount(const wchar_t* group, const wchar_t* event)
{
    return EventsApi::Valid(group, event) ? KVLEventsCounter::s_instance.Get()->Count(group, event) : 0;
}
}
}
