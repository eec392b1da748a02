// debug/: the trace engine, its writers, the debug event counters and test events.
//
// The trace engine: levels and configuration (TraceConfig), thread records and their queues
// (TraceThreadRecords), composing a line (TraceLine, TraceFormat, TraceStamp) and the writer
// thread of asynchronous mode (TraceWriterThread). Locks, in the order they may be taken:
//   m_asyncLock -> the configuration lock -> the writer lock -> the records' lock -> a
//   thread's queue lock.
// The writer lock comes before the records' lock because a writer may trace. Process exit is
// the one exception: it takes the records' read view and then the configuration's, but only
// when each can be had at once (it never waits).
// A caller that traces in asynchronous mode takes only the records' read view and its queue
// lock; only the writer thread (or the thread leaving asynchronous mode) calls writers then.
// A caller never waits with a lock held: at a full queue it waits for the writer thread to
// take lines, and while asynchronous mode ends it waits for the last queued lines.
#pragma once

#include <stdarg.h>

#include "TraceConfig.h"
#include "TraceThreadRecords.h"
#include "TraceWriterThread.h"
#include "core/Thread.h"
#include "core/Trace.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLTraceImpl
{
public:
    KVLTraceImpl();
    ~KVLTraceImpl();

    static KVLProcessObject<KVLTraceImpl> s_instance;

    // The one test a line that no writer takes pays (see KVLTraceConfig::MayTake).
    bool MayTake(kvl_int32 level) const { return m_config.MayTake(level); }

    void Trace(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope, kvl_int32 argCount,
               const wchar_t* format, va_list args);

    kvl_int32 SetGlobalLevel(kvl_int32 level) { return m_config.SetGlobalLevel(level); }
    kvl_int32 GetGlobalLevel() { return m_config.GetGlobalLevel(); }
    kvl_int32 SetWriterLevel(const wchar_t* writerId, kvl_int32 level)
    {
        return m_config.SetWriterLevel(writerId, level);
    }
    kvl_int32 GetWriterLevel(const wchar_t* writerId) { return m_config.GetWriterLevel(writerId); }
    kvl_int32 SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level)
    {
        return m_config.SetWriterLevelForScope(writerId, scope, level);
    }
    kvl_int32 GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope)
    {
        return m_config.GetWriterLevelForScope(writerId, scope);
    }
    bool EnableWriter(const wchar_t* writerId, bool enable) { return m_config.EnableWriter(writerId, enable); }
    bool WriterEnabled(const wchar_t* writerId) { return m_config.WriterEnabled(writerId); }
    // `standard`: one of the library's own writers, the only ones written to at process exit.
    void RegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter, bool enable, bool standard = false)
    {
        m_config.RegisterWriter(writerId, pWriter, enable, standard);
    }
    void UnregisterWriter(const wchar_t* writerId) { m_config.UnregisterWriter(writerId); }
    // The registered writer under the identifier, or null.
    KVLTraceWriter* FindWriter(const wchar_t* writerId) { return m_config.FindWriter(writerId); }

    KVL_RESULT EnableAsync(bool enable);
    KVL_RESULT Flush();
    void EnterScope() { m_records.EnterScope(); }
    void ExitScope() { m_records.ExitScope(); }
    // The calling thread is ending (thread detach, under the loader lock).
    void ThreadEnded() { m_records.ThreadEnded(); }

    // Process exit: other threads are gone and may have died holding any lock. Writes what
    // the queues hold to the library's own writers without waiting or allocating.
    void FlushAtProcessExit();
    // True once the process has begun to end (see FlushAtProcessExit).
    static bool ProcessExiting() { return s_processExiting; }
    // The token of the queued line being handed to the writers by the writer thread or the
    // exit path (0: none; lines written at once have none). The file writer keeps the token
    // of the last line it took, so the exit path does not give it again the line the writer
    // thread was handing over when it died.
    static LONG LineToken() { return s_tokenThread == GetCurrentThreadId() ? s_lineToken : 0; }
    static void SetLineToken(LONG token)
    {
        s_tokenThread = GetCurrentThreadId();
        s_lineToken = token;
    }

private:
    void WriteNowFormatted(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                           kvl_int32 depth, kvl_int32 argCount, const wchar_t* format, va_list args);

    static volatile bool s_processExiting;
    static volatile LONG s_lineToken;
    static volatile DWORD s_tokenThread;  // the thread that set it

    KVLTraceConfig m_config;
    KVLTraceThreadRecords m_records;
    KVLTraceWriterThread m_writerThread;
    KVLCriticalSection m_asyncLock;
    kvl_int32 m_asyncCount;  // guarded by m_asyncLock
};
}
