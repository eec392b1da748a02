// Duplicate and Convert of the buffer kinds (byte buffers, audio buffers): the bytes of one
// memory into a new object of another memory type. Two non-host memories meet in a host copy,
// never device to device.
//
// T is a friend that gives: m_pDevice, m_pMemory, GetSize(), GetMemoryType(), GetContext(),
// CopyTimingTo(), AllocSameShape(type, pEmpty) (allocate pEmpty like this one), NewEmpty()
// (null for memory) and TakeMemoryOf(pOther) (release its own memory, take pOther's).
#pragma once

#include "media/DataImpl.h"
#include "core/Check.h"

namespace kvl
{
template <class T>
class KVLBufferMove
{
public:
    static const wchar_t* TraceScope() { return T::TraceScope(); }

    static KVL_RESULT Duplicate(T* pSource, KVL_MEMORY_TYPE type, T** ppData)
    {
        KVL_RETURN_IF_FALSE(pSource->GetContext()->GetDevice(type) != NULL, KVL_NO_DEVICE);
        KVL_RETURN_IF_FALSE(ppData != NULL, KVL_INVALID_POINTER);
        KVL_RETURN_IF_FALSE(pSource->m_pMemory != NULL, KVL_NOT_INITIALIZED);
        KVL_MEMORY_TYPE ownType = pSource->GetMemoryType();
        if (type != KVL_MEMORY_HOST && ownType != KVL_MEMORY_HOST)
        {
            KVLInterfacePtr<T> pHostData;
            KVL_RETURN_IF_FAILED(Duplicate(pSource, KVL_MEMORY_HOST, &pHostData));
            KVL_RETURN_IF_FAILED(Duplicate(pHostData.Get(), type, ppData));
            KVLCountCopyPath(kCopyPathThroughHost, ownType, type);
            return KVL_OK;
        }
        KVLInterfacePtr<T> pCopy(pSource->NewEmpty());
        KVL_RETURN_IF_FALSE(pCopy.Get() != nullptr, KVL_OUT_OF_MEMORY);
        KVL_RETURN_IF_FAILED(pSource->AllocSameShape(type, pCopy.Get()));
        KVL_RETURN_IF_FAILED(CopyBytes(pCopy.Get(), pSource));
        KVLCountCopyPath(kCopyPathSameDevice, ownType, type);
        pSource->CopyTimingTo(pCopy.Get());
        *ppData = pCopy.Detach();
        return KVL_OK;
    }

    // The object moves to the new memory only once the copy is whole.
    static KVL_RESULT Convert(T* pSelf, KVL_MEMORY_TYPE type)
    {
        KVL_RETURN_IF_FALSE(pSelf->GetContext()->GetDevice(type) != NULL, KVL_NO_DEVICE);
        KVL_RETURN_IF_FALSE(pSelf->m_pMemory != NULL, KVL_NOT_INITIALIZED);
        if (pSelf->GetMemoryType() == type)
            return KVL_OK;
        KVLInterfacePtr<T> pTmp;
        KVL_RETURN_IF_FAILED(Duplicate(pSelf, type, &pTmp));
        pSelf->TakeMemoryOf(pTmp.Get());
        return KVL_OK;
    }

private:
    // One side is host memory: the other side's device copies.
    static KVL_RESULT CopyBytes(T* pDst, T* pSrc)
    {
        size_t size = size_t(pSrc->GetSize());
        if (pSrc->GetMemoryType() == KVL_MEMORY_HOST && pDst->GetMemoryType() == KVL_MEMORY_HOST)
            return pSrc->m_pDevice->CopyBuffer(pDst->m_pMemory, 0, pSrc->m_pMemory, 0, size);
        if (pSrc->GetMemoryType() == KVL_MEMORY_HOST)
            return pDst->m_pDevice->CopyBufferFromHost(pDst->m_pMemory, 0, pSrc->m_pMemory, size, true);
        return pSrc->m_pDevice->CopyBufferToHost(pDst->m_pMemory, pSrc->m_pMemory, 0, size, true);
    }
};
}
