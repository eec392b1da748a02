#include "TraceWriterThread.h"

#include <process.h>

#include <algorithm>

#include "TraceImpl.h"
#include "TraceLine.h"
#include "TraceStamp.h"
#include "core/System.h"
#include "os/WallClock.h"

namespace kvl
{
namespace
{
const int kMaxDrainPasses = 4;
}

KVLTraceWriterThread::KVLTraceWriterThread(KVLTraceThreadRecords& records, KVLTraceConfig& config)
    : m_records(records),
      m_config(config),
      m_hThread(nullptr),
      m_hModuleRef(nullptr),
      m_lastToken(0),
      m_stop(0),
      m_stopped(0),
      m_flushRequested(0),
      m_flushCompleted(0),
      m_roomWaiters(0),
      m_room(0, 0x7FFFFFFF)
{
}

void KVLTraceWriterThread::Start()
{
    m_stop = 0;
    m_stopped = 0;
    m_wakeEvent.ResetEvent();
    m_doneEvent.ResetEvent();
    KVLTraceStamp::Init();
    // Lines still queued when the process ends are composed without asking the system's
    // time-zone code (see KVLWallClock::LocalTime): a bias must be known before then.
    SYSTEMTIME now;
    KVLWallClock::LocalTime(kvl_high_precision_clock(), &now);
    m_records.SetQueueing(true);
    // The thread holds a reference on the library and gives it back as it ends, so the
    // library cannot be unmapped under it (and unloading never has to wait for it).
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&ThreadProc), &self);
    m_hModuleRef = self;
    uintptr_t h = _beginthreadex(nullptr, 0, &ThreadProc, this, 0, nullptr);
    if (h != 0)
    {
        m_hThread = reinterpret_cast<HANDLE>(h);
        return;
    }
    // No thread: stay synchronous (lines still reach the writers).
    if (self)
        FreeLibrary(self);
    m_records.SetQueueing(false);
}

void KVLTraceWriterThread::Stop()
{
    // From here on lines go the synchronous way, so what is left to write is bounded however
    // busy the other threads are. A thread with lines still queued waits for them before it
    // writes a new one, so no thread's lines change order.
    m_records.BeginLeaving();
    ReleaseRoomWaiters();
    if (m_hThread)
    {
        InterlockedExchange(&m_stop, 1);
        m_wakeEvent.SetEvent();
        while (!m_stopped)
            SwitchToThread();
        CloseHandle(m_hThread);
        m_hThread = nullptr;
    }
    m_records.SetWriterThread(0);
    // Lines the thread left (none unless it could not start) are written here.
    DiscardRecords();
    m_records.EndLeaving();
}

void KVLTraceWriterThread::WaitForLines()
{
    LONG wanted = InterlockedIncrement(&m_flushRequested);
    m_wakeEvent.SetEvent();
    while (LONG(m_flushCompleted - wanted) < 0)
        m_doneEvent.Lock(KVL_INFINITE);
}

void KVLTraceWriterThread::WaitForRoom()
{
    InterlockedIncrement(&m_roomWaiters);
    m_wakeEvent.SetEvent();
    // A wake-up may come just before the wait begins: the wait is also bounded, then the
    // caller looks again.
    m_room.Lock(50);
}

void KVLTraceWriterThread::ReleaseRoomWaiters()
{
    if (m_roomWaiters == 0)
        return;
    LONG waiters = InterlockedExchange(&m_roomWaiters, 0);
    for (LONG i = 0; i < waiters; ++i)
        m_room.Unlock();
}

unsigned __stdcall KVLTraceWriterThread::ThreadProc(void* p)
{
    KVLTraceWriterThread* self = static_cast<KVLTraceWriterThread*>(p);
    HMODULE module = self->m_hModuleRef;
    self->Loop();
    InterlockedExchange(&self->m_stopped, 1);
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

void KVLTraceWriterThread::Loop()
{
    m_records.SetWriterThread(GetCurrentThreadId());
    for (;;)
    {
        m_wakeEvent.Lock(100);
        LONG requested = m_flushRequested;
        // Out of memory in a pass: the lines stay in their queues (those written are marked),
        // and the thread goes on.
        try
        {
            Drain();
        }
        catch (...)
        {
        }
        InterlockedExchange(&m_flushCompleted, requested);
        m_doneEvent.SetEvent();
        if (m_stop)
            return;
    }
}

void KVLTraceWriterThread::Drain()
{
    // Passes repeat while they find lines, but a bounded number of times: under a steady
    // stream of lines "until a pass finds nothing" would never end, and neither would a
    // flush waiting for this drain. The loop comes straight back when lines remain.
    // Once asynchronous mode is ending no line is queued any more: the passes go on until
    // every queue is empty.
    for (int pass = 0; pass < kMaxDrainPasses || m_records.Leaving(); ++pass)
    {
        m_batch.clear();
        m_records.TakeQueued(m_batch);
        ReleaseRoomWaiters();
        if (m_batch.empty())
        {
            if (m_records.HasEndedRecords())
                m_records.FreeEndedRecords();
            return;
        }
        WriteBatch(m_batch);
        m_records.ReleaseWritten();
    }
    if (m_records.HasEndedRecords())
        m_records.FreeEndedRecords();
    // Lines remain: the loop comes straight back.
    m_wakeEvent.SetEvent();
}

LONG KVLTraceWriterThread::NextToken()
{
    LONG token = m_lastToken + 1;
    if (token <= 0)
        token = 1;
    m_lastToken = token;
    return token;
}

void KVLTraceWriterThread::WriteBatch(Lines& batch)
{
    std::stable_sort(batch.begin(), batch.end(),
                     [](const KVLTracePending* a, const KVLTracePending* b) { return a->stamp < b->stamp; });
    KVLTraceConfig::Batch writers(m_config);
    KVLTraceLine line;
    kvl_int64 nowStamp, nowClock;
    KVLTraceStamp::Anchor(&nowStamp, &nowClock);
    for (KVLTracePending* p : batch)
    {
        // Written by a pass that ended in an exception.
        if (p->state == KVLTracePending::kWritten)
            continue;
        KVLTraceLineParts parts = p->Parts(nowStamp, nowClock);
        // A line too long to be composed now is dropped; the others go on.
        try
        {
            line.Compose(parts, !KVLTraceImpl::ProcessExiting());
        }
        catch (...)
        {
            p->state = KVLTracePending::kWritten;
            continue;
        }
        // The line's token, then the writers, then the mark: if the process ends in
        // between, the exit path gives the line to the writers again, and the file writer,
        // which took the token with the line, does not write it twice.
        LONG token = NextToken();
        p->state = token;
        KVLTraceImpl::SetLineToken(token);
        // A writer that throws loses the line (and so do the writers after it), no more.
        try
        {
            writers.Write(parts.scope, p->level, line.c_str());
        }
        catch (...)
        {
        }
        p->state = KVLTracePending::kWritten;
    }
    KVLTraceImpl::SetLineToken(0);
    writers.FlushWritten();
}

void KVLTraceWriterThread::DiscardRecords()
{
    // Writers run without the records lock held: one that traces (or fails a check) goes
    // through the synchronous path, which takes that lock's read view.
    Lines batch;
    m_records.TakeAll(batch);
    // The lines are freed, not handed back: their threads may end (and free their records)
    // once the lock is given up.
    if (!batch.empty())
        WriteBatch(batch);
    for (KVLTracePending* p : batch)
        delete p;
    m_records.DiscardAll();
}

void KVLTraceWriterThread::WriteAtProcessExit()
{
    // Every other thread is gone and whatever it held stays held, the heap's lock included:
    // wait for nothing, allocate nothing, and call only the library's own writers (the
    // callers' may be destroyed by now). A queue whose lock a dead thread holds was being
    // changed and is left alone. Lines go out queue by queue, each in its own order: those
    // the writer thread had not finished, and those it had not taken yet. When a thread died
    // in the middle of changing the records table no queue can be found: what the writers
    // hold still goes out.
    KVLTraceThreadRecords::ExitView records(m_records);
    if (!m_config.BeginAtExit())
        return;
    if (records.Readable())
        records.ForEachQueue([this](Lines& queue) { WriteAtExit(queue); });
    m_config.FlushAtExit();
    m_config.EndAtExit();
}

void KVLTraceWriterThread::WriteAtExit(const Lines& lines)
{
    KVLTraceLine line(true);
    kvl_int64 nowStamp, nowClock;
    KVLTraceStamp::Anchor(&nowStamp, &nowClock);
    for (KVLTracePending* p : lines)
    {
        // A line shows twice in a queue the writer thread was tidying when it died.
        LONG state = p->state;
        if (state == KVLTracePending::kWritten)
            continue;
        // The writer thread was handing this one over: the same token.
        LONG token = state != KVLTracePending::kQueued ? state : NextToken();
        KVLTraceLineParts parts = p->Parts(nowStamp, nowClock);
        line.Compose(parts, !KVLTraceImpl::ProcessExiting());
        KVLTraceImpl::SetLineToken(token);
        m_config.WriteAtExit(parts.scope, p->level, line.c_str());
        p->state = KVLTracePending::kWritten;
    }
    KVLTraceImpl::SetLineToken(0);
}
}
