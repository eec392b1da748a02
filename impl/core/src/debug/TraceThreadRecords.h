// Thread records and their queues: each thread's scope depth and, in asynchronous mode, the
// lines it has queued for the writer thread.
// Locks, in the order they may be taken: m_sync -> a record's queue lock. A caller that
// traces in asynchronous mode takes only m_sync (read) and its queue lock; a thread whose
// record is cached does not even take the read view: it raises its mark instead, and whoever
// takes the write view waits for the raised marks to fall (see WriteView).
// The records table, and the queues while the write view is held, change only inside a
// change window (see TableChange), which allocates and frees nothing: at process exit a
// write view that a killed thread holds shuts the exit path out only while a window is open.
#pragma once

#include <windows.h>

#include <stdarg.h>

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "TraceLine.h"
#include "core/Thread.h"

namespace kvl
{
struct KVLTraceThreadRecord;

// A queued line. Records are reused: each thread keeps the ones the writer thread has
// written in its free list, so queueing a line allocates nothing. Texts that fit stay
// in the record; longer ones go to the spill strings.
// A line stays in its thread's queue until it is written, so the exit path finds every
// line the writer thread had not finished when the process ended; `state` tells it which.
struct KVLTracePending
{
    static const size_t kScope = 64;
    static const size_t kMessage = 256;
    // What a short line touches lies together at the front: the caller fetches it ahead.
    static const size_t kHot = 320;
    // `state`: queued, or written; any other value is the token of the line being handed to
    // the writers (see KVLTraceImpl::LineToken).
    static const LONG kQueued = 0;
    static const LONG kWritten = -1;

    KVLTraceThreadRecord* owner;
    kvl_int64 stamp;        // a KVLTraceStamp; also gives the wall-clock time of the line
    volatile LONG state;    // written by the writer thread (and the exit path) once queued
    kvl_int32 line;
    DWORD threadId;
    kvl_int32 level;
    kvl_int32 depth;
    bool longScope;
    bool longMessage;
    std::wstring fileCopy;  // Error lines only: the others show no file
    std::wstring scopeSpill;
    std::wstring messageSpill;
    wchar_t scope[kScope];
    wchar_t message[kMessage];

    const wchar_t* Scope() const { return longScope ? scopeSpill.c_str() : scope; }
    const wchar_t* Message() const { return longMessage ? messageSpill.c_str() : message; }
    // The parts of its line; `nowStamp`/`nowClock` as KVLTraceStamp::Anchor gives them.
    KVLTraceLineParts Parts(kvl_int64 nowStamp, kvl_int64 nowClock) const;
};

// Lines of its own: its thread writes the queue fields on every line, and records made
// one after another would otherwise share them.
struct alignas(128) KVLTraceThreadRecord
{
    ~KVLTraceThreadRecord();
    kvl_int32 depth = 0;
    volatile LONG queueing = 0;           // between taking a stamp and queueing its line
    volatile LONG queued = 0;             // lines not yet taken by the writer thread; readable
                                          // without the queue lock
    volatile LONG ended = 0;              // the thread has ended; freed once its lines are written
    KVLCriticalSection queueLock;
    std::vector<KVLTracePending*> queue;  // until written; guarded by queueLock
    std::vector<KVLTracePending*> spare;  // written records for reuse; guarded by queueLock
    KVLTracePending* next = nullptr;      // the one to fill next; the owning thread's alone
};

class KVLTraceThreadRecords
{
public:
    typedef std::vector<KVLTracePending*> Lines;

    KVLTraceThreadRecords();
    ~KVLTraceThreadRecords();

    // Queues the line without the read view when this thread's record is cached and nothing
    // else stands in the way; false: the caller takes Queue.
    bool TryQueueUnlocked(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                          kvl_int32 argCount, const wchar_t* format, va_list args);
    enum QueueResult
    {
        kQueued,
        kFull,         // at the bound: wait for room, then try again
        kSynchronous,  // not in asynchronous mode: write the line now
    };
    // The locked path. On kSynchronous: this thread's depth, and whether the line must first
    // wait for the lines still queued from asynchronous mode (WaitUntilLeft).
    QueueResult Queue(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                      kvl_int32 argCount, const wchar_t* format, va_list args, kvl_int32* pDepth,
                      bool* pWaitForLeaving);
    void WaitUntilLeft() { m_leftEvent.Lock(KVL_INFINITE); }

    void EnterScope();
    void ExitScope();
    // The calling thread is ending (thread detach, under the loader lock).
    void ThreadEnded();

    // Asynchronous mode begins (true) or no longer queues lines (false).
    void SetQueueing(bool on);
    // Asynchronous mode is ending: lines go the synchronous way from now on, but a thread
    // with lines still queued waits for them first, until EndLeaving.
    void BeginLeaving();
    void EndLeaving();
    bool Leaving() const { return m_leaving != 0; }
    // The writer thread's id (0: none); its own lines never wait.
    void SetWriterThread(DWORD id) { m_writerThreadId = id; }

    // Puts every queued line stamped before a cut into `batch` (writer thread): every line
    // stamped before it is taken now or was taken before, so batches written one after
    // another keep the time-stamp order. The lines stay in their queues until ReleaseWritten.
    void TakeQueued(Lines& batch);
    // Takes the written lines out of the queues and gives their records back to their
    // threads for reuse (writer thread).
    void ReleaseWritten();
    bool HasEndedRecords() const { return m_endedRecords != 0; }
    // Frees the records of ended threads whose lines are all written (writer thread only).
    void FreeEndedRecords();
    // Leaves asynchronous mode's queues: stops queueing and takes every queued line.
    void TakeAll(Lines& batch);
    // Discards every thread record (their queues and their scope depths).
    void DiscardAll();

    // Process exit: the read view if it can be had without waiting; otherwise the table is
    // read without it when no change window is open. Every other thread is gone by then, so
    // whoever holds the write view (or waits for it) is dead and changes nothing any more:
    // outside a window it left the table whole.
    class ExitView
    {
    public:
        explicit ExitView(KVLTraceThreadRecords& records);
        ~ExitView();
        ExitView(const ExitView&) = delete;
        ExitView& operator=(const ExitView&) = delete;
        // Whether the table may be read (ForEachQueue).
        bool Readable() const { return m_held || m_unlocked; }
        // Each queue whose lock can be had without waiting, or that the dead writer thread
        // held: it only ever leaves a queue readable (a line may show twice while written
        // lines are taken out; they are marked). A queue whose lock a dead caller holds was
        // being changed and is left alone.
        template <class F>
        void ForEachQueue(F f)
        {
            for (auto& entry : m_records.m_records)
            {
                KVLTraceThreadRecord* r = entry.second;
                if (r->queueLock.TryLock())
                {
                    f(r->queue);
                    r->queueLock.Unlock();
                }
                else if (m_records.HeldByWriterThread(entry.first, r))
                    f(r->queue);
            }
        }

    private:
        KVLTraceThreadRecords& m_records;
        bool m_held;      // the read view
        bool m_unlocked;  // read without it: the write view is a dead thread's, no window open
    };

private:
    // A thread's sign that it is queueing a line without the read view. Marks are never
    // freed while the records live: a thread that ends gives its mark back for the next one,
    // so a taker of the write view may read every mark at any time. Each on lines of its
    // own: its thread writes it on every line.
    struct alignas(128) CallerMark
    {
        volatile LONG inside = 0;  // written by its thread only
        volatile LONG taken = 0;   // a thread owns it
        CallerMark* next = nullptr;
    };

    // The write view, held once no caller is inside the unlocked path.
    class WriteView
    {
    public:
        explicit WriteView(KVLTraceThreadRecords& records, bool tryOnly = false);
        ~WriteView();
        WriteView(const WriteView&) = delete;
        WriteView& operator=(const WriteView&) = delete;
        bool Held() const { return m_held; }

    private:
        KVLTraceThreadRecords& m_records;
        bool m_held;
    };

    // The change window: must be opened with the write view held, around the stores that
    // change the table or a queue, and nothing else (no allocation, no free: the heap's lock
    // may die with its holder too). The interlocked stores keep the compiler and the processor
    // from moving the changes out of it.
    struct TableChange
    {
        explicit TableChange(KVLTraceThreadRecords& records) : changing(records.m_changing)
        {
            InterlockedExchange(&changing, 1);
        }
        ~TableChange() { InterlockedExchange(&changing, 0); }
        volatile LONG& changing;
    };
    typedef std::map<DWORD, KVLTraceThreadRecord*> Table;
    // Takes the record out of the table in a change window; frees it and its node after.
    void Remove(Table::iterator it);

    // Must be called with m_sync held (read view) or this thread's mark raised, on the
    // record's own thread.
    void Enqueue(KVLTraceThreadRecord* record, const wchar_t* file, kvl_int32 line, kvl_int32 level,
                 std::wstring_view scope, kvl_int32 argCount, const wchar_t* format, va_list args);
    // Gives this thread a mark (none when memory runs out: it keeps the locked path).
    void ClaimMark();
    // Must be called with the write view held: raises the stop and waits for the marks to fall.
    void StopUnlockedCallers();
    // Must be called with m_sync held (read view). Whether the record's queue is at its bound
    // and the caller must wait for room (the writer thread itself never waits).
    bool QueueFull(KVLTraceThreadRecord* record);
    // Must be called with m_sync held (read view). Whether a line traced now in synchronous
    // mode must first wait for the lines still queued from asynchronous mode.
    bool MustWaitForLeaving() const;
    // Must be called with m_sync held (read view); may drop and retake it.
    KVLTraceThreadRecord* CurrentRecord();
    // Process exit: whether the writer thread holds the queue lock of the record (of thread
    // `id`); its own record excepted, whose queue it may have been growing.
    bool HeldByWriterThread(DWORD id, KVLTraceThreadRecord* r) const;
    KVLTraceThreadRecord* PeekCurrentRecord();

    Table m_records;                          // guarded by m_sync; changed in a change window
    KVLReadWriteSync m_sync;
    volatile DWORD m_writeOwner;              // the thread holding the write view; 0: none
    volatile LONG m_changing;                 // a change window is open (see TableChange)
    bool m_asyncActive;                       // written under m_sync write view
    volatile LONG m_generation;               // bumped when records are discarded
    volatile LONG m_unlockedStopped;          // a write view is taken or being taken
    CallerMark* volatile m_marks;             // every mark; only ever grows
    DWORD m_tlsMark;
    DWORD m_tlsRecord;
    DWORD m_tlsGeneration;
    volatile LONG m_leaving;                  // asynchronous mode is ending; under m_sync
    DWORD m_leavingThread;                    // the thread ending it; under m_sync
    volatile DWORD m_writerThreadId;
    volatile LONG m_endedRecords;             // records of ended threads not yet freed
    KVLEvent m_leftEvent;                     // manual reset; set while no ending is under way
};
}
