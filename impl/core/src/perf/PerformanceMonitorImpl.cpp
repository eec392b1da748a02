/*
 * Collects timings under metric names in counters and hands each counter to the monitor's
 * callbacks, the first being the monitor itself, which writes a table to the trace. Durations come
 * from StartMetric and StopMetric on one thread, or straight into AddMetricTime, and count only
 * for names that AddMetric has registered. Reset and ResetInterval report first and clear
 * afterwards, so callbacks still see the figures. They hold the counter's lock meanwhile, and
 * callbacks read the counter through methods that take it again, so the lock has to be re-entrant.
 */
#include "perf/PerformanceMonitorImpl.h"

#include <algorithm>

#include "core/Check.h"
#include "core/String.h"
#include "core/System.h"

namespace kvl
{
KVLProcessObject<KVLPerformanceMonitorImpl> KVLPerformanceMonitorImpl::s_instance;

namespace
{
const kvl_uint64 kAllBits = ~kvl_uint64(0);

// The clock's ticks are taken as 100 ns each, so 25 ticks become 2500 ns; all durations here are
// in nanoseconds.
kvl_uint64 NowNs() { return kvl_uint64(kvl_high_precision_clock()) * 100; }

void TraceReportLine(const kvl_wstring& line)
{
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"PerfMon", 0, line.c_str());
}
}

// ---- monitor

KVLPerformanceMonitorImpl::KVLPerformanceMonitorImpl() : m_enabled(false), m_intervalReport(false)
{
    m_callbacks.push_back(this);  // its own callback comes first
}

KVLPerformanceMonitorImpl::~KVLPerformanceMonitorImpl() {}

KVLPerformanceMonitor* KVLPerformanceMonitor::Get() { return KVLPerformanceMonitorImpl::s_instance.Get(); }

void KVLPerformanceMonitorImpl::AddCallback(KVLPerformanceCallback* pCallback)
{
    // Every report calls each callback: a null one would be called too.
    KVL_ASSERT(pCallback != NULL);
    if (!pCallback)
        return;
    KVLLock lock(&m_lock);
    try
    {
        // The list keeps the bare pointer and takes no reference, so the callback must outlive its
        // registration. Adding it twice gets it called twice per report.
        m_callbacks.push_back(pCallback);
    }
    catch (const std::bad_alloc&)
    {
        // Not added: the caller's reports simply do not come.
    }
}

// Report holds the same lock while it calls out, so once this returns no other thread is still
// inside the callback through a report. A callback added twice loses one entry per call, and an
// unknown one is ignored.
void KVLPerformanceMonitorImpl::RemoveCallback(KVLPerformanceCallback* pCallback)
{
    KVLLock lock(&m_lock);
    auto it = std::find(m_callbacks.begin(), m_callbacks.end(), pCallback);
    if (it != m_callbacks.end())
        m_callbacks.erase(it);
}

KVL_RESULT KVLPerformanceMonitorImpl::CreateCounter(const wchar_t* name, KVLPerformanceCounter** ppCounter)
{
    KVL_RETURN_IF_INVALID_POINTER(ppCounter);
    KVLPerformanceCounterImpl* counter = new (std::nothrow) KVLPerformanceCounterImpl(name, this);
    KVL_RETURN_IF_FALSE(counter != NULL, KVL_OUT_OF_MEMORY);
    *ppCounter = counter;
    // This reference is the caller's. The counter itself keeps only a plain pointer to the
    // monitor.
    counter->Acquire();
    return KVL_OK;
}

void KVLPerformanceMonitorImpl::Enable(bool enable)
{
    KVLLock lock(&m_lock);
    m_enabled = enable;
}

bool KVLPerformanceMonitorImpl::Enabled()
{
    KVLLock lock(&m_lock);
    return m_enabled;
}

void KVLPerformanceMonitorImpl::EnableIntervalReport(bool enable)
{
    KVLLock lock(&m_lock);
    m_intervalReport = enable;
}

bool KVLPerformanceMonitorImpl::IntervalReportEnabled()
{
    KVLLock lock(&m_lock);
    return m_intervalReport;
}

void KVLPerformanceMonitorImpl::Report(KVLPerformanceCounter* pCounter, bool interval)
{
    KVLLock lock(&m_lock);
    // Interval reports need both switches on, while full reports need only m_enabled.
    if (!m_enabled || (interval && !m_intervalReport))
        return;
    for (size_t i = 0; i < m_callbacks.size(); ++i)
    {
        if (interval)
            m_callbacks[i]->OnIntervalReport(pCounter);
        else
            m_callbacks[i]->OnReport(pCounter);
    }
}

// Builds the table sideways, one string per row and one 24-character column per metric, so all
// rows must be extended in the same loop pass to stay aligned.
void KVLPerformanceMonitorImpl::OnReport(KVLPerformanceCounter* c)
{
    kvl_int32 n = c->GetMetricCount();
    if (n <= 0)
        return;
    kvl_wstring names = L"Metric              ";
    kvl_wstring averages = L"Average (msec)      ";
    kvl_wstring minimums = L"Min  (msec)         ";
    kvl_wstring maximums = L"Max  (msec)         ";
    kvl_wstring calls = L"Calls number        ";
    for (kvl_int32 i = 0; i < n; ++i)
    {
        kvl_uint64 count = c->GetMetricCalls(i);
        // A metric without calls divides by 1 and shows 0. With a total of 5000000 ns over 2 calls
        // the average is 2500000 ns, printed as 2.500000 msec.
        kvl_uint64 average = c->GetMetricTotal(i) / (count ? count : 1);
        names += kvl_string_format(L"%-24s", c->GetMetricName(i));
        averages += kvl_string_format(L"%-24.6f", double(average) / 1e6);
        minimums += kvl_string_format(L"%-24.6f", double(c->GetMetricMin(i)) / 1e6);
        maximums += kvl_string_format(L"%-24.6f", double(c->GetMetricMax(i)) / 1e6);
        calls += kvl_string_format(L"%-24d", int(count));
    }
    TraceReportLine(L"------------------------------------------------------");
    TraceReportLine(kvl_string_format(L"------ Performance results for %s:", c->GetName()));
    TraceReportLine(names);
    TraceReportLine(averages);
    TraceReportLine(minimums);
    TraceReportLine(maximums);
    TraceReportLine(calls);
}

extern "C" {
void KVLEnablePerformanceMonitor(bool enable)
{
    if (KVLPerformanceMonitorImpl* m = KVLPerformanceMonitorImpl::s_instance.Get())
        m->Enable(enable);
}

bool KVLPerformanceMonitorEnabled()
{
    // Without a monitor instance the answer is simply false.
    KVLPerformanceMonitorImpl* m = KVLPerformanceMonitorImpl::s_instance.Get();
    return m && m->Enabled();
}
}

// ---- counter

KVLPerformanceCounterImpl::KVLPerformanceCounterImpl(const wchar_t* name, KVLPerformanceMonitorImpl* pMonitor)
    : m_name(name ? name : L""), m_pMonitor(pMonitor), m_value(kAllBits), m_valueUpdates(kAllBits)
{
}

// The index follows the map's name order, not the order of AddMetric calls: adding "b" and then
// "a" puts "a" at 0 and moves "b" to 1. An index therefore holds only until a metric is added or
// removed.
KVLPerformanceCounterImpl::Metric* KVLPerformanceCounterImpl::At(kvl_int32 index)
{
    if (index < 0 || size_t(index) >= m_metrics.size())
        return nullptr;
    auto it = m_metrics.begin();
    std::advance(it, index);
    return &it->second;
}

KVL_RESULT KVLPerformanceCounterImpl::Reset()
{
    KVLLock lock(&m_lock);
    if (m_pMonitor)
        m_pMonitor->Report(this, false);
    // This drops the metrics themselves, with their names and running starts. Later timings are
    // ignored until AddMetric registers the names again.
    m_metrics.clear();
    m_value = kAllBits;
    m_valueUpdates = kAllBits;
    return KVL_OK;
}

const wchar_t* KVLPerformanceCounterImpl::GetName()
{
    KVLLock lock(&m_lock);
    // The lock covers only the fetch; the pointer is good until SetName changes the string.
    return m_name.c_str();
}

KVL_RESULT KVLPerformanceCounterImpl::SetName(const wchar_t* name)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLLock lock(&m_lock);
    m_name = name;
    return KVL_OK;
}

KVL_RESULT KVLPerformanceCounterImpl::AddMetric(const wchar_t* name)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLLock lock(&m_lock);
    // emplace leaves an existing entry alone, so adding a name again keeps its figures and still
    // returns KVL_OK.
    m_metrics.emplace(name, Metric());
    return KVL_OK;
}

KVL_RESULT KVLPerformanceCounterImpl::RemoveMetric(const wchar_t* name)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLLock lock(&m_lock);
    return m_metrics.erase(name) ? KVL_OK : KVL_NOT_FOUND;
}

kvl_int32 KVLPerformanceCounterImpl::GetMetricCount()
{
    KVLLock lock(&m_lock);
    return kvl_int32(m_metrics.size());
}

const wchar_t* KVLPerformanceCounterImpl::GetMetricName(kvl_int32 index)
{
    KVLLock lock(&m_lock);
    if (index < 0 || size_t(index) >= m_metrics.size())
        return nullptr;
    auto it = m_metrics.begin();
    std::advance(it, index);
    // Points into the map's key, so it is valid until RemoveMetric or Reset erases the metric.
    return it->first.c_str();
}

kvl_uint64 KVLPerformanceCounterImpl::GetMetricIntervalTotal(kvl_int32 index) { return Read(index, &Metric::intervalTotal); }

kvl_uint64 KVLPerformanceCounterImpl::GetMetricTotal(kvl_int32 index) { return Read(index, &Metric::total); }

kvl_uint64 KVLPerformanceCounterImpl::GetMetricIntervalCount(kvl_int32 index) { return Read(index, &Metric::intervalCount); }

kvl_uint64 KVLPerformanceCounterImpl::GetMetricCalls(kvl_int32 index) { return Read(index, &Metric::calls); }

kvl_uint64 KVLPerformanceCounterImpl::GetMetricMin(kvl_int32 index)
{
    KVLLock lock(&m_lock);
    Metric* m = At(index);
    // Before the first call the stored minimum is still all bits set, which must not be shown as a
    // time.
    return m && m->calls ? m->minimum : 0;
}

kvl_uint64 KVLPerformanceCounterImpl::Read(kvl_int32 index, kvl_uint64 Metric::*field)
{
    KVLLock lock(&m_lock);
    Metric* m = At(index);
    return m ? m->*field : 0;
}

kvl_uint64 KVLPerformanceCounterImpl::GetMetricMax(kvl_int32 index) { return Read(index, &Metric::maximum); }

KVL_RESULT KVLPerformanceCounterImpl::AddMetricTime(const wchar_t* name, kvl_uint64 duration)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLLock lock(&m_lock);
    auto it = m_metrics.find(name);
    // Code may time a metric nobody registered: the duration is dropped without an error.
    if (it == m_metrics.end())
        return KVL_OK;
    Metric& m = it->second;
    if (m.first == 0)
        m.first = duration;
    m.total += duration;
    m.intervalTotal += duration;
    // The minimum starts at the largest value and the maximum at 0, so the first duration sets
    // both. Durations 30 and 10 give total 40, minimum 10, maximum 30 and 2 calls.
    m.minimum = std::min(m.minimum, duration);
    m.maximum = std::max(m.maximum, duration);
    ++m.calls;
    ++m.intervalCount;
    return KVL_OK;
}

KVL_RESULT KVLPerformanceCounterImpl::StartMetric(const wchar_t* name)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLLock lock(&m_lock);
    auto it = m_metrics.find(name);
    // Starts are kept per thread, so threads can time one metric at once. A second start on the
    // same thread replaces the first, so nested timings of one name measure from the inner start.
    if (it != m_metrics.end())
        it->second.startTimes[get_current_thread_id()] = NowNs();
    return KVL_OK;
}

KVL_RESULT KVLPerformanceCounterImpl::StopMetric(const wchar_t* name)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    kvl_uint64 duration = 0;
    {
        // The lock ends with this block, before the virtual call, so an override runs without it.
        // If the metric is removed in between, AddMetricTime drops the duration.
        KVLLock lock(&m_lock);
        auto it = m_metrics.find(name);
        if (it == m_metrics.end())
            return KVL_OK;
        kvl_uint64& start = it->second.startTimes[get_current_thread_id()];
        duration = NowNs() - start;  // a stop without a start measures from 0
        // Marks the start as used. A start at 1000 stopped at 4500 adds 3500 once.
        start = 0;
    }
    // Through the virtual slot, so derived counters can intercept it.
    return AddMetricTime(name, duration);
}

kvl_uint64 KVLPerformanceCounterImpl::GetValue()
{
    KVLLock lock(&m_lock);
    return m_value;
}

kvl_uint64 KVLPerformanceCounterImpl::GetValueUpdates()
{
    KVLLock lock(&m_lock);
    return m_valueUpdates;
}

KVL_RESULT KVLPerformanceCounterImpl::SetValue(kvl_uint64 value)
{
    KVLLock lock(&m_lock);
    m_value = value;
    // The count starts at all bits set, so the first update wraps it to 0 and the second makes it
    // 1.
    ++m_valueUpdates;
    return KVL_OK;
}

// Closes an interval: totals, calls, minimum and maximum carry on. Running starts stay too, so a
// timing that spans the reset counts wholly in the interval where it stops.
KVL_RESULT KVLPerformanceCounterImpl::ResetInterval()
{
    KVLLock lock(&m_lock);
    if (m_pMonitor)
        m_pMonitor->Report(this, true);
    for (auto& entry : m_metrics)
    {
        entry.second.intervalTotal = 0;
        entry.second.intervalCount = 0;
    }
    return KVL_OK;
}
}
