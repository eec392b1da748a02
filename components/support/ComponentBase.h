// What our components share: the property bag, the context they were made for, the
// properties every component sets, the capability object behind their QueryInterface, and
// the entry point's body.
#pragma once

#include <new>

#include "CapsObject.h"
#include "core/Check.h"

namespace kvl
{
class KVLComponentBase : public KVLInterfaceImpl<KVLComponent>, public KVLPropertyStorageImpl
{
public:
    KVLComponentBase(KVLContext* pContext, const wchar_t* type, kvl_int32 codec);

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

protected:
    // The description QueryInterface hands out for a capability identifier.
    virtual KVLCapsDescription Describe() = 0;

    KVLContext* m_pContext;  // not counted: components end before their context
};

// The body of an entry point: a component of type T for the context, handed out with one
// reference.
template <class T>
KVL_RESULT KVLCreateComponentOf(KVLContext* pContext, kvl_int32 codec, KVLComponent** ppComponent)
{
    KVL_RETURN_IF_INVALID_POINTER(ppComponent);
    KVL_RETURN_IF_INVALID_POINTER(pContext);
    try
    {
        T* pComponent = new T(pContext, codec);
        pComponent->Acquire();
        *ppComponent = pComponent;
        return KVL_OK;
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

#define KVL_COMPONENT_EXPORT extern "C" __declspec(dllexport)
}
