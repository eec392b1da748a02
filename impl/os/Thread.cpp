// KVLThread over the C runtime's thread start. The stop event is manual-reset and starts
// signalled: RequestStop resets it, the thread procedure signals it again on the way out
// when a stop was requested, which releases WaitForStop.
#include <windows.h>
#include <process.h>

#include <new>

#include "core/Thread.h"

namespace kvl
{
namespace
{
const uintptr_t kNoThread = ~uintptr_t(0);
}

class KVLThreadObj
{
public:
    explicit KVLThreadObj(KVLThread* pOwner) : m_pOwner(pOwner), m_hThread(kNoThread), m_stopEvent(true, true) {}
    virtual ~KVLThreadObj() {}

    virtual bool Start()
    {
        if (m_hThread != kNoThread)
            return true;
        // The thread gets its own handle on the stop event: once it has marked the end, the
        // owner may delete this object at any moment, so the end is signalled through it.
        Launch* launch = new (std::nothrow) Launch{this, nullptr};
        if (!launch || !DuplicateHandle(GetCurrentProcess(), m_stopEvent.m_hEvent, GetCurrentProcess(),
                                        &launch->stopEvent, 0, FALSE, DUPLICATE_SAME_ACCESS))
        {
            delete launch;
            return false;
        }
        // Marked running before the thread exists, so that a second Start or a
        // RequestStop racing the new thread sees it; the thread marks the end itself.
        m_hThread = 0;
        uintptr_t h = _beginthreadex(nullptr, 0, &KVLThreadObj::Procedure, launch, 0, nullptr);
        if (h == 0)
        {
            m_hThread = kNoThread;
            CloseHandle(launch->stopEvent);
            delete launch;
            return false;
        }
        // Keep the handle only while the thread runs; nothing waits on it.
        if (InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(&m_hThread), LONG(h), 0) != 0)
            CloseHandle(reinterpret_cast<HANDLE>(h));
        return true;
    }
    virtual bool RequestStop()
    {
        if (m_hThread == kNoThread)
            return true;
        m_stopEvent.ResetEvent();
        return true;
    }
    virtual bool WaitForStop()
    {
        if (m_hThread == kNoThread)
            return true;
        return m_stopEvent.Lock(KVL_INFINITE);
    }
    virtual bool StopRequested() { return !m_stopEvent.Lock(0); }
    virtual void Run() { m_pOwner->Run(); }
    virtual bool Init() { return m_pOwner->Init(); }
    virtual bool Terminate() { return m_pOwner->Terminate(); }

private:
    struct Launch
    {
        KVLThreadObj* self;
        HANDLE stopEvent;  // the thread's own handle on m_stopEvent
    };

    static unsigned __stdcall Procedure(void* p)
    {
        Launch launch = *static_cast<Launch*>(p);
        delete static_cast<Launch*>(p);
        KVLThreadObj* self = launch.self;
        // A failed Init also marks the end: otherwise a later WaitForStop would wait forever.
        if (self->Init())
        {
            self->Run();
            self->Terminate();
        }
        // The mark is the last touch of the object: from here a WaitForStop returns at once
        // and its caller may delete it. The stop test and the signal go through our handle.
        HANDLE h = reinterpret_cast<HANDLE>(
            InterlockedExchange(reinterpret_cast<volatile LONG*>(&self->m_hThread), LONG(kNoThread)));
        if (h != nullptr && h != reinterpret_cast<HANDLE>(kNoThread))
            CloseHandle(h);
        if (WaitForSingleObject(launch.stopEvent, 0) != WAIT_OBJECT_0)
            ::SetEvent(launch.stopEvent);
        CloseHandle(launch.stopEvent);
        return 0;
    }

    friend class KVLThread;
    KVLThread* m_pOwner;
    volatile uintptr_t m_hThread;
    KVLEvent m_stopEvent;
};

KVLThread::KVLThread() : m_pThreadObj(new KVLThreadObj(this)) {}
KVLThread::~KVLThread() { delete m_pThreadObj; }

bool KVLThread::Start() { return m_pThreadObj->Start(); }

bool KVLThread::RequestStop() { return m_pThreadObj->RequestStop(); }
bool KVLThread::WaitForStop() { return m_pThreadObj->WaitForStop(); }
bool KVLThread::StopRequested() { return m_pThreadObj->StopRequested(); }
bool KVLThread::Init() { return true; }
bool KVLThread::Terminate() { return true; }

void ExitThread() { _endthreadex(0); }
}
