// Many threads tracing at once in asynchronous mode, and the mode switched on and off
// under them: every line arrives exactly once, each thread's lines in its own order, and
// the merged order never puts a line before one that was finished before it started.
#include <atomic>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kvl;

namespace
{
// Keeps, for each line, the thread number and sequence number encoded as "t<T>#<N>".
class SequenceWriter : public KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t* line) override
    {
        const wchar_t* p = wcsstr(line, L": t");
        if (!p)
            return;
        int t = 0, n = 0;
        if (swscanf(p + 3, L"%d#%d", &t, &n) == 2)
            seen.push_back({t, n});
    }
    void Flush() override {}
    struct Entry
    {
        int thread;
        int seq;
    };
    std::vector<Entry> seen;
};

struct Interval
{
    kvl_int64 before;
    kvl_int64 after;
};
}

TEST(TraceStress, EightThreadsAsyncEveryLineOnceInOrder)
{
    const int kThreads = 8;
    const int kLines = 20000;
    SequenceWriter writer;
    KVLTraceRegisterWriter(L"Stress", &writer);
    KVLTraceSetWriterLevel(L"Stress", KVL_TRACE_INFO);
    ASSERT_EQ(KVLTraceEnableAsync(true), KVL_OK);
    std::vector<std::vector<Interval>> intervals(kThreads, std::vector<Interval>(kLines));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &intervals] {
            for (int i = 0; i < kLines; ++i)
            {
                if (i % 100 == 0)
                    KVLTraceEnterScope();
                intervals[t][i].before = kvl_high_precision_clock();
                KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Stress", 2, L"t%d#%d", t, i);
                intervals[t][i].after = kvl_high_precision_clock();
                if (i % 100 == 99)
                    KVLTraceExitScope();
            }
        });
    for (auto& th : threads)
        th.join();
    ASSERT_EQ(KVLTraceFlush(), KVL_OK);
    std::vector<SequenceWriter::Entry> seen = writer.seen;
    KVLTraceEnableAsync(false);
    KVLTraceUnregisterWriter(L"Stress");

    ASSERT_EQ(seen.size(), size_t(kThreads * kLines));
    std::vector<int> next(kThreads, 0);
    kvl_int64 latestStart = 0;
    size_t orderViolations = 0;
    for (const auto& e : seen)
    {
        ASSERT_GE(e.thread, 0);
        ASSERT_LT(e.thread, kThreads);
        ASSERT_EQ(e.seq, next[e.thread]) << "thread " << e.thread << " out of its own order";
        ++next[e.thread];
        const Interval& iv = intervals[e.thread][e.seq];
        // A line that ended before an earlier-written line began would break time order.
        if (iv.after < latestStart)
            ++orderViolations;
        latestStart = std::max(latestStart, iv.before);
    }
    EXPECT_EQ(orderViolations, 0u);
}

TEST(TraceStress, SwitchingAsyncUnderLoadLosesNothing)
{
    const int kThreads = 4;
    const int kLines = 20000;
    SequenceWriter writer;
    KVLTraceRegisterWriter(L"Toggle", &writer);
    KVLTraceSetWriterLevel(L"Toggle", KVL_TRACE_INFO);
    std::atomic<int> running(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &running] {
            for (int i = 0; i < kLines; ++i)
            {
                KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Toggle", 2, L"t%d#%d", t, i);
                if (i % 200 == 0)
                    Sleep(1);  // spread the lines over many switches
            }
            --running;
        });
    int switches = 0;
    while (running > 0)
    {
        KVLTraceEnableAsync(true);
        Sleep(0);
        KVLTraceEnableAsync(false);
        ++switches;
    }
    for (auto& th : threads)
        th.join();
    KVLTraceFlush();
    KVLTraceUnregisterWriter(L"Toggle");
    // Leaving asynchronous mode ends while the others trace: their later lines go the
    // synchronous way instead of being waited for.
    EXPECT_GT(switches, 1);
    ASSERT_EQ(writer.seen.size(), size_t(kThreads * kLines));
    // Each line once, each thread's lines in its own order across the switches.
    std::vector<int> next(kThreads, 0);
    for (const auto& e : writer.seen)
    {
        ASSERT_GE(e.thread, 0);
        ASSERT_LT(e.thread, kThreads);
        ASSERT_EQ(e.seq, next[e.thread]) << "thread " << e.thread << " out of its own order";
        ++next[e.thread];
    }
}

TEST(TraceStress, ConfigurationChangesWhileTracing)
{
    struct Counting : KVLTraceWriter
    {
        void Write(const wchar_t*, const wchar_t*) override { ++lines; }
        void Flush() override {}
        std::atomic<int> lines{0};
    } sink;
    KVLTraceRegisterWriter(L"Config", &sink);
    std::atomic<bool> stop(false);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&stop] {
            while (!stop)
                KVLTraceW(nullptr, 0, KVL_TRACE_WARNING, L"Config", 0, L"x");
        });
    for (int i = 0; i < 500; ++i)
    {
        KVLTraceSetWriterLevel(L"Config", i % 2 ? KVL_TRACE_ERROR : KVL_TRACE_INFO);
        KVLTraceSetWriterLevelForScope(L"Config", L"Config", i % 3 ? 4 : 0);
        KVLTraceEnableWriter(L"Config", i % 5 != 0);
    }
    // Settled on a configuration that takes the lines: they keep arriving.
    KVLTraceEnableWriter(L"Config", true);
    KVLTraceSetWriterLevelForScope(L"Config", L"Config", KVL_TRACE_INFO);
    int before = sink.lines.load();
    for (int i = 0; i < 5000 && sink.lines.load() < before + 100; ++i)
        Sleep(1);
    stop = true;
    for (auto& th : threads)
        th.join();
    KVLTraceUnregisterWriter(L"Config");
    EXPECT_GE(sink.lines.load(), before + 100);
}

// A writer that traces while leaving asynchronous mode writes the last queued lines: it must
// not wait on a lock its own thread holds (a child process: the fault is a hang).
TEST(TraceLifetime, WriterThatTracesWhileAsyncEnds)
{
    kvltest::ChildResult r = kvltest::RunChild(L"fault_helper.exe", L"writer-traces-leaving-async", 30000);
    EXPECT_TRUE(r.finished) << "hung";
    EXPECT_EQ(0u, r.exitCode) << r.output;
}
