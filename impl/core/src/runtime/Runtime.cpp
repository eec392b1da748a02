#include "runtime/Runtime.h"

#include "compute/CacheImpl.h"
#include "streams/DataStreamFactoryImpl.h"
#include "perf/PerformanceMonitorImpl.h"
#include "compute/ProgramsComputeImpl.h"
#include "core/PropertyStorageEx.h"
#include "debug/EventsCounter.h"
#include "debug/TestEventImpl.h"

#include "debug/TraceImpl.h"
#include "debug/TraceWriters.h"
#include "os/ListingLocale.h"
#include "os/SectionAccess.h"
#include "os/WallClock.h"
#include "os/UrlReservedSets.h"

namespace kvl
{
// Start-up order. Shut-down runs the same list backwards.
//   1. the data-stream scheme registry (with the "file" scheme), and the lock under which
//      the binary cache is made on first use
//   2. the debug event counters
//   3. the trace engine, then its three standard writers
//   4. the performance monitor
//   5. the lock guarding property descriptions (an exported object: built by the static
//      initialiser, which runs before this list, and destroyed after it at unload)
//   6. the program registry
//   7. the two URL reserved-character sets
//   8. the locale copy that orders directory listings
void KVLRuntime::Start()
{
    KVLDataStreamFactoryImpl::Start();
    KVLCacheImpl::s_createLock.Construct();
    KVLEventsCounter::s_instance.Construct();
    KVLTraceImpl::s_instance.Construct();
    KVLStandardTraceWriters::s_instance.Construct();
    KVLPerformanceMonitorImpl::s_instance.Construct();
    KVLProgramsComputeImpl::s_instance.Construct();
    KVLUrlReservedSets::s_instance.Construct();
    KVLListingLocale::s_instance.Construct();
}

void KVLRuntime::Stop()
{
    // The unloading thread lives on: its per-thread blocks go now, as at its end. Threads
    // that end before the unload have given theirs back already.
    ThreadEnded();
    KVLListingLocale::s_instance.Destroy();
    KVLUrlReservedSets::s_instance.Destroy();
    KVLProgramsComputeImpl::s_instance.Destroy();
    KVLPerformanceMonitorImpl::s_instance.Destroy();
    KVLStandardTraceWriters::s_instance.Destroy();
    KVLTraceImpl::s_instance.Destroy();
    // Created on first use; gone before the counters, which dump their totals last.
    KVLTestEventImpl::Destroy();
    KVLEventsCounter::s_instance.Destroy();
    KVLCacheImpl::Destroy();
    KVLCacheImpl::s_createLock.Destroy();
    KVLDataStreamFactoryImpl::s_instance.Destroy();
}

void KVLRuntime::ThreadEnded()
{
    if (KVLTraceImpl* trace = KVLTraceImpl::s_instance.Get())
        trace->ThreadEnded();
    KVLWallClock::ThreadEnded();
    KVLEventsCounter::ThreadEnded();
}

void KVLRuntime::StopAtProcessExit()
{
    if (KVLTraceImpl* trace = KVLTraceImpl::s_instance.Get())
        trace->FlushAtProcessExit();
    if (KVLEventsCounter* events = KVLEventsCounter::s_instance.Get())
        events->DumpAtProcessExit();
    // Nothing is destroyed: a dead thread may hold any of these objects' locks, and the
    // process's memory goes with it anyway. Later calls (other libraries' detach) find none.
    KVLListingLocale::s_instance.Abandon();
    KVLUrlReservedSets::s_instance.Abandon();
    KVLProgramsComputeImpl::s_instance.Abandon();
    KVLSectionAccess::Abandon(KVLPropertyStorageExImpl::ms_csMaps);
    KVLPerformanceMonitorImpl::s_instance.Abandon();
    KVLStandardTraceWriters::s_instance.Abandon();
    KVLTraceImpl::s_instance.Abandon();
    KVLEventsCounter::s_instance.Abandon();
    KVLCacheImpl::s_createLock.Abandon();
    KVLDataStreamFactoryImpl::s_instance.Abandon();
}
}
