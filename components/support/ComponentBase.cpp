/*
 * Stores a component's type and codec as properties at construction, then answers QueryInterface
 * from three sources in turn: the component, its property storage, and a capability object built
 * from the derived class's Describe.
 */
#include "ComponentBase.h"

namespace kvl
{
KVLComponentBase::KVLComponentBase(KVLContext* pContext, const wchar_t* type, kvl_int32 codec)
    : m_pContext(pContext)
{
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignWString(&value, type);
    SetProperty(KVL_COMPONENT_TYPE, value);
    KVLVariantAssignInt64(&value, codec);
    SetProperty(KVL_COMPONENT_CODEC, value);
    KVLVariantClear(&value);
}

KVL_RESULT KVLComponentBase::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    if (!ppInterface)
        return KVL_INVALID_POINTER;
    if (KVLInterfaceImpl<KVLComponent>::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    if (KVLPropertyStorageImpl::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    if (iid != KVLComponentCaps::IID() && iid != KVLComponentCapsWithContext::IID() &&
        iid != KVLConverterCaps::IID() && iid != KVLProcessorCaps::IID())
        return KVL_NO_INTERFACE;
    // A new description object per question; it does not keep the component.
    try
    {
        // pCaps drops its reference on return, so the object lives on through the one the caller
        // obtained, or ends here when the interface is refused.
        KVLInterfacePtr<KVLCapsObject> pCaps(new KVLCapsObject(Describe()));
        return pCaps->QueryInterface(iid, ppInterface);
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}
}
