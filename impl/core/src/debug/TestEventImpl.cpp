#include "TestEventImpl.h"

#include <windows.h>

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
    for (KVLTestEventObserver* observer : m_observers)
    {
        va_list copy;
        va_copy(copy, args);
        observer->OnTestEvent(first, second, copy);
        va_end(copy);
    }
}

extern "C" {
void KVLTestEventRegisterObserver(KVLTestEventObserver* pObserver)
{
    if (pObserver)
        KVLTestEventImpl::Instance()->Register(pObserver);
}

void KVLTestEventUnregisterObserver(KVLTestEventObserver* pObserver) { KVLTestEventImpl::Instance()->Unregister(pObserver); }

void KVLTestEvent(kvl_int32 first, kvl_int32 second, ...)
{
    va_list args;
    va_start(args, second);
    KVLTestEventImpl::Instance()->Broadcast(first, second, args);
    va_end(args);
}
}
}
