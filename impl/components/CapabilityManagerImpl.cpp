/*
 * Answers capability queries by creating the component with the given id, asking it for the wanted
 * caps interface and initialising that before the caller gets it. One context, created with the
 * manager, is handed to each component and to the caps that take one. The device calls initialise
 * that same context and share one flag, so DX9 and DX11 exclude each other until Terminate.
 * Queries do not check the flag and also run before a device is set.
 */
#include "CapabilityManagerImpl.h"

#include "core/Check.h"

namespace kvl
{
namespace
{
// The general case, used for the component and converter caps, whose Init takes no context. Caps
// that need one have a specialisation below.
template <class Caps>
KVL_RESULT InitCaps(Caps* pCaps, KVLContext*)
{
    return pCaps->Init();
}

// The callee owns the reference it is given.
template <>
KVL_RESULT InitCaps<KVLComponentCapsWithContext>(KVLComponentCapsWithContext* pCaps, KVLContext* pContext)
{
    if (pContext)
        pContext->Acquire();
    return pCaps->Init(pContext);
}

// Without this specialisation the general template would be chosen and call Init without the
// context. The reference is passed on as above.
template <>
KVL_RESULT InitCaps<KVLProcessorCaps>(KVLProcessorCaps* pCaps, KVLContext* pContext)
{
    if (pContext)
        pContext->Acquire();
    return pCaps->Init(pContext);
}
}

KVLCapabilityManagerImpl::KVLCapabilityManagerImpl() : m_initialized(false)
{
    // A failure leaves the holder empty; the queries then hand the component no context.
    KVLCreateContext(&m_pContext);
}

KVLCapabilityManagerImpl::~KVLCapabilityManagerImpl() {}

KVL_RESULT KVLCapabilityManagerImpl::InitDX9(void* pDX9Device)
{
    if (m_initialized)
        return KVL_ALREADY_INITIALIZED;
    if (!m_pContext)
        return KVL_NOT_INITIALIZED;
    KVL_RESULT result = m_pContext->InitDX9(pDX9Device);
    // Set on success only, so after a failed call either device type can be tried again.
    m_initialized = result == KVL_OK;
    return result;
}

KVL_RESULT KVLCapabilityManagerImpl::InitDX11(void* pDX11Device, KVL_DX_VERSION dxVersionRequired)
{
    if (m_initialized)
        return KVL_ALREADY_INITIALIZED;
    if (!m_pContext)
        return KVL_NOT_INITIALIZED;
    KVL_RESULT result = m_pContext->InitDX11(pDX11Device, dxVersionRequired);
    m_initialized = result == KVL_OK;
    return result;
}

KVL_RESULT KVLCapabilityManagerImpl::Terminate()
{
    if (!m_initialized)
        return KVL_NOT_INITIALIZED;
    // No null check is needed: the flag is set only after a call through m_pContext succeeded.
    m_pContext->Terminate();
    m_initialized = false;
    return KVL_OK;
}

template <class Caps>
KVL_RESULT KVLCapabilityManagerImpl::Query(const wchar_t* id, KVLCaps** ppCaps)
{
    KVL_RETURN_IF_INVALID_POINTER(ppCaps);
    KVLInterfacePtr<KVLComponent> pComponent;
    KVL_RESULT result = KVLCreateComponent(m_pContext, id, &pComponent);
    if (result != KVL_OK)
        return result;
    // Holds the queried reference until return, so failure paths release it by themselves. On
    // success the extra Acquire below gives the caller a reference of its own.
    KVLInterfacePtr<Caps> pCaps;
    result = pComponent->QueryInterface(Caps::IID(), reinterpret_cast<void**>(&pCaps));
    // Caps whose Init fails are not handed out; the caller gets null and the error.
    if (result == KVL_OK)
        result = InitCaps<Caps>(pCaps.Get(), m_pContext.Get());
    if (result != KVL_OK)
    {
        *ppCaps = nullptr;
        return result;
    }
    *ppCaps = static_cast<KVLCaps*>(pCaps.Get());
    (*ppCaps)->Acquire();
    return KVL_OK;
}

KVL_RESULT KVLCapabilityManagerImpl::GetComponentCaps(const wchar_t* id, KVLCaps** ppCaps)
{
    return Query<KVLComponentCaps>(id, ppCaps);
}

KVL_RESULT KVLCapabilityManagerImpl::GetComponentCapsWithContext(const wchar_t* id, KVLCaps** ppCaps)
{
    return Query<KVLComponentCapsWithContext>(id, ppCaps);
}

KVL_RESULT KVLCapabilityManagerImpl::GetConverterCaps(KVLCaps** ppCaps)
{
    return Query<KVLConverterCaps>(L"KVLVideoConverter", ppCaps);
}

KVL_RESULT KVLCapabilityManagerImpl::GetProcessorCaps(KVLCaps** ppCaps)
{
    return Query<KVLProcessorCaps>(L"KVLVideoProcessor", ppCaps);
}

extern "C" KVL_RESULT KVLCreateCapsManager(KVLCapabilityManager** ppManager)
{
    KVL_RETURN_IF_INVALID_POINTER(ppManager);
    try
    {
        KVLCapabilityManagerImpl* pManager = new KVLCapabilityManagerImpl;
        // Taken before the pointer is handed out: this is the caller's reference.
        pManager->Acquire();
        *ppManager = pManager;
        return KVL_OK;
    }
    catch (const std::bad_alloc&)
    {
        // Turned into a result code so that this exception does not cross the C interface;
        // *ppManager is left unwritten.
        return KVL_OUT_OF_MEMORY;
    }
}
}
