// Performance counters, the report table written at Reset, callbacks and per-thread timing.
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kvl;

namespace
{
// Tests the figures, report table and callbacks of performance counters through one "Decode"
// counter, made anew for each test by the process-wide monitor. Durations go in as nanoseconds,
// given directly to AddMetricTime or measured between StartMetric and StopMetric. Reset reports
// while the monitor is enabled and then removes the metrics; ResetInterval starts a new interval
// and keeps the totals. Output is caught by an in-memory writer or a counting callback.
class MonitorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KVLPerformanceMonitor::Get(), nullptr);
        ASSERT_EQ(KVLPerformanceMonitor::Get()->CreateCounter(L"Decode", &counter), KVL_OK);
    }
    void TearDown() override
    {
        // Both switches belong to the process-wide monitor and would stay on for the next test,
        // where the disabled cases expect silence.
        KVLEnablePerformanceMonitor(false);
        KVLPerformanceMonitor::Get()->EnableIntervalReport(false);
        // Gives back the reference that CreateCounter handed to the fixture.
        counter->Release();
    }
    KVLPerformanceCounter* counter = nullptr;
};

class CountingCallback : public KVLPerformanceCallbackImpl
{
public:
    // Records the metric count at the time of the call, which shows whether the metrics were still
    // there during the report.
    void OnReport(KVLPerformanceCounter* c) override { reports.push_back(c->GetMetricCount()); }
    void OnIntervalReport(KVLPerformanceCounter*) override { ++intervals; }
    std::vector<int> reports;
    int intervals = 0;
};

std::wstring MessageOf(const std::wstring& line)
{
    size_t at = line.find(L"   Info: ");
    // The tag is 9 characters long and the line ends with 2 more for the line break, hence 11.
    // With the tag at 20 in a line of 40, this takes 9 characters from 29 on. A line without the
    // tag comes back whole, so a mismatch shows its full text.
    return at == std::wstring::npos ? line : line.substr(at + 9, line.size() - at - 11);
}
}

TEST_F(MonitorTest, ReportTableToTheCharacter)
{
    counter->AddMetric(L"Frame");
    counter->AddMetric(L"Idle");
    // 2000000 and 4000000 ns are 2 and 4 msec: average 3, minimum 2, maximum 4, 2 calls. "Idle"
    // gets no duration and prints zeros.
    counter->AddMetricTime(L"Frame", 2000000);
    counter->AddMetricTime(L"Frame", 4000000);
    counter->AddMetricTime(L"Missing", 5);  // no such metric: ignored
    kvltest::ScopedWriter w(L"PerfTest", KVL_TRACE_INFO);
    KVLEnablePerformanceMonitor(true);
    EXPECT_TRUE(KVLPerformanceMonitorEnabled());
    ASSERT_EQ(counter->Reset(), KVL_OK);
    // Must stop the test on failure, since the loop below indexes seven lines.
    ASSERT_EQ(w.writer.lines.size(), 7u);
    // The first column is 20 characters wide and each metric column 24, padded with spaces to the
    // end of the line, so the trailing spaces count.
    const wchar_t* expected[] = {
        L"------------------------------------------------------",
        L"------ Performance results for Decode:",
        L"Metric              Frame                   Idle                    ",
        L"Average (msec)      3.000000                0.000000                ",
        L"Min  (msec)         2.000000                0.000000                ",
        L"Max  (msec)         4.000000                0.000000                ",
        L"Calls number        2                       0                       ",
    };
    for (size_t i = 0; i < 7; ++i)
    {
        EXPECT_EQ(MessageOf(w.writer.lines[i]), expected[i]) << i;
        EXPECT_EQ(w.writer.scopes[i], L"PerfMon");
    }
    EXPECT_EQ(counter->GetMetricCount(), 0) << "Reset removes the metrics";
}

TEST_F(MonitorTest, DisabledOrEmptyCountersReportNothing)
{
    kvltest::ScopedWriter w(L"PerfTest", KVL_TRACE_INFO);
    counter->AddMetric(L"Frame");
    counter->AddMetricTime(L"Frame", 10);
    // The monitor is off here, so the metric goes without a table.
    counter->Reset();
    EXPECT_TRUE(w.writer.lines.empty());
    EXPECT_EQ(counter->GetMetricCount(), 0) << "cleared all the same";
    KVLEnablePerformanceMonitor(true);
    // The monitor is on now, but the first Reset already took the metric away.
    counter->Reset();
    EXPECT_TRUE(w.writer.lines.empty()) << "no metrics, no table";
}

TEST_F(MonitorTest, MetricFiguresAndValue)
{
    // Metrics are kept in name order, so "A" gets index 0 although "B" came first. The second "A"
    // adds nothing, which leaves 2.
    counter->AddMetric(L"B");
    counter->AddMetric(L"A");
    counter->AddMetric(L"A");
    ASSERT_EQ(counter->GetMetricCount(), 2);
    EXPECT_STREQ(counter->GetMetricName(0), L"A");
    EXPECT_EQ(counter->GetMetricName(2), nullptr);
    // Zero, not the large starting value a running minimum often has.
    EXPECT_EQ(counter->GetMetricMin(0), 0u) << "no duration yet";
    // The smallest value is in the middle, so a minimum that merely kept the first or the last
    // duration would fail.
    for (kvl_uint64 d : {30u, 10u, 20u})
        counter->AddMetricTime(L"A", d);
    EXPECT_EQ(counter->GetMetricTotal(0), 60u);
    EXPECT_EQ(counter->GetMetricCalls(0), 3u);
    EXPECT_EQ(counter->GetMetricMin(0), 10u);
    EXPECT_EQ(counter->GetMetricMax(0), 30u);
    counter->ResetInterval();
    EXPECT_EQ(counter->GetMetricIntervalTotal(0), 0u);
    EXPECT_EQ(counter->GetMetricIntervalCount(0), 0u);
    counter->AddMetricTime(L"A", 5);
    EXPECT_EQ(counter->GetMetricIntervalTotal(0), 5u);
    // The new 5 counts in both figures: the interval restarts at 5, while the total goes from 60
    // to 65.
    EXPECT_EQ(counter->GetMetricTotal(0), 65u);

    // All bits set marks a value not set yet. The first SetValue brings the update count to 0, the
    // second to 1, so it counts the updates after the first.
    EXPECT_EQ(counter->GetValueUpdates(), ~kvl_uint64(0));
    EXPECT_EQ(counter->GetValue(), ~kvl_uint64(0));
    counter->SetValue(42);
    EXPECT_EQ(counter->GetValue(), 42u);
    EXPECT_EQ(counter->GetValueUpdates(), 0u);
    counter->SetValue(43);
    EXPECT_EQ(counter->GetValueUpdates(), 1u);
    counter->Reset();
    // Reset brings the unset mark back, but the name stays.
    EXPECT_EQ(counter->GetValueUpdates(), ~kvl_uint64(0));
    EXPECT_STREQ(counter->GetName(), L"Decode");
    counter->SetName(L"Renamed");
    EXPECT_STREQ(counter->GetName(), L"Renamed");
}

TEST_F(MonitorTest, StartStopMeasuresEachThreadsOwnInterval)
{
    // Thread t starts 40 ms after thread t-1 and all stop together: only per-thread start
    // times give durations about 150, 110, 70 and 30 ms (one shared start would give ~30 each).
    counter->AddMetric(L"Work");
    // One common start for all threads, so that their delays of 0, 40, 80 and 120 ms are measured
    // from the same moment.
    DWORD begin = GetTickCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this, t, begin] {
            while (GetTickCount() - begin < DWORD(40 * t))
                Sleep(1);
            counter->StartMetric(L"Work");
            while (GetTickCount() - begin < 150)
                Sleep(1);
            counter->StopMetric(L"Work");
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(counter->GetMetricCalls(0), 4u);
    // The limits are in nanoseconds: the longest at least 120 ms, the shortest at most 60 ms. With
    // one shared start the longest would be about 30 ms and the total about 120 ms, so both checks
    // would fail.
    EXPECT_GE(counter->GetMetricMax(0), 120000000u);
    EXPECT_LE(counter->GetMetricMin(0), 60000000u);
    EXPECT_GE(counter->GetMetricTotal(0), 300000000u) << "150 + 110 + 70 + 30 ms, less scheduling slack";
}

TEST_F(MonitorTest, CallbacksInOrderAndIntervalReportsWhenAsked)
{
    CountingCallback cb;
    KVLPerformanceMonitor* m = KVLPerformanceMonitor::Get();
    m->AddCallback(&cb);
    // The same callback may be added twice and is then called twice for each report.
    m->AddCallback(&cb);
    counter->AddMetric(L"X");
    counter->ResetInterval();
    // An interval report needs both switches; the steps below turn them on one at a time.
    EXPECT_EQ(cb.intervals, 0) << "monitor disabled";
    KVLEnablePerformanceMonitor(true);
    counter->ResetInterval();
    EXPECT_EQ(cb.intervals, 0) << "interval reports off";
    m->EnableIntervalReport(true);
    EXPECT_TRUE(m->IntervalReportEnabled());
    counter->ResetInterval();
    // One ResetInterval, two entries of the callback.
    EXPECT_EQ(cb.intervals, 2);
    counter->Reset();
    ASSERT_EQ(cb.reports.size(), 2u);
    EXPECT_EQ(cb.reports[0], 1) << "reported before the metrics go";
    m->RemoveCallback(&cb);
    // Reset removed "X", so it is added again to give the next report a metric.
    counter->AddMetric(L"X");
    counter->Reset();
    EXPECT_EQ(cb.reports.size(), 3u) << "one entry removed, one left";
    // The callback is a local object and the monitor keeps its address, so the last entry must go
    // before the test returns.
    m->RemoveCallback(&cb);
    counter->Reset();
    EXPECT_EQ(cb.reports.size(), 3u);
}

// A null callback is refused with a line; the next report does not call through it (a child
// process: before, Reset crashed).
TEST(Monitor, NullCallbackIsRefused)
{
    kvltest::ChildResult r = kvltest::RunChild(L"fault_helper.exe", L"perfmon-null-callback");
    // Tells a helper that hung or did not start from one that crashed, which shows in the exit
    // code.
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(0u, r.exitCode) << r.output;
}
