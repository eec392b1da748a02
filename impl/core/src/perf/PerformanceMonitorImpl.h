// perf/: the performance monitor and its counters.
//
// The monitor and its counters. Lock order: a counter's lock, then the monitor's lock
// (Reset and ResetInterval report under both).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/PerformanceMonitor.h"
#include "core/Thread.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLPerformanceMonitorImpl : public KVLPerformanceMonitor, public KVLPerformanceCallbackImpl
{
public:
    KVLPerformanceMonitorImpl();
    ~KVLPerformanceMonitorImpl() override;

    void AddCallback(KVLPerformanceCallback* pCallback) override;
    void RemoveCallback(KVLPerformanceCallback* pCallback) override;
    KVL_RESULT CreateCounter(const wchar_t* name, KVLPerformanceCounter** ppCounter) override;
    void Enable(bool enable) override;
    bool Enabled() override;
    void EnableIntervalReport(bool enable) override;
    bool IntervalReportEnabled() override;

    // The monitor's own callback: the report table, to the trace.
    void OnReport(KVLPerformanceCounter* pCounter) override;

    // Called by counters: under the monitor's lock, when enabled (and, for intervals, when
    // interval reports are on), calls every callback in list order.
    void Report(KVLPerformanceCounter* pCounter, bool interval);

    static const wchar_t* TraceScope() { return L"KVLPerformanceMonitorImpl"; }
    static KVLProcessObject<KVLPerformanceMonitorImpl> s_instance;

private:
    std::vector<KVLPerformanceCallback*> m_callbacks;  // guarded by m_lock
    bool m_enabled;
    bool m_intervalReport;
    KVLCriticalSection m_lock;
};

class KVLPerformanceCounterImpl : public KVLInterfaceImpl<KVLPerformanceCounter>
{
public:
    KVLPerformanceCounterImpl(const wchar_t* name, KVLPerformanceMonitorImpl* pMonitor);

    KVL_RESULT Reset() override;
    const wchar_t* GetName() override;
    KVL_RESULT SetName(const wchar_t* name) override;
    KVL_RESULT AddMetric(const wchar_t* name) override;
    kvl_int32 GetMetricCount() override;
    const wchar_t* GetMetricName(kvl_int32 index) override;
    kvl_uint64 GetMetricIntervalTotal(kvl_int32 index) override;
    kvl_uint64 GetMetricTotal(kvl_int32 index) override;
    kvl_uint64 GetMetricIntervalCount(kvl_int32 index) override;
    kvl_uint64 GetMetricCalls(kvl_int32 index) override;
    kvl_uint64 GetMetricMin(kvl_int32 index) override;
    kvl_uint64 GetMetricMax(kvl_int32 index) override;
    KVL_RESULT AddMetricTime(const wchar_t* name, kvl_uint64 duration) override;
    KVL_RESULT StartMetric(const wchar_t* name) override;
    KVL_RESULT StopMetric(const wchar_t* name) override;
    kvl_uint64 GetValue() override;
    kvl_uint64 GetValueUpdates() override;
    KVL_RESULT SetValue(kvl_uint64 value) override;
    KVL_RESULT ResetInterval() override;
    virtual KVL_RESULT RemoveMetric(const wchar_t* name);

    static const wchar_t* TraceScope() { return L"KVLPerformanceCounterImpl"; }

private:
    struct Metric
    {
        kvl_uint64 intervalCount = 0;
        kvl_uint64 calls = 0;
        kvl_uint64 intervalTotal = 0;
        kvl_uint64 total = 0;
        kvl_uint64 minimum = ~kvl_uint64(0);
        kvl_uint64 maximum = 0;
        kvl_uint64 first = 0;
        std::map<kvl_uint32, kvl_uint64> startTimes;  // thread id -> start, ns
    };

    // Must be called with m_lock held.
    Metric* At(kvl_int32 index);
    // One figure of the index-th metric, 0 past the end.
    kvl_uint64 Read(kvl_int32 index, kvl_uint64 Metric::*field);

    std::wstring m_name;
    KVLPerformanceMonitorImpl* m_pMonitor;
    KVLCriticalSection m_lock;
    std::map<std::wstring, Metric> m_metrics;  // guarded by m_lock
    kvl_uint64 m_value;
    kvl_uint64 m_valueUpdates;
};
}
