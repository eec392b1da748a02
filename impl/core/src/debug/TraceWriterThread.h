// The writer thread of asynchronous mode: it takes the lines every thread has queued, merges
// them in time-stamp order and writes them in batches, one Flush per writer per batch.
// Locks: it takes the records' read view and then each queue lock to take the lines; once
// it has given them up, the configuration's read view and then the writer lock to write them.
#pragma once

#include <windows.h>

#include <vector>

#include "TraceConfig.h"
#include "TraceThreadRecords.h"
#include "core/Thread.h"

namespace kvl
{
class KVLTraceWriterThread
{
public:
    KVLTraceWriterThread(KVLTraceThreadRecords& records, KVLTraceConfig& config);

    // Starts the thread (lines are queued from now on); without a thread lines stay
    // synchronous.
    void Start();
    // Stops queueing, stops the thread and writes what is left.
    void Stop();
    bool Running() const { return m_hThread != nullptr; }
    // Waits until every line queued before the call is written.
    void WaitForLines();
    // Waits, without any lock held, until the thread has taken lines or asynchronous mode
    // has ended (a caller at a full queue).
    void WaitForRoom();
    // Writes what the queues still hold and discards every thread record.
    void DiscardRecords();
    // Process exit: other threads are gone and may have died holding any lock. Writes what
    // the queues hold to the library's own writers without waiting or allocating.
    void WriteAtProcessExit();

private:
    typedef KVLTraceThreadRecords::Lines Lines;

    static unsigned __stdcall ThreadProc(void* p);
    void Loop();
    // Writes the queued lines (every one once asynchronous mode is ending).
    void Drain();
    // Writes the batch, in time-stamp order; records stamped after `cut` wait in m_carry
    // for a later batch (a line stamped before them may still be on its way to a queue).
    // Written records go back to their threads for reuse, or are freed (recycle false).
    void WriteBatch(Lines& batch, kvl_int64 cut = INT64_MAX, bool recycle = true);
    // Wakes the callers waiting for room (they look again).
    void ReleaseRoomWaiters();
    // Must be called with the configuration's read view held; at process exit only.
    void WriteAtExit(Lines& lines);

    KVLTraceThreadRecords& m_records;
    KVLTraceConfig& m_config;
    HANDLE m_hThread;
    HMODULE m_hModuleRef;                     // the thread's reference on the library
    Lines m_carry;                            // drained, not yet written; the draining thread's
    volatile LONG m_stop;
    volatile LONG m_stopped;
    volatile LONG m_flushRequested;           // flush requests handed to the thread
    volatile LONG m_flushCompleted;           // the last request whose lines are written
    volatile LONG m_roomWaiters;              // callers waiting at a full queue
    KVLSemaphore m_room;                      // one unit per caller to wake at a full queue
    KVLEvent m_wakeEvent;
    KVLEvent m_doneEvent;
};
}
