/// @file
/// Debug event counters and test events. Counters are named by group and event, only grow,
/// and are written to the debugger output when the library unloads. Test events reach every
/// registered observer, in address order, on the broadcasting thread.
#pragma once

#include <stdarg.h>

#include "Platform.h"

namespace kvl
{
/// Told of every KVLTestEvent, on the broadcasting thread. Not counted.
class KVLTestEventObserver
{
public:
    virtual ~KVLTestEventObserver() {}
    /// One broadcast: the two numbers and the rest of the arguments as given.
    virtual void OnTestEvent(kvl_int32 first, kvl_int32 second, va_list args) = 0;
};

extern "C" {
/// Adds one to the event's count (creating it); safe from any thread, every hit counted.
KVL_CORE_LINK void KVLDebugHitEvent(const wchar_t* group, const wchar_t* event);
/// The count; a pair never hit is created with 0 (and so appears in the dump).
KVL_CORE_LINK kvl_int64 KVLDebugGetEventsCount(const wchar_t* group, const wchar_t* event);

/// Adds the observer (observers are called in address order). The set holds no reference:
/// an observer unregisters before it ends.
KVL_CORE_LINK void KVLTestEventRegisterObserver(KVLTestEventObserver* pObserver);
/// Removes the observer; one that is not registered is ignored.
KVL_CORE_LINK void KVLTestEventUnregisterObserver(KVLTestEventObserver* pObserver);
/// Calls every observer under the test-event lock (the same thread may re-enter).
KVL_CORE_LINK void KVLTestEvent(kvl_int32 first, kvl_int32 second, ...);
}
}
