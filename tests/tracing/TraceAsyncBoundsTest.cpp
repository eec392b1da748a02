// What asynchronous mode may hold: a thread tracing faster than its writers is made to wait
// at a bound, and the records of ended threads go once their lines are written.
#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

#include <psapi.h>

using namespace kvl;

namespace
{
// Holds the engine inside Write until opened; keeps the sequence number of each line.
class GatedWriter : public KVLTraceWriter
{
public:
    GatedWriter() : m_gate(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~GatedWriter() override { CloseHandle(m_gate); }
    void Write(const wchar_t*, const wchar_t* line) override
    {
        WaitForSingleObject(m_gate, INFINITE);
        const wchar_t* p = wcsstr(line, L": n");
        int n = 0;
        if (p && swscanf(p + 3, L"%d", &n) == 1)
            seen.push_back(n);
    }
    void Flush() override {}
    void Open() { SetEvent(m_gate); }
    std::vector<int> seen;

private:
    HANDLE m_gate;
};

SIZE_T CommittedBytes()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PagefileUsage;  // the commit charge (Wine answers 0 for PrivateUsage)
}

// Counts lines and keeps none (kept lines would hide what the engine holds).
class CountingWriter : public KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t*) override { ++lines; }
    void Flush() override {}
    size_t lines = 0;
};

DWORD WINAPI TraceAFewLines(void* p)
{
    int lines = *static_cast<int*>(p);
    for (int i = 0; i < lines; ++i)
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Ended", 1, L"short-lived %d", i);
    return 0;
}
}

// With the writer held inside Write, a thread tracing flat out must come to a stop (its
// queue is full and it waits) rather than go on slowly for ever; once the writer goes on,
// every line arrives, in order.
TEST(TraceAsyncBounds, AtTheBoundTheCallerWaitsForTheWriter)
{
    const int kLines = 60000;
    GatedWriter writer;
    KVLTraceRegisterWriter(L"Gated", &writer);
    KVLTraceSetWriterLevel(L"Gated", KVL_TRACE_INFO);
    ASSERT_EQ(KVLTraceEnableAsync(true), KVL_OK);
    std::atomic<int> traced(0);
    std::thread tracer([&traced] {
        for (int i = 0; i < kLines; ++i)
        {
            KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Gated", 1, L"n%d", i);
            ++traced;
        }
    });
    // Stopped: no line traced over a span in which an unbounded caller traces hundreds.
    bool stopped = false;
    int last = -1;
    for (int sample = 0; sample < 100 && !stopped; ++sample)
    {
        Sleep(200);
        int now = traced.load();
        stopped = now == last && now > 0;
        last = now;
    }
    int atStop = traced.load();
    writer.Open();
    tracer.join();
    ASSERT_EQ(KVLTraceFlush(), KVL_OK);
    KVLTraceEnableAsync(false);
    KVLTraceUnregisterWriter(L"Gated");
    EXPECT_TRUE(stopped) << "still tracing at " << atStop << " lines with the writer held";
    EXPECT_LT(atStop, kLines);
    ASSERT_EQ(writer.seen.size(), size_t(kLines));
    for (int i = 0; i < kLines; ++i)
        ASSERT_EQ(writer.seen[i], i);
}

// Many threads that trace a little and end: their records (and the line records they keep
// for reuse) must not pile up while asynchronous mode lasts. The threads' handles stay open
// so that no id is given again (a new thread with an old id takes its record over).
TEST(TraceAsyncBounds, EndedThreadsRecordsAreFreedInAsyncMode)
{
    const int kThreads = 600;
    int lines = 300;
    CountingWriter sink;
    KVLTraceRegisterWriter(L"Ended", &sink);
    KVLTraceSetWriterLevel(L"Ended", KVL_TRACE_INFO);
    ASSERT_EQ(KVLTraceEnableAsync(true), KVL_OK);
    // A first round settles the heap and the engine's own buffers.
    std::vector<HANDLE> threads;
    for (int t = 0; t < 20; ++t)
        threads.push_back(CreateThread(nullptr, 0, TraceAFewLines, &lines, 0, nullptr));
    for (HANDLE h : threads)
        WaitForSingleObject(h, INFINITE);
    KVLTraceFlush();
    KVLTraceFlush();
    SIZE_T before = CommittedBytes();
    for (int t = 0; t < kThreads; ++t)
    {
        HANDLE h = CreateThread(nullptr, 0, TraceAFewLines, &lines, 0, nullptr);
        ASSERT_NE(h, nullptr);
        WaitForSingleObject(h, INFINITE);
        threads.push_back(h);
        if (t % 50 == 49)
            KVLTraceFlush();
    }
    KVLTraceFlush();
    KVLTraceFlush();
    SIZE_T after = CommittedBytes();
    size_t written = sink.lines;
    KVLTraceEnableAsync(false);
    KVLTraceUnregisterWriter(L"Ended");
    for (HANDLE h : threads)
        CloseHandle(h);
    EXPECT_EQ(written, size_t(kThreads + 20) * lines);
    // Kept, each ended thread's line records alone would take about 200 KB.
    EXPECT_LT(after > before ? after - before : 0, SIZE_T(16) << 20)
        << "grew by " << (after - before) / 1024 << " KB over " << kThreads << " ended threads";
}
