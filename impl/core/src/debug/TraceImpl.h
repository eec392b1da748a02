// debug/: the trace engine, its writers, the debug event counters and test events.
//
// The trace engine. Locks, in the order they may be taken:
//   m_asyncLock -> m_recordsSync -> m_configSync -> m_writerLock -> a thread's queue lock.
// A caller that traces in asynchronous mode takes only m_recordsSync (read) and its queue
// lock; only the writer thread (or the thread leaving asynchronous mode) calls writers then.
// A thread whose record is cached does not even take the read view: it raises its mark
// instead, and whoever takes the write view waits for the raised marks to fall (see
// RecordsWrite).
// A caller never waits with a lock held: at a full queue it waits for the writer thread to
// take lines, and while asynchronous mode ends it waits for the last queued lines.
#pragma once

#include <windows.h>

#include <wchar.h>

#include <atomic>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/System.h"
#include "core/Thread.h"
#include "core/Trace.h"
#include "os/ProcessObject.h"

namespace kvl
{
// One composed line: on the stack while it fits (an allocation costs more than the whole line
// under Wine), on the heap beyond that, or on pages from the system where the heap may not be
// used (at process exit its lock may belong to a thread that no longer exists).
class KVLTraceLine
{
public:
    explicit KVLTraceLine(bool pagesOnly = false) : m_length(0), m_pagesOnly(pagesOnly)
    {
        m_stack[0] = L'\0';
    }
    ~KVLTraceLine()
    {
        if (m_pages)
            kvl_virtual_free(m_pages);
    }
    KVLTraceLine(const KVLTraceLine&) = delete;
    KVLTraceLine& operator=(const KVLTraceLine&) = delete;
    void Clear()
    {
        m_length = 0;
        m_heap.clear();
        m_inPages = false;
        m_stack[0] = L'\0';
    }
    void Append(const wchar_t* text) { Append(text, wcslen(text)); }
    void Append(const wchar_t* text, size_t n)
    {
        if (!Spilled() && m_length + n < kStack)
        {
            wmemcpy(m_stack + m_length, text, n);
            m_length += n;
            m_stack[m_length] = L'\0';
            return;
        }
        if (m_pagesOnly)
        {
            AppendToPages(text, n);
            return;
        }
        Spill();
        m_heap.append(text, n);
        m_length += n;
    }
    void Append(wchar_t c, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Append(&c, 1);
    }
    const wchar_t* c_str() const { return m_inPages ? m_pages : m_heap.empty() ? m_stack : m_heap.c_str(); }

private:
    static const size_t kStack = 1024;
    bool Spilled() const { return m_inPages || !m_heap.empty(); }
    void Spill()
    {
        if (m_heap.empty())
            m_heap.assign(m_stack, m_length);
    }
    // Pages that cannot be had cut the line short; nothing else may be done then.
    void AppendToPages(const wchar_t* text, size_t n)
    {
        if (m_length + n + 1 > m_pagesCapacity && !GrowPages(m_length + n + 1))
            return;
        if (!m_inPages)
            wmemcpy(m_pages, m_stack, m_length);
        m_inPages = true;
        wmemcpy(m_pages + m_length, text, n);
        m_length += n;
        m_pages[m_length] = L'\0';
    }
    bool GrowPages(size_t need)
    {
        size_t capacity = need < 16384 ? 16384 : need * 2;
        wchar_t* pages = static_cast<wchar_t*>(kvl_virtual_alloc(capacity * sizeof(wchar_t)));
        if (!pages)
            return false;
        if (m_inPages)
            wmemcpy(pages, m_pages, m_length);
        if (m_pages)
            kvl_virtual_free(m_pages);
        m_pages = pages;
        m_pagesCapacity = capacity;
        return true;
    }
    wchar_t m_stack[kStack];
    std::wstring m_heap;
    size_t m_length;
    bool m_pagesOnly;
    bool m_inPages = false;
    wchar_t* m_pages = nullptr;
    size_t m_pagesCapacity = 0;
};

class KVLTraceImpl
{
public:
    KVLTraceImpl();
    ~KVLTraceImpl();

    static KVLProcessObject<KVLTraceImpl> s_instance;

    // The one test a line that no writer takes pays: a load of the highest threshold any
    // enabled, registered writer has for any scope.
    bool MayTake(kvl_int32 level) const { return level <= m_maxThreshold.load(std::memory_order_relaxed); }

    void Trace(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope, kvl_int32 argCount,
               const wchar_t* format, va_list args);

    kvl_int32 SetGlobalLevel(kvl_int32 level);
    kvl_int32 GetGlobalLevel();
    kvl_int32 SetWriterLevel(const wchar_t* writerId, kvl_int32 level);
    kvl_int32 GetWriterLevel(const wchar_t* writerId);
    kvl_int32 SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level);
    kvl_int32 GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope);
    bool EnableWriter(const wchar_t* writerId, bool enable);
    bool WriterEnabled(const wchar_t* writerId);
    // `standard`: one of the library's own writers, the only ones written to at process exit.
    void RegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter, bool enable, bool standard = false);
    void UnregisterWriter(const wchar_t* writerId);
    // The registered writer under the identifier, or null.
    KVLTraceWriter* FindWriter(const wchar_t* writerId);

    KVL_RESULT EnableAsync(bool enable);
    KVL_RESULT Flush();
    void EnterScope();
    void ExitScope();
    // The calling thread is ending (thread detach, under the loader lock).
    void ThreadEnded();

    // Process exit: other threads are gone and may have died holding any lock. Writes what
    // the queues hold to the library's own writers without waiting or allocating.
    void FlushAtProcessExit();
    // True once the process has begun to end (see FlushAtProcessExit).
    static bool ProcessExiting() { return s_processExiting; }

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

    struct ThreadRecord;

    // A queued line. Records are reused: each thread keeps the ones the writer thread has
    // written in its free list, so queueing a line allocates nothing. Texts that fit stay
    // in the record; longer ones go to the spill strings.
    struct Pending
    {
        static const size_t kScope = 64;
        static const size_t kMessage = 256;
        // What a short line touches lies together at the front: the caller fetches it ahead.
        static const size_t kHot = 320;

        ThreadRecord* owner;
        kvl_int64 stamp;        // a KVLTraceStamp; also gives the wall-clock time of the line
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
    };

    // Lines of its own: its thread writes the queue fields on every line, and records made
    // one after another would otherwise share them.
    struct alignas(128) ThreadRecord
    {
        ~ThreadRecord();
        kvl_int32 depth = 0;
        volatile LONG queueing = 0;   // between taking a stamp and queueing its line
        volatile LONG queued = 0;     // queue's length, readable without the queue lock
        volatile LONG ended = 0;      // the thread has ended; freed once its lines are written
        KVLCriticalSection queueLock;
        std::vector<Pending*> queue;  // guarded by queueLock
        std::vector<Pending*> spare;  // written records for reuse; guarded by queueLock
        Pending* next = nullptr;      // the one to fill next; the owning thread's alone
    };

    // A thread's sign that it is queueing a line without the records' read view. Marks are
    // never freed while the engine lives: a thread that ends gives its mark back for the next
    // one, so a taker of the write view may read every mark at any time. Each on lines of
    // its own: its thread writes it on every line.
    struct alignas(128) CallerMark
    {
        volatile LONG inside = 0;  // written by its thread only
        volatile LONG taken = 0;   // a thread owns it
        CallerMark* next = nullptr;
    };

    // The records' write view, held once no caller is inside the unlocked path.
    class RecordsWrite
    {
    public:
        explicit RecordsWrite(KVLTraceImpl& engine, bool tryOnly = false);
        ~RecordsWrite();
        RecordsWrite(const RecordsWrite&) = delete;
        RecordsWrite& operator=(const RecordsWrite&) = delete;
        bool Held() const { return m_held; }

    private:
        KVLTraceImpl& m_engine;
        bool m_held;
    };

    // Everything a line needs to be composed.
    struct LineParts
    {
        kvl_int64 stamp;
        DWORD threadId;
        kvl_int32 depth;
        kvl_int32 level;
        const wchar_t* scope;
        const wchar_t* file;
        kvl_int32 line;
        const wchar_t* message;
    };

    // Must be called with m_configSync held (either view).
    kvl_int32 Threshold(const WriterConfig& w, std::wstring_view scope) const;
    bool Passes(const WriterConfig& w, std::wstring_view scope, kvl_int32 level) const;
    bool AnyWriterTakes(std::wstring_view scope, kvl_int32 level) const;
    kvl_int32 EffectiveWriterLevel(const wchar_t* writerId) const;
    // Must be called with the write view held.
    void UpdateMaxThreshold();

    static void Compose(const LineParts& parts, KVLTraceLine& out);
    // Formats into the buffer when the message fits (true), else into the spill string.
    static bool FormatMessage(kvl_int32 argCount, const wchar_t* format, va_list args, wchar_t* buffer, size_t size,
                              std::wstring& spill);
    void Enqueue(ThreadRecord* record, const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                 kvl_int32 argCount, const wchar_t* format, va_list args);
    // Queues the line without the records' read view when this thread's record is cached and
    // nothing else stands in the way; false: the caller takes the locked path.
    bool TryEnqueueUnlocked(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                            kvl_int32 argCount, const wchar_t* format, va_list args);
    // Gives this thread a mark (none when memory runs out: it keeps the locked path).
    void ClaimMark();
    // Must be called with the write view held: raises the stop and waits for the marks to fall.
    void StopUnlockedCallers();
    // Must be called with m_recordsSync held (read view). Whether the record's queue is at its
    // bound and the caller must wait for room (the writer thread itself never waits).
    bool QueueFull(ThreadRecord* record);
    // Waits, without any lock held, until the writer thread has taken lines or asynchronous
    // mode has ended.
    void WaitForRoom();
    // Wakes the callers waiting for room (they look again).
    void ReleaseRoomWaiters();
    // Must be called with m_recordsSync held (read view). Whether a line traced now in
    // synchronous mode must first wait for the lines still queued from asynchronous mode.
    bool MustWaitForLeaving() const;
    // Frees the records of ended threads whose lines are all written (writer thread only).
    void FreeEndedRecords();
    void WriteNowFormatted(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                           kvl_int32 depth, kvl_int32 argCount, const wchar_t* format, va_list args);
    // Gives written records back to their threads for reuse.
    void Recycle(std::vector<Pending*>& written);
    void WriteNow(const LineParts& parts);
    void WriteLine(const LineParts& parts, const KVLTraceLine& line);

    // Must be called with m_recordsSync held (read view); may drop and retake it.
    ThreadRecord* CurrentRecord();
    ThreadRecord* PeekCurrentRecord();
    void StartWriterThread();
    static unsigned __stdcall WriterThreadProc(void* p);
    void WriterLoop();
    // Writes the queued lines (every one once asynchronous mode is ending).
    void Drain();
    // Writes the batch, in time-stamp order; records stamped after `cut` wait in m_carry
    // for a later batch (a line stamped before them may still be on its way to a queue).
    // Written records go back to their threads for reuse, or are freed (recycle false).
    void WriteBatch(std::vector<Pending*>& batch, kvl_int64 cut = INT64_MAX, bool recycle = true);
    void DiscardRecords();
    void WriteAtExit(std::vector<Pending*>& lines);

    static volatile bool s_processExiting;

    kvl_int32 m_globalLevel;
    WriterMap m_writers;                      // guarded by m_configSync
    std::atomic<kvl_int32> m_maxThreshold;    // written under the write view
    std::atomic<kvl_int32> m_sureThreshold;   // levels up to it reach some writer in any scope
    KVLReadWriteSync m_configSync;
    KVLCriticalSection m_asyncLock;
    KVLCriticalSection m_writerLock;
    HANDLE m_hWriterThread;
    HMODULE m_hModuleRef;                     // the writer thread's reference on the library
    kvl_int32 m_asyncCount;                   // guarded by m_asyncLock
    std::map<DWORD, ThreadRecord*> m_records; // guarded by m_recordsSync
    std::vector<Pending*> m_carry;            // drained, not yet written; the draining thread's
    KVLReadWriteSync m_recordsSync;
    bool m_asyncActive;                       // written under m_recordsSync write view
    volatile LONG m_recordsGeneration;        // bumped when records are discarded
    volatile LONG m_unlockedStopped;          // a write view is taken or being taken
    CallerMark* volatile m_marks;             // every mark; only ever grows
    DWORD m_tlsMark;
    DWORD m_tlsRecord;
    DWORD m_tlsGeneration;
    volatile LONG m_stop;
    volatile LONG m_stopped;
    volatile LONG m_flushRequested;           // flush requests handed to the writer thread
    volatile LONG m_flushCompleted;           // the last request whose lines are written
    volatile LONG m_leaving;                  // asynchronous mode is ending; under m_recordsSync
    DWORD m_leavingThread;                    // the thread ending it; under m_recordsSync
    volatile DWORD m_writerThreadId;
    volatile LONG m_roomWaiters;              // callers waiting at a full queue
    volatile LONG m_endedRecords;             // records of ended threads not yet freed
    KVLSemaphore m_room;                      // one unit per caller to wake at a full queue
    KVLEvent m_leftEvent;                     // manual reset; set while no ending is under way
    KVLEvent m_wakeEvent;
    KVLEvent m_doneEvent;
};
}
