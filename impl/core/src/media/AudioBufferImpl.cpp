/*
 * Allocates audio samples through the device of the requested memory type and keeps their shape
 * beside the pointer. Duplicate and Convert hand the work to KVLBufferMove, which calls back into
 * NewEmpty, AllocSameShape and TakeMemoryOf to build the copy and move its memory. Alloc has to
 * succeed before either of them and is refused once the object holds memory. The destructor gives
 * the memory back to the device that supplied it.
 */
#include "media/AudioBufferImpl.h"

#include <new>

#include "media/BufferMove.h"
#include "core/Check.h"

namespace kvl
{
// The entry with the null name ends the table for the lookup below, so it has to stay last.
extern "C" const KVLEnumDescriptionEntry KVL_SAMPLE_FORMAT_ENUM_DESCRIPTION[] = {
    {KVLAF_UNKNOWN, L"UNKNOWN"}, {KVLAF_U8, L"U8"},   {KVLAF_S16, L"S16"}, {KVLAF_S32, L"S32"},
    {KVLAF_FLT, L"FLT"},         {KVLAF_DBL, L"DBL"}, {-1, nullptr},
};

extern "C" const wchar_t* kvl_get_sample_format_name(KVL_AUDIO_FORMAT format)
{
    for (const KVLEnumDescriptionEntry* entry = KVL_SAMPLE_FORMAT_ENUM_DESCRIPTION; entry->name; ++entry)
    {
        if (entry->value == format)
            return entry->name;
    }
    return L"UNKNOWN";
}

kvl_int32 KVLAudioSampleSize(KVL_AUDIO_FORMAT format)
{
    // Indexed by the format value, so the order must follow the enum. The unsigned cast turns a
    // negative format into a large number, which fails the bound and yields 0.
    static const kvl_int32 kSizes[] = {1, 2, 4, 4, 8};
    return kvl_uint32(format) <= kvl_uint32(KVLAF_LAST) ? kSizes[format] : 0;
}

KVLAudioBufferImpl::KVLAudioBufferImpl(KVLContextEx* pContext)
    : KVLDataImpl(pContext), m_pDevice(nullptr), m_pMemory(nullptr), m_sampleCount(0), m_sampleRate(0),
      m_channelCount(0), m_format(KVLAF_UNKNOWN), m_reserved(0)
{
}

KVLAudioBufferImpl::~KVLAudioBufferImpl()
{
    if (m_pMemory && m_pDevice)
        m_pDevice->ReleaseBuffer(m_pMemory, false);
}

kvl_int32 KVLAudioBufferImpl::GetSampleSize() { return KVLAudioSampleSize(m_format); }

KVL_RESULT KVLAudioBufferImpl::Alloc(KVL_MEMORY_TYPE type, KVL_AUDIO_FORMAT format, kvl_int32 sampleCount,
                                     kvl_int32 sampleRate, kvl_int32 channelCount)
{
    KVLDevice* pDevice = nullptr;
    KVL_RETURN_IF_FALSE((pDevice = GetContext()->GetDevice(type)) != NULL, KVL_NO_DEVICE);
    KVL_RETURN_IF_FALSE(m_pMemory == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(format >= KVLAF_FIRST && format <= KVLAF_LAST, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(sampleCount > 0, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(sampleRate > 0, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(channelCount > 0, KVL_INVALID_ARG);
    // GetSize answers a signed 32-bit count of bytes.
    kvl_int64 bytes = kvl_int64(KVLAudioSampleSize(format)) * sampleCount * channelCount;
    // With 4-byte samples and 2 channels, 268435455 samples make 2147483640 bytes and pass; one
    // sample more makes 2147483648 and is refused.
    KVL_RETURN_IF_FALSE(bytes <= 0x7FFFFFFF, KVL_OUT_OF_MEMORY, L"Alloc() - %I64d bytes of samples", bytes);
    size_t size = size_t(bytes);
    void* pMemory = nullptr;
    KVL_RETURN_IF_FAILED(pDevice->AllocBuffer(size, &pMemory));
    // Members change only after AllocBuffer has succeeded, so a failed Alloc leaves the object
    // empty and it can be tried again.
    m_pDevice = pDevice;
    m_pMemory = pMemory;
    m_sampleCount = sampleCount;
    m_sampleRate = sampleRate;
    m_channelCount = channelCount;
    m_format = format;
    return KVL_OK;
}

KVL_RESULT KVLAudioBufferImpl::Duplicate(KVL_MEMORY_TYPE type, KVLAudioBufferImpl** ppData)
{
    return KVLBufferMove<KVLAudioBufferImpl>::Duplicate(this, type, ppData);
}

KVLAudioBufferImpl* KVLAudioBufferImpl::NewEmpty() const { return new (std::nothrow) KVLAudioBufferImpl(GetContext()); }

KVL_RESULT KVLAudioBufferImpl::AllocSameShape(KVL_MEMORY_TYPE type, KVLAudioBufferImpl* pEmpty)
{
    return pEmpty->Alloc(type, GetSampleFormat(), GetSampleCount(), GetSampleRate(), GetChannelCount());
}

// Convert calls this with a copy of the same shape, so the counts, rate and format stay as they
// are. Clearing pOther's pointer keeps its destructor from releasing memory that now belongs here.
void KVLAudioBufferImpl::TakeMemoryOf(KVLAudioBufferImpl* pOther)
{
    m_pDevice->ReleaseBuffer(m_pMemory, false);
    m_pMemory = pOther->m_pMemory;
    m_pDevice = pOther->m_pDevice;
    pOther->m_pMemory = nullptr;
}

KVL_RESULT KVLAudioBufferImpl::Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData)
{
    KVL_RETURN_IF_FALSE(GetContext()->GetDevice(type) != NULL, KVL_NO_DEVICE);
    // The inner Duplicate receives the address of a local, so a null from the caller has to be
    // caught here.
    KVL_RETURN_IF_FALSE(ppData != NULL, KVL_INVALID_POINTER);
    KVLAudioBufferImpl* pAudioBuffer = nullptr;
    KVL_RETURN_IF_FAILED(Duplicate(type, &pAudioBuffer));
    *ppData = static_cast<KVLAudioBuffer*>(pAudioBuffer);
    return KVL_OK;
}

KVL_RESULT KVLAudioBufferImpl::Convert(KVL_MEMORY_TYPE type)
{
    return KVLBufferMove<KVLAudioBufferImpl>::Convert(this, type);
}

KVL_RESULT KVLAudioBufferImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    // KVLDataImpl writes through ppInterface without testing it, so the null test comes before
    // both lookups.
    KVL_RETURN_IF_INVALID_POINTER(ppInterface);
    if (KVLInterfaceImpl<KVLAudioBuffer>::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    return KVLDataImpl::QueryInterface(iid, ppInterface);
}
}
