// Buffers of bytes in one memory type, through the device of that type.
#pragma once

#include "media/DataImpl.h"

namespace kvl
{
// Starts empty, then takes memory from either Alloc or Attach, once. It carries two separate
// observer lists: one for the release of the bytes, and one for changes in the inherited property
// bag.
class KVLBufferImpl : public KVLInterfaceImpl<KVLBufferEx>,
                      public KVLDataImpl,
                      public KVLObservableImpl<KVLBufferObserver>
{
public:
    static const wchar_t* TraceScope() { return L"KVLBufferImpl"; }

    explicit KVLBufferImpl(KVLContextEx* pContext);
    ~KVLBufferImpl() override;

    // Needs a size above 0 and a context that has a device for the type.
    virtual KVL_RESULT Alloc(KVL_MEMORY_TYPE type, size_t size);
    // The caller's memory stays the caller's: it is never freed here.
    virtual KVL_RESULT Attach(KVL_MEMORY_TYPE type, void* pNative, size_t size);

    // KVLData
    KVL_MEMORY_TYPE GetMemoryType() override;
    KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData) override;
    KVL_RESULT Convert(KVL_MEMORY_TYPE type) override;
    KVL_DATA_TYPE GetDataType() override { return KVL_DATA_BUFFER; }

    // KVLBuffer
    size_t GetSize() override { return m_size; }
    // The pointer changes when Convert moves the buffer to another memory type, so a caller that
    // keeps it should observe OnBufferDataRelease.
    void* GetNative() override { return m_pMemory; }
    void AddObserver(KVLBufferObserver* pObserver) override;
    void RemoveObserver(KVLBufferObserver* pObserver) override;
    // The property bag keeps its own observers.
    void AddObserver(KVLPropertyStorageObserver* pObserver) override { KVLPropertyStorageImpl::AddObserver(pObserver); }
    // The base is named explicitly because both observer lists have a method of this name.
    void RemoveObserver(KVLPropertyStorageObserver* pObserver) override
    {
        KVLPropertyStorageImpl::RemoveObserver(pObserver);
    }

    // KVLBufferEx
    KVL_RESULT Fill(size_t dstOffset, size_t size, const void* pPattern, size_t patternSize) override;
    // Both buffers must have the same memory type; use Duplicate or Convert to cross between
    // types.
    KVL_RESULT Copy(KVLBuffer* pDst, size_t dstOffset, size_t srcOffset, size_t size) override;

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

private:
    template <class>
    friend class KVLBufferMove;
    KVLBufferImpl* NewEmpty() const;
    KVL_RESULT AllocSameShape(KVL_MEMORY_TYPE type, KVLBufferImpl* pEmpty);
    void TakeMemoryOf(KVLBufferImpl* pOther);
    // The typed form does the work, and the public overload wraps it to return a KVLData pointer.
    KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLBufferImpl** ppBuffer);

    KVLDevice* m_pDevice;
    void* m_pMemory;
    size_t m_size;
    // True only for memory given through Attach; a Convert to another type makes it false again.
    bool m_attached;
};
}
