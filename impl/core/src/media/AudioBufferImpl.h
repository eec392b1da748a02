// Audio buffers: interleaved samples in one memory type, through the device of that type.
#pragma once

#include "media/DataImpl.h"
#include "core/AudioBuffer.h"

namespace kvl
{
// The object starts empty and becomes usable through Alloc, which sets memory, device and shape
// together. Duplicate leaves it unchanged; Convert replaces the memory and the device but keeps
// the shape.
class KVLAudioBufferImpl : public KVLInterfaceImpl<KVLAudioBuffer>, public KVLDataImpl
{
public:
    static const wchar_t* TraceScope() { return L"KVLAudioBufferImpl"; }

    explicit KVLAudioBufferImpl(KVLContextEx* pContext);
    ~KVLAudioBufferImpl() override;

    virtual KVL_RESULT Alloc(KVL_MEMORY_TYPE type, KVL_AUDIO_FORMAT format, kvl_int32 sampleCount,
                             kvl_int32 sampleRate, kvl_int32 channelCount);

    // The type is read from the device rather than stored, so it follows a Convert without further
    // work.
    KVL_MEMORY_TYPE GetMemoryType() override { return m_pDevice ? m_pDevice->GetType() : KVL_MEMORY_UNKNOWN; }
    KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData) override;
    KVL_RESULT Convert(KVL_MEMORY_TYPE type) override;
    KVL_DATA_TYPE GetDataType() override { return KVL_DATA_BUFFER; }

    kvl_int32 GetSampleCount() override { return m_sampleCount; }
    kvl_int32 GetSampleRate() override { return m_sampleRate; }
    kvl_int32 GetChannelCount() override { return m_channelCount; }
    KVL_AUDIO_FORMAT GetSampleFormat() override { return m_format; }
    kvl_int32 GetSampleSize() override;
    kvl_int32 GetReservedValue() override { return m_reserved; }
    void* GetNative() override { return m_pMemory; }
    // The 32-bit product relies on the size limit in Alloc. 1024 samples of 4 bytes in 2 channels
    // give 8192; before Alloc the counts are 0 and so is the size.
    kvl_int32 GetSize() override { return GetSampleSize() * GetChannelCount() * GetSampleCount(); }

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

private:
    // KVLBufferMove reads the memory and device fields directly and calls the private helpers
    // below.
    template <class>
    friend class KVLBufferMove;
    KVLAudioBufferImpl* NewEmpty() const;
    KVL_RESULT AllocSameShape(KVL_MEMORY_TYPE type, KVLAudioBufferImpl* pEmpty);
    void TakeMemoryOf(KVLAudioBufferImpl* pOther);
    KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLAudioBufferImpl** ppData);

    // No reference is taken on the device, yet the destructor calls it, so it must outlive this
    // object.
    KVLDevice* m_pDevice;
    void* m_pMemory;
    kvl_int32 m_sampleCount;
    kvl_int32 m_sampleRate;
    kvl_int32 m_channelCount;
    KVL_AUDIO_FORMAT m_format;
    kvl_int32 m_reserved;
};

// Bytes per sample; 0 outside the table.
kvl_int32 KVLAudioSampleSize(KVL_AUDIO_FORMAT format);
}
