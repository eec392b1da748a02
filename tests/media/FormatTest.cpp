// Format descriptions and plane geometry.
#include <gtest/gtest.h>

#include "TestSupport.h"

using namespace kvl;

namespace
{
// One expected result for a format and plane. The three results are checked by separate calls that
// get the same n, so a row shows how width, height and pitch differ in their rounding.
struct GeometryCase
{
    KVL_SURFACE_FORMAT format;
    int n;
    kvl_uint32 plane;
    kvl_int32 width, height, hPitch;
};

// n goes in as width, height and pitch alike.
const GeometryCase kGeometry[] = {
    {KVL_SURFACE_NV12, 1919, 0, 1920, 1920, 1920},  {KVL_SURFACE_NV12, 1919, 1, 960, 960, 1920},
    {KVL_SURFACE_NV12, 1081, 1, 541, 541, 1082},    {KVL_SURFACE_NV12, 100, 2, 0, 0, 100},
    {KVL_SURFACE_NV12, 100, 7, 0, 0, 100},          {KVL_SURFACE_YUV420P, 1921, 2, 961, 961, 961},
    {KVL_SURFACE_YUV420P, 1921, 0, 1922, 1922, 1922}, {KVL_SURFACE_YUV420P, 100, 3, 0, 0, 0},
    {KVL_SURFACE_YV12, 7, 1, 4, 4, 4},              {KVL_SURFACE_BGRA, 101, 7, 101, 101, 101},
    {KVL_SURFACE_YUY2, 101, 0, 101, 101, 101},      {KVL_SURFACE_GRAY8, 33, 1, 33, 33, 33},
    {KVL_SURFACE_U8V8, 5, 0, 5, 5, 5},              {KVL_SURFACE_FORMAT(12), 64, 0, 0, 0, 0},
    {KVL_SURFACE_FORMAT(-1), 64, 0, 0, 0, 0},       {KVL_SURFACE_NV12, 0, 1, 0, 0, 0},
};

// For NV12, 1919 is rounded up to 1920 in plane 0 and halved to 960 in plane 1, but the chroma
// pitch stays 1920 since a pixel there holds two bytes. YUV420P halves the pitch too: 1921 becomes
// 1922, then 961. Packed formats return n unchanged and ignore the plane index, as with BGRA plane
// 7. A plane index too high for a planar format gives 0 for width and height, yet NV12 still
// returns its pitch.
TEST(SurfaceGeometry, SizeRulesPerFormatAndPlane)
{
    kvltest::ScopedWriter scoped(L"FormatTest");
    for (const GeometryCase& c : kGeometry)
    {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " n " << c.n << " plane " << c.plane);
        EXPECT_EQ(c.width, KVLSurfaceGetPlaneWidth(c.format, c.n, c.plane));
        EXPECT_EQ(c.height, KVLSurfaceGetPlaneHeight(c.format, c.n, c.plane));
        // The pitch passes through in the unit it was given: BGRA with 101 returns 101, not 404.
        EXPECT_EQ(c.hPitch, KVLSurfaceGetPlaneHPitch(c.format, c.n, c.plane));
    }
    EXPECT_EQ(0u, scoped.writer.lines.size()) << "only KVL_SURFACE_UNKNOWN traces";
}

TEST(SurfaceGeometry, UnknownFormatTracesOneLinePerCall)
{
    kvltest::ScopedWriter scoped(L"FormatTest");
    EXPECT_EQ(0, KVLSurfaceGetPlaneWidth(KVL_SURFACE_UNKNOWN, 64, 0));
    EXPECT_EQ(0, KVLSurfaceGetPlaneHeight(KVL_SURFACE_UNKNOWN, 64, 0));
    EXPECT_EQ(0, KVLSurfaceGetPlaneHPitch(KVL_SURFACE_UNKNOWN, 64, 0));
    ASSERT_EQ(3u, scoped.writer.lines.size());
    EXPECT_EQ(L"KVLSurfaceImpl", scoped.writer.scopes[0]);
    // The line is matched in two pieces, so neither the directory in front of the file name nor
    // the line number after it is fixed by the test.
    EXPECT_EQ(3u, scoped.writer.Count(L"Assertion failed:Unhandled case in switch statement file "));
    EXPECT_EQ(3u, scoped.writer.Count(L"SurfaceFormat.cpp line #"));
}

TEST(SurfaceFormats, NamesBothWays)
{
    EXPECT_STREQ(L"UNKNOWN", KVLSurfaceGetFormatName(KVL_SURFACE_UNKNOWN));
    EXPECT_STREQ(L"YUY2", KVLSurfaceGetFormatName(KVL_SURFACE_YUY2));
    // 10 is the first value after the table's rows 0 to 9. Values outside it get a text of their
    // own, distinct from the name of KVL_SURFACE_UNKNOWN.
    EXPECT_STREQ(L"Unexpected", KVLSurfaceGetFormatName(KVL_SURFACE_FORMAT(10)));
    EXPECT_STREQ(L"Unexpected", KVLSurfaceGetFormatName(KVL_SURFACE_FORMAT(-3)));
    // The lookup ignores case and also accepts I420 for YUV420P. It needs the whole name: NV1 is
    // too short and NV122 too long, and both give KVL_SURFACE_UNKNOWN, as do an empty name and
    // null.
    EXPECT_EQ(KVL_SURFACE_YUV420P, KVLSurfaceGetFormatByName(L"i420"));
    EXPECT_EQ(KVL_SURFACE_YUV420P, KVLSurfaceGetFormatByName(L"YUV420p"));
    EXPECT_EQ(KVL_SURFACE_YV12, KVLSurfaceGetFormatByName(L"yV12"));
    EXPECT_EQ(KVL_SURFACE_NV12, KVLSurfaceGetFormatByName(L"nv12"));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, KVLSurfaceGetFormatByName(L"unknown"));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, KVLSurfaceGetFormatByName(L""));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, KVLSurfaceGetFormatByName(L"NV1"));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, KVLSurfaceGetFormatByName(L"NV122"));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, KVLSurfaceGetFormatByName(nullptr));
    // Every row of the name table round-trips, and the table ends with a null name.
    int rows = 0;
    // The check of value against row number also means that the table is in enumeration order
    // without gaps.
    for (const KVLEnumDescriptionEntry* e = KVL_SURFACE_FORMAT_ENUM_DESCRIPTION; e->name; ++e, ++rows)
    {
        EXPECT_EQ(e->value, rows);
        EXPECT_EQ(KVL_SURFACE_FORMAT(e->value), KVLSurfaceGetFormatByName(e->name));
    }
    // Adding a format to the table changes this count and the first unnamed value used above.
    EXPECT_EQ(10, rows);
}

TEST(SurfaceFormats, DescriptionRecords)
{
    const KVLSurfaceFormatDescription* nv12 = KVLSurfaceGetFormatDescription(KVL_SURFACE_NV12);
    ASSERT_NE(nullptr, nv12);
    EXPECT_EQ(2, nv12->layoutClass);
    EXPECT_EQ(2, nv12->planeNumber);
    EXPECT_EQ(KVL_PLANE_UV, nv12->planes[1].planeType);
    EXPECT_EQ(2, nv12->planes[1].subsamplingX);
    // From the lowest byte up this is 00 80 80: luma 0 and both chroma values at their midpoint of
    // 128, which is black.
    EXPECT_EQ(0x00808000u, nv12->blackPixel);
    // NV12 has two planes, and the unused third record is zero.
    EXPECT_EQ(0, nv12->planes[2].planeType);
    EXPECT_EQ(nullptr, KVLSurfaceGetFormatDescription(KVL_SURFACE_UNKNOWN));
    EXPECT_EQ(nullptr, KVLSurfaceGetFormatDescription(KVL_SURFACE_FORMAT(42)));

    const KVLSurfaceFormatDescription* yuy2 = KVLSurfaceGetFormatDescription(KVL_SURFACE_YUY2);
    ASSERT_NE(nullptr, yuy2);
    // The count is 2 although entry 3 is filled in, so componentNumber is not the number of filled
    // entries.
    EXPECT_EQ(2, yuy2->componentNumber);
    EXPECT_EQ(KVL_SURFACE_COMPONENT_V, yuy2->components[3].component);
    // From the lowest byte up this is 00 80 00 80, the YUY2 order Y U Y V for two black pixels.
    EXPECT_EQ(0x80008000u, yuy2->blackPixel);
    // Record sizes callers compiled separately rely on.
    EXPECT_EQ(16u, sizeof(KVLSurfaceComponentDesc));
    EXPECT_EQ(16u, sizeof(KVLSurfacePlaneDesc));
    // Adding or widening a field changes these sizes and moves what follows it for callers that
    // are already built.
    EXPECT_EQ(132u, sizeof(KVLSurfaceFormatDescription));
}

TEST(SurfaceFormats, PlaneAndComponentLookups)
{
    EXPECT_EQ(1u, KVLSurfaceGetPlaneIndex(KVL_SURFACE_NV12, KVL_PLANE_UV));
    // NV12 has no separate U plane, and the answer is 0, the same as for a match in the first
    // plane. A caller can't tell the two apart from the index alone.
    EXPECT_EQ(0u, KVLSurfaceGetPlaneIndex(KVL_SURFACE_NV12, KVL_PLANE_U));
    // YV12 stores V before U, so U is plane 2 here and plane 1 in YUV420P.
    EXPECT_EQ(2u, KVLSurfaceGetPlaneIndex(KVL_SURFACE_YV12, KVL_PLANE_U));
    EXPECT_EQ(1u, KVLSurfaceGetPlaneIndex(KVL_SURFACE_YUV420P, KVL_PLANE_U));
    EXPECT_EQ(0u, KVLSurfaceGetNumberOfPlanes(KVL_SURFACE_UNKNOWN));
    EXPECT_EQ(3u, KVLSurfaceGetNumberOfPlanes(KVL_SURFACE_YV12));
    // A plane the format doesn't have has pixel size 0. NV12's plane 1 has 2 because U and V share
    // a pixel.
    EXPECT_EQ(0, KVLSurfaceGetPlanePixelSizeInBytes(KVL_SURFACE_NV12, 2));
    EXPECT_EQ(2, KVLSurfaceGetPlanePixelSizeInBytes(KVL_SURFACE_NV12, 1));
    EXPECT_EQ(2, KVLSurfaceGetPlanePixelSizeInBytes(KVL_SURFACE_YUY2, 0));
    EXPECT_EQ(KVL_PLANE_UNKNOWN, KVLSurfaceGetPlaneType(KVL_SURFACE_BGRA, 1));
    EXPECT_EQ(KVL_PLANE_V, KVLSurfaceGetPlaneType(KVL_SURFACE_YV12, 1));
    EXPECT_EQ(4u, KVLSurfaceGetComponentCount(KVL_SURFACE_ARGB));

    // The lookup finds no V for YUY2 even though the description record holds one at entry 3, so
    // null must be handled for this format.
    EXPECT_EQ(nullptr, KVLSurfaceGetComponentDescription(KVL_SURFACE_YUY2, KVL_SURFACE_COMPONENT_V));
    const KVLSurfaceComponentDesc* r = KVLSurfaceGetComponentDescription(KVL_SURFACE_BGRA, KVL_SURFACE_COMPONENT_R);
    ASSERT_NE(nullptr, r);
    EXPECT_EQ(0, r->planeIndex);
    // Offsets count bytes within the pixel: B is 0, G is 1 and R is 2.
    EXPECT_EQ(2, r->offset);
    EXPECT_EQ(1, r->size);

    // Start values that no subsampling factor here equals, so an untouched output can be told from
    // a written one.
    int x = 77;
    int y = 78;
    // With one output null, nothing is written to the other either. A plane that doesn't exist, in
    // the next call, also leaves both alone, so callers should set defaults first.
    KVLSurfaceGetPlaneSubsamplingRegion(KVL_SURFACE_NV12, 1, &x, nullptr);
    EXPECT_EQ(77, x);
    KVLSurfaceGetPlaneSubsamplingRegion(KVL_SURFACE_NV12, 2, &x, &y);
    EXPECT_EQ(77, x);
    KVLSurfaceGetPlaneSubsamplingRegion(KVL_SURFACE_NV12, 1, &x, &y);
    EXPECT_EQ(2, x);
    EXPECT_EQ(2, y);
}

TEST(MemoryTypes, NamesBothWays)
{
    EXPECT_STREQ(L"TVQ", KVLGetMemoryTypeName(KVL_MEMORY_TVQ));
    EXPECT_STREQ(L"DX11", KVLGetMemoryTypeName(KVL_MEMORY_DX11));
    EXPECT_STREQ(L"UNKNOWN", KVLGetMemoryTypeName(KVL_MEMORY_XV));
    EXPECT_STREQ(L"UNKNOWN", KVLGetMemoryTypeName(KVL_MEMORY_GRALLOC));
    EXPECT_STREQ(L"UNKNOWN", KVLGetMemoryTypeName(KVL_MEMORY_UNKNOWN));
    EXPECT_EQ(KVL_MEMORY_DX11, KVLGetMemoryTypeByName(L"DX11"));
    // Unlike surface format names, memory type names are matched with their case.
    EXPECT_EQ(KVL_MEMORY_UNKNOWN, KVLGetMemoryTypeByName(L"dx11"));
    EXPECT_EQ(KVL_MEMORY_TVQ, KVLGetMemoryTypeByName(L"TVQ"));
    EXPECT_EQ(KVL_MEMORY_UNKNOWN, KVLGetMemoryTypeByName(L"UNKNOWN"));
    EXPECT_EQ(KVL_MEMORY_UNKNOWN, KVLGetMemoryTypeByName(nullptr));
}

// Names come back without the KVL_CODEC_ID_ prefix, and a number with no entry, such as 9999,
// gives UNKNOWN and not null.
TEST(CodecNames, TableLookups)
{
    EXPECT_STREQ(L"4XM", KVLGetCodecIDName(KVL_CODEC_ID(2029)));
    EXPECT_STREQ(L"8SVX_EXP", KVLGetCodecIDName(KVL_CODEC_ID_8SVX_EXP));
    EXPECT_STREQ(L"UNKNOWN", KVLGetCodecIDName(KVL_CODEC_ID(9999)));
    EXPECT_STREQ(L"MJPEG", KVLGetCodecIDName(KVL_CODEC_ID_MJPEG));
    EXPECT_STREQ(L"MPEG1VIDEO", KVLGetCodecIDName(KVL_CODEC_ID_MPEG1VIDEO));
    EXPECT_STREQ(L"DFA", KVLGetCodecIDName(KVL_CODEC_ID_DFA));
    EXPECT_STREQ(L"VP8", KVLGetCodecIDName(KVL_CODEC_ID_VP8));
    EXPECT_STREQ(L"ESCAPE124", KVLGetCodecIDName(KVL_CODEC_ID(2109)));
    EXPECT_STREQ(L"PCM_U8", KVLGetCodecIDName(KVL_CODEC_ID_PCM_U8));
}
}
