// Surfaces in OpenGL memory: textures of internal format GL_RGBA, round trips through host
// memory in both byte orders, region maps that write back only their region.
#include <gtest/gtest.h>

#include <string.h>

#include "OpenGLSupport.h"

using namespace kvl;

namespace
{
class OpenGLSurface : public kvltest::OpenGLFixture
{
};

TEST_F(OpenGLSurface, TexturesAreMadeForPackedFormatsOnly)
{
    KVLInterfacePtr<KVLSurface> pSurface;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_BGRA, 33, 17, &pSurface));
    KVLSurfaceData data = RecordOf(pSurface);
    EXPECT_EQ(m_pDevice, data.pDevice);
    EXPECT_EQ(33, data.pPlanesWidth[0]);
    EXPECT_EQ(17, data.pPlanesHeight[0]);
    KVLInterfacePtr<KVLDeviceOpenGL> pDevice;
    ASSERT_EQ(KVL_OK, m_pDevice->QueryInterface(KVLDeviceOpenGL::IID(), (void**)&pDevice));
    kvl_int32 w = 0, h = 0, internal = 0;
    ASSERT_EQ(KVL_OK, pDevice->QueryTexture(TextureOf(data), &w, &h, &internal));
    EXPECT_EQ(33, w);
    EXPECT_EQ(17, h);
    EXPECT_EQ(GL_RGBA, internal);

    kvltest::ScopedWriter scoped(L"GLFormats");
    KVLSurfaceData nv12 = {};
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->CreateSurface(KVL_SURFACE_NV12, 64, 64, &nv12));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, nv12.format);
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 0, 64, &nv12));
    EXPECT_EQ(2u, scoped.writer.lines.size());
}

// A texture read back into host memory may get a block released a moment ago: the crop holds
// the texels, everything around it reads zero. A whole texture is read straight into the new
// surface, a crop of one through a mapping.
TEST_F(OpenGLSurface, DuplicatesToHostFillAReusedBlockWithZerosAroundTheCrop)
{
    struct
    {
        const char* what;
        int x, y, width, height;  // the texture's crop; width 0: none
    } cases[] = {{"whole texture", 0, 0, 0, 0}, {"cropped texture", 3, 2, 40, 20}};
    const int kW = 600, kH = 300;  // a block the host pool keeps
    KVLInterfacePtr<KVLSurface> pHost;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kW, kH, &pHost));
    kvltest::PaintPattern(pHost, 11);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A texture of the picture's own size (a duplicate's would have the host pitch's).
        KVLInterfacePtr<KVLSurface> pGL;
        ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_BGRA, kW, kH, &pGL));
        ASSERT_EQ(KVL_OK, Ex(pHost)->CopySurfaceRegion(pGL, 0, 0, 0, 0, kW, kH));
        if (c.width)
            ASSERT_EQ(KVL_OK, pGL->SetCrop(c.x, c.y, c.width, c.height));
        {
            // Same size as the copy: its block is the one the copy will get.
            KVLInterfacePtr<KVLSurface> pDirty;
            ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kW, kH, &pDirty));
            KVLPlane* d = pDirty->GetPlaneAt(0);
            memset(d->GetNative(), 0xEE, size_t(d->GetHPitch()) * d->GetVPitch());
        }
        kvl_int64 through = kvltest::CopyPathCount(L"ThroughHost:OPENGL->HOST");
        KVLInterfacePtr<KVLData> pBackData;
        ASSERT_EQ(KVL_OK, pGL->Duplicate(KVL_MEMORY_HOST, &pBackData));
        EXPECT_EQ(through + 1, kvltest::CopyPathCount(L"ThroughHost:OPENGL->HOST"));
        KVLInterfacePtr<KVLSurface> pBack;
        ASSERT_EQ(KVL_OK, pBackData->QueryInterface(KVLSurface::IID(), (void**)&pBack));
        KVLPlane* b = pBack->GetPlaneAt(0);
        KVLPlane* h = pHost->GetPlaneAt(0);
        ASSERT_EQ(h->GetHPitch(), b->GetHPitch());
        int left = c.width ? c.x : 0, top = c.width ? c.y : 0;
        int right = c.width ? c.x + c.width : kW, bottom = c.width ? c.y + c.height : kH;
        for (int row = 0; row < b->GetVPitch(); ++row)
            for (int x = 0; x < b->GetHPitch(); ++x)
            {
                bool inside = row >= top && row < bottom && x >= left * 4 && x < right * 4;
                size_t at = size_t(row) * b->GetHPitch() + x;
                unsigned char expected = inside ? static_cast<const unsigned char*>(h->GetNative())[at] : 0;
                ASSERT_EQ(expected, static_cast<const unsigned char*>(b->GetNative())[at]) << x << "," << row;
            }
    }
}

struct RoundTripCase
{
    KVL_SURFACE_FORMAT format;
    int width, height;
};

class OpenGLRoundTrip : public kvltest::OpenGLFixture, public testing::WithParamInterface<RoundTripCase>
{
};

TEST_P(OpenGLRoundTrip, HostToTextureAndBackKeepsEveryByteAndTheChannelMeaning)
{
    const RoundTripCase& c = GetParam();
    KVLInterfacePtr<KVLSurface> pHost;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, c.format, c.width, c.height, &pHost));
    kvltest::PaintPattern(pHost, 5);

    kvl_int64 through = kvltest::CopyPathCount(L"ThroughHost:HOST->OPENGL");
    KVLInterfacePtr<KVLData> pGL;
    ASSERT_EQ(KVL_OK, pHost->Duplicate(KVL_MEMORY_OPENGL, &pGL));
    EXPECT_EQ(through + 1, kvltest::CopyPathCount(L"ThroughHost:HOST->OPENGL"));
    KVLInterfacePtr<KVLSurface> pGLSurface;
    ASSERT_EQ(KVL_OK, pGL->QueryInterface(KVLSurface::IID(), (void**)&pGLSurface));

    // The texels hold the channels the format names, whatever order the device moved them in.
    KVLSurfaceData data = RecordOf(pGLSurface);
    std::vector<unsigned char> texels = TexelsOf(TextureOf(data), data.pPlanesWidth[0], data.pPlanesHeight[0]);
    KVLPlane* p = pHost->GetPlaneAt(0);
    const unsigned char* px = static_cast<const unsigned char*>(p->GetNative()) + 3 * size_t(p->GetHPitch()) + 4 * 2;
    const unsigned char* tx = texels.data() + (3 * size_t(data.pPlanesWidth[0]) + 2) * 4;
    bool bgra = c.format == KVL_SURFACE_BGRA;
    EXPECT_EQ(px[bgra ? 2 : 0], tx[0]) << "red";
    EXPECT_EQ(px[1], tx[1]) << "green";
    EXPECT_EQ(px[bgra ? 0 : 2], tx[2]) << "blue";
    EXPECT_EQ(px[3], tx[3]) << "alpha";

    kvl_int64 back = kvltest::CopyPathCount(L"ThroughHost:OPENGL->HOST");
    KVLInterfacePtr<KVLData> pBack;
    ASSERT_EQ(KVL_OK, pGL->Duplicate(KVL_MEMORY_HOST, &pBack));
    EXPECT_EQ(back + 1, kvltest::CopyPathCount(L"ThroughHost:OPENGL->HOST"));
    KVLInterfacePtr<KVLSurface> pBackSurface;
    ASSERT_EQ(KVL_OK, pBack->QueryInterface(KVLSurface::IID(), (void**)&pBackSurface));
    EXPECT_TRUE(kvltest::SameCrop(pHost, pBackSurface));

    // A pixel read of the texture goes through a one-pixel texture and host memory.
    kvl_uint32 values[4];
    KVL_SURFACE_COMPONENT_ENUM ids[4];
    kvl_uint32 count = 4;
    const int y = c.height - 1;
    ASSERT_EQ(KVL_OK, Ex(pGLSurface)->GetPixel(2, y, values, ids, &count));
    kvl_uint32 hostValues[4];
    kvl_uint32 hostCount = 4;
    ASSERT_EQ(KVL_OK, Ex(pHost)->GetPixel(2, y, hostValues, ids, &hostCount));
    ASSERT_EQ(hostCount, count);
    for (kvl_uint32 i = 0; i < count; ++i)
        EXPECT_EQ(hostValues[i], values[i]);
}

INSTANTIATE_TEST_SUITE_P(Formats, OpenGLRoundTrip,
                         testing::Values(RoundTripCase{KVL_SURFACE_RGBA, 64, 32}, RoundTripCase{KVL_SURFACE_BGRA, 64, 32},
                                         RoundTripCase{KVL_SURFACE_BGRA, 37, 19},
                                         RoundTripCase{KVL_SURFACE_RGBA, 1921, 3}));

TEST_F(OpenGLSurface, RegionMapWritesBackOnlyItsRegion)
{
    const int w = 40, h = 30;
    KVLInterfacePtr<KVLSurface> pHost, pGL;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &pHost));
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_BGRA, w, h, &pGL));
    kvltest::PaintPattern(pHost, 1);
    ASSERT_EQ(KVL_OK, Ex(pHost)->CopySurfaceRegion(pGL, 0, 0, 0, 0, w, h));
    KVLSurfaceData data = RecordOf(pGL);
    std::vector<unsigned char> before = TexelsOf(TextureOf(data), w, h);

    // Write-only map of a region, filled with one colour: nothing outside it may change.
    KVLSurfaceData host = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
    ASSERT_EQ(KVL_OK, m_pDevice->MapSurfaceToHost(&data, &host, 10, 5, 8, 6, false, true, &pHolder));
    EXPECT_EQ(m_pHost, host.pDevice);
    EXPECT_EQ(KVL_SURFACE_BGRA, host.format);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x)
            memcpy(static_cast<unsigned char*>(host.pPlanesHandle[0]) + (size_t(y) * host.pPlanesWidth[0] + x) * 4,
                   "\x10\x20\x30\x40", 4);
    pHolder.Reset();

    std::vector<unsigned char> after = TexelsOf(TextureOf(data), w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const unsigned char* t = after.data() + (size_t(y) * w + x) * 4;
            bool inside = x >= 10 && x < 18 && y >= 5 && y < 11;
            if (inside)
            {
                ASSERT_EQ(0x30, t[0]) << x << "," << y;  // BGRA 10 20 30 40 is red 0x30
                ASSERT_EQ(0x10, t[2]) << x << "," << y;
            }
            else
                ASSERT_EQ(0, memcmp(t, before.data() + (size_t(y) * w + x) * 4, 4)) << x << "," << y;
        }
}

TEST_F(OpenGLSurface, MapRefusesRegionsOutsideAndFormatsNotHeld)
{
    KVLSurfaceData data = {};
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 16, 16, &data));
    kvltest::ScopedWriter scoped(L"GLMap");
    KVLSurfaceData host = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->MapSurfaceToHost(&data, &host, 8, 8, 9, 1, true, false, &pHolder));
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->MapSurfaceToHost(&data, &host, -1, 0, 2, 2, true, false, &pHolder));
    KVLSurfaceData other = data;
    other.format = KVL_SURFACE_NV12;
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->MapSurfaceToHost(&other, &host, 0, 0, 2, 2, true, false, &pHolder));
    EXPECT_EQ(1u, scoped.writer.Count(L"CopySurfaceGLToHost: texture format is not supported"));
    EXPECT_EQ(3u, scoped.writer.lines.size());
    EXPECT_EQ(nullptr, pHolder.Get());
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, host.format);
    EXPECT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, false));
    EXPECT_EQ(nullptr, data.pPlanesHandle[0]);
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, data.format);
}
}
