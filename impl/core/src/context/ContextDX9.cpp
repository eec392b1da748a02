// The context's DirectX 9 operations.
#include "context/ContextImpl.h"
#include "devices/dx9/DeviceDX9Impl.h"
#include "core/Check.h"

namespace kvl
{
KVL_RESULT KVLContextImpl::InitDX9(void* pDX9Device)
{
    // Made and initialised outside the context lock (see the lock order), stored under it.
    KVL_RETURN_IF_FALSE(Peek(m_pDeviceDX9) == NULL, KVL_ALREADY_INITIALIZED, L"m_pDeviceDX9 == NULL");
    KVLInterfacePtr<KVLDeviceDX9> pDeviceDX9;
    KVL_RETURN_IF_FAILED(KVLDeviceDX9Impl::Create(this, &pDeviceDX9));
    KVL_RETURN_IF_FAILED(pDeviceDX9->Init(pDX9Device));
    return Install(m_pDeviceDX9, pDeviceDX9.Get(), L"m_pDeviceDX9");
}

void* KVLContextImpl::GetDX9Device(kvl_int32 version)
{
    KVLInterfacePtr<KVLDevice> pDevice = GetDeviceDX9();
    if (!pDevice)
        return nullptr;
    KVLInterfacePtr<KVLDeviceDX9> pDeviceDX9;
    if (pDevice->QueryInterface(KVLDeviceDX9::IID(), (void**)&pDeviceDX9) != KVL_OK)
        return nullptr;
    return pDeviceDX9->GetDX9Device(version);
}
}
