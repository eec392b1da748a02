// Buffers and audio buffers in host memory, through the context.
#include <gtest/gtest.h>

#include "MediaSupport.h"

using namespace kvl;

namespace
{
// Adds nothing to ContextFixture. The tests work through the inherited m_pContext and
// m_pContextEx, and the derived class gives them their suite name.
class Buffers : public kvltest::ContextFixture
{
};

// Records how many release notices arrived and which buffer sent the latest. A test must declare
// it before the buffer it watches, so that it is still alive when the buffer's last reference
// goes.
class CountingBufferObserver : public KVLBufferObserver
{
public:
    // Runs while the buffer is being released, so the stored pointer is good for comparing
    // addresses afterwards but must not be dereferenced.
    void OnBufferDataRelease(KVLBuffer* pBuffer) override
    {
        ++calls;
        last = pBuffer;
    }
    int calls = 0;
    KVLBuffer* last = nullptr;
};

// Returns a borrowed pointer. QueryInterface hands out a reference and it is dropped at once, so
// the result is usable only while the caller keeps its own reference to pBuffer. Don't call
// Release on it.
KVLBufferEx* AsEx(KVLBuffer* pBuffer)
{
    KVLBufferEx* pEx = nullptr;
    EXPECT_EQ(KVL_OK, pBuffer->QueryInterface(KVLBufferEx::IID(), (void**)&pEx));
    pEx->Release();
    return pEx;
}

TEST_F(Buffers, AllocStatesAndErrors)
{
    KVLInterfacePtr<KVLBuffer> pBuffer;
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 64, &pBuffer));
    EXPECT_EQ(KVL_MEMORY_HOST, pBuffer->GetMemoryType());
    EXPECT_EQ(64u, pBuffer->GetSize());
    EXPECT_EQ(KVL_DATA_BUFFER, pBuffer->GetDataType());
    EXPECT_TRUE(pBuffer->IsReusable());
    EXPECT_EQ(-1, pBuffer->GetPts());
    EXPECT_EQ(-1, pBuffer->GetDuration());

    // Starts after the successful allocation, so the counts below cover the refused calls.
    kvltest::ScopedWriter scoped(L"Buffers");
    KVLBuffer* pOther = nullptr;
    EXPECT_EQ(KVL_INVALID_ARG, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 0, &pOther));
    EXPECT_EQ(KVL_NO_DEVICE, m_pContext->AllocBuffer(KVL_MEMORY_DX11, 16, &pOther));
    EXPECT_EQ(KVL_NO_DEVICE, m_pContext->AllocBuffer(KVL_MEMORY_TYPE(8), 16, &pOther));
    EXPECT_EQ(nullptr, pOther);
    // DX11 and type 8 both fail the device check, hence 2, while the zero size fails its own check
    // and adds nothing here. Type 8 also gets the "Unknown memory type" line, because DX11 is a
    // known type that merely has no device in this context.
    EXPECT_EQ(2u, scoped.writer.Count(L"(pDevice = GetContext()->GetDevice(type)) != NULL"));
    EXPECT_EQ(1u, scoped.writer.Count(L"size > 0"));
    EXPECT_EQ(1u, scoped.writer.Count(L"GetDevice: Unknown memory type '8'"));
}

TEST_F(Buffers, QueryInterfaceAnswersItsInterfacesOnly)
{
    KVLInterfacePtr<KVLBuffer> pBuffer;
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 8, &pBuffer));
    const KVLGuid answered[] = {KVLInterface::IID(), KVLBufferEx::IID(), KVLData::IID(), KVLPropertyStorage::IID(),
                                KVLBuffer::IID()};
    // A successful query gives the caller a reference, so each one is released before the next;
    // otherwise the buffer would outlive pBuffer.
    for (const KVLGuid& iid : answered)
    {
        KVLInterface* p = nullptr;
        ASSERT_EQ(KVL_OK, pBuffer->QueryInterface(iid, (void**)&p));
        p->Release();
    }
    // A refused query must leave the output null, so there is nothing to release on this path.
    KVLInterface* p = nullptr;
    EXPECT_EQ(KVL_NO_INTERFACE, pBuffer->QueryInterface(KVLSurface::IID(), (void**)&p));
    EXPECT_EQ(nullptr, p);
}

TEST_F(Buffers, DuplicateCopiesContentAndTimingNotProperties)
{
    KVLInterfacePtr<KVLBuffer> pBuffer;
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 4096, &pBuffer));
    unsigned char* bytes = static_cast<unsigned char*>(pBuffer->GetNative());
    // The cast keeps the low eight bits, so i = 37 gives 259 - 256 = 3. As 7 is odd, 256
    // neighbouring bytes all differ, and a copy shifted by a few bytes would not compare equal.
    for (int i = 0; i < 4096; ++i)
        bytes[i] = static_cast<unsigned char>(i * 7);
    pBuffer->SetPts(1234);
    pBuffer->SetDuration(40);
    KVLVariantStruct v;
    KVLVariantInit(&v);
    KVLVariantAssignInt64(&v, 5);
    pBuffer->SetProperty(L"Tag", v);

    // The counter may already hold copies made by earlier tests, so the check is on the
    // difference, not on an absolute value.
    kvl_int64 direct = kvltest::CopyPathCount(L"SameDevice:HOST->HOST");
    KVLInterfacePtr<KVLData> pCopy;
    ASSERT_EQ(KVL_OK, pBuffer->Duplicate(KVL_MEMORY_HOST, &pCopy));
    EXPECT_EQ(direct + 1, kvltest::CopyPathCount(L"SameDevice:HOST->HOST"));
    KVLInterfacePtr<KVLBuffer> pCopyBuffer;
    // Duplicate returns the general data interface. The buffer interface has to be queried from it
    // before the copy's memory can be reached.
    ASSERT_EQ(KVL_OK, pCopy->QueryInterface(KVLBuffer::IID(), (void**)&pCopyBuffer));
    EXPECT_NE(pBuffer->GetNative(), pCopyBuffer->GetNative());
    EXPECT_EQ(0, memcmp(bytes, pCopyBuffer->GetNative(), 4096));
    EXPECT_EQ(1234, pCopy->GetPts());
    EXPECT_EQ(40, pCopy->GetDuration());
    EXPECT_EQ(0, pCopy->GetPropertyCount());
    // The fill left 0 in byte 0, so a 99 in the copy could come only from shared memory.
    bytes[0] = 99;
    EXPECT_NE(99, static_cast<unsigned char*>(pCopyBuffer->GetNative())[0]) << "independent memory";

    EXPECT_EQ(KVL_NO_DEVICE, pBuffer->Duplicate(KVL_MEMORY_OPENCL, &pCopy));
    EXPECT_EQ(KVL_INVALID_POINTER, pBuffer->Duplicate(KVL_MEMORY_HOST, nullptr));
}

TEST_F(Buffers, ConvertToOwnTypeAndOfEmptyBuffer)
{
    CountingBufferObserver observer;
    KVLInterfacePtr<KVLBuffer> pBuffer;
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 32, &pBuffer));
    pBuffer->AddObserver(&observer);
    // The buffer is already in host memory, so nothing is replaced and the observer must not hear
    // of a release.
    EXPECT_EQ(KVL_OK, pBuffer->Convert(KVL_MEMORY_HOST));
    EXPECT_EQ(0, observer.calls);
    EXPECT_EQ(KVL_NO_DEVICE, pBuffer->Convert(KVL_MEMORY_DX9));
    // Keeps the address for the comparison after Reset clears the smart pointer. By then the
    // buffer is gone, so pRaw is compared and not followed.
    KVLBuffer* pRaw = pBuffer;
    pBuffer.Reset();
    EXPECT_EQ(1, observer.calls) << "told before the memory goes";
    EXPECT_EQ(pRaw, observer.last);
}

TEST_F(Buffers, FillAndCopyCheckRangesAgainstBothBuffers)
{
    KVLInterfacePtr<KVLBuffer> pSrc, pDst;
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 100, &pSrc));
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 50, &pDst));
    memset(pSrc->GetNative(), 7, 100);
    KVLBufferEx* pSrcEx = AsEx(pSrc);
    kvltest::ScopedWriter scoped(L"Buffers");
    // The source has 100 bytes and the target 50. Row two ends exactly at both limits, 10 + 40 =
    // 50 and 60 + 40 = 100. Row three ends at 51 in the target and row four at 101 in the source.
    // The last row would wrap: size_t(-8) + 16 is 8, which looks in range if offset and size are
    // simply added.
    struct
    {
        size_t dstOffset, srcOffset, size;
        KVL_RESULT expected;
    } cases[] = {
        {0, 0, 50, KVL_OK},          {10, 60, 40, KVL_OK},          {1, 0, 50, KVL_INVALID_ARG},
        {0, 51, 50, KVL_INVALID_ARG}, {0, 0, size_t(-1), KVL_INVALID_ARG}, {size_t(-8), 0, 16, KVL_INVALID_ARG},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.expected, pSrcEx->Copy(pDst, c.dstOffset, c.srcOffset, c.size)) << c.dstOffset << " " << c.size;
    // The four refused rows trace one line apiece and the two good rows trace none.
    EXPECT_EQ(4u, scoped.writer.Count(L"Copy() - "));
    unsigned char pattern = 1;
    // The host device has no fill: the range is checked first, then the device answers.
    EXPECT_EQ(KVL_INVALID_ARG, pSrcEx->Fill(90, 20, &pattern, 1));
    // 0 + 10 fits in 100 bytes, so this call gets past the range check that stopped 90 + 20 = 110.
    EXPECT_EQ(KVL_NOT_SUPPORTED, pSrcEx->Fill(0, 10, &pattern, 1));
}

TEST_F(Buffers, AttachedHostMemoryIsNeverFreed)
{
    CountingBufferObserver observer;
    // Baseline for the device's own release event. It must not move, because the memory belongs to
    // the vector and not to the device.
    kvl_int64 released = KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released");
    std::vector<unsigned char> memory(256, 3);
    KVLBuffer* pBuffer = nullptr;
    ASSERT_EQ(KVL_OK, m_pContext->CreateBufferFromHostNative(memory.data(), memory.size(), &pBuffer, &observer));
    EXPECT_EQ(memory.data(), pBuffer->GetNative());
    EXPECT_EQ(KVL_OK, pBuffer->Convert(KVL_MEMORY_HOST));
    // This is the last reference. The observer is how the owner of attached memory learns that the
    // buffer no longer uses it.
    pBuffer->Release();
    EXPECT_EQ(1, observer.calls);
    EXPECT_EQ(released, KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released"));
    EXPECT_EQ(3, memory[255]);
    KVLBuffer* pNone = nullptr;
    EXPECT_EQ(KVL_INVALID_POINTER, m_pContext->CreateBufferFromHostNative(nullptr, 16, &pNone, nullptr));
}

TEST_F(Buffers, AudioAllocSizesAndChecks)
{
    KVLInterfacePtr<KVLAudioBuffer> pAudio;
    ASSERT_EQ(KVL_OK, m_pContextEx->AllocAudioBuffer(KVL_MEMORY_HOST, KVLAF_S16, 1024, 48000, 2, &pAudio));
    // 1024 samples * 2 channels * 2 bytes per S16 sample = 4096.
    EXPECT_EQ(4096, pAudio->GetSize());
    EXPECT_EQ(2, pAudio->GetSampleSize());
    EXPECT_EQ(0, pAudio->GetReservedValue());
    EXPECT_EQ(KVL_DATA_BUFFER, pAudio->GetDataType());
    pAudio->SetPts(77);
    KVLInterfacePtr<KVLData> pCopy;
    ASSERT_EQ(KVL_OK, pAudio->Duplicate(KVL_MEMORY_HOST, &pCopy));
    KVLInterfacePtr<KVLAudioBuffer> pCopyAudio;
    // Asking the copy for the audio interface shows that Duplicate keeps the kind of buffer along
    // with its format, rate and sample count, not just the bytes.
    ASSERT_EQ(KVL_OK, pCopy->QueryInterface(KVLAudioBuffer::IID(), (void**)&pCopyAudio));
    EXPECT_EQ(KVLAF_S16, pCopyAudio->GetSampleFormat());
    EXPECT_EQ(48000, pCopyAudio->GetSampleRate());
    EXPECT_EQ(1024, pCopyAudio->GetSampleCount());
    EXPECT_EQ(77, pCopyAudio->GetPts());

    kvltest::ScopedWriter scoped(L"Buffers");
    KVLAudioBuffer* pBad = nullptr;
    // Each row spoils one argument and keeps the others valid, so the traced condition names the
    // check that refused it.
    const struct
    {
        KVL_AUDIO_FORMAT format;
        kvl_int32 samples, rate, channels;
        const wchar_t* condition;
    } bad[] = {
        {KVLAF_UNKNOWN, 1, 1, 1, L"format >= KVLAF_FIRST"},
        {KVL_AUDIO_FORMAT(5), 1, 1, 1, L"format >= KVLAF_FIRST"},
        {KVLAF_U8, 0, 1, 1, L"sampleCount > 0"},
        {KVLAF_U8, 1, 0, 1, L"sampleRate > 0"},
        {KVLAF_U8, 1, 1, 0, L"channelCount > 0"},
    };
    for (auto& c : bad)
    {
        // The first two rows share a condition text, so the count is compared with its value just
        // before the call and not with 1.
        size_t before = scoped.writer.Count(c.condition);
        EXPECT_EQ(KVL_INVALID_ARG,
                  m_pContextEx->AllocAudioBuffer(KVL_MEMORY_HOST, c.format, c.samples, c.rate, c.channels, &pBad));
        EXPECT_EQ(before + 1, scoped.writer.Count(c.condition));
    }
    // 0x10000000 samples * 2 channels * 8 bytes is 2^32, which would become 0 in 32-bit
    // arithmetic. The size must be refused, not allocated short.
    EXPECT_EQ(KVL_OUT_OF_MEMORY,
              m_pContextEx->AllocAudioBuffer(KVL_MEMORY_HOST, KVLAF_DBL, 0x10000000, 1, 2, &pBad));
    EXPECT_EQ(nullptr, pBad);
    EXPECT_STREQ(L"FLT", kvl_get_sample_format_name(KVLAF_FLT));
    // A value without a name gives the text UNKNOWN and not null, so the result can be printed
    // directly.
    EXPECT_STREQ(L"UNKNOWN", kvl_get_sample_format_name(KVL_AUDIO_FORMAT(9)));
    EXPECT_STREQ(L"UNKNOWN", kvl_get_sample_format_name(KVLAF_UNKNOWN));
}
}
