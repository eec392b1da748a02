// Released natives kept for reuse (surfaces, textures, plane images), shared by every device that caches them.
//
// Contract: Take walks from the oldest entry and removes the first one the request matches
// ("reused"); Put appends a released native and, while the list is longer than the device's
// cache capacity, releases the oldest ("released"). Attached natives never enter the list.
// Events are counted as KVLDebugHitEvent(group, name); a null name is not counted. Every
// operation takes the device lock (re-entrant), so callers may hold it already.
#pragma once

#include <deque>

#include "devices/DeviceImpl.h"
#include "core/Debug.h"

namespace kvl
{
struct KVLReuseEvents
{
    const wchar_t* created;   // a new native was made for a request
    const wchar_t* reused;    // a request was served from the list
    const wchar_t* released;  // the oldest entry left the list and was released
};

// Entry: a copyable description of one native (the native plus its size and format).
// Releaser: a callable void(Entry&) that gives the native back for good.
template <class Entry, class Releaser>
class KVLNativeReuseList
{
public:
    KVLNativeReuseList(KVLDeviceImpl* pDevice, const wchar_t* group, const KVLReuseEvents& events,
                        Releaser releaser)
        : m_pDevice(pDevice), m_group(group), m_events(events), m_releaser(releaser)
    {
    }
    ~KVLNativeReuseList() { Clear(); }
    KVLNativeReuseList(const KVLNativeReuseList&) = delete;
    KVLNativeReuseList& operator=(const KVLNativeReuseList&) = delete;

    // Takes the oldest entry that match(entry) accepts; counts "reused" when one is found.
    template <class Match>
    bool Take(Match match, Entry* pEntry)
    {
        KVLLock lock(m_pDevice->GetLock());
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it)
        {
            if (!match(*it))
                continue;
            *pEntry = *it;
            m_entries.erase(it);
            Count(m_events.reused);
            return true;
        }
        return false;
    }

    void CountCreated() { Count(m_events.created); }

    // Keeps the native; the oldest entries beyond the capacity are released.
    void Put(const Entry& entry)
    {
        KVLLock lock(m_pDevice->GetLock());
        try
        {
            m_entries.push_back(entry);
        }
        catch (...)
        {
            // No room to keep it: give it back now rather than lose it.
            Entry copy = entry;
            ReleaseOne(copy);
            return;
        }
        while (m_entries.size() > Capacity())
        {
            Entry oldest = m_entries.front();
            m_entries.pop_front();
            ReleaseOne(oldest);
        }
    }

    // Releases every kept native (device destruction).
    void Clear()
    {
        KVLLock lock(m_pDevice->GetLock());
        while (!m_entries.empty())
        {
            Entry oldest = m_entries.front();
            m_entries.pop_front();
            ReleaseOne(oldest);
        }
    }

    // The same steps for a device whose releases must not run under its lock: Keep appends
    // (false when there is no room: the caller releases the entry), TakeOldest removes the
    // oldest entry while more than `keep` are left (the capacity with keep = ~0), Release
    // gives an entry back for good and counts it.
    bool Keep(const Entry& entry)
    {
        KVLLock lock(m_pDevice->GetLock());
        try
        {
            m_entries.push_back(entry);
            return true;
        }
        catch (...)
        {
            return false;
        }
    }
    bool TakeOldest(Entry* pEntry, size_t keep = ~size_t(0))
    {
        KVLLock lock(m_pDevice->GetLock());
        if (m_entries.empty() || m_entries.size() <= (keep == ~size_t(0) ? Capacity() : keep))
            return false;
        *pEntry = m_entries.front();
        m_entries.pop_front();
        return true;
    }
    void Release(Entry& entry) { ReleaseOne(entry); }

    size_t Size()
    {
        KVLLock lock(m_pDevice->GetLock());
        return m_entries.size();
    }

private:
    size_t Capacity() const
    {
        kvl_int32 capacity = m_pDevice->GetCacheCapacity();
        return capacity > 0 ? size_t(capacity) : 0;
    }
    void ReleaseOne(Entry& entry)
    {
        m_releaser(entry);
        Count(m_events.released);
    }
    void Count(const wchar_t* event)
    {
        if (event)
            KVLDebugHitEvent(m_group, event);
    }

    KVLDeviceImpl* m_pDevice;
    const wchar_t* m_group;
    KVLReuseEvents m_events;
    Releaser m_releaser;
    std::deque<Entry> m_entries;  // oldest first; guarded by the device lock
};
}
