// Every way pixels move into, out of and within Direct3D 9 memory, checked byte for byte,
// with the copy path each takes; and the refusals that must leave both sides untouched.
#include <gtest/gtest.h>

#include "DX9Support.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Pairs a library format with the Direct3D format its native must have. The looping tests put the
// format's name in SCOPED_TRACE, so a failure inside a shared loop says which row it came from.
struct FormatCase
{
    KVL_SURFACE_FORMAT format;
    D3DFORMAT native;
    // Whether a copy between two surfaces of this format stays on the device (StretchRect);
    // NV12 StretchRect answers S_OK and copies nothing here, so it goes through host memory.
    bool sameDevice;
};
const FormatCase kFormats[] = {
    {KVL_SURFACE_BGRA, D3DFMT_A8R8G8B8, true},
    {KVL_SURFACE_GRAY8, D3DFMT_L8, true},
    {KVL_SURFACE_U8V8, D3DFMT_V8U8, true},
    {KVL_SURFACE_NV12, kD3DNV12, false},
};

// Both even, so NV12 has whole chroma rows and pairs. Packed, a BGRA picture is 40 rows of 384
// bytes; an NV12 one is 40 luma rows and 20 chroma rows of 96 bytes.
const int kW = 96, kH = 40;

class DX9Copy : public DX9Fixture
{
protected:
    // ASSERT_EQ returns from a void function only, so a helper with a result has to use EXPECT_EQ:
    // a failed allocation is recorded and the caller still receives p.
    KVLInterfacePtr<KVLSurface> Alloc(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, int w = kW, int h = kH)
    {
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(type, format, w, h, &p));
        return p;
    }
    // The copy arrives as KVLData and is queried for its surface interface. AsSurface gives null
    // for null data, which is why callers assert the result before they touch its planes.
    KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type)
    {
        KVLInterfacePtr<KVLData> copy;
        EXPECT_EQ(KVL_OK, p->Duplicate(type, &copy));
        return AsSurface(copy);
    }
};

TEST_F(DX9Copy, HostToDX9AndBackKeepEveryByteOfEveryPlane)
{
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLInterfacePtr<KVLSurface> host = Alloc(KVL_MEMORY_HOST, c.format);
        FillHost(host, 3);
        // The counters keep growing from format to format, so the starting values are read first
        // and only the difference is checked.
        kvl_int64 up = CopyPath(L"ThroughHost:HOST->DX9"), down = CopyPath(L"ThroughHost:DX9->HOST");

        KVLInterfacePtr<KVLSurface> dx9 = Duplicate(host, KVL_MEMORY_DX9);
        ASSERT_TRUE(dx9);
        EXPECT_EQ(up + 1, CopyPath(L"ThroughHost:HOST->DX9"));
        // The duplicate keeps the host allocation's size; the picture sits at its origin.
        Bytes native;
        ASSERT_TRUE(ReadNative(Native(dx9), &native, kW, kH));
        // The first comparison proves the upload against an independently computed pattern. The
        // second also shows that the host source still holds the same picture and packs to the
        // same layout.
        EXPECT_TRUE(SameBytes(Pattern(c.native, kW, kH, 3), native));
        EXPECT_TRUE(SameBytes(ReadHost(host), native));

        // Back with a pattern written on the device side.
        ASSERT_TRUE(FillNative(Native(dx9), 8, kW, kH));
        // Seed 8 replaces the uploaded seed 3 on the device, so a download that returned stale
        // upload bytes would fail at once: the first byte is 40 now and was 111 before.
        KVLInterfacePtr<KVLSurface> back = Duplicate(dx9, KVL_MEMORY_HOST);
        ASSERT_TRUE(back);
        EXPECT_EQ(down + 1, CopyPath(L"ThroughHost:DX9->HOST"));
        EXPECT_TRUE(SameBytes(Pattern(c.native, kW, kH, 8), ReadHost(back)));
    }
}

TEST_F(DX9Copy, DX9ToDX9CopiesOnTheDeviceOrThroughHostWhereStretchRectCannot)
{
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLInterfacePtr<KVLSurface> src = Alloc(KVL_MEMORY_DX9, c.format);
        ASSERT_TRUE(FillNative(Native(src), 4));
        // Both counters are sampled, because a correct picture alone would not tell which path
        // produced it.
        kvl_int64 same = CopyPath(L"SameDevice:DX9->DX9"), host = CopyPath(L"ThroughHost:DX9->DX9");
        KVLInterfacePtr<KVLSurface> dst = Duplicate(src, KVL_MEMORY_DX9);
        ASSERT_TRUE(dst);
        // Exactly one counter moves by one. BGRA expects SameDevice +1 and ThroughHost +0; NV12
        // expects the reverse.
        EXPECT_EQ(same + (c.sameDevice ? 1 : 0), CopyPath(L"SameDevice:DX9->DX9"));
        EXPECT_EQ(host + (c.sameDevice ? 0 : 1), CopyPath(L"ThroughHost:DX9->DX9"));
        Bytes bytes;
        ASSERT_TRUE(ReadNative(Native(dst), &bytes));
        EXPECT_TRUE(SameBytes(Pattern(c.native, kW, kH, 4), bytes));
    }
}

// A rectangle of the source lands at its place in the destination; everything around it
// keeps the destination's bytes.
TEST_F(DX9Copy, RegionCopiesMoveOnlyTheRectangle)
{
    // Every value is even, so the NV12 rectangle also starts and ends on whole chroma pairs and
    // rows. It covers x 10 to 49, y 6 to 25 in the source and x 32 to 71, y 12 to 31 in the
    // destination, inside 96 x 40 both times.
    const int sx = 10, sy = 6, dx = 32, dy = 12, w = 40, h = 20;
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLInterfacePtr<KVLSurface> src = Alloc(KVL_MEMORY_DX9, c.format);
        KVLInterfacePtr<KVLSurface> dst = Alloc(KVL_MEMORY_DX9, c.format);
        ASSERT_TRUE(FillNative(Native(src), 1));
        ASSERT_TRUE(FillNative(Native(dst), 2));
        ASSERT_EQ(KVL_OK, Ex(src)->CopySurfaceRegion(dst, dx, dy, sx, sy, w, h));

        // The expected picture is built on the CPU: the destination's pattern with the rectangle
        // pasted in from the source's. Comparing the whole surface then catches a stray write
        // outside the rectangle as well as a wrong byte inside it.
        Bytes expected = Pattern(c.native, kW, kH, 2);
        const Bytes source = Pattern(c.native, kW, kH, 1);
        // The width of a one-pixel row is the pixel size: 4 for BGRA, 2 for V8U8, 1 for L8 and for
        // NV12 luma.
        UINT rowBytes = NativeRowBytes(c.native, kW), pixel = NativeRowBytes(c.native, 1);
        // For BGRA the first pass copies 160 bytes from offset 6 * 384 + 40 = 2344 to offset 12 *
        // 384 + 128 = 4736.
        for (int y = 0; y < h; ++y)
            memcpy(&expected[size_t(dy + y) * rowBytes + dx * pixel], &source[size_t(sy + y) * rowBytes + sx * pixel],
                   size_t(w) * pixel);
        // Packed chroma starts at row 40, so source row 43 goes to row 46, ten rows in all. The x
        // offset is not halved: pixel 10 belongs to pair 5, and five pairs of two bytes are again
        // 10 bytes.
        if (c.format == KVL_SURFACE_NV12)  // chroma rows: half the rows, pairs of bytes
            for (int y = 0; y < h / 2; ++y)
                memcpy(&expected[size_t(kH + dy / 2 + y) * rowBytes + dx],
                       &source[size_t(kH + sy / 2 + y) * rowBytes + sx], size_t(w));
        Bytes bytes;
        ASSERT_TRUE(ReadNative(Native(dst), &bytes));
        EXPECT_TRUE(SameBytes(expected, bytes));
    }
}

// Within one surface StretchRect cannot copy: the negotiation goes on through host memory and
// the rectangle lands where asked, overlapping rows included.
TEST_F(DX9Copy, ACopyWithinOneSurfaceGoesThroughHostMemory)
{
    // The source covers rows 2 to 21 and the destination rows 10 to 29. A plain top-down copy in
    // place would write row 2 over row 10 before row 10 had been read for row 18, so the data must
    // be taken out before it is written back.
    const int sx = 4, sy = 2, dx = 20, dy = 10, w = 40, h = 20;  // overlapping rectangles
    for (const FormatCase& c : kFormats)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLInterfacePtr<KVLSurface> surface = Alloc(KVL_MEMORY_DX9, c.format);
        ASSERT_TRUE(FillNative(Native(surface), 5));
        kvl_int64 host = CopyPath(L"ThroughHost:DX9->DX9");
        ASSERT_EQ(KVL_OK, Ex(surface)->CopySurfaceRegion(surface, dx, dy, sx, sy, w, h));
        // The counter must move for each format here, even those marked sameDevice, because source
        // and destination are the same surface.
        EXPECT_EQ(host + 1, CopyPath(L"ThroughHost:DX9->DX9"));

        // The unchanged snapshot is kept apart from the expected picture, so the loops below read
        // original bytes even where the rectangles overlap.
        const Bytes source = Pattern(c.native, kW, kH, 5);
        Bytes expected = source;
        UINT rowBytes = NativeRowBytes(c.native, kW), pixel = NativeRowBytes(c.native, 1);
        for (int y = 0; y < h; ++y)
            memcpy(&expected[size_t(dy + y) * rowBytes + dx * pixel], &source[size_t(sy + y) * rowBytes + sx * pixel],
                   size_t(w) * pixel);
        if (c.format == KVL_SURFACE_NV12)
            for (int y = 0; y < h / 2; ++y)
                memcpy(&expected[size_t(kH + dy / 2 + y) * rowBytes + dx],
                       &source[size_t(kH + sy / 2 + y) * rowBytes + sx], size_t(w));
        Bytes bytes;
        ASSERT_TRUE(ReadNative(Native(surface), &bytes));
        EXPECT_TRUE(SameBytes(expected, bytes));
    }
}

TEST_F(DX9Copy, WholeSurfaceCopiesAndRegionCopiesBetweenDifferentSizes)
{
    // A small source into the corner of a larger destination: not whole, so rectangles.
    KVLInterfacePtr<KVLSurface> src = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, 16, 8);
    KVLInterfacePtr<KVLSurface> dst = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, 32, 16);
    ASSERT_TRUE(FillNative(Native(src), 6));
    ASSERT_TRUE(FillNative(Native(dst), 7));
    // The rectangle is the whole source but only a quarter of the destination, so neither
    // surface's size may be taken for the other's.
    ASSERT_EQ(KVL_OK, Ex(src)->CopySurfaceRegion(dst, 0, 0, 0, 0, 16, 8));
    Bytes bytes, expected = Pattern(D3DFMT_A8R8G8B8, 32, 16, 7);
    const Bytes source = Pattern(D3DFMT_A8R8G8B8, 16, 8, 6);
    // Rows are 64 bytes in the source and 128 in the destination. The right half of rows 0 to 7
    // and the whole of rows 8 to 15 keep seed 7.
    for (int y = 0; y < 8; ++y)
        memcpy(&expected[size_t(y) * 128], &source[size_t(y) * 64], 64);
    ASSERT_TRUE(ReadNative(Native(dst), &bytes));
    EXPECT_TRUE(SameBytes(expected, bytes));
}

// Destination origin comes before source origin, the order in which CopySurfaceRegion takes them.
struct BadRegion
{
    int dx, dy, sx, sy, w, h;
};
// Each row breaks one rule and keeps the others, so a refusal can be tied to its cause: 88 + 16 =
// 104 passes the width of 96, and 36 + 8 = 44 passes the height of 40. The last width times four
// bytes does not fit in 32 bits.
const BadRegion kBadRegions[] = {
    {0, 0, 0, 0, 0, 8},            // empty
    {0, 0, 0, 0, 8, 0},            // empty
    {0, 0, kW - 8, 0, 16, 8},      // past the source's right edge
    {0, kH - 4, 0, 0, 8, 8},       // past the destination's bottom
    {-2, 0, 0, 0, 8, 8},           // negative destination origin
    {0, 0, 0, -2, 8, 8},           // negative source origin
    {0, 0, 0, 0, 0x7FFFFFF0, 8},   // a width that wraps
};

// Each refusal comes with its code and a line, and the destination keeps every byte.
TEST_F(DX9Copy, RegionsOutsideEitherSurfaceAreRefusedAndCopyNothing)
{
    KVLInterfacePtr<KVLSurface> src = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_BGRA);
    KVLInterfacePtr<KVLSurface> dst = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_BGRA);
    ASSERT_TRUE(FillNative(Native(src), 1));
    ASSERT_TRUE(FillNative(Native(dst), 2));
    // The records go straight to the device call below, so the checks under test are the device's
    // own and not those of the surface method.
    KVLSurfaceData* pSrc = Ex(src)->GetSurfaceData();
    KVLSurfaceData* pDst = Ex(dst)->GetSurfaceData();
    for (const BadRegion& r : kBadRegions)
    {
        SCOPED_TRACE(testing::Message() << r.dx << "," << r.dy << " " << r.sx << "," << r.sy << " " << r.w << "x" << r.h);
        // A new writer for each case lets the expected line count be one every time.
        ScopedWriter scoped(L"DX9Copy");
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CopySurfaceRegion(pDst, r.dx, r.dy, pSrc, r.sx, r.sy, r.w, r.h));
        EXPECT_EQ(1u, scoped.writer.lines.size());
        EXPECT_EQ(L"KVLDeviceDX9Impl", scoped.writer.scopes.back());
    }
    // One read after the loop is enough: a write by any of the cases would still show against seed
    // 2.
    Bytes bytes;
    ASSERT_TRUE(ReadNative(Native(dst), &bytes));
    EXPECT_TRUE(SameBytes(Pattern(D3DFMT_A8R8G8B8, kW, kH, 2), bytes));
}

TEST_F(DX9Copy, RecordsOfAnotherDeviceOrFormatAreRefusedAndOneSurfaceIsLeftToHostMemory)
{
    KVLInterfacePtr<KVLSurface> src = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_BGRA);
    KVLInterfacePtr<KVLSurface> gray = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_GRAY8);
    KVLInterfacePtr<KVLSurface> host = Alloc(KVL_MEMORY_HOST, KVL_SURFACE_BGRA);
    KVLSurfaceData* pSrc = Ex(src)->GetSurfaceData();
    ScopedWriter scoped(L"DX9Copy");
    // The checks are met one at a time: a record of the host device first, then one of the right
    // device but another format.
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CopySurfaceRegion(Ex(host)->GetSurfaceData(), 0, 0, pSrc, 0, 0, 8, 8));
    EXPECT_EQ(1u, scoped.writer.Count(L"does not belong to this device"));
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CopySurfaceRegion(Ex(gray)->GetSurfaceData(), 0, 0, pSrc, 0, 0, 8, 8));
    EXPECT_EQ(1u, scoped.writer.Count(L"same format"));
    // The rectangles, x 0 to 7 and x 16 to 23, do not overlap. Sharing one surface is enough for
    // this answer, which tells the caller to try another path and is not an argument error.
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->CopySurfaceRegion(pSrc, 16, 0, pSrc, 0, 0, 8, 8))
        << "StretchRect cannot, host memory can: the negotiation goes on";
    KVLSurfaceData hostMap = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
    EXPECT_EQ(KVL_INVALID_ARG,
              m_pDevice->MapSurfaceToHost(Ex(host)->GetSurfaceData(), &hostMap, 0, 0, 8, 8, true, false, &holder));
    // The mapping starts at x = 96, the first column past the right edge. The call before it fails
    // because the record belongs to the host device.
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->MapSurfaceToHost(pSrc, &hostMap, kW, 0, 8, 8, true, false, &holder));
    EXPECT_EQ(nullptr, holder.Get());
    // Two refused copies and two refused mappings make four lines.
    EXPECT_EQ(4u, scoped.writer.lines.size()) << "KVL_NOT_SUPPORTED writes no line";
}

// The host record of a mapping: two NV12 planes in one lock, the handles at (x, y).
TEST_F(DX9Copy, MappingDescribesEveryPlaneAtTheRequestedOrigin)
{
    KVLInterfacePtr<KVLSurface> nv12 = Alloc(KVL_MEMORY_DX9, KVL_SURFACE_NV12, 64, 32);
    ASSERT_TRUE(FillNative(Native(nv12), 5));
    KVLSurfaceData host = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
    ASSERT_EQ(KVL_OK, m_pDevice->MapSurfaceToHost(Ex(nv12)->GetSurfaceData(), &host, 6, 4, 8, 8, true, false,
                                                  &holder));
    ASSERT_TRUE(holder);
    EXPECT_EQ(m_pContextEx->GetDeviceHost(), host.pDevice);
    EXPECT_EQ(KVL_SURFACE_NV12, host.format);
    // A plane's width here is the lock's pitch in pixels, not the picture's width. The driver may
    // pad rows, so 64 is only the lower bound.
    int pitch = host.pPlanesWidth[0];
    EXPECT_LE(64, pitch);
    EXPECT_EQ(32, host.pPlanesHeight[0]);
    // A chroma pixel is two bytes, so the same pitch in bytes gives half as many pixels.
    EXPECT_EQ(pitch / 2, host.pPlanesWidth[1]);
    EXPECT_EQ(16, host.pPlanesHeight[1]);
    const unsigned char* y = static_cast<const unsigned char*>(host.pPlanesHandle[0]);
    const unsigned char* uv = static_cast<const unsigned char*>(host.pPlanesHandle[1]);
    EXPECT_EQ(PatternByte(5, 6, 4), y[0]);
    // The luma handle already points at (6, 4), so pitch * 4 + 6 is taken off to get back to the
    // start of the lock. From there the chroma handle is 32 luma rows, 2 chroma rows and 6 bytes
    // away: 2182 bytes for a pitch of 64.
    EXPECT_EQ(size_t(pitch) * 32 + size_t(pitch) * 2 + 6, size_t(uv - (y - (size_t(pitch) * 4 + 6))))
        << "the chroma plane starts rows x pitch after the luma plane";
    // Luma row 4 shares chroma row 2, which the fill pattern numbers 32 + 2 = 34. Bytes 6 and 7
    // are the two halves of pair 3.
    EXPECT_EQ(PatternByte(5, 6, 32 + 2), uv[0]);
    EXPECT_EQ(PatternByte(5, 7, 32 + 2), uv[1]);
}

class PlainDX9Copy : public PlainDX9Fixture
{
};

// BGRA surfaces of a plain device are render targets: they are read through a system-memory
// copy filled by GetRenderTargetData and written back with UpdateSurface.
TEST_F(PlainDX9Copy, RenderTargetsAreReadAndWrittenThroughASystemMemoryCopy)
{
    KVLInterfacePtr<KVLSurface> host;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kW, kH, &host));
    FillHost(host, 11);
    KVLInterfacePtr<KVLData> up;
    ASSERT_EQ(KVL_OK, host->Duplicate(KVL_MEMORY_DX9, &up));
    KVLInterfacePtr<KVLSurface> rt = AsSurface(up);
    ASSERT_TRUE(rt);
    D3DSURFACE_DESC desc;
    Native(rt)->GetDesc(&desc);
    // Guards the premise: on a lockable surface the round trip could succeed without the
    // system-memory copy ever being used.
    ASSERT_EQ(DWORD(D3DUSAGE_RENDERTARGET), desc.Usage);

    KVLInterfacePtr<KVLData> down;
    ASSERT_EQ(KVL_OK, rt->Duplicate(KVL_MEMORY_HOST, &down));
    // The host copies are compared, since ReadNative needs LockRect and these render targets
    // cannot be locked.
    EXPECT_TRUE(SameBytes(ReadHost(host), ReadHost(AsSurface(down))));
}

TEST_F(PlainDX9Copy, AReadOnlyMappingWritesNothingBackAndAWriteOnlyOneOnlyItsRegion)
{
    KVLInterfacePtr<KVLSurface> host, rt;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kW, kH, &host));
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, kW, kH, &rt));
    FillHost(host, 12);
    ASSERT_EQ(KVL_OK, Ex(host)->CopySurfaceRegion(rt, 0, 0, 0, 0, kW, kH));
    const Bytes original = ReadHost(host);
    KVLSurfaceData* pRt = Ex(rt)->GetSurfaceData();
    {
        // The holder keeps the mapping alive, so each mapping has its own block and has ended
        // before the next one starts.
        KVLSurfaceData mapped = {};
        KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
        ASSERT_EQ(KVL_OK, m_pDevice->MapSurfaceToHost(pRt, &mapped, 0, 0, kW, kH, true, false, &holder));
        EXPECT_EQ(0, memcmp(mapped.pPlanesHandle[0], original.data(), kW * 4)) << "read back";
        // Overwrites eight full rows, padding included, of a mapping opened for reading only. If
        // they were written back, the final comparison would find 0xEE.
        memset(mapped.pPlanesHandle[0], 0xEE, size_t(mapped.pPlanesWidth[0]) * 4 * 8);
    }
    // A write-only mapping of a region: only that region goes back.
    {
        KVLSurfaceData mapped = {};
        KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
        // The flags are now read off, write on. Nothing was asked to be read, so the loop fills
        // the full 16 x 2 region; the handle already points at (8, 4), and rows are a plane width
        // times four bytes apart.
        ASSERT_EQ(KVL_OK, m_pDevice->MapSurfaceToHost(pRt, &mapped, 8, 4, 16, 2, false, true, &holder));
        for (int y = 0; y < 2; ++y)
            memset(static_cast<unsigned char*>(mapped.pPlanesHandle[0]) + size_t(y) * mapped.pPlanesWidth[0] * 4,
                   0x5A, 16 * 4);
    }
    KVLInterfacePtr<KVLData> down;
    ASSERT_EQ(KVL_OK, rt->Duplicate(KVL_MEMORY_HOST, &down));
    Bytes expected = original;
    // Rows 4 and 5 change, 64 bytes each. The first starts at 4 * 384 + 32 = 1568.
    for (int y = 4; y < 6; ++y)
        memset(&expected[size_t(y) * kW * 4 + 8 * 4], 0x5A, 16 * 4);
    EXPECT_TRUE(SameBytes(expected, ReadHost(AsSurface(down))));
}
}
