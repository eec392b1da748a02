/// @file
/// Audio buffers: interleaved samples in one memory type, sized by format, sample count and
/// channel count.
#pragma once

#include "Data.h"
#include "PropertyStorageEx.h"

namespace kvl
{
/// Sample formats: unsigned 8-bit, signed 16- and 32-bit, float and double.
enum KVL_AUDIO_FORMAT : int32_t
{
    KVLAF_UNKNOWN = -1,
    KVLAF_U8 = 0,
    KVLAF_S16 = 1,
    KVLAF_S32 = 2,
    KVLAF_FLT = 3,
    KVLAF_DBL = 4,
    KVLAF_FIRST = KVLAF_U8,
    KVLAF_LAST = KVLAF_DBL,
};

/// Interleaved audio samples in one memory kind; made by KVLContextEx::AllocAudioBuffer.
class KVLAudioBuffer : public virtual KVLData
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x02212ff8, 0x6107, 0x430b, 0xb6, 0x3c, 0xc7, 0xe5, 0x40, 0xe5, 0xf8, 0xeb);
    }
    /// Samples per channel.
    virtual kvl_int32 GetSampleCount() = 0;
    /// Samples per second.
    virtual kvl_int32 GetSampleRate() = 0;
    /// Channels, interleaved.
    virtual kvl_int32 GetChannelCount() = 0;
    /// The sample format.
    virtual KVL_AUDIO_FORMAT GetSampleFormat() = 0;
    virtual kvl_int32 GetSampleSize() = 0;  ///< bytes per sample of the format
    virtual kvl_int32 GetReservedValue() = 0;  ///< always 0
    /// The native handle: the first sample's address in host memory, the memory object elsewhere.
    virtual void* GetNative() = 0;
    virtual kvl_int32 GetSize() = 0;  ///< sample size x channels x samples
};

/// The six value/name rows (UNKNOWN first), then an entry with value -1 and a null name.
extern "C" KVL_CORE_LINK const KVLEnumDescriptionEntry KVL_SAMPLE_FORMAT_ENUM_DESCRIPTION[];

extern "C" {
/// "UNKNOWN" for a value not in the table.
KVL_CORE_LINK const wchar_t* kvl_get_sample_format_name(KVL_AUDIO_FORMAT format);
}
}
