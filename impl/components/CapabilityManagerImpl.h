// The capability manager: creates the component asked about in a private context of its
// own and hands out the component's description. Used by one thread at a time.
#pragma once

#include "core/Component.h"

namespace kvl
{
class KVLCapabilityManagerImpl : public KVLInterfaceImpl<KVLCapabilityManager>
{
public:
    static const wchar_t* TraceScope() { return L"KVLCapabilityManagerImpl"; }

    KVLCapabilityManagerImpl();

    KVL_RESULT InitDX9(void* pDX9Device) override;
    KVL_RESULT InitDX11(void* pDX11Device, KVL_DX_VERSION dxVersionRequired) override;
    KVL_RESULT InitReserved1(void*) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT InitReserved2(void*) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT Terminate() override;
    KVL_RESULT GetComponentCaps(const wchar_t* id, KVLCaps** ppCaps) override;
    KVL_RESULT GetComponentCapsWithContext(const wchar_t* id, KVLCaps** ppCaps) override;
    KVL_RESULT GetConverterCaps(KVLCaps** ppCaps) override;

    virtual KVL_RESULT GetProcessorCaps(KVLCaps** ppCaps);

protected:
    ~KVLCapabilityManagerImpl() override;

private:
    // The query's steps: create, ask for Caps, its Init, hand out the KVLCaps base.
    template <class Caps>
    KVL_RESULT Query(const wchar_t* id, KVLCaps** ppCaps);

    KVLInterfacePtr<KVLContext> m_pContext;  // empty when its creation failed
    bool m_initialized;
};
}
