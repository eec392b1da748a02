/*
 * Holds a block of bytes that is either allocated by a device or supplied by the caller, and
 * remembers which, because the device is told so on release. Fill and Copy check their ranges here
 * and then pass the work to the device. Duplicate and Convert go through KVLBufferMove, which uses
 * the private helpers to allocate and hand over memory. Observers hear of a release before it
 * happens, both at destruction and when Convert swaps the memory.
 */
#include "media/BufferImpl.h"

#include <new>

#include "media/BufferMove.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
// offset + size stays inside total, without wrapping.
inline bool RangeInside(size_t offset, size_t size, size_t total) { return offset <= total && size <= total - offset; }
}

KVLBufferImpl::KVLBufferImpl(KVLContextEx* pContext)
    : KVLDataImpl(pContext), m_pDevice(nullptr), m_pMemory(nullptr), m_size(0), m_attached(false)
{
}

KVLBufferImpl::~KVLBufferImpl()
{
    // Observers are told first, while GetNative still returns the old memory.
    KVLObservableImpl<KVLBufferObserver>::NotifyObservers<KVLBuffer*>(&KVLBufferObserver::OnBufferDataRelease, this);
    if (m_pMemory && m_pDevice)
        m_pDevice->ReleaseBuffer(m_pMemory, m_attached);
}

KVL_RESULT KVLBufferImpl::Alloc(KVL_MEMORY_TYPE type, size_t size)
{
    KVLDevice* pDevice = nullptr;
    KVL_RETURN_IF_FALSE((pDevice = GetContext()->GetDevice(type)) != NULL, KVL_NO_DEVICE);
    // A second Alloc or Attach is refused, since overwriting the pointer would lose the memory
    // already held.
    KVL_RETURN_IF_FALSE(m_pMemory == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(size > 0, KVL_INVALID_ARG);
    void* pMemory = nullptr;
    KVL_RETURN_IF_FAILED(pDevice->AllocBuffer(size, &pMemory));
    // Nothing is stored until the device has delivered, so after a failure the buffer is still
    // empty and Alloc may be repeated.
    m_pMemory = pMemory;
    m_pDevice = pDevice;
    m_size = size;
    m_attached = false;
    return KVL_OK;
}

KVL_RESULT KVLBufferImpl::Attach(KVL_MEMORY_TYPE type, void* pNative, size_t size)
{
    KVLDevice* pDevice = nullptr;
    KVL_RETURN_IF_FALSE((pDevice = GetContext()->GetDevice(type)) != NULL, KVL_NO_DEVICE);
    KVL_RETURN_IF_FALSE(m_pMemory == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(size > 0, KVL_INVALID_ARG);
    KVL_RETURN_IF_INVALID_POINTER(pNative);
    // This flag travels to ReleaseBuffer later and tells the device that the memory is the
    // caller's.
    m_attached = true;
    m_pDevice = pDevice;
    m_pMemory = pNative;
    pDevice->AcquireBuffer(pNative, true);
    m_size = size;
    return KVL_OK;
}

KVL_MEMORY_TYPE KVLBufferImpl::GetMemoryType() { return m_pDevice ? m_pDevice->GetType() : KVL_MEMORY_UNKNOWN; }

KVL_RESULT KVLBufferImpl::Duplicate(KVL_MEMORY_TYPE type, KVLBufferImpl** ppData)
{
    return KVLBufferMove<KVLBufferImpl>::Duplicate(this, type, ppData);
}

KVLBufferImpl* KVLBufferImpl::NewEmpty() const { return new (std::nothrow) KVLBufferImpl(GetContext()); }

// pEmpty comes fresh from NewEmpty and holds no memory, so its Alloc passes the check for earlier
// initialization.
KVL_RESULT KVLBufferImpl::AllocSameShape(KVL_MEMORY_TYPE type, KVLBufferImpl* pEmpty)
{
    return pEmpty->Alloc(type, GetSize());
}

// The order matters: observers are told while the old memory is still held, and the release needs
// the old m_attached. Only then is the flag cleared, because the incoming memory was allocated by
// a device even if the old one was attached. m_size stays, as the copy has the same size, and
// pOther loses its pointer so that the memory is not released twice.
void KVLBufferImpl::TakeMemoryOf(KVLBufferImpl* pOther)
{
    KVLObservableImpl<KVLBufferObserver>::NotifyObservers<KVLBuffer*>(&KVLBufferObserver::OnBufferDataRelease, this);
    m_pDevice->ReleaseBuffer(m_pMemory, m_attached);
    m_attached = false;
    m_pMemory = pOther->m_pMemory;
    m_pDevice = pOther->m_pDevice;
    pOther->m_pMemory = nullptr;
}

KVL_RESULT KVLBufferImpl::Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData)
{
    KVL_RETURN_IF_FALSE(GetContext()->GetDevice(type) != NULL, KVL_NO_DEVICE);
    // The typed overload is given a local's address, so this is the only place where a null from
    // the caller shows.
    KVL_RETURN_IF_FALSE(ppData != NULL, KVL_INVALID_POINTER);
    KVLBufferImpl* pBuffer = nullptr;
    KVL_RETURN_IF_FAILED(Duplicate(type, &pBuffer));
    *ppData = static_cast<KVLBufferEx*>(pBuffer);
    return KVL_OK;
}

KVL_RESULT KVLBufferImpl::Convert(KVL_MEMORY_TYPE type) { return KVLBufferMove<KVLBufferImpl>::Convert(this, type); }

void KVLBufferImpl::AddObserver(KVLBufferObserver* pObserver)
{
    if (pObserver)
        KVLObservableImpl<KVLBufferObserver>::AddObserver(pObserver);
}

void KVLBufferImpl::RemoveObserver(KVLBufferObserver* pObserver)
{
    KVLObservableImpl<KVLBufferObserver>::RemoveObserver(pObserver);
}

KVL_RESULT KVLBufferImpl::Fill(size_t dstOffset, size_t size, const void* pPattern, size_t patternSize)
{
    if (!m_pDevice)
        return KVL_FAIL;
    KVL_RETURN_IF_INVALID_POINTER(pPattern);
    // The zero test comes first because a remainder by zero is undefined. With a pattern of 4
    // bytes, a size of 16 passes and a size of 10 is refused.
    KVL_RETURN_IF_FALSE(patternSize > 0 && size % patternSize == 0, KVL_INVALID_ARG,
                        L"Fill() - size %Iu is not a multiple of the pattern size %Iu", size, patternSize);
    // In a buffer of 100 bytes, 20 bytes at offset 90 are refused because only 10 remain.
    KVL_RETURN_IF_FALSE(RangeInside(dstOffset, size, m_size), KVL_INVALID_ARG,
                        L"Fill() - %Iu bytes at %Iu do not fit a buffer of %Iu", size, dstOffset, m_size);
    return m_pDevice->FillBuffer(m_pMemory, dstOffset, size, pPattern, patternSize);
}

KVL_RESULT KVLBufferImpl::Copy(KVLBuffer* pDst, size_t dstOffset, size_t srcOffset, size_t size)
{
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    // Two empty buffers both report KVL_MEMORY_UNKNOWN and so compare equal; the device test is
    // what refuses them.
    if (pDst->GetMemoryType() != GetMemoryType() || !m_pDevice)
        return KVL_FAIL;
    KVL_RETURN_IF_FALSE(RangeInside(srcOffset, size, m_size), KVL_INVALID_ARG,
                        L"Copy() - %Iu bytes at %Iu do not fit the source of %Iu", size, srcOffset, m_size);
    KVL_RETURN_IF_FALSE(RangeInside(dstOffset, size, pDst->GetSize()), KVL_INVALID_ARG,
                        L"Copy() - %Iu bytes at %Iu do not fit the destination of %Iu", size, dstOffset,
                        pDst->GetSize());
    return m_pDevice->CopyBuffer(pDst->GetNative(), dstOffset, m_pMemory, srcOffset, size);
}

KVL_RESULT KVLBufferImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppInterface);
    if (KVLInterfaceImpl<KVLBufferEx>::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    if (KVLDataImpl::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    // Reached when neither base answered; the cast selects the KVLBuffer part of this object.
    if (iid == KVLBuffer::IID())
        return Answer(static_cast<KVLBuffer*>(this), ppInterface);
    return KVL_NO_INTERFACE;
}
}
