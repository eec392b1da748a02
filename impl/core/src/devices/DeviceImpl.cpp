#include "devices/DeviceImpl.h"

#include <wchar.h>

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
    wcsncat(name, KVLGetMemoryTypeName(type), 63 - wcslen(name));
    KVLPerformanceCounter* pEntry = nullptr;
    if (pMonitor->CreateCounter(name, &pEntry) == KVL_OK)
        m_pPerformance.Attach(pEntry);
}

KVLDeviceImpl::~KVLDeviceImpl() { m_pPerformance.Reset(); }

KVL_RESULT KVLDeviceImpl::Lock()
{
    m_lock.Lock();
    return KVL_OK;
}

KVL_RESULT KVLDeviceImpl::Unlock()
{
    m_lock.Unlock();
    return KVL_OK;
}
}
