// Cost of a trace call: filtered out, written synchronously to an in-memory writer, and
// queued in asynchronous mode; one thread and eight.
#include <atomic>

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

// Median wall time per call of `threads` threads each queueing `n` lines, over several rounds
// on the same threads, with a flush between rounds.
double AsyncSteadyState(int threads, int n)
{
    const int kRounds = 9;
    std::atomic<int> ready(0), round(-1);
    std::vector<double> starts(threads), ends(threads), samples;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back([&, t] {
            for (int r = 0; r <= kRounds; ++r)
            {
                while (round.load() < r)
                    std::this_thread::yield();
                starts[t] = bench::NowNs();
                InfoCalls(n);
                ends[t] = bench::NowNs();
                ready.fetch_add(1);
            }
        });
    for (int r = 0; r <= kRounds; ++r)
    {
        ready = 0;
        round = r;
        while (ready.load() < threads)
            std::this_thread::yield();
        KVLTraceFlush();
        if (r == 0)
            continue;  // the warm-up round creates the records
        double first = *std::min_element(starts.begin(), starts.end());
        double last = *std::max_element(ends.begin(), ends.end());
        samples.push_back((last - first) / n);
    }
    for (auto& th : pool)
        th.join();
    std::sort(samples.begin(), samples.end());
    return samples[samples.size() / 2];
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

    // Steady state, as a logging thread sees it: each thread has traced before (its record
    // and spare line records exist) and runs stay below the per-thread queue limit, beyond
    // which a caller waits for the writer thread and the figure would measure the writer.
    bench::Header("trace: asynchronous, cost to the caller (queueing; flushes are not timed)");
    KVLTraceEnableAsync(true);
    double async1 = AsyncSteadyState(1, 4000);
    double async8 = AsyncSteadyState(8, 2000);
    bench::Row("KVLTraceW Info, 1 thread", async1);
    bench::Row("KVLTraceW Info, 8 threads (per call, wall time)", async8);
    KVLTraceEnableAsync(false);
    KVLTraceUnregisterWriter(L"BenchSink");
    bench::Keep(sink.bytes);
}
