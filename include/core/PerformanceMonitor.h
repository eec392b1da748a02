/// @file
/// Performance counters: named metrics of measured durations (nanoseconds), with per-thread
/// start/stop timing. A counter's data is guarded by its own lock; Reset writes a report of
/// its metrics through the monitor's callbacks when the monitor is enabled.
#pragma once

#include "Interface.h"

namespace kvl
{
class KVLPerformanceCounter : public virtual KVLInterface
{
public:
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xea3a0524, 0x3c47, 0x4777, 0x86, 0x09, 0x42, 0xdc, 0xd2, 0xde, 0x02, 0xe3);
    }
    /// Reports (monitor enabled), then removes every metric and resets the value.
    virtual KVL_RESULT Reset() = 0;
    virtual const wchar_t* GetName() = 0;
    virtual KVL_RESULT SetName(const wchar_t* name) = 0;
    virtual KVL_RESULT AddMetric(const wchar_t* name) = 0;
    virtual kvl_int32 GetMetricCount() = 0;
    /// Index reads walk the metrics in name order; an index past the end answers null or 0.
    virtual const wchar_t* GetMetricName(kvl_int32 index) = 0;
    virtual kvl_uint64 GetMetricIntervalTotal(kvl_int32 index) = 0;
    virtual kvl_uint64 GetMetricTotal(kvl_int32 index) = 0;
    virtual kvl_uint64 GetMetricIntervalCount(kvl_int32 index) = 0;
    virtual kvl_uint64 GetMetricCalls(kvl_int32 index) = 0;
    /// 0 while no duration was added.
    virtual kvl_uint64 GetMetricMin(kvl_int32 index) = 0;
    virtual kvl_uint64 GetMetricMax(kvl_int32 index) = 0;
    /// Durations for names without a metric are ignored.
    virtual KVL_RESULT AddMetricTime(const wchar_t* name, kvl_uint64 duration) = 0;
    /// Per calling thread: Stop adds the time since that thread's Start.
    virtual KVL_RESULT StartMetric(const wchar_t* name) = 0;
    virtual KVL_RESULT StopMetric(const wchar_t* name) = 0;
    virtual kvl_uint64 GetValue() = 0;
    /// All bits set before the first SetValue, then the number of sets minus one.
    virtual kvl_uint64 GetValueUpdates() = 0;
    virtual KVL_RESULT SetValue(kvl_uint64 value) = 0;
    virtual KVL_RESULT ResetInterval() = 0;
};

class KVLPerformanceCallback
{
public:
    virtual void OnIntervalReport(KVLPerformanceCounter* pCounter) = 0;
    virtual void OnReport(KVLPerformanceCounter* pCounter) = 0;
    virtual ~KVLPerformanceCallback() {}
};

/// A callback that ignores both reports; override what you need.
class KVLPerformanceCallbackImpl : public KVLPerformanceCallback
{
public:
    void OnIntervalReport(KVLPerformanceCounter*) override {}
    void OnReport(KVLPerformanceCounter*) override {}
};

class KVLPerformanceMonitor
{
public:
    /// The process-wide monitor (null before load completes and after unload).
    KVL_CORE_LINK static KVLPerformanceMonitor* Get();

    virtual void AddCallback(KVLPerformanceCallback* pCallback) = 0;
    /// Removes the first equal entry.
    virtual void RemoveCallback(KVLPerformanceCallback* pCallback) = 0;
    /// Hands out a new counter with one reference; the monitor keeps none.
    virtual KVL_RESULT CreateCounter(const wchar_t* name, KVLPerformanceCounter** ppCounter) = 0;
    virtual void Enable(bool enable) = 0;
    virtual bool Enabled() = 0;
    virtual void EnableIntervalReport(bool enable) = 0;
    virtual bool IntervalReportEnabled() = 0;
    virtual ~KVLPerformanceMonitor() {}
};

extern "C" {
KVL_CORE_LINK void KVLEnablePerformanceMonitor(bool enable);
KVL_CORE_LINK bool KVLPerformanceMonitorEnabled();
}
}
