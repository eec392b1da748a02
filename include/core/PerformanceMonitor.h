/// @file
/// Performance counters: named metrics of measured durations (nanoseconds), with per-thread
/// start/stop timing. A counter's data is guarded by its own lock; Reset writes a report of
/// its metrics through the monitor's callbacks when the monitor is enabled.
#pragma once

#include "Interface.h"

namespace kvl
{
/// A named set of metrics and one value. Made by KVLPerformanceMonitor::CreateCounter.
class KVLPerformanceCounter : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xea3a0524, 0x3c47, 0x4777, 0x86, 0x09, 0x42, 0xdc, 0xd2, 0xde, 0x02, 0xe3);
    }
    /// Reports (monitor enabled), then removes every metric and resets the value.
    virtual KVL_RESULT Reset() = 0;
    /// The counter's name; valid until the next SetName.
    virtual const wchar_t* GetName() = 0;
    /// Renames the counter.
    virtual KVL_RESULT SetName(const wchar_t* name) = 0;
    /// Creates the metric when absent (an existing one is kept).
    virtual KVL_RESULT AddMetric(const wchar_t* name) = 0;
    /// The number of metrics.
    virtual kvl_int32 GetMetricCount() = 0;
    /// Index reads walk the metrics in name order; an index past the end answers null or 0.
    virtual const wchar_t* GetMetricName(kvl_int32 index) = 0;
    /// Nanoseconds added since the last ResetInterval.
    virtual kvl_uint64 GetMetricIntervalTotal(kvl_int32 index) = 0;
    /// Nanoseconds added since the metric was created.
    virtual kvl_uint64 GetMetricTotal(kvl_int32 index) = 0;
    /// Durations added since the last ResetInterval.
    virtual kvl_uint64 GetMetricIntervalCount(kvl_int32 index) = 0;
    /// Durations added since the metric was created.
    virtual kvl_uint64 GetMetricCalls(kvl_int32 index) = 0;
    /// 0 while no duration was added.
    virtual kvl_uint64 GetMetricMin(kvl_int32 index) = 0;
    /// The longest duration added; 0 while none was.
    virtual kvl_uint64 GetMetricMax(kvl_int32 index) = 0;
    /// Durations for names without a metric are ignored.
    virtual KVL_RESULT AddMetricTime(const wchar_t* name, kvl_uint64 duration) = 0;
    /// Per calling thread: Stop adds the time since that thread's Start.
    virtual KVL_RESULT StartMetric(const wchar_t* name) = 0;
    /// Adds the time since the calling thread's StartMetric of that metric.
    virtual KVL_RESULT StopMetric(const wchar_t* name) = 0;
    /// The last value set (0 before the first SetValue).
    virtual kvl_uint64 GetValue() = 0;
    /// All bits set before the first SetValue, then the number of sets minus one.
    virtual kvl_uint64 GetValueUpdates() = 0;
    /// Stores the value and counts the update.
    virtual KVL_RESULT SetValue(kvl_uint64 value) = 0;
    /// Reports the interval (monitor enabled with interval reports on), then sets every metric's
    /// interval total and count to 0.
    virtual KVL_RESULT ResetInterval() = 0;
};

/// Told of counter reports, under the monitor's lock, on the reporting thread. Not counted:
/// remove it before it ends.
class KVLPerformanceCallback
{
public:
    /// A counter's ResetInterval is about to clear the interval figures.
    virtual void OnIntervalReport(KVLPerformanceCounter* pCounter) = 0;
    /// A counter's Reset is about to clear its metrics.
    virtual void OnReport(KVLPerformanceCounter* pCounter) = 0;
    virtual ~KVLPerformanceCallback() {}
};

/// A callback that ignores both reports; override what you need.
class KVLPerformanceCallbackImpl : public KVLPerformanceCallback
{
public:
    /// Ignores the report.
    void OnIntervalReport(KVLPerformanceCounter*) override {}
    /// Ignores the report.
    void OnReport(KVLPerformanceCounter*) override {}
};

/// The process-wide monitor: its callbacks and whether reports are made. Its own callback,
/// registered first, writes each report to the trace (scope "PerfMon", level Info).
class KVLPerformanceMonitor
{
public:
    /// The process-wide monitor (null before load completes and after unload).
    KVL_CORE_LINK static KVLPerformanceMonitor* Get();

    /// Appends a callback (not counted; duplicates allowed).
    virtual void AddCallback(KVLPerformanceCallback* pCallback) = 0;
    /// Removes the first equal entry.
    virtual void RemoveCallback(KVLPerformanceCallback* pCallback) = 0;
    /// Hands out a new counter with one reference; the monitor keeps none.
    virtual KVL_RESULT CreateCounter(const wchar_t* name, KVLPerformanceCounter** ppCounter) = 0;
    /// Turns reports on or off (off at load).
    virtual void Enable(bool enable) = 0;
    /// Whether reports are made.
    virtual bool Enabled() = 0;
    /// Turns interval reports on or off.
    virtual void EnableIntervalReport(bool enable) = 0;
    /// Whether interval reports are made.
    virtual bool IntervalReportEnabled() = 0;
    virtual ~KVLPerformanceMonitor() {}
};

extern "C" {
/// The same as KVLPerformanceMonitor::Get()->Enable(enable).
KVL_CORE_LINK void KVLEnablePerformanceMonitor(bool enable);
/// The same as KVLPerformanceMonitor::Get()->Enabled().
KVL_CORE_LINK bool KVLPerformanceMonitorEnabled();
}
}
