#include "EventsCounter.h"

#include <windows.h>

#include "core/Check.h"
#include "core/Debug.h"
#include "core/String.h"
#include "core/System.h"

namespace kvl
{
KVLProcessObject<KVLEventsCounter> KVLEventsCounter::s_instance;

KVLEventsCounter::KVLEventsCounter() {}

KVLEventsCounter::~KVLEventsCounter() { kvl_debug_trace(DumpText().c_str()); }

volatile kvl_int64* KVLEventsCounter::Cell(const wchar_t* group, const wchar_t* event)
{
    std::wstring_view g(group), e(event);
    {
        KVLLock read(m_sync.GetReadSync());
        auto gi = m_groups.find(g);
        if (gi != m_groups.end())
        {
            auto ei = gi->second.find(e);
            if (ei != gi->second.end())
                return &ei->second;  // nodes never move or go away
        }
    }
    KVLLock write(m_sync.GetWriteSync());
    auto gi = m_groups.find(g);
    if (gi == m_groups.end())
        gi = m_groups.emplace(std::wstring(g), Events()).first;
    auto ei = gi->second.find(e);
    if (ei == gi->second.end())
        ei = gi->second.emplace(std::wstring(e), 0).first;
    return &ei->second;
}

void KVLEventsCounter::Hit(const wchar_t* group, const wchar_t* event)
{
    InterlockedIncrement64(const_cast<kvl_int64*>(Cell(group, event)));
}

kvl_int64 KVLEventsCounter::Count(const wchar_t* group, const wchar_t* event)
{
    volatile kvl_int64* cell = Cell(group, event);
    return InterlockedCompareExchange64(const_cast<kvl_int64*>(cell), 0, 0);
}

std::wstring KVLEventsCounter::Compose()
{
    std::wstring text;
    for (const auto& group : m_groups)
    {
        text += L"Events '" + group.first + L"':\nbegin\n";
        for (const auto& event : group.second)
        {
            kvl_wstring line = kvl_string_format(L"    %s=%I64d\n", event.first.c_str(), kvl_int64(event.second));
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

void KVLEventsCounter::DumpAtProcessExit()
{
    KVLReadWriteSync::ReadSync* read = m_sync.GetReadSync();
    if (!read->Lock(0))
        return;
    kvl_debug_trace(Compose().c_str());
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
