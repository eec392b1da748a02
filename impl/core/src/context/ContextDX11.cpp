// The context's DirectX 11 operations.
#include <new>

#include "context/ContextImpl.h"
#include "devices/dx11/DeviceDX11Impl.h"
#include "core/Check.h"

namespace kvl
{
KVL_RESULT KVLContextImpl::InitDX11(void* pNative, KVL_DX_VERSION dxVersionRequired)
{
    // Made and initialised outside the context lock (see the lock order), stored under it.
    KVL_RETURN_IF_FALSE(Peek(m_pDeviceDX11) == NULL, KVL_ALREADY_INITIALIZED, L"m_pDeviceDX11 == NULL");
    // This pointer owns the new device until Install has stored it, so a failed Init or a slot
    // filled meanwhile by another thread lets the device go on return.
    KVLInterfacePtr<KVLDeviceDX11Impl> pDeviceDX11(new (std::nothrow) KVLDeviceDX11Impl(this));
    KVL_RETURN_IF_FALSE(pDeviceDX11.Get() != nullptr, KVL_OUT_OF_MEMORY);
    ID3D11Device* pDX11Device = static_cast<ID3D11Device*>(pNative);
    KVL_RETURN_IF_FAILED(pDeviceDX11->Init(pDX11Device, dxVersionRequired));
    // Install tests the slot again under the lock; the Peek above only spares the work when a
    // device is already there.
    return Install(m_pDeviceDX11, static_cast<KVLDevice*>(pDeviceDX11.Get()), L"m_pDeviceDX11");
}

void* KVLContextImpl::GetDX11Device(KVL_DX_VERSION version)
{
    KVLInterfacePtr<KVLDevice> pDevice = GetDeviceDX11();
    KVLInterfacePtr<KVLDeviceDX11> pDeviceDX11;
    // The slot is typed as a general KVLDevice, so the DirectX 11 interface has to be asked for
    // first.
    if (!pDevice || pDevice->QueryInterface(KVLDeviceDX11::IID(), (void**)&pDeviceDX11) != KVL_OK)
        return nullptr;
    return pDeviceDX11->GetDX11Device(version);
}
}
