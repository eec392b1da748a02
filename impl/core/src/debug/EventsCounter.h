// Debug event counters. Lookups share the read view; creating a group or an event takes the
// write view; increments are atomic, so hits from many threads are all counted without a
// kernel object on the common path. Each event's count is spread over stripes a cache line
// apart, each thread hitting its own, and summed when read: threads hitting one event do not
// fight over one line.
#pragma once

#include <windows.h>

#include <map>
#include <string>

#include "core/Thread.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLEventsCounter
{
public:
    KVLEventsCounter();
    // Writes the dump to the debugger output.
    ~KVLEventsCounter();

    void Hit(const wchar_t* group, const wchar_t* event);
    kvl_int64 Count(const wchar_t* group, const wchar_t* event);
    // The dump text: per group "Events '<group>':\nbegin\n", "    <event>=<count>\n" lines, "end\n\n".
    std::wstring DumpText();
    // At process exit: dumps only if no dead thread holds the maps.
    void DumpAtProcessExit();

    static KVLProcessObject<KVLEventsCounter> s_instance;
    // Frees the calling thread's cache of cells (the thread is detaching from the library).
    static void ThreadEnded();

    // Stripes of one count, two cache lines apart: processors fetch lines in aligned pairs,
    // so stripes one line apart would still be fought over in pairs.
    static const size_t kStripes = 16;
    static const size_t kStripeWords = 16;
    struct alignas(128) StripedCount
    {
        volatile kvl_int64 words[kStripes * kStripeWords] = {};
        kvl_int64 Sum() const;
    };

private:
    typedef std::map<std::wstring, StripedCount, std::less<>> Events;
    typedef std::map<std::wstring, Events, std::less<>> Groups;

    // The count's cell for the calling thread, created when missing.
    volatile kvl_int64* Cell(const wchar_t* group, const wchar_t* event);
    StripedCount* CountOf(const wchar_t* group, const wchar_t* event);
    bool Lookup(const wchar_t* group, const wchar_t* event, Groups::iterator* pGroup, Events::iterator* pEvent);
    std::wstring Compose();  // must be called with a view held

    LONG m_generation;  // tells this instance's cached cells from a former one's
    Groups m_groups;    // guarded by m_sync
    KVLReadWriteSync m_sync;
};
}
