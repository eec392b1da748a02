// DirectX 11 surfaces: texture descriptions, the reuse list, attaching caller textures by
// the format table, and the release of records.
#include "DX11Fixture.h"

using namespace kvl;
using kvltest::ComPtr;
using kvltest::Event;

namespace
{
class DX11Surfaces : public kvltest::DX11Fixture
{
protected:
    // Goes through the context, so the texture returns to the device's reuse list when the last
    // reference to the surface goes. Calls to m_pDevice->CreateSurface fill a bare record instead.
    KVLInterfacePtr<KVLSurface> Alloc(KVL_SURFACE_FORMAT format, kvl_int32 w, kvl_int32 h)
    {
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, format, w, h, &p));
        return p;
    }
    static D3D11_TEXTURE2D_DESC DescOf(KVLSurface* pSurface)
    {
        D3D11_TEXTURE2D_DESC desc = {};
        // Looks at plane 0 alone; the native pointer is borrowed from the surface.
        static_cast<ID3D11Texture2D*>(pSurface->GetPlaneAt(0)->GetNative())->GetDesc(&desc);
        return desc;
    }
};

struct CreatedCase
{
    KVL_SURFACE_FORMAT format;
    DXGI_FORMAT texture;
    UINT bind;
};

TEST_F(DX11Surfaces, NewTexturesAreSharedAndEvenSized)
{
    const CreatedCase cases[] = {
        {KVL_SURFACE_BGRA, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET},
        {KVL_SURFACE_RGBA, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET},
        {KVL_SURFACE_GRAY8, DXGI_FORMAT_R8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS},
        {KVL_SURFACE_U8V8, DXGI_FORMAT_R8G8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS},
    };
    for (const CreatedCase& c : cases)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        // Both sizes are odd, so the texture is rounded up to 1922 x 1082 while the plane keeps
        // 1921 as its width.
        KVLInterfacePtr<KVLSurface> p = Alloc(c.format, 1921, 1081);
        ASSERT_TRUE(p);
        D3D11_TEXTURE2D_DESC desc = DescOf(p);
        EXPECT_EQ(1922u, desc.Width);
        EXPECT_EQ(1082u, desc.Height);
        EXPECT_EQ(c.texture, desc.Format);
        EXPECT_EQ(c.bind, desc.BindFlags);
        EXPECT_EQ(UINT(D3D11_RESOURCE_MISC_SHARED), desc.MiscFlags);
        EXPECT_EQ(D3D11_USAGE_DEFAULT, desc.Usage);
        EXPECT_EQ(0u, desc.CPUAccessFlags);
        EXPECT_EQ(1u, desc.ArraySize);
        EXPECT_EQ(1921, p->GetPlaneAt(0)->GetWidth());  // the crop is the picture asked for
    }
}

TEST_F(DX11Surfaces, TheReuseListKeepsFourAndServesNearSizes)
{
    kvl_int64 created = Event(L"Surface:Created"), reused = Event(L"Surface:Reused");
    kvl_int64 released = Event(L"Surface:Released");
    LONG live = kvltest::LiveTextures();
    {
        // All five are held at once, so none can be served from the list and five textures are
        // made. Leaving the block returns them in reverse order, five[4] first, and the fifth
        // return pushes that one out.
        KVLInterfacePtr<KVLSurface> five[5];
        for (auto& p : five)
            p = Alloc(KVL_SURFACE_BGRA, 1920, 1080);
        EXPECT_EQ(live + 5, kvltest::LiveTextures());
    }
    EXPECT_EQ(created + 5, Event(L"Surface:Created"));
    EXPECT_EQ(released + 1, Event(L"Surface:Released"));
    EXPECT_EQ(live + 4, kvltest::LiveTextures());  // four wait in the list, one was released

    ID3D11Texture2D* pFirstKept = nullptr;
    {
        KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_BGRA, 1919, 1079);  // rounds to the kept size
        // Kept for comparing identity only; no reference is taken.
        pFirstKept = static_cast<ID3D11Texture2D*>(p->GetPlaneAt(0)->GetNative());
        EXPECT_EQ(reused + 1, Event(L"Surface:Reused"));
        EXPECT_EQ(created + 5, Event(L"Surface:Created"));
        // The list holds textures of the right size here, so a new one shows that the format has
        // to match as well.
        KVLInterfacePtr<KVLSurface> q = Alloc(KVL_SURFACE_RGBA, 1920, 1080);  // same size, other format
        EXPECT_EQ(created + 6, Event(L"Surface:Created"));
    }
    // q, then p went back to the end of the list (the oldest kept one left it); the two
    // older BGRA textures are served before p's, oldest first.
    EXPECT_EQ(released + 2, Event(L"Surface:Released"));
    // Traced: the list held five[3], [2], [1], [0]. p took five[3], q was new. q came back first
    // and filled the list, then p pushed out five[2], leaving five[1], five[0], q, p. The three
    // BGRA requests therefore get five[1], five[0] and p's texture.
    KVLInterfacePtr<KVLSurface> again[3];
    // The results are kept in the array so that a texture already served cannot come back within
    // the loop.
    for (auto& a : again)
        a = Alloc(KVL_SURFACE_BGRA, 1920, 1080);
    EXPECT_NE(pFirstKept, again[0]->GetPlaneAt(0)->GetNative());
    EXPECT_NE(pFirstKept, again[1]->GetPlaneAt(0)->GetNative());
    EXPECT_EQ(pFirstKept, again[2]->GetPlaneAt(0)->GetNative());
    EXPECT_EQ(created + 6, Event(L"Surface:Created"));
}

TEST_F(DX11Surfaces, NV12FollowsTheDriversFormatAnswer)
{
    // Without reported 2D-texture support the four-character code is asked for; with it,
    // DXGI_FORMAT_NV12. This platform refuses both as shareable shader textures: the failure
    // comes back with the HRESULT and the system's text, and nothing stays alive.
    for (bool reported : {false, true})
    {
        SCOPED_TRACE(reported ? "NV12 reported" : "NV12 not reported");
        m_pCaller->reportNV12Texture2D = reported;
        // Emptied each round, so that the size of 1 below counts this attempt alone and shows that
        // no second format is tried.
        m_pCaller->textureDescs.clear();
        kvltest::ScopedWriter scoped(L"DX11Surfaces");
        KVLSurfaceData data = {};
        EXPECT_EQ(KVL_DIRECTX_FAILED, m_pDevice->CreateSurface(KVL_SURFACE_NV12, 64, 32, &data));
        ASSERT_EQ(1u, m_pCaller->textureDescs.size());
        EXPECT_EQ(reported ? DXGI_FORMAT_NV12 : DXGI_FORMAT(0x3231564E), m_pCaller->textureDescs[0].Format);
        EXPECT_EQ(UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS), m_pCaller->textureDescs[0].BindFlags);
        EXPECT_EQ(1u, scoped.writer.Count(
                          L"COM failed, HR = 80070057:KVLPictureBufferImpl::AllocDX11 failed (Invalid parameter.)"));
        // A failed creation leaves the record without a format, so it cannot be taken for a
        // surface.
        EXPECT_EQ(KVL_SURFACE_UNKNOWN, data.format);
    }
    m_pCaller->textureDescs.clear();
    KVLSurfaceData data = {};
    EXPECT_EQ(KVL_DIRECTX_FAILED, m_pDevice->CreateSurface(KVL_SURFACE_YUV420P, 64, 32, &data));
    // at() throws when nothing was recorded, which googletest reports as a failure instead of
    // reading past the end.
    EXPECT_EQ(DXGI_FORMAT(0x30323449), m_pCaller->textureDescs.at(0).Format);
}

TEST_F(DX11Surfaces, FormatsWithoutTexturesAreRefusedQuietly)
{
    kvltest::ScopedWriter scoped(L"DX11Surfaces");
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_YV12, KVL_SURFACE_ARGB, KVL_SURFACE_YUY2, KVL_SURFACE_UNKNOWN,
                                      KVL_SURFACE_FORMAT(42)})
    {
        KVLSurfaceData data = {};
        EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->CreateSurface(format, 64, 32, &data)) << int(format);
    }
    EXPECT_EQ(0u, scoped.writer.lines.size());
    // The refusal comes before the device is asked, unlike NV12 above, where the driver's answer
    // decides and a line is written.
    EXPECT_TRUE(m_pCaller->textureDescs.empty());
}

TEST_F(DX11Surfaces, BadSizesAreRefusedWithALine)
{
    kvltest::ScopedWriter scoped(L"DX11Surfaces");
    // Zero width, zero height and a negative width. The format is one that has a texture, so the
    // size is the sole reason to refuse, with one line for each of the three.
    const kvl_int32 sizes[][2] = {{0, 16}, {16, 0}, {-2, 16}};
    for (const auto& size : sizes)
    {
        KVLSurfaceData data = {};
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, size[0], size[1], &data));
    }
    EXPECT_EQ(3u, scoped.writer.Count(L"AllocDX11() - size"));
    EXPECT_TRUE(m_pCaller->textureDescs.empty());
}

struct AttachCase
{
    DXGI_FORMAT texture;
    KVL_RESULT result;
    // Compared for attached textures only; the loop moves on before it for refused ones.
    KVL_SURFACE_FORMAT format;
};

TEST_F(DX11Surfaces, AttachReadsTheTextureItself)
{
    const AttachCase cases[] = {
        {DXGI_FORMAT_B8G8R8A8_UNORM, KVL_OK, KVL_SURFACE_BGRA},
        {DXGI_FORMAT_R8G8B8A8_UNORM, KVL_OK, KVL_SURFACE_RGBA},
        {DXGI_FORMAT_R8G8B8A8_UINT, KVL_OK, KVL_SURFACE_RGBA},
        {DXGI_FORMAT_R8G8B8A8_SINT, KVL_OK, KVL_SURFACE_RGBA},
        {DXGI_FORMAT_R8_UNORM, KVL_OK, KVL_SURFACE_GRAY8},
        {DXGI_FORMAT_R8G8_UNORM, KVL_OK, KVL_SURFACE_U8V8},
        {DXGI_FORMAT_NV12, KVL_OK, KVL_SURFACE_NV12},
        {DXGI_FORMAT_B8G8R8X8_UNORM, KVL_NOT_SUPPORTED, KVL_SURFACE_UNKNOWN},
        {DXGI_FORMAT_R16_UNORM, KVL_NOT_SUPPORTED, KVL_SURFACE_UNKNOWN},
    };
    kvl_int64 attachedReleased = Event(L"Surface:Attached Released");
    int attached = 0;
    for (const AttachCase& c : cases)
    {
        SCOPED_TRACE(int(c.texture));
        ComPtr<ID3D11Texture2D> pTexture = Texture(c.texture, 96, 40);
        KVLSurfaceData data = {};
        // Format, size and pitch arguments are not used: the texture describes itself.
        ASSERT_EQ(c.result, m_pDevice->AttachSurface(KVL_SURFACE_GRAY8, 1, 1, 1, pTexture.Get(), &data));
        if (c.result != KVL_OK)
            continue;
        ++attached;
        EXPECT_EQ(c.format, data.format);
        EXPECT_EQ(m_pDevice, data.pDevice);
        kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(c.format);
        for (kvl_uint32 i = 0; i < planes; ++i)
        {
            // The planes of NV12 live in one texture, so both handles are the same pointer.
            EXPECT_EQ(pTexture.Get(), data.pPlanesHandle[i]);
            EXPECT_EQ(KVLSurfaceGetPlaneWidth(c.format, 96, i), data.pPlanesWidth[i]);
            EXPECT_EQ(KVLSurfaceGetPlaneHeight(c.format, 40, i), data.pPlanesHeight[i]);
        }
        // AddRef returns the new count, so subtracting one gives the count before: the test's
        // ComPtr and the record make 2. NV12 has two handles and still holds a single reference.
        // The Release below undoes the probe.
        EXPECT_EQ(2u, pTexture->AddRef() - 1);  // the record holds one reference
        pTexture->Release();
        ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, true));
        EXPECT_EQ(1u, pTexture->AddRef() - 1);
        pTexture->Release();
        EXPECT_EQ(nullptr, data.pPlanesHandle[0]);
        EXPECT_EQ(KVL_SURFACE_UNKNOWN, data.format);
    }
    // Counted once for each attached record, not for each plane: the seven accepted formats give
    // seven.
    EXPECT_EQ(attachedReleased + attached, Event(L"Surface:Attached Released"));
}

TEST_F(DX11Surfaces, AnAttachedTextureNeverEntersTheReuseList)
{
    kvl_int64 created = Event(L"Surface:Created");
    // Same size and format as the allocation below, so the list would serve this texture if it had
    // entered it. The test's reference keeps it alive, so a new texture cannot appear at the same
    // address.
    ComPtr<ID3D11Texture2D> pTexture = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 64, 64);
    {
        KVLInterfacePtr<KVLSurface> p;
        ASSERT_EQ(KVL_OK, m_pContext->CreateSurfaceFromDX11Native(pTexture.Get(), &p, nullptr));
        EXPECT_EQ(KVL_MEMORY_DX11, p->GetMemoryType());
        EXPECT_EQ(KVL_SURFACE_BGRA, p->GetFormat());
        EXPECT_EQ(64, p->GetPlaneAt(0)->GetWidth());
    }
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_BGRA, 64, 64);
    EXPECT_NE(pTexture.Get(), p->GetPlaneAt(0)->GetNative());
    EXPECT_EQ(created + 1, Event(L"Surface:Created"));
}

TEST_F(DX11Surfaces, BadNativesAreRefusedWithALine)
{
    kvltest::ScopedWriter scoped(L"DX11Surfaces");
    // Shared by all the refused calls, so the check at the end shows that none of them filled it.
    KVLSurfaceData data = {};
    EXPECT_EQ(KVL_INVALID_POINTER, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, nullptr, &data));
    EXPECT_EQ(1u, scoped.writer.Count(L"invalid pointer : pNative"));

    // A texture of another device.
    ComPtr<ID3D11Device> pOtherDevice = kvltest::CreateRealDevice();
    D3D11_TEXTURE2D_DESC desc = {64, 64, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    ComPtr<ID3D11Texture2D> pForeign;
    ASSERT_EQ(S_OK, pOtherDevice->CreateTexture2D(&desc, nullptr, &pForeign));
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, pForeign.Get(), &data));
    EXPECT_EQ(1u, scoped.writer.Count(L"belongs to another Direct3D 11 device"));

    // A resource that is no 2D texture.
    D3D11_BUFFER_DESC bufferDesc = {256, D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
    ComPtr<ID3D11Buffer> pBuffer;
    // Made on the right device, so that the ownership check passes and the type is what gets
    // refused.
    ASSERT_EQ(S_OK, m_pCaller->CreateBuffer(&bufferDesc, nullptr, &pBuffer));
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, pBuffer.Get(), &data));
    EXPECT_EQ(1u, scoped.writer.Count(L"AttachSurface() - the native object is not a 2D texture"));

    // An array slice past the end of the array.
    ComPtr<ID3D11Texture2D> pArray = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 32, 32, 2);
    // Two slices have the indices 0 and 1, so 2 is the first one past the end. The slice travels
    // with the texture as private data, not as an argument of AttachSurface.
    UINT slice = 2;
    pArray->SetPrivateData(KVLTextureArrayIndexGUID(), sizeof(slice), &slice);
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, pArray.Get(), &data));
    EXPECT_EQ(1u, scoped.writer.Count(L"array slice 2 of a texture with 2 slices"));

    EXPECT_EQ(KVL_SURFACE_UNKNOWN, data.format);
    // The refused attach has given back whatever references it took while asking the texture for
    // its device.
    EXPECT_EQ(1u, pForeign->AddRef() - 1);
    pForeign->Release();
}

TEST_F(DX11Surfaces, ReleasingATextureTheDeviceNeverMadeKeepsItAndEmptiesTheRecord)
{
    ComPtr<ID3D11Texture2D> pTexture = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 64, 64);
    KVLSurfaceData data = {};
    ASSERT_EQ(KVL_OK, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, pTexture.Get(), &data));
    kvltest::ScopedWriter scoped(L"DX11Surfaces");
    // Copying the record duplicates the handle but not the reference behind it. Releasing the copy
    // must leave that reference alone, or releasing `data` afterwards would take away the test's
    // own.
    KVLSurfaceData copy = data;
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->ReleaseSurface(&copy, false));  // not allocated here
    EXPECT_EQ(1u, scoped.writer.Count(L"was not allocated by this device"));
    EXPECT_EQ(nullptr, copy.pPlanesHandle[0]) << "the record is zeroed whether or not the texture is taken";
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, copy.format);
    EXPECT_EQ(nullptr, copy.pDevice);
    // The original still releases normally as an attached texture, and the final count of 1 is the
    // test's ComPtr.
    EXPECT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, true));
    EXPECT_EQ(1u, pTexture->AddRef() - 1);
    pTexture->Release();
}
}
