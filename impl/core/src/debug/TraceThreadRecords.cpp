#include "TraceThreadRecords.h"

#include <cpuid.h>

#include <algorithm>
#include <memory>
#include <new>

#include "TraceFormat.h"
#include "TraceStamp.h"
#include "core/Trace.h"
#include "os/SectionAccess.h"

namespace kvl
{
namespace
{
// Lines one thread may have queued and not yet taken by the writer thread; at the bound it
// waits for the writer thread to take them.
const size_t kQueueLimit = 4096;
// How lines about to be written are fetched ahead: 2 with PREFETCHW, 1 with SSE's
// PREFETCHT0, 0 not at all.
int g_prefetch = 0;

int PrefetchKind()
{
    unsigned a, b, c, d;
    if (__get_cpuid(0x80000001, &a, &b, &c, &d) && (c & (1u << 8)))
        return 2;
    return __get_cpuid(1, &a, &b, &c, &d) && (d & bit_SSE) ? 1 : 0;
}

// Asks for the cache lines of [p, p + bytes) ahead of writing them. Spare line records were
// last read by the writer thread on another core, and most have left this core's caches:
// fetching the next one while the caller does other work hides most of that miss.
void PrefetchForWrite(const void* p, size_t bytes)
{
    const char* b = static_cast<const char*>(p);
    if (g_prefetch == 2)
        for (size_t i = 0; i < bytes; i += 64)
            asm volatile("prefetchw %0" : : "m"(b[i]));
    else if (g_prefetch == 1)
        for (size_t i = 0; i < bytes; i += 64)
            asm volatile("prefetcht0 %0" : : "m"(b[i]));
}

// This thread's mark slot once it has ended: it takes no mark again in its detach work.
void* const kMarkGivenBack = reinterpret_cast<void*>(1);
}

KVLTraceThreadRecords::KVLTraceThreadRecords()
    : m_writeOwner(0),
      m_changing(0),
      m_asyncActive(false),
      m_generation(1),
      m_unlockedStopped(0),
      m_marks(nullptr),
      m_tlsMark(TlsAlloc()),
      m_tlsRecord(TlsAlloc()),
      m_tlsGeneration(TlsAlloc()),
      m_leaving(0),
      m_leavingThread(0),
      m_writerThreadId(0),
      m_endedRecords(0),
      m_leftEvent(true, true)
{
    g_prefetch = PrefetchKind();
}

KVLTraceThreadRecords::~KVLTraceThreadRecords()
{
    for (CallerMark* m = m_marks; m;)
    {
        CallerMark* next = m->next;
        delete m;
        m = next;
    }
    TlsFree(m_tlsMark);
    TlsFree(m_tlsRecord);
    TlsFree(m_tlsGeneration);
}

KVLTraceLineParts KVLTracePending::Parts(kvl_int64 nowStamp, kvl_int64 nowClock) const
{
    return {KVLTraceStamp::ToClock(stamp, nowStamp, nowClock), threadId, depth, level, Scope(), fileCopy.c_str(), line,
            Message()};
}

// ---- queueing

KVLTraceThreadRecords::QueueResult KVLTraceThreadRecords::Queue(const wchar_t* file, kvl_int32 line, kvl_int32 level,
                                                                std::wstring_view scope, kvl_int32 argCount,
                                                                const wchar_t* format, va_list args,
                                                                kvl_int32* pDepth, bool* pWaitForLeaving)
{
    KVLLock records(m_sync.GetReadSync());
    KVLTraceThreadRecord* record = m_asyncActive ? CurrentRecord() : nullptr;
    // Making the record gives the read view up for a moment: asynchronous mode may have
    // ended meanwhile, and a line queued now would wait for the next asynchronous period.
    if (!m_asyncActive)
        record = nullptr;
    if (record && !QueueFull(record))
    {
        if (!record->ended && !TlsGetValue(m_tlsMark))
            ClaimMark();
        Enqueue(record, file, line, level, scope, argCount, format, args);
        return kQueued;
    }
    if (record)
        return kFull;
    KVLTraceThreadRecord* current = PeekCurrentRecord();
    *pDepth = current ? current->depth : 0;
    *pWaitForLeaving = MustWaitForLeaving();
    return kSynchronous;
}

bool KVLTraceThreadRecords::TryQueueUnlocked(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                                      kvl_int32 argCount, const wchar_t* format, va_list args)
{
    void* slot = TlsGetValue(m_tlsMark);
    if (!slot || slot == kMarkGivenBack)
        return false;
    CallerMark* mark = static_cast<CallerMark*>(slot);
    // Raising the mark and then reading the stop pairs with StopUnlockedCallers raising the
    // stop and then reading the marks (both full barriers): one of the two sees the other.
    InterlockedIncrement(&mark->inside);
    struct Lower
    {
        CallerMark* mark;
        ~Lower() { InterlockedDecrement(&mark->inside); }
    } lower{mark};
    if (m_unlockedStopped || !m_asyncActive)
        return false;
    if (reinterpret_cast<LONG_PTR>(TlsGetValue(m_tlsGeneration)) != m_generation)
        return false;
    KVLTraceThreadRecord* record = static_cast<KVLTraceThreadRecord*>(TlsGetValue(m_tlsRecord));
    if (!record || record->ended || QueueFull(record))
        return false;
    Enqueue(record, file, line, level, scope, argCount, format, args);
    return true;
}

void KVLTraceThreadRecords::ClaimMark()
{
    for (CallerMark* m = m_marks; m; m = m->next)
        if (!m->taken && InterlockedCompareExchange(&m->taken, 1, 0) == 0)
        {
            TlsSetValue(m_tlsMark, m);
            return;
        }
    CallerMark* mark = new (std::nothrow) CallerMark;
    if (!mark)
        return;
    mark->taken = 1;
    CallerMark* head;
    do
    {
        head = m_marks;
        mark->next = head;
    } while (InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&m_marks), mark, head) != head);
    TlsSetValue(m_tlsMark, mark);
}

void KVLTraceThreadRecords::StopUnlockedCallers()
{
    InterlockedExchange(&m_unlockedStopped, 1);
    // A caller inside finishes its one line without waiting for anything; one that comes now
    // sees the stop and takes the locked path.
    for (CallerMark* m = m_marks; m; m = m->next)
        for (int spins = 0; m->inside; ++spins)
            if (spins < 64)
                YieldProcessor();
            else
                SwitchToThread();
}

KVLTraceThreadRecords::WriteView::WriteView(KVLTraceThreadRecords& records, bool tryOnly) : m_records(records), m_held(false)
{
    KVLReadWriteSync::WriteSync* write = records.m_sync.GetWriteSync();
    if (tryOnly ? !write->TryLock() : !write->Lock())
        return;
    m_held = true;
    records.m_writeOwner = GetCurrentThreadId();
    records.StopUnlockedCallers();
}

KVLTraceThreadRecords::WriteView::~WriteView()
{
    if (!m_held)
        return;
    InterlockedExchange(&m_records.m_unlockedStopped, 0);
    m_records.m_writeOwner = 0;
    m_records.m_sync.GetWriteSync()->Unlock();
}

bool KVLTraceThreadRecords::QueueFull(KVLTraceThreadRecord* record)
{
    if (size_t(record->queued) < kQueueLimit)
        return false;
    // The writer thread's own lines (a writer that traces) are taken by itself: it never waits.
    return GetCurrentThreadId() != m_writerThreadId;
}

bool KVLTraceThreadRecords::MustWaitForLeaving() const
{
    if (!m_leaving)
        return false;
    DWORD self = GetCurrentThreadId();
    // The thread ending asynchronous mode and the writer thread write those lines themselves
    // (a writer that traces while they do must not wait for itself).
    return self != m_leavingThread && self != m_writerThreadId;
}

void KVLTraceThreadRecords::Enqueue(KVLTraceThreadRecord* record, const wchar_t* file, kvl_int32 line, kvl_int32 level,
                           std::wstring_view scope, kvl_int32 argCount, const wchar_t* format, va_list args)
{
    // The record to fill was taken from the spares while the last line was queued.
    KVLTracePending* p = record->next;
    record->next = nullptr;
    if (!p)
        p = new KVLTracePending;
    p->owner = record;
    p->state = KVLTracePending::kQueued;
    p->line = line;
    p->threadId = GetCurrentThreadId();
    p->level = level;
    p->depth = record->depth;
    p->longScope = scope.size() >= KVLTracePending::kScope;
    if (p->longScope)
        p->scopeSpill.assign(scope);
    else
    {
        wmemcpy(p->scope, scope.data(), scope.size());
        p->scope[scope.size()] = L'\0';
    }
    p->longMessage = !KVLTraceFormat::Message(argCount, format, args, p->message, KVLTracePending::kMessage, p->messageSpill);
    // Only Error lines show the file; a copy, the caller's text may not outlive the queue.
    if (level == KVL_TRACE_ERROR && file)
        p->fileCopy = file;
    else if (!p->fileCopy.empty())
        p->fileCopy.clear();
    // A full barrier between raising the flag and reading the clock: the drainer reads the
    // flag after its own clock reading (see Drain).
    InterlockedExchange(&record->queueing, 1);
    p->stamp = KVLTraceStamp::NowAfterInterlocked();
    try
    {
        KVLLock queue(&record->queueLock);
        record->queue.push_back(p);
        record->queued = record->queued + 1;
        if (!record->spare.empty())
        {
            record->next = record->spare.back();
            record->spare.pop_back();
            // The one after it too: fetched two lines ahead, its lines have time to arrive.
            PrefetchForWrite(record->next, KVLTracePending::kHot);
            if (!record->spare.empty())
                PrefetchForWrite(record->spare.back(), KVLTracePending::kHot);
        }
    }
    catch (...)
    {
        // The queue could not grow: the line is dropped, and the drainer must not wait for
        // a line that will never come.
        record->queueing = 0;
        delete p;
        throw;
    }
    record->queueing = 0;  // a plain store releases on x86; the lock above already ordered the push
}

// ---- thread records

KVLTraceThreadRecord* KVLTraceThreadRecords::PeekCurrentRecord()
{
    LONG generation = m_generation;
    if (reinterpret_cast<LONG_PTR>(TlsGetValue(m_tlsGeneration)) == generation)
        return static_cast<KVLTraceThreadRecord*>(TlsGetValue(m_tlsRecord));
    auto it = m_records.find(GetCurrentThreadId());
    KVLTraceThreadRecord* record = it == m_records.end() ? nullptr : it->second;
    if (record)
    {
        // A record this thread did not make is an ended thread's whose id the system gave
        // again: the new thread takes it over from depth 0, whether or not that thread's end
        // reached the records (it does not when the lock was taken). The ended thread itself,
        // still detaching, has its record cached.
        if (TlsGetValue(m_tlsRecord) != record)
        {
            record->depth = 0;
            record->ended = 0;
        }
        TlsSetValue(m_tlsRecord, record);
        TlsSetValue(m_tlsGeneration, reinterpret_cast<void*>(LONG_PTR(generation)));
    }
    return record;
}

KVLTraceThreadRecord* KVLTraceThreadRecords::CurrentRecord()
{
    KVLTraceThreadRecord* record = PeekCurrentRecord();
    if (record)
        return record;
    // The record and its table node are made first, with the read view still held (a
    // failure leaves it held as the caller expects): the change window allocates nothing.
    DWORD id = GetCurrentThreadId();
    std::unique_ptr<KVLTraceThreadRecord> made(new KVLTraceThreadRecord);
    Table one;
    one.emplace(id, made.get());
    Table::node_type node = one.extract(one.begin());
    // Creating takes the write view: give the read view up for that span and take it back.
    KVLReadWriteSync::ReadSync* read = m_sync.GetReadSync();
    read->Unlock();
    {
        WriteView write(*this);
        if (m_records.find(id) == m_records.end())
        {
            TableChange change(*this);
            m_records.insert(std::move(node));
        }
        if (node.empty())
            made.release();
    }
    read->Lock();
    // A node left over (another path made the record first) and its record go here.
    return PeekCurrentRecord();
}

void KVLTraceThreadRecords::EnterScope()
{
    KVLLock records(m_sync.GetReadSync());
    KVLTraceThreadRecord* record = CurrentRecord();
    if (record)
        ++record->depth;
}

void KVLTraceThreadRecords::ExitScope()
{
    KVLLock records(m_sync.GetReadSync());
    KVLTraceThreadRecord* record = CurrentRecord();
    if (record)
        --record->depth;
}

void KVLTraceThreadRecords::ThreadEnded()
{
    // Under the loader lock: take nothing that could wait (a writer called under the write
    // view may itself wait for the loader). Windows reuses thread ids, so a record left
    // behind must not hand its depth to the next thread with the same id; in synchronous
    // mode nothing else refers to it and it goes.
    void* mark = TlsGetValue(m_tlsMark);
    TlsSetValue(m_tlsMark, kMarkGivenBack);
    if (mark && mark != kMarkGivenBack)
        InterlockedExchange(&static_cast<CallerMark*>(mark)->taken, 0);
    // When the read view cannot be had at once the record stays as it is: the next thread
    // with this id resets it as it takes it over (see PeekCurrentRecord).
    KVLReadWriteSync::ReadSync* read = m_sync.GetReadSync();
    if (!read->Lock(0))
        return;
    auto it = m_records.find(GetCurrentThreadId());
    // While asynchronous mode ends the writer thread may still hold lines of this record.
    bool queueing = m_asyncActive || m_leaving;
    bool remove = it != m_records.end() && !queueing;
    if (it != m_records.end())
    {
        it->second->depth = 0;
        // In asynchronous mode the writer thread frees it once its lines are written.
        if (queueing && !it->second->ended)
        {
            it->second->ended = 1;
            InterlockedIncrement(&m_endedRecords);
        }
    }
    read->Unlock();
    if (!remove)
        return;
    WriteView write(*this, true);
    if (!write.Held())
        return;
    it = m_records.find(GetCurrentThreadId());
    if (it != m_records.end() && !m_asyncActive && !m_leaving)
    {
        Remove(it);
        // Later detach work of this thread may still trace: it must not find the freed record.
        TlsSetValue(m_tlsRecord, nullptr);
        TlsSetValue(m_tlsGeneration, nullptr);
    }
}

// ---- the writer thread's side

void KVLTraceThreadRecords::SetQueueing(bool on)
{
    WriteView write(*this);
    m_asyncActive = on;
}

void KVLTraceThreadRecords::BeginLeaving()
{
    WriteView write(*this);
    m_leftEvent.ResetEvent();
    m_leaving = 1;
    m_leavingThread = GetCurrentThreadId();
    m_asyncActive = false;
}

void KVLTraceThreadRecords::EndLeaving()
{
    {
        WriteView write(*this);
        m_leaving = 0;
        m_leavingThread = 0;
    }
    m_leftEvent.SetEvent();
}

void KVLTraceThreadRecords::TakeQueued(Lines& batch)
{
    KVLLock records(m_sync.GetReadSync());
    // Every line stamped before the cut is in a queue once its thread is not between
    // stamping and queueing; lines stamped after it wait for the next batch, so the
    // merged order is the time-stamp order across batches too.
    kvl_int64 cut = KVLTraceStamp::Now();
    for (auto& entry : m_records)
    {
        KVLTraceThreadRecord* r = entry.second;
        while (r->queueing)
            YieldProcessor();
        KVLLock queue(&r->queueLock);
        // Every line in a queue is untaken here: the last pass took the written ones out (a
        // pass cut short by an exception leaves some, marked, which the next one skips). A
        // thread stamps its lines in the order it queues them, so those stamped after the cut
        // are at the end: only they are looked at, and the lock is held for a copy.
        Lines& q = r->queue;
        size_t taken = q.size();
        while (taken > 0 && q[taken - 1]->stamp > cut)
            --taken;
        batch.insert(batch.end(), q.begin(), q.begin() + taken);
        r->queued = LONG(q.size() - taken);
    }
}

void KVLTraceThreadRecords::ReleaseWritten()
{
    KVLLock records(m_sync.GetReadSync());
    for (auto& entry : m_records)
    {
        KVLTraceThreadRecord* r = entry.second;
        KVLLock queue(&r->queueLock);
        Lines& q = r->queue;
        // A queue's lines are written in its order: the written ones are at the front. The
        // others move to the front in their order, the written ones behind them. Each step
        // leaves every unwritten line in the queue (the process may end at any point): the one
        // that moves is stored at the front before its old place is reused.
        size_t written = 0;
        while (written < q.size() && q[written]->state == KVLTracePending::kWritten)
            ++written;
        if (written == 0)
            continue;
        size_t keep = q.size() - written;
        for (size_t i = 0; i < keep; ++i)
        {
            KVLTracePending* w = q[i];
            q[i] = q[i + written];
            asm volatile("" ::: "memory");
            q[i + written] = w;
        }
        // Out of the queue first, then back to the thread's spares (or freed).
        while (q.size() > keep)
        {
            KVLTracePending* p = q.back();
            q.pop_back();
            if (r->spare.size() >= kQueueLimit)
            {
                delete p;
                continue;
            }
            try
            {
                r->spare.push_back(p);
            }
            catch (...)
            {
                delete p;
            }
        }
    }
}

void KVLTraceThreadRecords::FreeEndedRecords()
{
    // The write view only when a record can go: the exit path writes nothing while a thread
    // it killed holds that view, and ended threads' lines are still being written most of
    // the times a pass looks. An ended thread's queue changes on the writer thread only.
    {
        KVLLock records(m_sync.GetReadSync());
        if (std::none_of(m_records.begin(), m_records.end(),
                         [](const auto& entry) { return entry.second->ended && entry.second->queue.empty(); }))
            return;
    }
    WriteView write(*this);
    LONG left = 0;
    bool freed = false;
    for (auto it = m_records.begin(); it != m_records.end();)
    {
        KVLTraceThreadRecord* r = it->second;
        if (!r->ended || !r->queue.empty())
        {
            left += r->ended ? 1 : 0;
            ++it;
            continue;
        }
        Remove(it++);
        freed = true;
    }
    m_endedRecords = left;
    // A thread that still finds the freed record through its cached pointer looks again.
    if (freed)
        InterlockedIncrement(&m_generation);
}

void KVLTraceThreadRecords::Remove(Table::iterator it)
{
    KVLTraceThreadRecord* r = it->second;
    Table::node_type node;
    {
        TableChange change(*this);
        node = m_records.extract(it);
    }
    delete r;
}

KVLTraceThreadRecord::~KVLTraceThreadRecord()
{
    delete next;
    for (KVLTracePending* p : queue)
        delete p;
    for (KVLTracePending* p : spare)
        delete p;
}

void KVLTraceThreadRecords::TakeAll(Lines& batch)
{
    WriteView write(*this);
    m_asyncActive = false;
    for (auto& entry : m_records)
    {
        KVLTraceThreadRecord* r = entry.second;
        batch.insert(batch.end(), r->queue.begin(), r->queue.end());
        TableChange change(*this);
        r->queue.clear();
        r->queued = 0;
    }
}

void KVLTraceThreadRecords::DiscardAll()
{
    WriteView write(*this);
    Table gone;
    {
        TableChange change(*this);
        m_records.swap(gone);
    }
    for (auto& entry : gone)
        delete entry.second;
    InterlockedIncrement(&m_generation);
}

bool KVLTraceThreadRecords::HeldByWriterThread(DWORD id, KVLTraceThreadRecord* r) const
{
    DWORD writer = m_writerThreadId;
    if (writer == 0 || id == writer)
        return false;
    HANDLE owner = KVLSectionAccess::Block(r->queueLock)->section.OwningThread;
    return DWORD(reinterpret_cast<ULONG_PTR>(owner)) == writer;
}

KVLTraceThreadRecords::ExitView::ExitView(KVLTraceThreadRecords& records)
    : m_records(records), m_held(records.m_sync.GetReadSync()->Lock(0)), m_unlocked(false)
{
    // The view is held or waited for by a thread that is gone (the exiting thread never
    // holds it when it calls for the exit: nothing under the write view calls out). Inside
    // a window the table may be half changed: it is left alone.
    if (!m_held)
        m_unlocked = !records.m_changing && records.m_writeOwner != GetCurrentThreadId();
}

KVLTraceThreadRecords::ExitView::~ExitView()
{
    if (m_held)
        m_records.m_sync.GetReadSync()->Unlock();
}
}
