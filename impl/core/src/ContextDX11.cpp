// The context's DirectX 11 operations.
#include "ContextImpl.h"
#include "core/Check.h"

namespace kvl
{
// Returns KVL_ALREADY_INITIALIZED when a device is already held; otherwise the constant false
// condition ends the call with KVL_NOT_IMPLEMENTED, and no device is set.
KVL_RESULT KVLContextImpl::InitDX11(void* pDX11Device, KVL_DX_VERSION dxVersionRequired)
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceDX11 == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(false, KVL_NOT_IMPLEMENTED, L"InitDX11: this build has no DirectX 11 device");
}

void* KVLContextImpl::GetDX11Device(KVL_DX_VERSION) { return nullptr; }
}
