// Small helpers of the Direct3D 11 device: a holder of one COM reference, the array slice a
// texture carries as private data.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include "core/Interface.h"

namespace kvl
{
// Holds one COM reference: adds one when it takes a pointer, releases it when it drops it.
template <class T>
class KVLComPtr
{
public:
    KVLComPtr() : m_p(nullptr) {}
    explicit KVLComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    KVLComPtr(const KVLComPtr& other) : KVLComPtr(other.m_p) {}
    ~KVLComPtr() { Reset(); }
    KVLComPtr& operator=(const KVLComPtr& other)
    {
        KVLComPtr copy(other);
        std::swap(m_p, copy.m_p);
        return *this;
    }

    void Reset()
    {
        T* p = m_p;
        m_p = nullptr;
        if (p)
            p->Release();
    }
    // For out-parameters of create calls: releases what is held and exposes the slot.
    T** operator&()
    {
        Reset();
        return &m_p;
    }
    void** AsVoid()
    {
        Reset();
        return reinterpret_cast<void**>(&m_p);
    }
    // Hands the reference to the caller.
    T* Detach()
    {
        T* p = m_p;
        m_p = nullptr;
        return p;
    }
    T* operator->() const { return m_p; }
    operator T*() const { return m_p; }
    T* Get() const { return m_p; }

private:
    T* m_p;
};

// The array slice a surface means: 4 bytes of private data under KVLTextureArrayIndexGUID,
// slice 0 for a texture without them.
inline UINT KVLTextureArraySlice(ID3D11Texture2D* pTexture)
{
    UINT slice = 0;
    UINT size = sizeof(slice);
    if (FAILED(pTexture->GetPrivateData(KVLTextureArrayIndexGUID(), &size, &slice)) || size != sizeof(slice))
        return 0;
    return slice;
}

// The subresource of mip level 0 of a slice.
inline UINT KVLTextureSubresource(const D3D11_TEXTURE2D_DESC& desc, UINT slice)
{
    return D3D11CalcSubresource(0, slice, desc.MipLevels);
}

// Whether two COM pointers are one object (identity of their IUnknown).
inline bool KVLSameObject(IUnknown* pA, IUnknown* pB)
{
    KVLComPtr<IUnknown> a;
    KVLComPtr<IUnknown> b;
    if (!pA || !pB || FAILED(pA->QueryInterface(__uuidof(IUnknown), a.AsVoid())) ||
        FAILED(pB->QueryInterface(__uuidof(IUnknown), b.AsVoid())))
        return false;
    return a.Get() == b.Get();
}
}
