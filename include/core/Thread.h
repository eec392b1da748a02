/// @file
/// Lock objects, the scoped holder KVLLock, the reader-writer lock and the thread base
/// class, plus the same kernel objects by handle for component libraries. Failures are
/// reported only by the boolean results; nothing here traces.
#pragma once

#include "Platform.h"

namespace kvl
{
/// The common face of the lock objects: Lock with a timeout in milliseconds (KVL_INFINITE
/// waits without limit) and Unlock, each true on success. Copying makes a new, separate base.
class KVL_CORE_LINK KVLSyncBase
{
public:
    KVLSyncBase() {}
    /// A new base (nothing is shared with the other).
    KVLSyncBase(const KVLSyncBase&) {}
    /// Keeps this base (nothing is shared with the other).
    KVLSyncBase& operator=(const KVLSyncBase&) { return *this; }
    virtual ~KVLSyncBase();

    /// Takes the object within the timeout; true when taken.
    virtual bool Lock(kvl_uint32 timeout = KVL_INFINITE) = 0;
    /// Gives the object back; true on success.
    virtual bool Unlock() = 0;
};

/// A kernel event, auto- or manual-reset, optionally named (shared across processes).
class KVL_CORE_LINK KVLEvent : public KVLSyncBase
{
public:
    /// Auto-reset, not signalled, unnamed.
    KVLEvent();
    /// An event in that state; a name opens or creates the named event.
    KVLEvent(bool initiallySignalled, bool manualReset, const wchar_t* name = nullptr);
    ~KVLEvent() override;
    KVLEvent(const KVLEvent&) = delete;
    KVLEvent& operator=(const KVLEvent&) = delete;

    /// True only when the event was signalled within the timeout.
    bool Lock(kvl_uint32 timeout = KVL_INFINITE) override;
    /// Does nothing; true.
    bool Unlock() override;
    /// True when signalled or timed out; false when the wait failed or was abandoned.
    virtual bool LockTimeout(kvl_uint32 timeout);

    /// Signals the event; true on success.
    bool SetEvent();
    /// Clears the event; true on success.
    bool ResetEvent();

private:
    friend class KVLThreadObj;  ///< a thread signals its end through a handle of its own
    void* m_hEvent;
};

/// A kernel mutex, optionally named (shared across processes); re-entrant for its owner.
class KVL_CORE_LINK KVLMutex : public KVLSyncBase
{
public:
    KVLMutex();
    /// With openExisting, opens the named mutex and creates none.
    KVLMutex(bool initiallyOwned, const wchar_t* name, bool openExisting = false);
    ~KVLMutex() override;
    KVLMutex(const KVLMutex&) = delete;
    KVLMutex& operator=(const KVLMutex&) = delete;

    /// False without a handle; otherwise true only when acquired within the timeout.
    bool Lock(kvl_uint32 timeout = KVL_INFINITE) override;
    /// Releases one ownership; false when the caller does not own it or there is no handle.
    bool Unlock() override;
    /// True when the mutex has a handle (creation or opening succeeded).
    bool IsValid() const;

private:
    void* m_hMutex;
};

/// Re-entrant for the owning thread; the lock of every shared structure of the library.
/// Uncontended Lock/Unlock stay in user mode.
class KVL_CORE_LINK KVLCriticalSection : public KVLSyncBase
{
public:
    KVLCriticalSection();
    ~KVLCriticalSection() override;
    KVLCriticalSection(const KVLCriticalSection&) = delete;
    KVLCriticalSection& operator=(const KVLCriticalSection&) = delete;

    /// Ignores the timeout; always true.
    bool Lock(kvl_uint32 timeout = KVL_INFINITE) override;
    /// Leaves the section once; always true.
    bool Unlock() override;
    /// Enters only when that needs no wait.
    bool TryLock();

private:
    friend class KVLSectionAccess;  ///< the library's own view of the section's block
    void* m_pSection;
};

/// A counting kernel semaphore, optionally named.
class KVL_CORE_LINK KVLSemaphore : public KVLSyncBase
{
public:
    /// Holds no handle when maximumCount is below 1: Lock and Unlock then succeed at once.
    KVLSemaphore(kvl_int32 initialCount = 0, kvl_int32 maximumCount = 0, const wchar_t* name = nullptr);
    ~KVLSemaphore() override;
    KVLSemaphore(const KVLSemaphore&) = delete;
    KVLSemaphore& operator=(const KVLSemaphore&) = delete;

    /// Takes one unit within the timeout; true at once without a handle.
    bool Lock(kvl_uint32 timeout = KVL_INFINITE) override;
    /// Gives one unit back; true at once without a handle.
    bool Unlock() override;
    /// Closes the handle held, then creates as the constructor does; always true.
    virtual bool Create(kvl_int32 initialCount, kvl_int32 maximumCount, const wchar_t* name = nullptr);

private:
    void Close();
    void* m_hSemaphore;
};

/// Holds a lock object for the span of a block. Unlocks at destruction only while it holds
/// the object (its last Lock succeeded and no Unlock followed).
class KVL_CORE_LINK KVLLock
{
public:
    /// Takes pLock at once (see Lock); a null pLock holds nothing.
    explicit KVLLock(KVLSyncBase* pLock, kvl_uint32 timeout = KVL_INFINITE);
    ~KVLLock();
    KVLLock(const KVLLock&) = delete;
    KVLLock& operator=(const KVLLock&) = delete;

    /// Takes the object again within the timeout; true when now held.
    bool Lock(kvl_uint32 timeout = KVL_INFINITE);
    /// Gives the object back when held; true on success.
    bool Unlock();
    /// True while the last Lock succeeded and no Unlock followed.
    bool IsLocked() const;

private:
    KVLSyncBase* m_pLock;
    bool m_locked;
    bool m_held;
};

/// Up to ten readers at once; a writer waits for every reader to leave and excludes readers
/// and other writers; writers queue among themselves. Readers and writers that do not have
/// to wait stay in user mode; only waiters use the kernel.
class KVL_CORE_LINK KVLReadWriteSync
{
public:
    /// The readers' face: Lock takes one of the ten units, Unlock gives it back.
    class KVL_CORE_LINK ReadSync : public KVLSyncBase
    {
    public:
        /// The reader view of pOwner (not counted).
        explicit ReadSync(KVLReadWriteSync* pOwner) : m_pOwner(pOwner) {}
        /// Takes one reader unit within the timeout.
        bool Lock(kvl_uint32 timeout = KVL_INFINITE) override;
        /// Gives the reader's unit back; true.
        bool Unlock() override;

    private:
        KVLReadWriteSync* m_pOwner;
    };

    /// The writer's face: Lock takes every unit, excluding readers and other writers.
    class KVL_CORE_LINK WriteSync : public KVLSyncBase
    {
    public:
        /// The writer view of pOwner (not counted).
        explicit WriteSync(KVLReadWriteSync* pOwner) : m_pOwner(pOwner) {}
        /// Ignores the timeout: always waits until it holds every unit; true.
        bool Lock(kvl_uint32 timeout = KVL_INFINITE) override;
        /// Gives every unit back and lets the next writer in; true.
        bool Unlock() override;
        /// Takes the write view only when no reader or writer holds any part of it.
        bool TryLock();

    private:
        KVLReadWriteSync* m_pOwner;
    };

    KVLReadWriteSync();
    ~KVLReadWriteSync();
    KVLReadWriteSync(const KVLReadWriteSync&) = delete;
    KVLReadWriteSync& operator=(const KVLReadWriteSync&) = delete;

    /// The reader view; lives as long as this lock.
    ReadSync* GetReadSync() { return &m_readSync; }
    /// The writer view; lives as long as this lock.
    WriteSync* GetWriteSync() { return &m_writeSync; }

private:
    bool TakeUnit(kvl_uint32 timeout);
    void GiveUnits(kvl_int32 count);

    /// The free units live beside the writers' section, in the block it owns: below 0 they
    /// count the threads waiting on the semaphore for a unit.
    volatile long& Units();

    kvl_int32 m_maxReaders;           ///< 10
    KVLSemaphore m_waiters;           ///< wakes threads that wait for a unit
    KVLCriticalSection m_writersLock; ///< serialises writers
    ReadSync m_readSync;
    WriteSync m_writeSync;
};

class KVLThreadObj;

/// Base of a thread of work: Run polls StopRequested and returns when it turns true.
/// Destruction neither stops nor waits: owners call RequestStop and WaitForStop first.
class KVL_CORE_LINK KVLThread
{
public:
    KVLThread();
    virtual ~KVLThread();
    KVLThread(const KVLThread&) = delete;
    KVLThread& operator=(const KVLThread&) = delete;

    /// True when already running; otherwise whether the new thread started.
    virtual bool Start();
    /// Asks Run to return (StopRequested turns true); true.
    virtual bool RequestStop();
    /// Waits until the thread has ended; true when it ended (or never ran).
    virtual bool WaitForStop();
    /// True once RequestStop was called for the current run.
    virtual bool StopRequested();
    /// The thread's work, on the new thread; returns when StopRequested turns true.
    virtual void Run() = 0;
    /// Called on the new thread before Run; false ends the thread without Run. The default: true.
    virtual bool Init();
    /// Called on the new thread after Run. The default: true.
    virtual bool Terminate();

private:
    KVLThreadObj* m_pThreadObj;
};

/// Ends the calling thread through the C runtime.
KVL_CORE_LINK void ExitThread();

extern "C" {
/// Adds one atomically; returns the new value.
KVL_CORE_LINK kvl_int32 kvl_atomic_inc(kvl_int32* pValue);
/// Subtracts one atomically; returns the new value.
KVL_CORE_LINK kvl_int32 kvl_atomic_dec(kvl_int32* pValue);

/// A new critical section (re-entrant for its owner); null when memory ran out.
KVL_CORE_LINK void* kvl_create_critical_section();
/// Frees a section from kvl_create_critical_section; false for null.
KVL_CORE_LINK bool kvl_delete_critical_section(void* hSection);
/// Enters (waits as long as needed); false for null.
KVL_CORE_LINK bool kvl_enter_critical_section(void* hSection);
/// Leaves once; false for null.
KVL_CORE_LINK bool kvl_leave_critical_section(void* hSection);

/// A new event handle (named: opened or created), null on failure.
KVL_CORE_LINK void* kvl_create_event(bool initiallySignalled, bool manualReset, const wchar_t* name);
/// Closes an event or mutex handle.
KVL_CORE_LINK bool kvl_delete_event(void* hEvent);
/// Closes the handle; false for null or a failed close.
KVL_CORE_LINK bool kvl_delete_mutex(void* hMutex);
/// Signals the event; false on failure.
KVL_CORE_LINK bool kvl_set_event(void* hEvent);
/// Clears the event; false on failure.
KVL_CORE_LINK bool kvl_reset_event(void* hEvent);
/// True only when signalled or acquired within the timeout.
KVL_CORE_LINK bool kvl_wait_for_event(void* hEvent, kvl_uint32 timeout);
/// True only when the mutex was acquired within the timeout.
KVL_CORE_LINK bool kvl_wait_for_mutex(void* hMutex, kvl_uint32 timeout);
/// True when signalled or timed out.
KVL_CORE_LINK bool kvl_wait_for_event_timeout(void* hEvent, kvl_uint32 timeout);

/// A new mutex handle (named: opened or created), optionally owned by the caller; null on failure.
KVL_CORE_LINK void* kvl_create_mutex(bool initiallyOwned, const wchar_t* name);
/// The existing named mutex, or null when there is none.
KVL_CORE_LINK void* kvl_open_mutex(const wchar_t* name);
/// Releases one ownership; false when the caller does not own it.
KVL_CORE_LINK bool kvl_release_mutex(void* hMutex);

/// Null when the maximum is 0; the functions below accept the null handle and succeed.
KVL_CORE_LINK void* kvl_create_semaphore(kvl_int32 initialCount, kvl_int32 maximumCount, const wchar_t* name);
/// Closes the handle; true for null.
KVL_CORE_LINK bool kvl_delete_semaphore(void* hSemaphore);
/// Takes one unit within the timeout; true at once for null.
KVL_CORE_LINK bool kvl_wait_for_semaphore(void* hSemaphore, kvl_uint32 timeout);
/// Gives count units back, the count before in *pPreviousCount (may be null); true for null.
KVL_CORE_LINK bool kvl_release_semaphore(void* hSemaphore, kvl_int32 count, kvl_int32* pPreviousCount);

/// Sleeps at least that many milliseconds.
KVL_CORE_LINK void kvl_sleep(kvl_uint32 milliseconds);
}
}
