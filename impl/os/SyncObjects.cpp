// Lock objects and the kvl_ synchronisation functions over the Windows kernel objects.
#include <windows.h>

#include "SectionAccess.h"
#include "core/Thread.h"

namespace kvl
{
namespace
{
// Both mutex open paths ask for this access; when the named mutex does not exist or refuses it,
// OpenMutexW gives null.
const DWORD kMutexAllAccess = 0x1F0001;

bool WaitSignalled(HANDLE h, kvl_uint32 timeout)
{
    // A timeout and a failed wait both give false, so the caller cannot tell one from the other.
    return WaitForSingleObject(h, timeout) == WAIT_OBJECT_0;
}

bool WaitSignalledOrTimedOut(HANDLE h, kvl_uint32 timeout)
{
    // Here a timeout counts as success: true does not prove the object was signalled, and a failed
    // wait, such as one on a bad handle, gives false.
    DWORD r = WaitForSingleObject(h, timeout);
    return r == WAIT_OBJECT_0 || r == WAIT_TIMEOUT;
}

// A short spin before sleeping: the library's sections guard short spans, and a wait that
// reaches the kernel costs tens of microseconds under Wine (a wineserver round trip).
const DWORD kSpinCount = 4000;

// Returns the section's address, which is also the block's because the section is its first
// member. DeleteSection relies on this to free the whole block.
CRITICAL_SECTION* NewSection()
{
    KVLSectionBlock* p = static_cast<KVLSectionBlock*>(HeapAlloc(GetProcessHeap(), 0, sizeof(KVLSectionBlock)));
    if (!p)
        return nullptr;
    InitializeCriticalSectionAndSpinCount(&p->section, kSpinCount);
    // HeapAlloc is called without the zeroing flag, so the word holds garbage until it is set
    // here.
    p->word = 0;
    return &p->section;
}

void DeleteSection(CRITICAL_SECTION* p)
{
    // Null comes from a failed allocation or from KVLSectionAccess::Abandon, after which the
    // destructor leaves the section alone.
    if (!p)
        return;
    DeleteCriticalSection(p);
    HeapFree(GetProcessHeap(), 0, p);
}
}

KVLSyncBase::~KVLSyncBase() {}

// ---- KVLEvent
KVLEvent::KVLEvent() : m_hEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

// CreateEventW takes the manual-reset flag before the initial state, the reverse of the order
// here. If an event of that name exists, it is opened and both flags are ignored.
KVLEvent::KVLEvent(bool initiallySignalled, bool manualReset, const wchar_t* name)
    : m_hEvent(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, name))
{
}

KVLEvent::~KVLEvent()
{
    if (m_hEvent)
        CloseHandle(m_hEvent);
}

// On an auto-reset event, a successful wait also consumes the signal.
bool KVLEvent::Lock(kvl_uint32 timeout) { return WaitSignalled(m_hEvent, timeout); }
// An event has no owner, so there is nothing to give back; a KVLLock over an event ends without
// changing it.
bool KVLEvent::Unlock() { return true; }
bool KVLEvent::LockTimeout(kvl_uint32 timeout) { return WaitSignalledOrTimedOut(m_hEvent, timeout); }
bool KVLEvent::SetEvent() { return ::SetEvent(m_hEvent) != 0; }
bool KVLEvent::ResetEvent() { return ::ResetEvent(m_hEvent) != 0; }

// ---- KVLMutex
KVLMutex::KVLMutex() : m_hMutex(CreateMutexW(nullptr, FALSE, nullptr)) {}

// With openExisting set, initiallyOwned has no effect and a missing mutex leaves the handle null,
// which IsValid reports.
KVLMutex::KVLMutex(bool initiallyOwned, const wchar_t* name, bool openExisting)
    : m_hMutex(openExisting ? OpenMutexW(kMutexAllAccess, FALSE, name)
                            : CreateMutexW(nullptr, initiallyOwned ? TRUE : FALSE, name))
{
}

KVLMutex::~KVLMutex()
{
    if (m_hMutex)
        CloseHandle(m_hMutex);
}

// The owning thread may lock again without blocking, but each successful Lock then needs its own
// Unlock from that thread.
bool KVLMutex::Lock(kvl_uint32 timeout) { return m_hMutex && WaitSignalled(m_hMutex, timeout); }
bool KVLMutex::Unlock() { return m_hMutex && ReleaseMutex(m_hMutex) != 0; }
bool KVLMutex::IsValid() const { return m_hMutex != nullptr; }

// ---- KVLCriticalSection
KVLCriticalSection::KVLCriticalSection() : m_pSection(NewSection()) {}
KVLCriticalSection::~KVLCriticalSection() { DeleteSection(static_cast<CRITICAL_SECTION*>(m_pSection)); }

// The timeout is ignored: the call blocks until the section is free. The owning thread may enter
// again and must leave as many times.
bool KVLCriticalSection::Lock(kvl_uint32)
{
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
    return true;
}

bool KVLCriticalSection::Unlock()
{
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection));
    return true;
}

// Never blocks; false means another thread holds the section, and only a true result is to be
// paired with Unlock.
bool KVLCriticalSection::TryLock() { return TryEnterCriticalSection(static_cast<CRITICAL_SECTION*>(m_pSection)) != 0; }

// ---- KVLSemaphore
KVLSemaphore::KVLSemaphore(kvl_int32 initialCount, kvl_int32 maximumCount, const wchar_t* name)
    : m_hSemaphore(nullptr)
{
    // Create begins with Close, which reads the handle, so the initializer must have set it to
    // null first.
    Create(initialCount, maximumCount, name);
}

KVLSemaphore::~KVLSemaphore() { Close(); }

void KVLSemaphore::Close()
{
    if (m_hSemaphore)
        CloseHandle(m_hSemaphore);
    // Cleared so that a later Close, from Create or the destructor, does not close the same handle
    // twice.
    m_hSemaphore = nullptr;
}

// A maximum below 1 leaves the handle null, which means no limit: Lock and Unlock then succeed at
// once.
bool KVLSemaphore::Create(kvl_int32 initialCount, kvl_int32 maximumCount, const wchar_t* name)
{
    Close();
    if (maximumCount >= 1)
        m_hSemaphore = CreateSemaphoreW(nullptr, initialCount, maximumCount, name);
    return true;
}

bool KVLSemaphore::Lock(kvl_uint32 timeout) { return !m_hSemaphore || WaitSignalled(m_hSemaphore, timeout); }
bool KVLSemaphore::Unlock() { return !m_hSemaphore || ReleaseSemaphore(m_hSemaphore, 1, nullptr) != 0; }

// ---- KVLLock
KVLLock::KVLLock(KVLSyncBase* pLock, kvl_uint32 timeout) : m_pLock(pLock), m_locked(false), m_held(false)
{
    if (m_pLock)
        m_held = m_locked = m_pLock->Lock(timeout);
}

KVLLock::~KVLLock()
{
    // Tests m_held, not m_locked, because a later failed Lock clears m_locked while the earlier
    // hold remains.
    if (m_held)
        m_pLock->Unlock();
}

bool KVLLock::Lock(kvl_uint32 timeout)
{
    if (!m_pLock)
        return false;
    m_locked = m_pLock->Lock(timeout);
    // An earlier hold survives a failed attempt. With a semaphore of count 1, the constructor
    // takes the unit and Lock(0) times out: m_locked is false, m_held stays true, and the
    // destructor returns the unit.
    m_held = m_held || m_locked;
    return m_locked;
}

bool KVLLock::Unlock()
{
    if (!m_pLock)
        return false;
    m_locked = m_pLock->Unlock();
    m_held = false;
    return m_locked;
}

bool KVLLock::IsLocked() const { return m_locked; }

// ---- kvl_ functions by handle
extern "C" {
// A null pointer or handle is refused alike everywhere: false (0 for the counters), nothing touched.
kvl_int32 kvl_atomic_inc(kvl_int32* pValue)
{
    // The result is the value after the change, so a counter at 1 gives 2.
    return pValue ? InterlockedIncrement(reinterpret_cast<volatile LONG*>(pValue)) : 0;
}

kvl_int32 kvl_atomic_dec(kvl_int32* pValue)
{
    return pValue ? InterlockedDecrement(reinterpret_cast<volatile LONG*>(pValue)) : 0;
}

// Null when the allocation fails; the enter, leave and delete functions answer false for it.
void* kvl_create_critical_section() { return NewSection(); }

bool kvl_delete_critical_section(void* hSection)
{
    if (!hSection)
        return false;
    // No thread may be inside the section or waiting for it, since its memory goes too.
    DeleteSection(static_cast<CRITICAL_SECTION*>(hSection));
    return true;
}

bool kvl_enter_critical_section(void* hSection)
{
    if (!hSection)
        return false;
    EnterCriticalSection(static_cast<CRITICAL_SECTION*>(hSection));
    return true;
}

bool kvl_leave_critical_section(void* hSection)
{
    if (!hSection)
        return false;
    LeaveCriticalSection(static_cast<CRITICAL_SECTION*>(hSection));
    return true;
}

void* kvl_create_event(bool initiallySignalled, bool manualReset, const wchar_t* name)
{
    return CreateEventW(nullptr, manualReset ? TRUE : FALSE, initiallySignalled ? TRUE : FALSE, name);
}

bool kvl_delete_event(void* hEvent) { return CloseHandle(hEvent) != 0; }
bool kvl_delete_mutex(void* hMutex) { return CloseHandle(hMutex) != 0; }
bool kvl_set_event(void* hEvent) { return SetEvent(hEvent) != 0; }
bool kvl_reset_event(void* hEvent) { return ResetEvent(hEvent) != 0; }
bool kvl_wait_for_event(void* hEvent, kvl_uint32 timeout) { return WaitSignalled(hEvent, timeout); }
bool kvl_wait_for_mutex(void* hMutex, kvl_uint32 timeout) { return WaitSignalled(hMutex, timeout); }
bool kvl_wait_for_event_timeout(void* hEvent, kvl_uint32 timeout) { return WaitSignalledOrTimedOut(hEvent, timeout); }

void* kvl_create_mutex(bool initiallyOwned, const wchar_t* name)
{
    return CreateMutexW(nullptr, initiallyOwned ? TRUE : FALSE, name);
}

void* kvl_open_mutex(const wchar_t* name) { return OpenMutexW(kMutexAllAccess, FALSE, name); }
bool kvl_release_mutex(void* hMutex) { return ReleaseMutex(hMutex) != 0; }

void* kvl_create_semaphore(kvl_int32 initialCount, kvl_int32 maximumCount, const wchar_t* name)
{
    // A negative maximum is refused by CreateSemaphoreW and also ends as null, which the wait,
    // release and delete functions accept as a semaphore without limit.
    if (maximumCount == 0)
        return nullptr;
    return CreateSemaphoreW(nullptr, initialCount, maximumCount, name);
}

bool kvl_delete_semaphore(void* hSemaphore) { return !hSemaphore || CloseHandle(hSemaphore) != 0; }
bool kvl_wait_for_semaphore(void* hSemaphore, kvl_uint32 timeout) { return !hSemaphore || WaitSignalled(hSemaphore, timeout); }

bool kvl_release_semaphore(void* hSemaphore, kvl_int32 count, kvl_int32* pPreviousCount)
{
    if (!hSemaphore)
        return true;
    LONG previous = 0;
    // Fails and leaves the count as it was if the sum would pass the maximum: at count 2 of 3,
    // releasing 2 gives false.
    BOOL ok = ReleaseSemaphore(hSemaphore, count, &previous);
    // The caller's variable is written only on success; with a null handle it also stays
    // untouched.
    if (ok && pPreviousCount)
        *pPreviousCount = previous;
    return ok != 0;
}

void kvl_sleep(kvl_uint32 milliseconds) { Sleep(milliseconds); }
}
}
