#include "TraceImpl.h"

#include <cpuid.h>
#include <process.h>
#include <stdio.h>

#include <algorithm>
#include <new>

#include "core/String.h"
#include "core/System.h"
#include "TraceFormat.h"
#include "TraceStamp.h"
#include "os/WallClock.h"

namespace kvl
{
KVLProcessObject<KVLTraceImpl> KVLTraceImpl::s_instance;
volatile bool KVLTraceImpl::s_processExiting = false;

namespace
{
const kvl_int32 kNoWriter = INT32_MIN;
const int kMaxDrainPasses = 4;
// Lines one thread may have queued; at the bound it waits for the writer thread to take them.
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

const wchar_t* LevelLabel(kvl_int32 level)
{
    static const wchar_t* const labels[] = {L"  Error", L"Warning", L"   Info", L"  Debug", L"  Trace"};
    return level >= 0 && level <= 4 ? labels[level] : L"       ";
}

// The file's name without folder and extension, as the path parser cuts it.
std::wstring_view ScopeFromFile(const wchar_t* file)
{
    if (!file)
        return std::wstring_view();
    std::wstring_view path(file);
    size_t slash = path.find_last_of(L"\\/");
    std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    if (dot != std::wstring_view::npos && dot + 1 < name.size())
        name = name.substr(0, dot);
    return name;
}
}

KVLTraceImpl::KVLTraceImpl()
    : m_globalLevel(KVL_TRACE_INFO),
      m_maxThreshold(kNoWriter),
      m_sureThreshold(kNoWriter),
      m_hWriterThread(nullptr),
      m_hModuleRef(nullptr),
      m_asyncCount(0),
      m_asyncActive(false),
      m_recordsGeneration(1),
      m_unlockedStopped(0),
      m_marks(nullptr),
      m_tlsMark(TlsAlloc()),
      m_tlsRecord(TlsAlloc()),
      m_tlsGeneration(TlsAlloc()),
      m_stop(0),
      m_stopped(0),
      m_flushRequested(0),
      m_flushCompleted(0),
      m_leaving(0),
      m_leavingThread(0),
      m_writerThreadId(0),
      m_roomWaiters(0),
      m_endedRecords(0),
      m_room(0, 0x7FFFFFFF),
      m_leftEvent(true, true)
{
    g_prefetch = PrefetchKind();
}

KVLTraceImpl::~KVLTraceImpl()
{
    // Asynchronous mode keeps the library loaded while its thread runs, so the count is
    // 0 here unless the process is ending (then this destructor does not run).
    DiscardRecords();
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

// ---- configuration

kvl_int32 KVLTraceImpl::Threshold(const WriterConfig& w, std::wstring_view scope) const
{
    if (!w.scopeLevels.empty())
    {
        auto it = w.scopeLevels.find(scope);
        if (it != w.scopeLevels.end())
            return it->second;
    }
    return w.hasLevel ? w.level : m_globalLevel;
}

bool KVLTraceImpl::Passes(const WriterConfig& w, std::wstring_view scope, kvl_int32 level) const
{
    return w.enabled && w.pWriter && level <= Threshold(w, scope);
}

bool KVLTraceImpl::AnyWriterTakes(std::wstring_view scope, kvl_int32 level) const
{
    for (const auto& entry : m_writers)
        if (Passes(entry.second, scope, level))
            return true;
    return false;
}

void KVLTraceImpl::UpdateMaxThreshold()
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
    m_maxThreshold.store(max, std::memory_order_relaxed);
    m_sureThreshold.store(sure, std::memory_order_relaxed);
}

kvl_int32 KVLTraceImpl::EffectiveWriterLevel(const wchar_t* writerId) const
{
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    return it != m_writers.end() && it->second.hasLevel ? it->second.level : m_globalLevel;
}

kvl_int32 KVLTraceImpl::SetGlobalLevel(kvl_int32 level)
{
    KVLLock lock(m_configSync.GetWriteSync());
    kvl_int32 previous = m_globalLevel;
    m_globalLevel = level;
    UpdateMaxThreshold();
    return previous;
}

kvl_int32 KVLTraceImpl::GetGlobalLevel()
{
    KVLLock lock(m_configSync.GetReadSync());
    return m_globalLevel;
}

kvl_int32 KVLTraceImpl::SetWriterLevel(const wchar_t* writerId, kvl_int32 level)
{
    KVLLock lock(m_configSync.GetWriteSync());
    kvl_int32 previous = EffectiveWriterLevel(writerId);
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    w.hasLevel = true;
    w.level = level;
    UpdateMaxThreshold();
    return previous;
}

kvl_int32 KVLTraceImpl::GetWriterLevel(const wchar_t* writerId)
{
    KVLLock lock(m_configSync.GetReadSync());
    return EffectiveWriterLevel(writerId);
}

kvl_int32 KVLTraceImpl::SetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level)
{
    KVLLock lock(m_configSync.GetWriteSync());
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    std::wstring_view s(scope ? scope : L"");
    kvl_int32 previous = Threshold(w, s);
    w.scopeLevels[std::wstring(s)] = level;
    UpdateMaxThreshold();
    return previous;
}

kvl_int32 KVLTraceImpl::GetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope)
{
    KVLLock lock(m_configSync.GetReadSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    if (it == m_writers.end())
        return m_globalLevel;
    return Threshold(it->second, std::wstring_view(scope ? scope : L""));
}

bool KVLTraceImpl::EnableWriter(const wchar_t* writerId, bool enable)
{
    KVLLock lock(m_configSync.GetWriteSync());
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    bool previous = w.enabled;
    w.enabled = enable;
    UpdateMaxThreshold();
    return previous;
}

bool KVLTraceImpl::WriterEnabled(const wchar_t* writerId)
{
    KVLLock lock(m_configSync.GetReadSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    return it != m_writers.end() && it->second.enabled;
}

void KVLTraceImpl::RegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter, bool enable, bool standard)
{
    KVLLock lock(m_configSync.GetWriteSync());
    WriterConfig& w = m_writers[writerId ? writerId : L""];
    if (!w.pWriter)
    {
        w.pWriter = pWriter;
        w.standard = standard;
    }
    if (enable)
        w.enabled = true;
    UpdateMaxThreshold();
}

void KVLTraceImpl::UnregisterWriter(const wchar_t* writerId)
{
    KVLLock lock(m_configSync.GetWriteSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    if (it == m_writers.end())
        return;
    // Levels stay for a later registration under the same identifier.
    it->second.pWriter = nullptr;
    it->second.enabled = false;
    it->second.standard = false;
    UpdateMaxThreshold();
}

KVLTraceWriter* KVLTraceImpl::FindWriter(const wchar_t* writerId)
{
    KVLLock lock(m_configSync.GetReadSync());
    auto it = m_writers.find(std::wstring_view(writerId ? writerId : L""));
    return it == m_writers.end() ? nullptr : it->second.pWriter;
}

// ---- lines

namespace
{
wchar_t* Digits(wchar_t* out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        out[i] = wchar_t(L'0' + value % 10);
    return out + width;
}

// "YYYY-MM-DD HH:MM:SS.mmm XXXXXXXX " (the id upper-case hexadecimal, right-aligned in 8).
size_t Head(const SYSTEMTIME& t, DWORD threadId, wchar_t* out)
{
    wchar_t* p = out;
    p = Digits(p, t.wYear, 4);
    *p++ = L'-';
    p = Digits(p, t.wMonth, 2);
    *p++ = L'-';
    p = Digits(p, t.wDay, 2);
    *p++ = L' ';
    p = Digits(p, t.wHour, 2);
    *p++ = L':';
    p = Digits(p, t.wMinute, 2);
    *p++ = L':';
    p = Digits(p, t.wSecond, 2);
    *p++ = L'.';
    p = Digits(p, t.wMilliseconds, 3);
    *p++ = L' ';
    wchar_t hex[8];
    int n = 0;
    do
    {
        hex[n++] = L"0123456789ABCDEF"[threadId & 0xF];
        threadId >>= 4;
    } while (threadId && n < 8);
    for (int i = n; i < 8; ++i)
        *p++ = L' ';
    while (n > 0)
        *p++ = hex[--n];
    *p++ = L' ';
    return size_t(p - out);
}
}

void KVLTraceImpl::Compose(const LineParts& p, KVLTraceLine& out)
{
    SYSTEMTIME time;
    KVLWallClock::LocalTime(p.stamp, &time, !s_processExiting);
    wchar_t head[40];
    out.Clear();
    // Never more than the buffer (the bound also tells the compiler so).
    out.Append(head, std::min(Head(time, p.threadId, head), sizeof(head) / sizeof(head[0])));
    if (p.depth > 0)
        out.Append(L' ', size_t(p.depth) * 2);
    out.Append(L'[', 1);
    out.Append(p.scope);
    out.Append(L"] ");
    out.Append(LevelLabel(p.level));
    out.Append(L": ");
    if (p.level == KVL_TRACE_ERROR && p.file && *p.file)
    {
        wchar_t lineText[16];
        _snwprintf(lineText, 16, L"(%i):", int(p.line));
        out.Append(p.file);
        out.Append(lineText);
    }
    out.Append(p.message);
    out.Append(L"\r\n");
}

void KVLTraceImpl::WriteNow(const LineParts& parts)
{
    KVLTraceLine line;
    Compose(parts, line);
    WriteLine(parts, line);
}

void KVLTraceImpl::WriteLine(const LineParts& parts, const KVLTraceLine& line)
{
    KVLLock config(m_configSync.GetReadSync());
    for (const auto& entry : m_writers)
    {
        if (!Passes(entry.second, parts.scope, parts.level))
            continue;
        KVLLock writer(&m_writerLock);
        entry.second.pWriter->Write(parts.scope, line.c_str());
        entry.second.pWriter->Flush();
    }
}

void KVLTraceImpl::Trace(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope,
                         kvl_int32 argCount, const wchar_t* format, va_list args)
{
    std::wstring_view scopeView = scope ? std::wstring_view(scope) : ScopeFromFile(file);
    // A level every scope of some writer takes needs no look at the configuration.
    if (level > m_sureThreshold.load(std::memory_order_relaxed))
    {
        KVLLock config(m_configSync.GetReadSync());
        if (!AnyWriterTakes(scopeView, level))
            return;
    }
    if (TryEnqueueUnlocked(file, line, level, scopeView, argCount, format, args))
        return;
    kvl_int32 depth = 0;
    bool waitForLeaving = false;
    for (;;)
    {
        bool full = false;
        {
            KVLLock records(m_recordsSync.GetReadSync());
            ThreadRecord* record = m_asyncActive ? CurrentRecord() : nullptr;
            // Making the record gives the read view up for a moment: asynchronous mode may have
            // ended meanwhile, and a line queued now would wait for the next asynchronous period.
            if (!m_asyncActive)
                record = nullptr;
            if (record && !QueueFull(record))
            {
                if (!record->ended && !TlsGetValue(m_tlsMark))
                    ClaimMark();
                Enqueue(record, file, line, level, scopeView, argCount, format, args);
                return;
            }
            if (record)
                full = true;
            else
            {
                ThreadRecord* current = PeekCurrentRecord();
                depth = current ? current->depth : 0;
                waitForLeaving = MustWaitForLeaving();
            }
        }
        if (!full)
            break;
        // At the bound: wait, outside every lock, until the writer thread has taken lines
        // (memory stays bounded however slow the writers are), then look again.
        WaitForRoom();
    }
    // This thread's lines queued before asynchronous mode ended are written first.
    if (waitForLeaving)
        m_leftEvent.Lock(KVL_INFINITE);
    WriteNowFormatted(file, line, level, scopeView, depth, argCount, format, args);
}

bool KVLTraceImpl::TryEnqueueUnlocked(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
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
    if (reinterpret_cast<LONG_PTR>(TlsGetValue(m_tlsGeneration)) != m_recordsGeneration)
        return false;
    ThreadRecord* record = static_cast<ThreadRecord*>(TlsGetValue(m_tlsRecord));
    if (!record || record->ended || QueueFull(record))
        return false;
    Enqueue(record, file, line, level, scope, argCount, format, args);
    return true;
}

void KVLTraceImpl::ClaimMark()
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

void KVLTraceImpl::StopUnlockedCallers()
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

KVLTraceImpl::RecordsWrite::RecordsWrite(KVLTraceImpl& engine, bool tryOnly) : m_engine(engine), m_held(false)
{
    KVLReadWriteSync::WriteSync* write = engine.m_recordsSync.GetWriteSync();
    if (tryOnly ? !write->TryLock() : !write->Lock())
        return;
    m_held = true;
    engine.StopUnlockedCallers();
}

KVLTraceImpl::RecordsWrite::~RecordsWrite()
{
    if (!m_held)
        return;
    InterlockedExchange(&m_engine.m_unlockedStopped, 0);
    m_engine.m_recordsSync.GetWriteSync()->Unlock();
}

bool KVLTraceImpl::QueueFull(ThreadRecord* record)
{
    if (size_t(record->queued) < kQueueLimit)
        return false;
    // The writer thread's own lines (a writer that traces) are taken by itself: it never waits.
    return GetCurrentThreadId() != m_writerThreadId;
}

void KVLTraceImpl::WaitForRoom()
{
    InterlockedIncrement(&m_roomWaiters);
    m_wakeEvent.SetEvent();
    // A wake-up may come just before the wait begins: the wait is also bounded, then the
    // caller looks again.
    m_room.Lock(50);
}

void KVLTraceImpl::ReleaseRoomWaiters()
{
    if (m_roomWaiters == 0)
        return;
    LONG waiters = InterlockedExchange(&m_roomWaiters, 0);
    for (LONG i = 0; i < waiters; ++i)
        m_room.Unlock();
}

bool KVLTraceImpl::MustWaitForLeaving() const
{
    if (!m_leaving)
        return false;
    DWORD self = GetCurrentThreadId();
    // The thread ending asynchronous mode and the writer thread write those lines themselves
    // (a writer that traces while they do must not wait for itself).
    return self != m_leavingThread && self != m_writerThreadId;
}

// Must be called with m_recordsSync held (read view) or this thread's mark raised, on the
// record's own thread.
void KVLTraceImpl::Enqueue(ThreadRecord* record, const wchar_t* file, kvl_int32 line, kvl_int32 level,
                           std::wstring_view scope, kvl_int32 argCount, const wchar_t* format, va_list args)
{
    // The record to fill was taken from the spares while the last line was queued.
    Pending* p = record->next;
    record->next = nullptr;
    if (!p)
        p = new Pending;
    p->owner = record;
    p->line = line;
    p->threadId = GetCurrentThreadId();
    p->level = level;
    p->depth = record->depth;
    p->longScope = scope.size() >= Pending::kScope;
    if (p->longScope)
        p->scopeSpill.assign(scope);
    else
    {
        wmemcpy(p->scope, scope.data(), scope.size());
        p->scope[scope.size()] = L'\0';
    }
    p->longMessage = !FormatMessage(argCount, format, args, p->message, Pending::kMessage, p->messageSpill);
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
        record->queued = LONG(record->queue.size());
        if (!record->spare.empty())
        {
            record->next = record->spare.back();
            record->spare.pop_back();
            // The one after it too: fetched two lines ahead, its lines have time to arrive.
            PrefetchForWrite(record->next, Pending::kHot);
            if (!record->spare.empty())
                PrefetchForWrite(record->spare.back(), Pending::kHot);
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

void KVLTraceImpl::WriteNowFormatted(const wchar_t* file, kvl_int32 line, kvl_int32 level, std::wstring_view scope,
                                     kvl_int32 depth, kvl_int32 argCount, const wchar_t* format, va_list args)
{
    wchar_t messageBuffer[512];
    std::wstring spill;
    const wchar_t* message =
        FormatMessage(argCount, format, args, messageBuffer, 512, spill) ? messageBuffer : spill.c_str();
    wchar_t scopeBuffer[128];
    std::wstring scopeSpill;
    const wchar_t* scopeText = scopeBuffer;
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
    LineParts parts = {kvl_high_precision_clock(), GetCurrentThreadId(), depth, level, scopeText, file, line, message};
    WriteNow(parts);
}

bool KVLTraceImpl::FormatMessage(kvl_int32 argCount, const wchar_t* format, va_list args, wchar_t* buffer,
                                 size_t size, std::wstring& spill)
{
    if (!format)
    {
        buffer[0] = L'\0';
        return true;
    }
    if (argCount <= 0)
    {
        size_t n = wcslen(format);
        if (n < size)
        {
            wmemcpy(buffer, format, n + 1);
            return true;
        }
        spill.assign(format, n);
        return false;
    }
    if (KVLTraceFormat::Format(format, args, buffer, size))
        return true;
    // One pass into the buffer; only a longer message is measured and redone. The count
    // alone is not trusted: Wine's formatter answers a partial count, not -1, when one
    // conversion crosses the end. A complete message is terminated at its count and leaves
    // the last character alone unless it ends exactly there.
    const wchar_t kUntouched = L'\x1';
    buffer[size - 1] = kUntouched;
    va_list copy;
    va_copy(copy, args);
    int n = _vsnwprintf(buffer, size, format, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < size && buffer[n] == L'\0' && (size_t(n) == size - 1 || buffer[size - 1] == kUntouched))
        return true;
    kvl_wstring text = kvl_string_formatVA(format, args);
    spill.assign(text.data(), text.size());
    return false;
}

// ---- thread records

KVLTraceImpl::ThreadRecord* KVLTraceImpl::PeekCurrentRecord()
{
    LONG generation = m_recordsGeneration;
    if (reinterpret_cast<LONG_PTR>(TlsGetValue(m_tlsGeneration)) == generation)
        return static_cast<ThreadRecord*>(TlsGetValue(m_tlsRecord));
    auto it = m_records.find(GetCurrentThreadId());
    ThreadRecord* record = it == m_records.end() ? nullptr : it->second;
    if (record)
    {
        // The record of an ended thread whose id the system gave again: the new thread takes
        // it over (the ended thread itself, still detaching, has it cached).
        if (record->ended && TlsGetValue(m_tlsRecord) != record)
            record->ended = 0;
        TlsSetValue(m_tlsRecord, record);
        TlsSetValue(m_tlsGeneration, reinterpret_cast<void*>(LONG_PTR(generation)));
    }
    return record;
}

KVLTraceImpl::ThreadRecord* KVLTraceImpl::CurrentRecord()
{
    ThreadRecord* record = PeekCurrentRecord();
    if (record)
        return record;
    // Creating takes the write view: give the read view up for that span and take it back.
    KVLReadWriteSync::ReadSync* read = m_recordsSync.GetReadSync();
    read->Unlock();
    {
        RecordsWrite write(*this);
        ThreadRecord*& slot = m_records[GetCurrentThreadId()];
        if (!slot)
            slot = new ThreadRecord;
    }
    read->Lock();
    return PeekCurrentRecord();
}

void KVLTraceImpl::EnterScope()
{
    KVLLock records(m_recordsSync.GetReadSync());
    ThreadRecord* record = CurrentRecord();
    if (record)
        ++record->depth;
}

void KVLTraceImpl::ExitScope()
{
    KVLLock records(m_recordsSync.GetReadSync());
    ThreadRecord* record = CurrentRecord();
    if (record)
        --record->depth;
}

void KVLTraceImpl::ThreadEnded()
{
    // Under the loader lock: take nothing that could wait (a writer called under the write
    // view may itself wait for the loader). Windows reuses thread ids, so a record left
    // behind must not hand its depth to the next thread with the same id; in synchronous
    // mode nothing else refers to it and it goes.
    void* mark = TlsGetValue(m_tlsMark);
    TlsSetValue(m_tlsMark, kMarkGivenBack);
    if (mark && mark != kMarkGivenBack)
        InterlockedExchange(&static_cast<CallerMark*>(mark)->taken, 0);
    KVLReadWriteSync::ReadSync* read = m_recordsSync.GetReadSync();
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
    RecordsWrite write(*this, true);
    if (!write.Held())
        return;
    it = m_records.find(GetCurrentThreadId());
    if (it != m_records.end() && !m_asyncActive && !m_leaving)
    {
        delete it->second;
        m_records.erase(it);
        // Later detach work of this thread may still trace: it must not find the freed record.
        TlsSetValue(m_tlsRecord, nullptr);
        TlsSetValue(m_tlsGeneration, nullptr);
    }
}

void KVLTraceImpl::DiscardRecords()
{
    // Writers run without the records lock held: one that traces (or fails a check) goes
    // through the synchronous path, which takes that lock's read view.
    std::vector<Pending*> batch;
    {
        RecordsWrite write(*this);
        m_asyncActive = false;
        for (auto& entry : m_records)
        {
            ThreadRecord* r = entry.second;
            batch.insert(batch.end(), r->queue.begin(), r->queue.end());
            r->queue.clear();
        }
    }
    // The lines are freed, not handed back: their threads may end (and free their records)
    // once the lock is given up.
    if (!batch.empty() || !m_carry.empty())
        WriteBatch(batch, INT64_MAX, false);
    RecordsWrite write(*this);
    for (auto& entry : m_records)
        delete entry.second;
    m_records.clear();
    m_carry.clear();
    InterlockedIncrement(&m_recordsGeneration);
}

// ---- asynchronous mode

KVL_RESULT KVLTraceImpl::EnableAsync(bool enable)
{
    KVLLock lock(&m_asyncLock);
    if (enable)
    {
        if (m_asyncCount++ == 0)
            StartWriterThread();
        return KVL_OK;
    }
    if (m_asyncCount == 0)
        return KVL_OK;
    if (--m_asyncCount > 0)
        return KVL_OK;
    // From here on lines go the synchronous way, so what is left to write is bounded however
    // busy the other threads are. A thread with lines still queued waits for them before it
    // writes a new one (see MustWaitForLeaving), so no thread's lines change order.
    {
        RecordsWrite write(*this);
        m_leftEvent.ResetEvent();
        m_leaving = 1;
        m_leavingThread = GetCurrentThreadId();
        m_asyncActive = false;
    }
    ReleaseRoomWaiters();
    if (m_hWriterThread)
    {
        InterlockedExchange(&m_stop, 1);
        m_wakeEvent.SetEvent();
        while (!m_stopped)
            SwitchToThread();
        CloseHandle(m_hWriterThread);
        m_hWriterThread = nullptr;
    }
    m_writerThreadId = 0;
    // Lines the writer thread left (none unless it could not start) are written here.
    DiscardRecords();
    {
        RecordsWrite write(*this);
        m_leaving = 0;
        m_leavingThread = 0;
    }
    m_leftEvent.SetEvent();
    return KVL_OK;
}

void KVLTraceImpl::StartWriterThread()
{
    m_stop = 0;
    m_stopped = 0;
    m_wakeEvent.ResetEvent();
    m_doneEvent.ResetEvent();
    KVLTraceStamp::Init();
    {
        RecordsWrite write(*this);
        m_asyncActive = true;
    }
    // The thread holds a reference on the library and gives it back as it ends, so the
    // library cannot be unmapped under it (and unloading never has to wait for it).
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(&WriterThreadProc), &self);
    m_hModuleRef = self;
    uintptr_t h = _beginthreadex(nullptr, 0, &WriterThreadProc, this, 0, nullptr);
    if (h != 0)
    {
        m_hWriterThread = reinterpret_cast<HANDLE>(h);
        return;
    }
    // No thread: stay synchronous (lines still reach the writers).
    if (self)
        FreeLibrary(self);
    RecordsWrite write(*this);
    m_asyncActive = false;
}

unsigned __stdcall KVLTraceImpl::WriterThreadProc(void* p)
{
    KVLTraceImpl* self = static_cast<KVLTraceImpl*>(p);
    HMODULE module = self->m_hModuleRef;
    self->WriterLoop();
    InterlockedExchange(&self->m_stopped, 1);
    if (module)
        FreeLibraryAndExitThread(module, 0);
    return 0;
}

void KVLTraceImpl::WriterLoop()
{
    m_writerThreadId = GetCurrentThreadId();
    for (;;)
    {
        m_wakeEvent.Lock(100);
        LONG requested = m_flushRequested;
        // Out of memory in a pass: what was taken is lost, the thread goes on.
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

void KVLTraceImpl::Drain()
{
    // Passes repeat while they find lines, but a bounded number of times: under a steady
    // stream of lines "until a pass finds nothing" would never end, and neither would a
    // flush waiting for this drain. The writer loop comes straight back when lines remain.
    // Once asynchronous mode is ending no line is queued any more: the passes go on until
    // every queue is empty.
    for (int pass = 0; pass < kMaxDrainPasses || m_leaving; ++pass)
    {
        std::vector<Pending*> batch;
        kvl_int64 cut;
        {
            KVLLock records(m_recordsSync.GetReadSync());
            // Every line stamped before the cut is in a queue once its thread is not between
            // stamping and queueing; lines stamped after it wait for the next batch, so the
            // merged order is the time-stamp order across batches too.
            cut = KVLTraceStamp::Now();
            for (auto& entry : m_records)
            {
                ThreadRecord* r = entry.second;
                while (r->queueing)
                    YieldProcessor();
                KVLLock queue(&r->queueLock);
                if (batch.empty())
                    batch.swap(r->queue);
                else
                {
                    batch.insert(batch.end(), r->queue.begin(), r->queue.end());
                    r->queue.clear();
                }
                r->queued = 0;
            }
        }
        ReleaseRoomWaiters();
        if (batch.empty() && m_carry.empty())
        {
            if (m_endedRecords)
                FreeEndedRecords();
            return;
        }
        WriteBatch(batch, cut);
    }
    if (m_endedRecords)
        FreeEndedRecords();
    // Lines remain: the writer loop comes straight back.
    m_wakeEvent.SetEvent();
}

void KVLTraceImpl::FreeEndedRecords()
{
    RecordsWrite write(*this);
    LONG left = 0;
    bool freed = false;
    for (auto it = m_records.begin(); it != m_records.end();)
    {
        ThreadRecord* r = it->second;
        bool carried = std::any_of(m_carry.begin(), m_carry.end(), [r](const Pending* p) { return p->owner == r; });
        if (!r->ended || !r->queue.empty() || carried)
        {
            left += r->ended ? 1 : 0;
            ++it;
            continue;
        }
        delete r;
        it = m_records.erase(it);
        freed = true;
    }
    m_endedRecords = left;
    // A thread that still finds the freed record through its cached pointer looks again.
    if (freed)
        InterlockedIncrement(&m_recordsGeneration);
}

void KVLTraceImpl::WriteBatch(std::vector<Pending*>& taken, kvl_int64 cut, bool recycle)
{
    // Records carried over were taken earlier: among equal stamps they come first.
    std::vector<Pending*> batch;
    batch.swap(m_carry);
    batch.insert(batch.end(), taken.begin(), taken.end());
    taken.clear();
    std::stable_sort(batch.begin(), batch.end(), [](const Pending* a, const Pending* b) { return a->stamp < b->stamp; });
    auto later = std::upper_bound(batch.begin(), batch.end(), cut,
                                  [](kvl_int64 c, const Pending* p) { return c < p->stamp; });
    m_carry.assign(later, batch.end());
    batch.erase(later, batch.end());
    {
        KVLLock config(m_configSync.GetReadSync());
        std::vector<KVLTraceWriter*> written;
        KVLTraceLine line;
        written.reserve(m_writers.size());
        kvl_int64 nowStamp, nowClock;
        KVLTraceStamp::Anchor(&nowStamp, &nowClock);
        for (Pending* p : batch)
        {
            LineParts parts = {KVLTraceStamp::ToClock(p->stamp, nowStamp, nowClock), p->threadId, p->depth, p->level, p->Scope(), p->fileCopy.c_str(),
                               p->line, p->Message()};
            // A line too long to be composed now is dropped; the others go on.
            try
            {
                Compose(parts, line);
            }
            catch (...)
            {
                continue;
            }
            for (const auto& entry : m_writers)
            {
                if (!Passes(entry.second, parts.scope, p->level))
                    continue;
                KVLLock writer(&m_writerLock);
                entry.second.pWriter->Write(parts.scope, line.c_str());
                if (std::find(written.begin(), written.end(), entry.second.pWriter) == written.end() &&
                    written.size() < written.capacity())
                    written.push_back(entry.second.pWriter);
            }
        }
        for (KVLTraceWriter* w : written)
        {
            KVLLock writer(&m_writerLock);
            w->Flush();
        }
    }
    if (recycle)
    {
        Recycle(batch);
        return;
    }
    for (Pending* p : batch)
        delete p;
    batch.clear();
}

void KVLTraceImpl::Recycle(std::vector<Pending*>& written)
{
    for (Pending* p : written)
    {
        ThreadRecord* owner = p->owner;
        KVLLock queue(&owner->queueLock);
        if (owner->spare.size() < kQueueLimit)
            owner->spare.push_back(p);
        else
            delete p;
    }
    written.clear();
}

KVLTraceImpl::ThreadRecord::~ThreadRecord()
{
    delete next;
    for (Pending* p : queue)
        delete p;
    for (Pending* p : spare)
        delete p;
}

KVL_RESULT KVLTraceImpl::Flush()
{
    KVLLock lock(&m_asyncLock);
    if (m_asyncCount > 0 && m_hWriterThread)
    {
        LONG wanted = InterlockedIncrement(&m_flushRequested);
        m_wakeEvent.SetEvent();
        while (LONG(m_flushCompleted - wanted) < 0)
            m_doneEvent.Lock(KVL_INFINITE);
        return KVL_OK;
    }
    KVLLock config(m_configSync.GetReadSync());
    for (const auto& entry : m_writers)
    {
        if (!entry.second.pWriter)
            continue;
        KVLLock writer(&m_writerLock);
        entry.second.pWriter->Flush();
    }
    return KVL_OK;
}

void KVLTraceImpl::FlushAtProcessExit()
{
    // Every other thread is gone and whatever it held stays held, the heap's lock included:
    // wait for nothing, allocate nothing, and call only the library's own writers (the
    // callers' may be destroyed by now). A queue whose lock a dead thread holds was being
    // changed and is left alone. Lines go out queue by queue, each in its own order.
    s_processExiting = true;
    KVLReadWriteSync::ReadSync* records = m_recordsSync.GetReadSync();
    KVLReadWriteSync::ReadSync* config = m_configSync.GetReadSync();
    if (!records->Lock(0))
        return;
    if (!config->Lock(0))
    {
        records->Unlock();
        return;
    }
    WriteAtExit(m_carry);
    for (auto& entry : m_records)
    {
        ThreadRecord* r = entry.second;
        if (!r->queueLock.TryLock())
            continue;
        WriteAtExit(r->queue);
        r->queueLock.Unlock();
    }
    for (const auto& entry : m_writers)
        if (entry.second.standard && entry.second.pWriter)
            entry.second.pWriter->Flush();
    config->Unlock();
    records->Unlock();
}

// Must be called with m_configSync held; at process exit only.
void KVLTraceImpl::WriteAtExit(std::vector<Pending*>& lines)
{
    KVLTraceLine line(true);
    kvl_int64 nowStamp, nowClock;
    KVLTraceStamp::Anchor(&nowStamp, &nowClock);
    for (Pending* p : lines)
    {
        LineParts parts = {KVLTraceStamp::ToClock(p->stamp, nowStamp, nowClock), p->threadId, p->depth, p->level, p->Scope(), p->fileCopy.c_str(), p->line,
                           p->Message()};
        Compose(parts, line);
        for (const auto& entry : m_writers)
            if (entry.second.standard && Passes(entry.second, parts.scope, p->level))
                entry.second.pWriter->Write(parts.scope, line.c_str());
    }
    lines.clear();
}
}
