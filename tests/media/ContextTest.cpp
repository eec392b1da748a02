// The context: device slots, factories that wrap or size memory, lock operations, Terminate.
#include <gtest/gtest.h>

#include "MediaSupport.h"

using namespace kvl;

namespace
{
// Adds no state of its own; the context and the host device, m_pHost, come from ContextFixture.
class Context : public kvltest::ContextFixture
{
};

TEST_F(Context, DeviceSlotsAndUnknownTypes)
{
    kvltest::ScopedWriter scoped(L"Context");
    EXPECT_EQ(m_pHost, m_pContextEx->GetDevice(KVL_MEMORY_HOST));
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(KVL_MEMORY_DX11));
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(KVL_MEMORY_XV));
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(KVL_MEMORY_GRALLOC));
    EXPECT_EQ(0u, scoped.writer.lines.size()) << "types without a device here are silent";
    // Unlike the known types above, a value outside the enumeration is traced, with its number in
    // the line. The caller gets null in both cases.
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(KVL_MEMORY_TYPE(8)));
    EXPECT_EQ(nullptr, m_pContextEx->GetDevice(KVL_MEMORY_UNKNOWN));
    EXPECT_EQ(1u, scoped.writer.Count(L"GetDevice: Unknown memory type '8'"));
    EXPECT_EQ(L"KVLContextImpl", scoped.writer.scopes[0]);
    EXPECT_EQ(KVL_INVALID_POINTER, KVLCreateContext(nullptr));
}

// Two refusals are kept apart. OpenCL, DX11 and TVQ answer "not initialized" because this context
// has no such device, while XV and Gralloc answer "not supported", and their Init calls refuse in
// the same way.
TEST_F(Context, LockOperationsOfAbsentAndUnsupportedKinds)
{
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->LockOpenCL());
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->UnlockDX11());
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContextEx->LockTVQ());
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pContext->InitXV(nullptr));
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pContext->LockGralloc());
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pContext->InitGralloc(nullptr));
    // The getters have no result code, so an absent device shows as null.
    EXPECT_EQ(nullptr, m_pContext->GetXVDevice());
    EXPECT_EQ(nullptr, m_pContext->GetOpenCLCommandQueue());
}

TEST_F(Context, QueryInterfaceAndPropertyBag)
{
    const KVLGuid answered[] = {KVLContext::IID(), KVLInterface::IID(), KVLContextEx::IID(),
                                KVLPropertyStorage::IID()};
    // The context hands out a reference for each of these, so each has to be given back or the
    // context would not be destroyed.
    for (const KVLGuid& iid : answered)
    {
        KVLInterface* p = nullptr;
        ASSERT_EQ(KVL_OK, m_pContext->QueryInterface(iid, (void**)&p));
        p->Release();
    }
    KVLVariantStruct v;
    KVLVariantInit(&v);
    KVLVariantAssignInt64(&v, 3);
    EXPECT_EQ(KVL_OK, m_pContext->SetProperty(L"Frames", v));
    EXPECT_TRUE(m_pContext->HasProperty(L"Frames"));
}

TEST_F(Context, AllocSurfaceExSizesForOffsetAndPitch)
{
    KVLInterfacePtr<KVLSurface> p;
    // With both pitches 0 the allocation is sized from offset plus size: 16 + 100 = 116 columns
    // and 8 + 50 = 58 rows. The plane still reports the requested 100 by 50, and the offset is
    // kept beside it.
    ASSERT_EQ(KVL_OK, m_pContextEx->AllocSurfaceEx(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 16, 8, 100, 50, 0, 0, &p));
    KVLPlane* p0 = p->GetPlaneAt(0);
    EXPECT_EQ(16, p0->GetOffsetX());
    EXPECT_EQ(8, p0->GetOffsetY());
    EXPECT_EQ(100, p0->GetWidth());
    EXPECT_EQ(50, p0->GetHeight());
    EXPECT_EQ(256 * 4, p0->GetHPitch()) << "116 columns rounded to 256";
    EXPECT_EQ(64, p0->GetVPitch()) << "58 rows rounded to 64";

    KVLInterfacePtr<KVLSurface> wide;
    // A pitch larger than the picture decides the size. 2048 bytes / 4 bytes per pixel is 512
    // columns, already a multiple of 256, and 40 rows round up to 48, the next multiple of 16.
    ASSERT_EQ(KVL_OK, m_pContextEx->AllocSurfaceEx(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 0, 0, 100, 10, 2048, 40, &wide));
    EXPECT_EQ(512 * 4, wide->GetPlaneAt(0)->GetHPitch()) << "hPitch 2048 bytes is 512 pixels";
    EXPECT_EQ(48, wide->GetPlaneAt(0)->GetVPitch());

    kvltest::ScopedWriter scoped(L"Context");
    KVLSurface* pBad = nullptr;
    // Allocating and attaching both refuse a format that has no planes, which gives the two lines
    // counted below.
    EXPECT_EQ(KVL_INVALID_FORMAT,
              m_pContextEx->AllocSurfaceEx(KVL_MEMORY_HOST, KVL_SURFACE_UNKNOWN, 0, 0, 8, 8, 64, 8, &pBad));
    EXPECT_EQ(KVL_INVALID_FORMAT,
              m_pContextEx->CreateAttachedSurface(KVL_MEMORY_HOST, KVL_SURFACE_FORMAT(77), 0, 0, 8, 8, 64, 8, &p, &pBad));
    EXPECT_EQ(nullptr, pBad);
    EXPECT_EQ(2u, scoped.writer.Count(L"has no planes"));
}

TEST_F(Context, CreateAttachedSurfaceRaisesThePitchToTheRow)
{
    // Exactly 16 rows of 16 BGRA pixels at 4 bytes, with no room for a longer row.
    std::vector<unsigned char> memory(64 * 16, 0);
    KVLInterfacePtr<KVLSurface> p;
    // A pitch of 10 bytes is short of 16 BGRA pixels: 64 bytes are used.
    ASSERT_EQ(KVL_OK, m_pContextEx->CreateAttachedSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 0, 0, 16, 16, 10, 0,
                                                          memory.data(), &p));
    EXPECT_EQ(64, p->GetPlaneAt(0)->GetHPitch());
    EXPECT_EQ(memory.data(), p->GetPlaneAt(0)->GetNative());
    EXPECT_EQ(16, p->GetPlaneAt(0)->GetWidth());

    KVLInterfacePtr<KVLSurface> q;
    // 32 * 16 luma bytes and half as many for chroma: 512 + 256 = 768 = 32 * 24.
    std::vector<unsigned char> nv12(32 * 24, 0);
    ASSERT_EQ(KVL_OK, m_pContext->CreateSurfaceFromHostNative(KVL_SURFACE_NV12, 32, 16, 0, 0, nv12.data(), &q, nullptr));
    // With zero pitches the planes are packed, so chroma starts right after the 512 luma bytes.
    // Its 16 pixels of 2 bytes give the same 32-byte pitch as luma.
    EXPECT_EQ(nv12.data() + 32 * 16, q->GetPlaneAt(1)->GetNative());
    EXPECT_EQ(32, q->GetPlaneAt(1)->GetHPitch());

    KVLSurface* pBad = nullptr;
    EXPECT_EQ(KVL_INVALID_POINTER, m_pContext->CreateSurfaceFromHostNative(KVL_SURFACE_NV12, 32, 16, 0, 0, nullptr,
                                                                            &pBad, nullptr));
    EXPECT_EQ(KVL_NO_DEVICE, m_pContext->CreateSurfaceFromGrallocNative(memory.data(), &pBad, nullptr));
    EXPECT_EQ(nullptr, pBad);
    // q must go before the end of the test: nv12 is declared after it and would be destroyed
    // first, leaving the surface attached to freed memory.
    q.Reset();
    p.Reset();
    EXPECT_EQ(0, memory[0]) << "the caller's memory is untouched and still the caller's";
}

TEST_F(Context, TerminateReleasesDevicesAndStaysUsable)
{
    kvl_int64 released = KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released");
    KVLBuffer* pBuffer = nullptr;
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 16, &pBuffer));
    // Dropped before Terminate, so no buffer is still held when the devices are released.
    pBuffer->Release();
    EXPECT_EQ(released + 1, KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released"));
    EXPECT_EQ(KVL_OK, m_pContext->Terminate());
    // Terminate is not final for the context: host allocation works again after it without any
    // further setup call.
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 16, &pBuffer));
    EXPECT_EQ(KVL_MEMORY_HOST, pBuffer->GetMemoryType());
    pBuffer->Release();
}
}
