// Time stamps of queued trace lines. Reading the performance counter costs about 150 ns
// under Wine; where the processor's time-stamp counter runs at a constant rate on every core
// it is read instead (a few ns) and turned into counter units only when the line is written.
// Stamps order lines across threads like the counter does: the fences keep a stamp from
// being read before the caller's earlier stores are visible, which the drain's cut relies on.
#pragma once

#include "core/Platform.h"

namespace kvl
{
class KVLTraceStamp
{
public:
    // Decides once which source stamps use; call before the first stamp is taken (one thread).
    static void Init();
    // A stamp, ordered after every earlier load and store of the caller.
    static kvl_int64 Now();
    // The same for a caller whose last memory access was a locked (interlocked) one: that
    // already made its stores visible, so the stamp needs no store fence of its own.
    static kvl_int64 NowAfterInterlocked();
    // The stamp in units of kvl_high_precision_clock. `nowStamp`/`nowClock`: a stamp and a
    // clock reading taken together (see Anchor), so lines near that moment convert exactly.
    static kvl_int64 ToClock(kvl_int64 stamp, kvl_int64 nowStamp, kvl_int64 nowClock);
    // A stamp and a clock reading taken together.
    static void Anchor(kvl_int64* pStamp, kvl_int64* pClock);

private:
    static bool s_initialised;
    static bool s_counter;       // stamps are time-stamp counter readings
    static kvl_int64 s_stamp0;   // a pair taken at Init: the rate is measured from it
    static kvl_int64 s_clock0;
};
}
