// Local wall-clock time for a high-precision clock stamp (100 ns units), without a system
// call per line: each thread keeps a calibration pair (stamp, UTC) renewed once a second
// and the time-zone bias renewed once a minute, and reuses the date and time fields within
// the same second. GetLocalTime costs about 350 ns under Wine; this costs a few.
#pragma once

#include <windows.h>

#include "core/Platform.h"

namespace kvl
{
class KVLWallClock
{
public:
    // The local time at which the high-precision clock read `stamp`. Without mayAllocate
    // (process exit: the heap's lock, and the time-zone code's, may belong to a dead thread)
    // a thread that has no calibration yet works one out on the stack, and the time-zone
    // bias is the one last worked out in the process (the system is asked only when none was).
    static void LocalTime(kvl_int64 stamp, SYSTEMTIME* pTime, bool mayAllocate = true);
    // Frees the calling thread's calibration (the thread is detaching from the library).
    static void ThreadEnded();
};
}
