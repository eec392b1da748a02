// Direct3D 9 surfaces: the native kind per format and device kind, the reuse list, attach
// and release.
#include <gtest/gtest.h>

#include "DX9Support.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Pairs a library format with the native format expected for it. Both the 9Ex test and the plain
// device test walk this table.
struct KindCase
{
    KVL_SURFACE_FORMAT format;
    D3DFORMAT native;
};
const KindCase kKinds[] = {
    {KVL_SURFACE_NV12, kD3DNV12},
    {KVL_SURFACE_BGRA, D3DFMT_A8R8G8B8},
    {KVL_SURFACE_GRAY8, D3DFMT_L8},
    {KVL_SURFACE_U8V8, D3DFMT_V8U8},
};

class DX9Surface : public DX9Fixture
{
};

TEST_F(DX9Surface, NineExSurfacesAreEvenSizedOffscreenPlainWithTheSharedHandle)
{
    for (const KindCase& c : kKinds)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLInterfacePtr<KVLSurface> pSurface;
        // Odd on purpose: 33 x 17 has to come back as 34 x 18 for every format, not just for NV12,
        // whose chroma is halved.
        ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, c.format, 33, 17, &pSurface));
        EXPECT_EQ(KVL_MEMORY_DX9, pSurface->GetMemoryType());
        D3DSURFACE_DESC desc;
        ASSERT_EQ(S_OK, Native(pSurface)->GetDesc(&desc));
        EXPECT_EQ(DWORD(c.native), DWORD(desc.Format));
        EXPECT_EQ(34u, desc.Width);
        EXPECT_EQ(18u, desc.Height);
        EXPECT_EQ(DWORD(D3DRTYPE_SURFACE), DWORD(desc.Type));
        EXPECT_EQ(0u, desc.Usage) << "offscreen plain, not a render target";
        EXPECT_EQ(DWORD(D3DPOOL_DEFAULT), DWORD(desc.Pool));
        // Only the presence of the private data and its size of 4 bytes are checked. The handle's
        // value is up to the system and is not compared.
        kvl_uint32 handle = 0xFFFFFFFF;
        DWORD size = sizeof(handle);
        EXPECT_EQ(S_OK, Native(pSurface)->GetPrivateData(KVLSharedHandleGUID, &handle, &size));
        EXPECT_EQ(4u, size);
        // Every plane carries the native; plane sizes follow the even size.
        KVLSurfaceData* pData = Ex(pSurface)->GetSurfaceData();
        for (kvl_uint32 i = 0; i < pSurface->GetPlanesCount(); ++i)
        {
            EXPECT_EQ(Native(pSurface), pData->pPlanesHandle[i]);
            // The expected sizes are worked out from 34 x 18, not from the request, so a record
            // that kept the odd size would fail.
            EXPECT_EQ(KVLSurfaceGetPlaneWidth(c.format, 34, i), pData->pPlanesWidth[i]);
            EXPECT_EQ(KVLSurfaceGetPlaneHeight(c.format, 18, i), pData->pPlanesHeight[i]);
        }
        EXPECT_EQ(m_pDevice, pData->pDevice);
    }
}

TEST_F(DX9Surface, FormatsWithoutANewSurfaceKindAreNotSupported)
{
    const KVL_SURFACE_FORMAT formats[] = {KVL_SURFACE_YUV420P, KVL_SURFACE_YV12, KVL_SURFACE_RGBA,
                                          KVL_SURFACE_ARGB, KVL_SURFACE_YUY2};
    for (KVL_SURFACE_FORMAT format : formats)
    {
        KVLSurfaceData data = {};
        // Called on the device itself, so the answer is the device's own. The record must stay
        // empty, or a caller could release a native that was never made.
        EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->CreateSurface(format, 16, 16, &data)) << format;
        EXPECT_EQ(nullptr, data.pPlanesHandle[0]);
    }
}

TEST_F(DX9Surface, BadSizesAreRefusedWithALine)
{
    ScopedWriter scoped(L"DX9Surface");
    KVLSurfaceData data = {};
    // One zero and one negative size, on different axes, so both checks on both dimensions are not
    // left to a single case.
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, 0, 16, &data));
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, 16, -2, &data));
    EXPECT_EQ(2u, scoped.writer.Count(L"CreateOffscreenPlainSurface() - size"));
    EXPECT_EQ(L"KVLDeviceDX9Impl", scoped.writer.scopes.back());
}

TEST_F(DX9Surface, ElevenReleasedKeepTenAndTheOldestGoesWithoutAnEvent)
{
    kvl_int64 created = Events(L"Surface:Created"), reused = Events(L"Surface:Reused");
    kvl_int64 released = Events(L"Surface:Released");
    // One more than the device's capacity of ten, so releasing them pushes exactly one out of the
    // reuse list.
    std::vector<KVLInterfacePtr<KVLSurface>> surfaces(11);
    // Raw pointers without references. Apart from the first, which gets its own below, they serve
    // only for comparing addresses.
    std::vector<IDirect3DSurface9*> natives;
    for (auto& s : surfaces)
    {
        ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, 40, 24, &s));
        natives.push_back(Native(s));
    }
    EXPECT_EQ(created + 11, Events(L"Surface:Created"));
    // An extra reference on the first native shows it released when it is pushed out.
    natives[0]->AddRef();
    // Released in creation order, which makes the first surface the oldest in the list and the one
    // that the eleventh release pushes out.
    for (auto& s : surfaces)
        s.Reset();
    EXPECT_EQ(released, Events(L"Surface:Released")) << "the oldest leaves the list without an event";
    // One reference is left, the test's own, so both the surface object and the list have dropped
    // theirs.
    EXPECT_EQ(1u, RefCount(natives[0])) << "the device let go of the oldest";
    natives[0]->Release();

    // A request of 39 x 23 rounds to 40 x 24 and reuses the oldest kept surface, the second.
    KVLInterfacePtr<KVLSurface> again;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, 39, 23, &again));
    EXPECT_EQ(reused + 1, Events(L"Surface:Reused"));
    EXPECT_EQ(created + 11, Events(L"Surface:Created"));
    // The first was pushed out, so the second is now the oldest. The match shows that the list
    // hands out its oldest fitting entry.
    EXPECT_EQ(natives[1], Native(again));
    // Another size or format creates.
    KVLInterfacePtr<KVLSurface> other;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_GRAY8, 40, 24, &other));
    EXPECT_EQ(created + 12, Events(L"Surface:Created"));
    // Nine surfaces are in the list at this point. These two releases make eleven, so one more is
    // pushed out and ten stay.
    again.Reset();
    other.Reset();
    // The list is full again (the GRAY8 surface pushed out the oldest BGRA one); Terminate
    // empties it, counting each.
    EXPECT_EQ(KVL_OK, m_pContext->Terminate());
    // Ten and not eleven or twelve: the two surfaces pushed out earlier raised no event.
    EXPECT_EQ(released + 10, Events(L"Surface:Released"));
}

TEST_F(DX9Surface, AttachingAnX8R8G8B8SurfaceGivesBGRAAndReleasesOnlyItsOwnReference)
{
    ComPtr<IDirect3DSurface9> pNative;
    // X8R8G8B8 has the byte layout of A8R8G8B8 with the alpha byte unused, so the same library
    // format can describe it.
    ASSERT_EQ(S_OK, m_pD3D->CreateOffscreenPlainSurface(50, 30, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &pNative, nullptr));
    ULONG before = RefCount(pNative.Get());
    kvl_int64 attachedReleased = Events(L"Surface:Attached Released");
    {
        // The block ends the library surface while pNative still holds the native, so the count
        // can be checked both during and after the attachment.
        KVLInterfacePtr<KVLSurface> pSurface;
        ASSERT_EQ(KVL_OK, m_pContext->CreateSurfaceFromDX9Native(pNative.Get(), &pSurface, nullptr));
        EXPECT_EQ(KVL_SURFACE_BGRA, pSurface->GetFormat());
        EXPECT_EQ(50, pSurface->GetPlaneAt(0)->GetWidth());
        EXPECT_EQ(30, pSurface->GetPlaneAt(0)->GetHeight());
        EXPECT_EQ(pNative.Get(), Native(pSurface));
        EXPECT_EQ(before + 1, RefCount(pNative.Get()));
    }
    EXPECT_EQ(before, RefCount(pNative.Get()));
    // Attached natives have an event of their own and do not enter the reuse list's counts.
    EXPECT_EQ(attachedReleased + 1, Events(L"Surface:Attached Released"));
}

TEST_F(DX9Surface, AttachRefusesWhatItCannotDescribe)
{
    ScopedWriter scoped(L"DX9Surface");
    KVLSurfaceData data = {};
    // Null is told apart from a wrong object: this code is KVL_INVALID_POINTER, the texture below
    // gets KVL_INVALID_ARG.
    EXPECT_EQ(KVL_INVALID_POINTER, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, nullptr, &data));

    ComPtr<IDirect3DSurface9> p565;
    // A valid surface of this very device whose format has no library counterpart, so only the
    // format can be the reason for the refusal.
    ASSERT_EQ(S_OK, m_pD3D->CreateOffscreenPlainSurface(16, 16, D3DFMT_R5G6B5, D3DPOOL_DEFAULT, &p565, nullptr));
    ULONG before = RefCount(p565.Get());
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, p565.Get(), &data));
    EXPECT_EQ(before, RefCount(p565.Get())) << "nothing kept";

    ComPtr<IDirect3DTexture9> pTexture;
    ASSERT_EQ(S_OK, m_pD3D->CreateTexture(16, 16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pTexture, nullptr));
    // A texture is a COM object of the same device but not a surface; its surfaces are its levels.
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, pTexture.Get(), &data));
    EXPECT_EQ(1u, scoped.writer.Count(L"not a Direct3D 9 surface"));

    // A surface of another device could never be copied by this one.
    PlainDevice other;
    ASSERT_TRUE(other.device);
    ComPtr<IDirect3DSurface9> pForeign;
    ASSERT_EQ(S_OK,
              other.device->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pForeign, nullptr));
    before = RefCount(pForeign.Get());
    KVLInterfacePtr<KVLSurface> pSurface;
    // This one goes through the context, so the device's refusal must also reach the public call.
    EXPECT_EQ(KVL_INVALID_ARG, m_pContext->CreateSurfaceFromDX9Native(pForeign.Get(), &pSurface, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"belongs to another Direct3D 9 device"));
    EXPECT_EQ(before, RefCount(pForeign.Get()));
    // The same record was passed to each direct attach above, and none of them left a handle in
    // it.
    EXPECT_EQ(nullptr, data.pPlanesHandle[0]);
}

TEST_F(DX9Surface, ReleaseZeroesTheRecordAndKeepsNothingItDidNotCreate)
{
    KVLSurfaceData data = {};
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_NV12, 64, 32, &data));
    ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, false));
    KVLSurfaceData zero = {};
    // The whole record is compared as bytes, so a field that kept its old value would show,
    // whichever it is.
    EXPECT_EQ(0, memcmp(&zero, &data, sizeof(data)));

    // A native the device never handed out is neither kept nor released.
    ComPtr<IDirect3DSurface9> pNative;
    ASSERT_EQ(S_OK, m_pD3D->CreateOffscreenPlainSurface(16, 16, D3DFMT_L8, D3DPOOL_DEFAULT, &pNative, nullptr));
    ULONG before = RefCount(pNative.Get());
    // The record names the right device and a matching format, so only the device's own knowledge
    // of what it created can reject it.
    KVLSurfaceData foreign = {};
    foreign.pPlanesHandle[0] = pNative.Get();
    foreign.pDevice = m_pDevice;
    foreign.format = KVL_SURFACE_GRAY8;
    ScopedWriter scoped(L"DX9Surface");
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->ReleaseSurface(&foreign, false));
    EXPECT_EQ(1u, scoped.writer.Count(L"not created by this device"));
    EXPECT_EQ(before, RefCount(pNative.Get()));
    // The record is zeroed even though the call is refused, so a second release cannot reach the
    // native through it. The count above shows that the native itself was left alone.
    EXPECT_EQ(0, memcmp(&zero, &foreign, sizeof(foreign)));
}

class PlainDX9Surface : public PlainDX9Fixture
{
};

TEST_F(PlainDX9Surface, BGRAIsANonLockableRenderTargetAndOthersOffscreenPlain)
{
    for (const KindCase& c : kKinds)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLInterfacePtr<KVLSurface> pSurface;
        if (c.format == KVL_SURFACE_NV12)
            continue;  // NV12 offscreen surfaces are a 9Ex matter here
        ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, c.format, 32, 16, &pSurface));
        D3DSURFACE_DESC desc;
        ASSERT_EQ(S_OK, Native(pSurface)->GetDesc(&desc));
        EXPECT_EQ(DWORD(c.native), DWORD(desc.Format));
        // BGRA alone is a render target on a plain device. The other formats have no usage flags
        // and stay offscreen plain.
        EXPECT_EQ(c.format == KVL_SURFACE_BGRA ? DWORD(D3DUSAGE_RENDERTARGET) : 0u, desc.Usage);
        kvl_uint32 handle = 0;
        DWORD size = sizeof(handle);
        EXPECT_EQ(D3DERR_NOTFOUND, Native(pSurface)->GetPrivateData(KVLSharedHandleGUID, &handle, &size))
            << "no shared handle without 9Ex";
        if (c.format == KVL_SURFACE_BGRA)
        {
            D3DLOCKED_RECT lr;
            // A render target made without the lockable option refuses LockRect, which is why
            // copies on a plain device need the system-memory detour.
            EXPECT_EQ(D3DERR_INVALIDCALL, Native(pSurface)->LockRect(&lr, nullptr, 0));
        }
    }
}

// A failed Reset leaves a plain device waiting for a successful one: every GPU operation
// is refused with a line, and the cached default-pool surfaces are given up.
TEST_F(PlainDX9Surface, ALostDeviceRefusesSurfacesAndGivesUpItsCache)
{
    // Kept is for the reuse list, live stays in use across the failure, and host is the side that
    // must not change.
    KVLInterfacePtr<KVLSurface> kept, host;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_GRAY8, 32, 16, &kept));
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_GRAY8, 32, 16, &host));
    KVLInterfacePtr<KVLSurface> live;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_GRAY8, 32, 16, &live));
    // Released only after live was allocated. The other way round, live would have taken this
    // surface from the list and left it empty.
    kept.Reset();  // one surface in the reuse list

    D3DPRESENT_PARAMETERS bad = m_plain.Params();
    // A full-screen mode of 12345 x 7 at 999 Hz, which no display offers, makes Reset fail. The
    // next two checks confirm that the device is now unusable before anything is expected of the
    // library.
    bad.Windowed = FALSE;
    bad.BackBufferWidth = 12345;
    bad.BackBufferHeight = 7;
    bad.BackBufferFormat = D3DFMT_X8R8G8B8;
    bad.FullScreen_RefreshRateInHz = 999;
    ASSERT_TRUE(FAILED(m_plain.device->Reset(&bad)));
    ASSERT_TRUE(FAILED(m_plain.device->TestCooperativeLevel()));

    kvl_int64 released = Events(L"Surface:Released"), created = Events(L"Surface:Created");
    ScopedWriter scoped(L"PlainDX9Surface");
    KVLInterfacePtr<KVLSurface> pSurface;
    // The size and format match the cached surface, so a lookup in the list before the device
    // check would have succeeded. The refusal shows that the device's state comes first.
    EXPECT_EQ(KVL_DIRECTX_FAILED, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_GRAY8, 32, 16, &pSurface));
    EXPECT_EQ(nullptr, pSurface.Get());
    EXPECT_EQ(released + 1, Events(L"Surface:Released")) << "the cached surface was given up";
    EXPECT_EQ(created, Events(L"Surface:Created"));
    // At least one line, because the failure may be reported at more than one level.
    EXPECT_LE(1u, scoped.writer.Count(L"COM failed, HR = 88760869:TestCooperativeLevel()"));

    // Copies and maps are refused too, and the host surface is left as it was.
    FillHost(host, 5);
    // Taken after the fill, so the comparison below shows whether the refused copy touched the
    // host surface.
    Bytes before = ReadHost(host);
    // The result is not asserted: the device is lost, and only the host side is compared. Seed 9
    // differs from the host's 5, so copied bytes would show.
    FillNative(Native(live), 9);
    EXPECT_EQ(KVL_DIRECTX_FAILED, Ex(live)->CopySurfaceRegion(host, 0, 0, 0, 0, 32, 16));
    EXPECT_TRUE(SameBytes(before, ReadHost(host)));
    KVLInterfacePtr<KVLData> copy;
    // Any failure will do here; the exact code matters only for the direct calls above.
    EXPECT_NE(KVL_OK, Ex(host)->Duplicate(KVL_MEMORY_DX9, &copy));
}
}
