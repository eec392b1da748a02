/*
 * Gives a device its performance counter and keeps count of the holds taken through Lock, so that
 * Unlock can refuse a thread that has none. The holder id and the count change only inside m_lock.
 */
#include "devices/DeviceImpl.h"

#include <wchar.h>

#include "core/Check.h"
#include "core/System.h"

namespace kvl
{
KVLDeviceImpl::KVLDeviceImpl(KVL_MEMORY_TYPE type, kvl_int32 cacheCapacity, KVLContextEx* pContext)
    : m_type(type), m_pContext(pContext), m_cacheCapacity(cacheCapacity)
{
    KVLPerformanceMonitor* pMonitor = KVLPerformanceMonitor::Get();
    if (!pMonitor)
        return;
    // KVLGetMemoryTypeName already answers "UNKNOWN" for a type without a name.
    wchar_t name[64] = L"KVLDevice:";
    // The prefix takes 10 places, so at most 53 characters of the type name follow and the last
    // place stays free for the terminator.
    wcsncat(name, KVLGetMemoryTypeName(type), 63 - wcslen(name));
    KVLPerformanceCounter* pEntry = nullptr;
    if (pMonitor->CreateCounter(name, &pEntry) == KVL_OK)
        m_pPerformance.Attach(pEntry);
}

KVLDeviceImpl::~KVLDeviceImpl() { m_pPerformance.Reset(); }

KVL_RESULT KVLDeviceImpl::Lock()
{
    m_lock.Lock();
    ++m_holds;
    __atomic_store_n(&m_holder, get_current_thread_id(), __ATOMIC_RELAXED);
    return KVL_OK;
}

KVL_RESULT KVLDeviceImpl::Unlock()
{
    KVL_RETURN_IF_FALSE(__atomic_load_n(&m_holder, __ATOMIC_RELAXED) == get_current_thread_id() && m_holds > 0,
                        KVL_WRONG_STATE, L"Unlock() - the thread holds no Lock of the %s device",
                        KVLGetMemoryTypeName(m_type));
    // Cleared before m_lock is left: afterwards it could wipe the id the next holder has written.
    if (--m_holds == 0)
        __atomic_store_n(&m_holder, 0u, __ATOMIC_RELAXED);
    m_lock.Unlock();
    return KVL_OK;
}
}
