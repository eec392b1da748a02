// Region copies between OpenGL surfaces: on the device where it can (counted SameDevice),
// through host memory where one texture's rectangles overlap; every texel of the destination
// is checked, inside the rectangle and around it.
#include <gtest/gtest.h>

#include "OpenGLSupport.h"

using namespace kvl;

namespace
{
struct RegionCase
{
    const char* name;
    KVL_SURFACE_FORMAT format;
    int srcW, srcH, dstW, dstH;
    int sx, sy, dx, dy, w, h;
    bool sameTexture;
    bool onDevice;
};

const RegionCase kRegionCases[] = {
    {"RgbaBetweenTexturesOfOtherSizes", KVL_SURFACE_RGBA, 64, 48, 80, 40, 5, 7, 11, 3, 37, 29, false, true},
    {"BgraWholeTexture", KVL_SURFACE_BGRA, 33, 17, 33, 17, 0, 0, 0, 0, 33, 17, false, true},
    {"BgraOneTexel", KVL_SURFACE_BGRA, 9, 9, 9, 9, 8, 8, 0, 0, 1, 1, false, true},
    {"RgbaApartInOneTexture", KVL_SURFACE_RGBA, 64, 48, 64, 48, 0, 0, 32, 24, 32, 24, true, true},
    {"BgraOverlappingInOneTexture", KVL_SURFACE_BGRA, 64, 48, 64, 48, 0, 0, 8, 4, 40, 30, true, false},
};

class OpenGLCopyRegion : public kvltest::OpenGLFixture, public testing::WithParamInterface<RegionCase>
{
protected:
    // An OpenGL surface filled from a painted host surface of the same size.
    KVLInterfacePtr<KVLSurface> PaintedTexture(KVL_SURFACE_FORMAT format, int width, int height, unsigned seed)
    {
        KVLInterfacePtr<KVLSurface> pHost, pGL;
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, format, width, height, &pHost));
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, format, width, height, &pGL));
        if (!pHost || !pGL)
            return nullptr;
        kvltest::PaintPattern(pHost, seed);
        EXPECT_EQ(KVL_OK, Ex(pHost)->CopySurfaceRegion(pGL, 0, 0, 0, 0, width, height));
        return pGL;
    }
    std::vector<unsigned char> Texels(KVLSurface* pSurface)
    {
        KVLSurfaceData data = RecordOf(pSurface);
        return TexelsOf(TextureOf(data), data.pPlanesWidth[0], data.pPlanesHeight[0]);
    }
};

TEST_P(OpenGLCopyRegion, MovesTheRectangleAndNothingElse)
{
    const RegionCase& c = GetParam();
    KVLInterfacePtr<KVLSurface> pSrc = PaintedTexture(c.format, c.srcW, c.srcH, 11);
    ASSERT_TRUE(pSrc);
    KVLInterfacePtr<KVLSurface> pDst = c.sameTexture ? pSrc : PaintedTexture(c.format, c.dstW, c.dstH, 97);
    ASSERT_TRUE(pDst);
    std::vector<unsigned char> src = Texels(pSrc), expected = Texels(pDst);
    for (int y = 0; y < c.h; ++y)
        memcpy(&expected[(size_t(c.dy + y) * c.dstW + c.dx) * 4], &src[(size_t(c.sy + y) * c.srcW + c.sx) * 4],
               size_t(c.w) * 4);

    kvl_int64 sameDevice = kvltest::CopyPathCount(L"SameDevice:OPENGL->OPENGL");
    kvl_int64 throughHost = kvltest::CopyPathCount(L"ThroughHost:OPENGL->OPENGL");
    ASSERT_EQ(KVL_OK, Ex(pSrc)->CopySurfaceRegion(pDst, c.dx, c.dy, c.sx, c.sy, c.w, c.h));
    EXPECT_EQ(sameDevice + (c.onDevice ? 1 : 0), kvltest::CopyPathCount(L"SameDevice:OPENGL->OPENGL"));
    EXPECT_EQ(throughHost + (c.onDevice ? 0 : 1), kvltest::CopyPathCount(L"ThroughHost:OPENGL->OPENGL"));

    std::vector<unsigned char> got = Texels(pDst);
    ASSERT_EQ(expected.size(), got.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(expected[i], got[i]) << "texel (" << (i / 4) % c.dstW << ", " << (i / 4) / c.dstW << ") byte "
                                       << i % 4;
}

INSTANTIATE_TEST_SUITE_P(Cases, OpenGLCopyRegion, testing::ValuesIn(kRegionCases),
                         [](const testing::TestParamInfo<RegionCase>& info) { return std::string(info.param.name); });

class OpenGLCopyRegionChecks : public kvltest::OpenGLFixture
{
};

TEST_F(OpenGLCopyRegionChecks, TheDeviceRefusesRectanglesOutsideAndOtherFormats)
{
    KVLInterfacePtr<KVLSurface> pA, pB;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_RGBA, 16, 8, &pA));
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_BGRA, 16, 8, &pB));
    KVLSurfaceData a = RecordOf(pA), b = RecordOf(pB);
    KVLSurfaceData a2 = a;
    a2.format = KVL_SURFACE_BGRA;
    struct
    {
        KVLSurfaceData* pDst;
        int dx, dy;
        KVLSurfaceData* pSrc;
        int sx, sy, w, h;
        KVL_RESULT result;
    } rows[] = {
        {&b, 0, 0, &a, 0, 0, 4, 4, KVL_INVALID_ARG},      // formats differ
        {&b, 0, 0, &a2, 13, 0, 4, 4, KVL_INVALID_ARG},    // past the source's right edge
        {&b, 0, 6, &a2, 0, 0, 4, 4, KVL_INVALID_ARG},     // past the destination's bottom
        {&b, 0, 0, &a2, 0, 0, 0, 4, KVL_INVALID_ARG},     // empty
        {&b, 0, 0, &b, 2, 2, 4, 4, KVL_NOT_SUPPORTED},    // overlapping in one texture: for the host path
    };
    for (auto& row : rows)
    {
        kvltest::ScopedWriter scoped(L"GLCopyChecks");
        EXPECT_EQ(row.result, m_pDevice->CopySurfaceRegion(row.pDst, row.dx, row.dy, row.pSrc, row.sx, row.sy, row.w,
                                                           row.h));
        EXPECT_EQ(row.result == KVL_NOT_SUPPORTED ? 0u : 1u, scoped.writer.lines.size());
    }
}
}
