// The context's DirectX 9 operations.
#include "ContextImpl.h"
#include "core/Check.h"

namespace kvl
{
// The held-device check comes first, under the lock; without a device the result is
// KVL_NOT_IMPLEMENTED and the argument is unused.
KVL_RESULT KVLContextImpl::InitDX9(void* pDX9Device)
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceDX9 == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(false, KVL_NOT_IMPLEMENTED, L"InitDX9: this build has no DirectX 9 device");
}

void* KVLContextImpl::GetDX9Device(kvl_int32) { return nullptr; }
}
