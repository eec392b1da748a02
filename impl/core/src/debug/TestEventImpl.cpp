#include "TestEventImpl.h"

#include <windows.h>

#include <vector>

namespace kvl
{
KVLTestEventImpl* volatile KVLTestEventImpl::s_instance = nullptr;

KVLTestEventImpl::~KVLTestEventImpl() {}

KVLTestEventImpl* KVLTestEventImpl::Instance()
{
    KVLTestEventImpl* current = s_instance;
    if (current)
        return current;
    KVLTestEventImpl* created = new KVLTestEventImpl;
    current = static_cast<KVLTestEventImpl*>(
        InterlockedCompareExchangePointer(reinterpret_cast<void* volatile*>(&s_instance), created, nullptr));
    if (!current)
        return created;
    delete created;  // another thread was first
    return current;
}

void KVLTestEventImpl::Destroy()
{
    KVLTestEventImpl* current = static_cast<KVLTestEventImpl*>(
        InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&s_instance), nullptr));
    delete current;
}

void KVLTestEventImpl::Register(KVLTestEventObserver* pObserver)
{
    KVLLock lock(&m_lock);
    m_observers.insert(pObserver);
}

void KVLTestEventImpl::Unregister(KVLTestEventObserver* pObserver)
{
    KVLLock lock(&m_lock);
    m_observers.erase(pObserver);
}

void KVLTestEventImpl::Broadcast(kvl_int32 first, kvl_int32 second, va_list args)
{
    KVLLock lock(&m_lock);
    // Observers may unregister themselves or others (or register more) while they run:
    // walk a copy, and skip the ones gone since it was taken.
    std::vector<KVLTestEventObserver*> snapshot(m_observers.begin(), m_observers.end());
    for (KVLTestEventObserver* observer : snapshot)
    {
        if (m_observers.find(observer) == m_observers.end())
            continue;
        va_list copy;
        va_copy(copy, args);
        observer->OnTestEvent(first, second, copy);
        va_end(copy);
    }
}

// Out of memory (the registry, a set node, a broadcast's copy) drops the call: nothing
// may leave these functions.
extern "C" {
void KVLTestEventRegisterObserver(KVLTestEventObserver* pObserver)
{
    if (!pObserver)
        return;
    try
    {
        KVLTestEventImpl::Instance()->Register(pObserver);
    }
    catch (...)
    {
    }
}

void KVLTestEventUnregisterObserver(KVLTestEventObserver* pObserver)
{
    try
    {
        KVLTestEventImpl::Instance()->Unregister(pObserver);
    }
    catch (...)
    {
    }
}

void KVLTestEvent(kvl_int32 first, kvl_int32 second, ...)
{
    va_list args;
    va_start(args, second);
    try
    {
        KVLTestEventImpl::Instance()->Broadcast(first, second, args);
    }
    catch (...)
    {
    }
    va_end(args);
}
}
}
