// The writer thread of asynchronous mode: it takes the lines every thread has queued, merges
// them in time-stamp order and writes them in batches, one Flush per writer per batch. Lines
// stay in their queues until written and are marked as they go, so when the process ends
// with the thread killed in the middle of a batch, the exit path writes exactly the rest.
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
    // Writes the batch in time-stamp order, marking each line as it goes.
    void WriteBatch(Lines& batch);
    // A token for a line about to be handed to the writers; never kQueued or kWritten.
    LONG NextToken();
    // Wakes the callers waiting for room (they look again).
    void ReleaseRoomWaiters();
    // Must be called with the configuration's read view held; at process exit only. Writes
    // the lines not marked written.
    void WriteAtExit(const Lines& lines);

    KVLTraceThreadRecords& m_records;
    KVLTraceConfig& m_config;
    HANDLE m_hThread;
    HMODULE m_hModuleRef;                     // the thread's reference on the library
    Lines m_batch;                            // the lines of a pass; the writer thread's
    volatile LONG m_lastToken;                // the last token handed out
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
