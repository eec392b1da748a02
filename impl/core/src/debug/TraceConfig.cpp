/*
 * Decides which registered writers take a trace line and passes it to them. Each identifier maps
 * to an entry holding a writer, its enabled state and its levels, and a line passes when its level
 * is not above the threshold found for its scope. Changes are made under the write view and
 * refresh two cached thresholds, from which callers can judge many lines without a lock. Writing
 * happens under the read view, with the writer lock around the calls into a writer, except at
 * process exit.
 */
#include "TraceConfig.h"

#include <algorithm>

namespace kvl
{
namespace
{
// No level but INT32_MIN itself is at or below this value, so without an enabled, registered
// writer MayTake turns down practically every line.
const kvl_int32 kNoWriter = INT32_MIN;
}

KVLTraceConfig::KVLTraceConfig()
    : m_globalLevel(KVL_TRACE_INFO), m_maxThreshold(kNoWriter), m_sureThreshold(kNoWriter)
{
}

// The most specific level wins, even when it is the lower one. With global level 3, writer level 5
// and a level of 1 for one scope, that scope gets 1 and the writer's other scopes get 5; a writer
// with no level of its own gets 3.
kvl_int32 KVLTraceConfig::Threshold(const WriterConfig& w, std::wstring_view scope) const
{
    if (!w.scopeLevels.empty())
    {
        auto it = w.scopeLevels.find(scope);
        if (it != w.scopeLevels.end())
            return it->second;
    }
    return w.hasLevel ? w.level : m_globalLevel;
}

bool KVLTraceConfig::Passes(const WriterConfig& w, std::wstring_view scope, kvl_int32 level) const
{
    // Callers use pWriter straight after a true answer, so the null test must stay part of this
    // check.
    return w.enabled && w.pWriter && level <= Threshold(w, scope);
}

// Gives the exact answer for levels that lie between the two cached thresholds.
bool KVLTraceConfig::AnyWriterTakes(std::wstring_view scope, kvl_int32 level)
{
    KVLLock config(m_sync.GetReadSync());
    for (const auto& entry : m_writers)
        if (Passes(entry.second, scope, level))
            return true;
    return false;
}

// Suppose writer A has level 3 and a scope at 5, and writer B has level 2 and a scope at 1. The
// maximum is 5 and the sure threshold is 3, the larger of the lowest values 3 and 1. Levels up to
// 3 then need no lookup, 4 and 5 depend on the scope, and 6 is rejected at once.
void KVLTraceConfig::UpdateMaxThreshold()
{
    kvl_int32 max = kNoWriter;
    kvl_int32 sure = kNoWriter;
    for (const auto& entry : m_writers)
    {
        const WriterConfig& w = entry.second;
        if (!w.enabled || !w.pWriter)
            continue;
        kvl_int32 base = w.hasLevel ? w.level : m_globalLevel;
        kvl_int32 lowest = base;
        max = std::max(max, base);
        for (const auto& scope : w.scopeLevels)
        {
            max = std::max(max, scope.second);
            lowest = std::min(lowest, scope.second);
        }
        sure = std::max(sure, lowest);
    }
    // Relaxed order is enough because WriteLine and Batch::Write check Passes again under the read
    // view. An old value can only misjudge lines traced around the moment of a change.
    m_maxThreshold.store(max, std::memory_order_relaxed);
    m_sureThreshold.store(sure, std::memory_order_relaxed);
}

kvl_int32 KVLTraceConfig::EffectiveWriterLevel(const wchar_t* writerId) const
{
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    return it != m_writers.end() && it->second.hasLevel ? it->second.level : m_globalLevel;
}

kvl_int32 KVLTraceConfig::SetGlobalLevel(kvl_int32 level)
{
    KVLLock lock(m_sync.GetWriteSync());
    kvl_int32 previous = m_globalLevel;
    m_globalLevel = level;
    UpdateMaxThreshold();
    return previous;
}

kvl_int32 KVLTraceConfig::GetGlobalLevel()
{
    KVLLock lock(m_sync.GetReadSync());
    return m_globalLevel;
}

kvl_int32 KVLTraceConfig::SetWriterLevel(const wchar_t* writerId, kvl_int32 level)
{
    KVLLock lock(m_sync.GetWriteSync());
    // Read before the entry changes; for a writer without its own level this is the global level.
    kvl_int32 previous = EffectiveWriterLevel(writerId);
    // Creates the entry if needed, so a level can be set before the writer is registered.
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    w.hasLevel = true;
    w.level = level;
    UpdateMaxThreshold();
    return previous;
}

kvl_int32 KVLTraceConfig::GetWriterLevel(const wchar_t* writerId)
{
    KVLLock lock(m_sync.GetReadSync());
    return EffectiveWriterLevel(writerId);
}

kvl_int32 KVLTraceConfig::SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level)
{
    KVLLock lock(m_sync.GetWriteSync());
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    std::wstring_view s(scope ? scope : L"");
    // This may be an inherited level. Setting it back through this method leaves a fixed scope
    // level that no longer follows the writer or global level.
    kvl_int32 previous = Threshold(w, s);
    w.scopeLevels[std::wstring(s)] = level;
    UpdateMaxThreshold();
    return previous;
}

kvl_int32 KVLTraceConfig::GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope)
{
    KVLLock lock(m_sync.GetReadSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    if (it == m_writers.end())
        return m_globalLevel;
    return Threshold(it->second, std::wstring_view(scope ? scope : L""));
}

bool KVLTraceConfig::EnableWriter(const wchar_t* writerId, bool enable)
{
    KVLLock lock(m_sync.GetWriteSync());
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    bool previous = w.enabled;
    w.enabled = enable;
    UpdateMaxThreshold();
    return previous;
}

bool KVLTraceConfig::WriterEnabled(const wchar_t* writerId)
{
    KVLLock lock(m_sync.GetReadSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    return it != m_writers.end() && it->second.enabled;
}

void KVLTraceConfig::RegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter, bool enable, bool standard)
{
    KVLLock lock(m_sync.GetWriteSync());
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    // The first writer keeps the identifier: a second one is ignored until UnregisterWriter clears
    // the slot, though its enable flag still counts.
    if (!w.pWriter)
    {
        w.pWriter = pWriter;
        w.standard = standard;
    }
    if (enable)
        w.enabled = true;
    UpdateMaxThreshold();
}

void KVLTraceConfig::UnregisterWriter(const wchar_t* writerId)
{
    // Lines are written under the read view, so once the write view is held no WriteLine or Batch
    // is still using the pointer.
    KVLLock lock(m_sync.GetWriteSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    if (it == m_writers.end())
        return;
    // Levels stay for a later registration under the same identifier.
    it->second.pWriter = nullptr;
    it->second.enabled = false;
    it->second.standard = false;
    UpdateMaxThreshold();
}

KVLTraceWriter* KVLTraceConfig::FindWriter(const wchar_t* writerId)
{
    KVLLock lock(m_sync.GetReadSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    return it == m_writers.end() ? nullptr : it->second.pWriter;
}

void KVLTraceConfig::WriteLine(const wchar_t* scope, kvl_int32 level, const wchar_t* line)
{
    KVLLock config(m_sync.GetReadSync());
    for (const auto& entry : m_writers)
    {
        if (!Passes(entry.second, scope, level))
            continue;
        // Several threads can hold the read view at once; this lock keeps them from entering a
        // writer together and keeps a line and its flush in one piece.
        KVLLock writer(&m_writerLock);
        entry.second.pWriter->Write(scope, line);
        entry.second.pWriter->Flush();
    }
}

void KVLTraceConfig::FlushWriters()
{
    KVLLock config(m_sync.GetReadSync());
    for (const auto& entry : m_writers)
    {
        // Disabled writers are flushed too, as they may still hold lines from before.
        if (!entry.second.pWriter)
            continue;
        KVLLock writer(&m_writerLock);
        entry.second.pWriter->Flush();
    }
}

// The read view is held for as long as the batch lives, so the entries and the noted writers
// cannot change, and configuration changes wait until it is destroyed.
KVLTraceConfig::Batch::Batch(KVLTraceConfig& config) : m_config(config), m_read(config.m_sync.GetReadSync())
{
    // There cannot be more distinct writers than entries, so noting one later needs no allocation.
    m_written.reserve(config.m_writers.size());
}

void KVLTraceConfig::Batch::Write(const wchar_t* scope, kvl_int32 level, const wchar_t* line)
{
    for (const auto& entry : m_config.m_writers)
    {
        if (!m_config.Passes(entry.second, scope, level))
            continue;
        KVLLock writer(&m_config.m_writerLock);
        entry.second.pWriter->Write(scope, line);
        // A writer registered under two identifiers can receive the line twice but is noted, and
        // so flushed, once.
        if (std::find(m_written.begin(), m_written.end(), entry.second.pWriter) == m_written.end() &&
            m_written.size() < m_written.capacity())
            m_written.push_back(entry.second.pWriter);
    }
}

void KVLTraceConfig::Batch::FlushWritten()
{
    for (KVLTraceWriter* w : m_written)
    {
        KVLLock writer(&m_config.m_writerLock);
        w->Flush();
    }
}

bool KVLTraceConfig::BeginAtExit() { return m_sync.GetReadSync()->Lock(0); }

void KVLTraceConfig::EndAtExit() { m_sync.GetReadSync()->Unlock(); }

void KVLTraceConfig::WriteAtExit(const wchar_t* scope, kvl_int32 level, const wchar_t* line)
{
    // The read view from BeginAtExit is what keeps the map steady during this walk.
    for (const auto& entry : m_writers)
        if (entry.second.standard && Passes(entry.second, scope, level))
            entry.second.pWriter->Write(scope, line);
}

void KVLTraceConfig::FlushAtExit()
{
    for (const auto& entry : m_writers)
        if (entry.second.standard && entry.second.pWriter)
            entry.second.pWriter->Flush();
}
}
