// Cost of a trace call: filtered out, written synchronously to an in-memory writer, and
// queued in asynchronous mode; one thread and eight.
#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
class NullWriter : public KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t* line) override { bytes += wcslen(line); }
    void Flush() override {}
    size_t bytes = 0;
};

__attribute__((noinline)) void ReturnsAtOnce(const wchar_t* file, int line, int level, const wchar_t* scope, int n,
                                             const wchar_t* format, ...)
{
    asm volatile("");
}

void FilteredCalls(int n)
{
    for (int i = 0; i < n; ++i)
        KVLTraceW(L"Bench.cpp", 1, KVL_TRACE_TRACE, L"Bench", 1, L"value %d", i);
}

void InfoCalls(int n)
{
    for (int i = 0; i < n; ++i)
        KVLTraceW(L"Bench.cpp", 1, KVL_TRACE_INFO, L"Bench", 1, L"value %d", i);
}
}

void BenchTrace()
{
    bench::Header("trace: a call that no writer takes (default levels, level Trace)");
    double plain = bench::PerOp(
        [](int n) {
            for (int i = 0; i < n; ++i)
                ReturnsAtOnce(L"Bench.cpp", 1, 4, L"Bench", 1, L"value %d", i);
        },
        20000000);
    double exported = bench::PerOp(
        [](int n) {
            bool b = false;
            for (int i = 0; i < n; ++i)
                b ^= KVLAssertsEnabled();
            bench::Keep(b);
        },
        20000000);
    double filtered = bench::PerOp(FilteredCalls, 20000000);
    double filtered8 = bench::PerOpThreads(FilteredCalls, 5000000, 8);
    bench::Row("plain call that returns at once (same arguments)", plain);
    bench::Row("exported library call that returns a flag", exported);
    bench::Row("filtered KVLTraceW, 1 thread", filtered);
    bench::Row("filtered KVLTraceW, 8 threads (per call, wall time)", filtered8);
    bench::Ratio("filtered KVLTraceW / plain call", filtered, plain, "<= 3x, and <= 20 ns");

    NullWriter sink;
    KVLTraceRegisterWriter(L"BenchSink", &sink);
    KVLTraceSetWriterLevel(L"BenchSink", KVL_TRACE_INFO);
    bench::Header("trace: synchronous, composed and written to an in-memory writer");
    bench::Row("KVLTraceW Info, 1 thread", bench::PerOp(InfoCalls, 200000));
    bench::Row("KVLTraceW Info, 8 threads (per call, wall time)", bench::PerOpThreads(InfoCalls, 25000, 8));

    // Runs stay below the per-thread queue limit: beyond it a caller waits for the writer
    // thread, and the figure would measure the writer instead of the caller.
    bench::Header("trace: asynchronous, cost to the caller (queueing; the flush after each run is not timed)");
    KVLTraceEnableAsync(true);
    double async1 = bench::Median([] {
        double t = bench::TimedThreads(InfoCalls, 4000, 1);
        KVLTraceFlush();
        return t;
    }, 15);
    double async8 = bench::Median([] {
        double t = bench::TimedThreads(InfoCalls, 2000, 8);
        KVLTraceFlush();
        return t;
    }, 9);
    bench::Row("KVLTraceW Info, 1 thread", async1);
    bench::Row("KVLTraceW Info, 8 threads (per call, wall time)", async8);
    KVLTraceEnableAsync(false);
    KVLTraceUnregisterWriter(L"BenchSink");
    bench::Keep(sink.bytes);
}
