// Levels and configuration of the trace: the registered writers with their enabled state,
// levels and scope levels, the global level, and the calls into the writers.
// Locks, in the order they may be taken: m_sync -> m_writerLock (-> the thread records'
// lock, for a writer that traces). Every call into a writer runs under m_writerLock, so
// writers need no lock of their own for Write and Flush.
#pragma once

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/Thread.h"
#include "core/Trace.h"

namespace kvl
{
class KVLTraceConfig
{
public:
    KVLTraceConfig();

    // The one test a line that no writer takes pays: a load of the highest threshold any
    // enabled, registered writer has for any scope.
    bool MayTake(kvl_int32 level) const { return level <= m_maxThreshold.load(std::memory_order_relaxed); }
    // A level every scope of some writer takes: no look at the configuration is needed.
    bool SurelyTaken(kvl_int32 level) const { return level <= m_sureThreshold.load(std::memory_order_relaxed); }
    // Takes the read view.
    bool AnyWriterTakes(std::wstring_view scope, kvl_int32 level);

    kvl_int32 SetGlobalLevel(kvl_int32 level);
    kvl_int32 GetGlobalLevel();
    kvl_int32 SetWriterLevel(const wchar_t* writerId, kvl_int32 level);
    kvl_int32 GetWriterLevel(const wchar_t* writerId);
    kvl_int32 SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level);
    kvl_int32 GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope);
    bool EnableWriter(const wchar_t* writerId, bool enable);
    bool WriterEnabled(const wchar_t* writerId);
    // `standard`: one of the library's own writers, the only ones written to at process exit.
    void RegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter, bool enable, bool standard);
    void UnregisterWriter(const wchar_t* writerId);
    // The registered writer under the identifier, or null.
    KVLTraceWriter* FindWriter(const wchar_t* writerId);

    // Synchronous mode: the line to every writer that takes it, each flushed at once.
    void WriteLine(const wchar_t* scope, kvl_int32 level, const wchar_t* line);
    // Every registered writer's Flush.
    void FlushWriters();

    // Lines written one after another under one read view; each writer written to is
    // flushed once at the end.
    class Batch
    {
    public:
        explicit Batch(KVLTraceConfig& config);
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
        void Write(const wchar_t* scope, kvl_int32 level, const wchar_t* line);
        // Flushes each writer written to, once.
        void FlushWritten();

    private:
        KVLTraceConfig& m_config;
        KVLLock m_read;
        std::vector<KVLTraceWriter*> m_written;
    };

    // Process exit: the read view if it can be had without waiting (true); released by
    // EndAtExit.
    bool BeginAtExit();
    void EndAtExit();
    // Must be called between BeginAtExit and EndAtExit: the library's own writers only, with
    // no writer lock (its holder may be dead).
    void WriteAtExit(const wchar_t* scope, kvl_int32 level, const wchar_t* line);
    void FlushAtExit();

private:
    struct WriterConfig
    {
        KVLTraceWriter* pWriter = nullptr;  // null: enabled or levelled but not registered
        bool enabled = false;
        bool hasLevel = false;
        bool standard = false;  // one of the library's own writers
        kvl_int32 level = 0;
        std::map<std::wstring, kvl_int32, std::less<>> scopeLevels;
    };
    typedef std::map<std::wstring, WriterConfig, std::less<>> WriterMap;

    // Must be called with m_sync held (either view).
    kvl_int32 Threshold(const WriterConfig& w, std::wstring_view scope) const;
    bool Passes(const WriterConfig& w, std::wstring_view scope, kvl_int32 level) const;
    kvl_int32 EffectiveWriterLevel(const wchar_t* writerId) const;
    // Must be called with the write view held.
    void UpdateMaxThreshold();

    kvl_int32 m_globalLevel;                  // guarded by m_sync
    WriterMap m_writers;                      // guarded by m_sync
    std::atomic<kvl_int32> m_maxThreshold;    // written under the write view
    std::atomic<kvl_int32> m_sureThreshold;   // levels up to it reach some writer in any scope
    KVLReadWriteSync m_sync;
    KVLCriticalSection m_writerLock;
};
}
