/*
 * Carries a trace line from the level check to the writers, either by queueing it for the writer
 * thread or by composing and writing it on the calling thread. Trace settles whether some writer
 * wants the line, offers it to the thread records and writes it directly when they answer that
 * tracing is synchronous. EnableAsync counts its users and starts or stops the writer thread with
 * the first and last of them, under the lock that Flush also takes.
 */
#include "TraceImpl.h"

#include "TraceFormat.h"
#include "TraceLine.h"
#include "core/System.h"

namespace kvl
{
KVLProcessObject<KVLTraceImpl> KVLTraceImpl::s_instance;
volatile bool KVLTraceImpl::s_processExiting = false;
volatile LONG KVLTraceImpl::s_lineToken = 0;
volatile DWORD KVLTraceImpl::s_tokenThread = 0;

KVLTraceImpl::KVLTraceImpl() : m_writerThread(m_records, m_config), m_asyncCount(0) {}

KVLTraceImpl::~KVLTraceImpl()
{
    // Asynchronous mode keeps the library loaded while its thread runs, so the count is
    // 0 here unless the process is ending (then this destructor does not run).
    m_writerThread.DiscardRecords();
}

void KVLTraceImpl::Trace(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope,
                         kvl_int32 argCount, const wchar_t* format, va_list args)
{
    // Without a scope one is derived from the file, so scope levels apply to such lines too.
    std::wstring_view scopeView = scope ? std::wstring_view(scope) : KVLTraceLine::ScopeFromFile(file);
    // SurelyTaken costs one atomic load; just the levels above it pay for the read view and scope
    // lookup.
    if (!m_config.SurelyTaken(level) && !m_config.AnyWriterTakes(scopeView, level))
        return;
    // False is not a refusal, it sends the line through the full Queue path below.
    if (m_records.TryQueueUnlocked(file, line, level, scopeView, argCount, format, args))
        return;
    kvl_int32 depth = 0;
    bool waitForLeaving = false;
    for (;;)
    {
        // The same args may be used in several rounds and again for direct writing, so whatever
        // reads them must work on a va_copy.
        KVLTraceThreadRecords::QueueResult result =
            m_records.Queue(file, line, level, scopeView, argCount, format, args, &depth, &waitForLeaving);
        if (result == KVLTraceThreadRecords::kQueued)
            return;
        if (result == KVLTraceThreadRecords::kSynchronous)
            break;
        // At the bound: wait, outside every lock, until the writer thread has taken lines
        // (memory stays bounded however slow the writers are), then look again.
        m_writerThread.WaitForRoom();
    }
    // This thread's lines queued before asynchronous mode ended are written first.
    if (waitForLeaving)
        m_records.WaitUntilLeft();
    WriteNowFormatted(file, line, level, scopeView, depth, argCount, format, args);
}

void KVLTraceImpl::WriteNowFormatted(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                                     kvl_int32 depth, kvl_int32 argCount, const wchar_t* format, va_list args)
{
    wchar_t messageBuffer[512];
    std::wstring spill;
    // Messages of up to 511 characters stay on the stack; longer ones are in spill.
    const wchar_t* message =
        KVLTraceFormat::Message(argCount, format, args, messageBuffer, 512, spill) ? messageBuffer : spill.c_str();
    wchar_t scopeBuffer[128];
    std::wstring scopeSpill;
    const wchar_t* scopeText = scopeBuffer;
    // A view need not be terminated, so the scope is copied: 127 characters and the terminator
    // just fit, 128 go to the string.
    if (scope.size() < 128)
    {
        wmemcpy(scopeBuffer, scope.data(), scope.size());
        scopeBuffer[scope.size()] = L'\0';
    }
    else
    {
        scopeSpill.assign(scope);
        scopeText = scopeSpill.c_str();
    }
    KVLTraceLineParts parts = {kvl_high_precision_clock(), GetCurrentThreadId(), depth, level, scopeText, file, line,
                               message};
    KVLTraceLine composed;
    composed.Compose(parts, !s_processExiting);
    m_config.WriteLine(parts.scope, parts.level, composed.c_str());
}

KVL_RESULT KVLTraceImpl::EnableAsync(bool enable)
{
    KVLLock lock(&m_asyncLock);
    if (enable)
    {
        // Calls nest: after two enables, one disable leaves the thread running and the second
        // stops it.
        if (m_asyncCount++ == 0)
            m_writerThread.Start();
        return KVL_OK;
    }
    // A disable without a matching enable is ignored, which keeps the count from going negative.
    if (m_asyncCount == 0)
        return KVL_OK;
    if (--m_asyncCount > 0)
        return KVL_OK;
    m_writerThread.Stop();
    return KVL_OK;
}

KVL_RESULT KVLTraceImpl::Flush()
{
    KVLLock lock(&m_asyncLock);
    if (m_asyncCount > 0 && m_writerThread.Running())
    {
        // Waiting with m_asyncLock held keeps EnableAsync from stopping the thread meanwhile.
        m_writerThread.WaitForLines();
        return KVL_OK;
    }
    m_config.FlushWriters();
    return KVL_OK;
}

void KVLTraceImpl::FlushAtProcessExit()
{
    // Set first, so that lines composed from here on already see it.
    s_processExiting = true;
    m_writerThread.WriteAtProcessExit();
}
}
