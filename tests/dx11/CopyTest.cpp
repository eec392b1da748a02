// Every path that moves pixels into, out of and inside DirectX 11 memory, checked byte by
// byte against read-backs of the test's own (CopyResource through staging).
#include "DX11Fixture.h"

using namespace kvl;
using kvltest::ComPtr;
using kvltest::CopyPath;
using kvltest::PatternByte;

namespace
{
// Helpers shared by the tests. Attach(), Duplicate() and Copy() drive the library; NativeOf()
// yields the texture that the fixture's Upload() and Download() work on, so expected bytes do not
// depend on the library's own copies.
class DX11Copies : public kvltest::DX11Fixture
{
protected:
    // googletest's ASSERT macros need a void function, so a failure is noted with EXPECT and the
    // caller goes on with whatever pointer came back.
    KVLInterfacePtr<KVLSurface> Attach(ID3D11Texture2D* pTexture)
    {
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(KVL_OK, m_pContext->CreateSurfaceFromDX11Native(pTexture, &p, nullptr));
        return p;
    }
    // The library hands the copy back as KVLData, and a query turns it into a surface. If either
    // step fails the result is empty, which is why callers assert on it before use.
    KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* pSurface, KVL_MEMORY_TYPE type)
    {
        KVLInterfacePtr<KVLData> pData;
        EXPECT_EQ(KVL_OK, pSurface->Duplicate(type, &pData));
        KVLInterfacePtr<KVLSurface> p;
        if (pData)
            pData->QueryInterface(KVLSurface::IID(), (void**)&p);
        return p;
    }
    // Destination point first, then source point, then size, all in pixels. The result is returned
    // rather than checked, so the caller decides what to expect.
    KVL_RESULT Copy(KVLSurface* pSrc, KVLSurface* pDst, int dx, int dy, int sx, int sy, int w, int h)
    {
        KVLSurfaceEx* pEx = nullptr;
        // The query gives a reference in a raw pointer, hence the Release() by hand after the
        // copy.
        EXPECT_EQ(KVL_OK, pSrc->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx));
        KVL_RESULT r = pEx->CopySurfaceRegion(pDst, dx, dy, sx, sy, w, h);
        pEx->Release();
        return r;
    }
    // The cast is unchecked, so the surface must be a DX11 one whose first plane is backed by a 2D
    // texture.
    static ID3D11Texture2D* NativeOf(KVLSurface* pSurface)
    {
        return static_cast<ID3D11Texture2D*>(pSurface->GetPlaneAt(0)->GetNative());
    }
    // Bytes of a downloaded plane that differ from expected(column, row) inside [x0, x1) x [y0, y1).
    template <class Expected>
    static int Mismatches(const kvltest::PlaneBytes& plane, int x0, int y0, int x1, int y1, Expected expected)
    {
        // Columns are bytes, not pixels: a BGRA row 64 pixels wide spans columns 0 to 255. Each
        // wrong byte adds 1, so a bad plane yields one failure with a total instead of thousands
        // of messages.
        int bad = 0;
        for (int row = y0; row < y1; ++row)
            for (int column = x0; column < x1; ++column)
                bad += plane.At(column, row) != expected(column, row);
        return bad;
    }
};

// bytesPerPixel turns a width in pixels into the byte columns that Mismatches() takes.
struct FormatCase
{
    KVL_SURFACE_FORMAT format;
    int bytesPerPixel;
};

TEST_F(DX11Copies, HostToDX11AndBackKeepsEveryByte)
{
    const FormatCase cases[] = {
        {KVL_SURFACE_BGRA, 4}, {KVL_SURFACE_RGBA, 4}, {KVL_SURFACE_GRAY8, 1}, {KVL_SURFACE_U8V8, 2}};
    for (const FormatCase& c : cases)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        // The counters may already hold copies made earlier, so each is read first and then
        // expected to rise by exactly one.
        std::wstring toDX11 = L"ThroughHost:HOST->DX11", toHost = L"ThroughHost:DX11->HOST";
        kvl_int64 up = CopyPath(toDX11.c_str()), down = CopyPath(toHost.c_str());
        // The odd size gives rows of 404, 101 or 202 bytes depending on the format. Such rows need
        // not fill a texture's row pitch, so code that confuses row length with pitch has a chance
        // to show.
        KVLInterfacePtr<KVLSurface> pHost = HostSurface(c.format, 101, 37, 9);
        KVLInterfacePtr<KVLSurface> pDX11 = Duplicate(pHost, KVL_MEMORY_DX11);
        ASSERT_TRUE(pDX11);
        EXPECT_EQ(up + 1, CopyPath(toDX11.c_str()));
        // The upload is checked by itself through the test's own read-back. With a round trip
        // alone, an error on the way up could be undone by the same error on the way down.
        std::vector<kvltest::PlaneBytes> planes = Download(NativeOf(pDX11));
        EXPECT_EQ(0, Mismatches(planes[0], 0, 0, 101 * c.bytesPerPixel, 37,
                                [](int x, int y) { return PatternByte(9, 0, x, y); }));

        // The second leg starts from the texture just verified, so a mismatch here points at the
        // download path.
        KVLInterfacePtr<KVLSurface> pBack = Duplicate(pDX11, KVL_MEMORY_HOST);
        ASSERT_TRUE(pBack);
        EXPECT_EQ(down + 1, CopyPath(toHost.c_str()));
        EXPECT_EQ(0, HostMismatches(pBack, 0, [](int x, int y) { return PatternByte(9, 0, x, y); }));
    }
}

TEST_F(DX11Copies, ARegionCopyInsideDX11MovesOnlyTheRegion)
{
    KVLInterfacePtr<KVLSurface> pSrc, pDst;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 64, 48, &pSrc));
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 64, 48, &pDst));
    // The seeds differ so that bytes brought from the source can be told from bytes the
    // destination already had.
    Upload(NativeOf(pSrc), 10);
    Upload(NativeOf(pDst), 90);
    kvl_int64 same = CopyPath(L"SameDevice:DX11->DX11");
    // Moves 40x20 pixels from (3, 5) to (10, 6). The two offsets differ on both axes, so swapped
    // source and destination points would be noticed.
    ASSERT_EQ(KVL_OK, Copy(pSrc, pDst, 10, 6, 3, 5, 40, 20));
    EXPECT_EQ(same + 1, CopyPath(L"SameDevice:DX11->DX11"));
    kvltest::PlaneBytes dst = Download(NativeOf(pDst))[0];
    int bad = 0;
    for (int row = 0; row < 48; ++row)
        for (int column = 0; column < 256; ++column)
        {
            // In bytes the region covers columns 10 * 4 = 40 up to (10 + 40) * 4 = 200 and rows 6
            // up to 26. The source starts at column 3 * 4 = 12, row 5, so destination byte (40, 6)
            // must equal source byte (12, 5). Everything outside keeps seed 90.
            bool inside = row >= 6 && row < 26 && column >= 40 && column < 200;
            unsigned char expected = inside ? PatternByte(10, 0, column - 40 + 12, row - 6 + 5) : PatternByte(90, 0, column, row);
            bad += dst.At(column, row) != expected;
        }
    EXPECT_EQ(0, bad);
}

TEST_F(DX11Copies, ACopyInsideOneTextureGoesThroughHostMemory)
{
    // Direct3D 11 copies between two subresources only.
    KVLInterfacePtr<KVLSurface> pSurface;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 64, 48, &pSurface));
    Upload(NativeOf(pSurface), 10);
    kvl_int64 host = CopyPath(L"ThroughHost:DX11->DX11");
    // Source rows 2 to 17 and destination rows 30 to 45 do not overlap, so this covers the route
    // taken and not the order in which overlapping rows are copied.
    ASSERT_EQ(KVL_OK, Copy(pSurface, pSurface, 0, 30, 8, 2, 32, 16));
    EXPECT_EQ(host + 1, CopyPath(L"ThroughHost:DX11->DX11"));
    kvltest::PlaneBytes after = Download(NativeOf(pSurface))[0];
    EXPECT_EQ(0, Mismatches(after, 0, 0, 256, 48, [](int x, int y) {
                  // 32 pixels make 128 bytes. The source lies 8 pixels, or 32 bytes, to the right
                  // and 28 rows higher, so byte (0, 30) must come from (32, 2). The rest of the
                  // texture must survive the write.
                  bool inside = x < 128 && y >= 30 && y < 46;
                  return inside ? PatternByte(10, 0, x + 32, y - 28) : PatternByte(10, 0, x, y);
              }));
}

// This platform cannot make NV12 surfaces of its own (see the surface tests): NV12 moves
// between caller's textures and host memory. Its driver copies NV12 between default and
// staging textures only whole (the probe finds it), so sub-rectangles go through host memory.
TEST_F(DX11Copies, NV12DefaultTexturesMoveBothPlanesOnEveryPath)
{
    // At 64x32 the Y plane has 32 rows of 64 bytes, and the UV plane has 16 rows of 64 bytes, each
    // row holding 32 interleaved pairs.
    ComPtr<ID3D11Texture2D> pA = Texture(DXGI_FORMAT_NV12, 64, 32);
    ComPtr<ID3D11Texture2D> pB = Texture(DXGI_FORMAT_NV12, 64, 32);
    Upload(pA.Get(), 20);
    Upload(pB.Get(), 120);
    KVLInterfacePtr<KVLSurface> pSurfaceA = Attach(pA.Get());
    KVLInterfacePtr<KVLSurface> pSurfaceB = Attach(pB.Get());
    ASSERT_EQ(2u, pSurfaceA->GetPlanesCount());
    // The writer is in place before the first copy, so the count of one further down covers the
    // whole-texture moves as well as the sub-rectangle.
    kvltest::ScopedWriter scoped(L"DX11Copies");
    KVLTraceSetGlobalLevel(KVL_TRACE_TRACE);

    // Read: one mapping of both planes.
    KVLInterfacePtr<KVLSurface> pHost = Duplicate(pSurfaceA, KVL_MEMORY_HOST);
    ASSERT_TRUE(pHost);
    for (kvl_uint32 plane = 0; plane < 2; ++plane)
        EXPECT_EQ(0, HostMismatches(pHost, plane, [&](int x, int y) { return PatternByte(20, plane, x, y); }))
            << "plane " << plane;

    // Write of the whole texture (no read), then of a part (read first, so the rest stays).
    KVLInterfacePtr<KVLSurface> pPicture = HostSurface(KVL_SURFACE_NV12, 64, 32, 60);
    // The picture covers all of B, so no byte of seed 120 may remain in either plane. It also sets
    // the background, seed 60, for the partial copy that follows.
    ASSERT_EQ(KVL_OK, Copy(pPicture, pSurfaceB, 0, 0, 0, 0, 64, 32));
    std::vector<kvltest::PlaneBytes> b = Download(pB.Get());
    EXPECT_EQ(0, Mismatches(b[0], 0, 0, 64, 32, [](int x, int y) { return PatternByte(60, 0, x, y); }));
    EXPECT_EQ(0, Mismatches(b[1], 0, 0, 64, 16, [](int x, int y) { return PatternByte(60, 1, x, y); }));

    // Both counters are read because the partial copy must raise one and leave the other alone:
    // falling back to host memory must not also be counted as a direct copy.
    kvl_int64 host = CopyPath(L"ThroughHost:DX11->DX11"), same = CopyPath(L"SameDevice:DX11->DX11");
    // All numbers are even, so the region falls on whole chroma samples in both textures.
    ASSERT_EQ(KVL_OK, Copy(pSurfaceA, pSurfaceB, 8, 4, 2, 6, 16, 8));
    EXPECT_EQ(1u, scoped.writer.Count(L"NV12 sub-rectangle copies are unreliable on this device"));
    EXPECT_EQ(host + 1, CopyPath(L"ThroughHost:DX11->DX11"));
    EXPECT_EQ(same, CopyPath(L"SameDevice:DX11->DX11"));
    b = Download(pB.Get());
    // Luma is one byte per pixel, so the region is columns 8 to 23 and rows 4 to 11. Byte (8, 4)
    // comes from (2, 6) in A.
    EXPECT_EQ(0, Mismatches(b[0], 0, 0, 64, 32, [](int x, int y) {
                  bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
                  return inside ? PatternByte(20, 0, x - 6, y + 2) : PatternByte(60, 0, x, y);
              }));
    // Chroma has half the rows but as many bytes per row, since one two-byte pair serves two
    // pixels. Columns stay 8 to 23 while rows 4 to 11 become 2 to 5. Source row 6 becomes 3, so
    // byte (8, 2) comes from (2, 3).
    EXPECT_EQ(0, Mismatches(b[1], 0, 0, 64, 16, [](int x, int y) {
                  bool inside = x >= 8 && x < 24 && y >= 2 && y < 6;
                  return inside ? PatternByte(20, 1, x - 6, y + 1) : PatternByte(60, 1, x, y);
              }));
}

TEST_F(DX11Copies, NV12StagingTexturesMoveBothPlanes)
{
    // A staging texture can be mapped by the CPU directly, and it needs both flags here because
    // the tests read A and write B.
    const UINT rw = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    ComPtr<ID3D11Texture2D> pA = Texture(DXGI_FORMAT_NV12, 64, 32, 1, 0, D3D11_USAGE_STAGING, rw);
    ComPtr<ID3D11Texture2D> pB = Texture(DXGI_FORMAT_NV12, 64, 32, 1, 0, D3D11_USAGE_STAGING, rw);
    Upload(pA.Get(), 20);
    Upload(pB.Get(), 120);
    KVLInterfacePtr<KVLSurface> pSurfaceA = Attach(pA.Get());
    KVLInterfacePtr<KVLSurface> pSurfaceB = Attach(pB.Get());

    KVLInterfacePtr<KVLSurface> pHost = Duplicate(pSurfaceA, KVL_MEMORY_HOST);
    ASSERT_TRUE(pHost);
    for (kvl_uint32 plane = 0; plane < 2; ++plane)
        EXPECT_EQ(0, HostMismatches(pHost, plane, [&](int x, int y) { return PatternByte(20, plane, x, y); }))
            << "plane " << plane;

    KVLInterfacePtr<KVLSurface> pPicture = HostSurface(KVL_SURFACE_NV12, 64, 32, 60);
    ASSERT_EQ(KVL_OK, Copy(pPicture, pSurfaceB, 0, 0, 0, 0, 64, 32));
    // Both planes are checked before the partial copy, since its expectations take seed 60 as the
    // background.
    std::vector<kvltest::PlaneBytes> b = Download(pB.Get());
    EXPECT_EQ(0, Mismatches(b[0], 0, 0, 64, 32, [](int x, int y) { return PatternByte(60, 0, x, y); }));
    EXPECT_EQ(0, Mismatches(b[1], 0, 0, 64, 16, [](int x, int y) { return PatternByte(60, 1, x, y); }));

    // Between two DX11 surfaces: the driver's sub-rectangle copy is not trusted, the host
    // path moves both planes.
    kvl_int64 host = CopyPath(L"ThroughHost:DX11->DX11");
    // The same region as in the default-texture test, so the same offsets apply: luma from (x - 6,
    // y + 2), chroma from (x - 6, y + 1).
    ASSERT_EQ(KVL_OK, Copy(pSurfaceA, pSurfaceB, 8, 4, 2, 6, 16, 8));
    EXPECT_EQ(host + 1, CopyPath(L"ThroughHost:DX11->DX11"));
    b = Download(pB.Get());
    EXPECT_EQ(0, Mismatches(b[0], 0, 0, 64, 32, [](int x, int y) {
                  bool inside = x >= 8 && x < 24 && y >= 4 && y < 12;
                  return inside ? PatternByte(20, 0, x - 6, y + 2) : PatternByte(60, 0, x, y);
              }));
    EXPECT_EQ(0, Mismatches(b[1], 0, 0, 64, 16, [](int x, int y) {
                  bool inside = x >= 8 && x < 24 && y >= 2 && y < 6;
                  return inside ? PatternByte(20, 1, x - 6, y + 1) : PatternByte(60, 1, x, y);
              }));
}

// format and bind describe the texture array to make; surface is the matching library format, used
// to build a host picture that can be copied into it.
struct SliceCase
{
    DXGI_FORMAT format;
    UINT bind;
    KVL_SURFACE_FORMAT surface;
};

TEST_F(DX11Copies, ArraySlicesComeFromThePrivateData)
{
    const SliceCase cases[] = {
        {DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE, KVL_SURFACE_BGRA},
        {DXGI_FORMAT_NV12, D3D11_BIND_DECODER, KVL_SURFACE_NV12},  // a decoder's output array
    };
    for (const SliceCase& c : cases)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.surface));
        ComPtr<ID3D11Texture2D> pArray = Texture(c.format, 64, 32, 4, c.bind);
        Upload(pArray.Get(), 30);  // slice s holds seed 30 + s
        UINT slice = 2;
        // The index travels on the texture as a UINT under the library's GUID. It is set before
        // Attach(), whose arguments have no place for a slice.
        ASSERT_EQ(S_OK, pArray->SetPrivateData(KVLTextureArrayIndexGUID(), sizeof(slice), &slice));
        KVLInterfacePtr<KVLSurface> pSurface = Attach(pArray.Get());
        kvl_uint32 planes = pSurface->GetPlanesCount();

        // Slice 2 was filled with seed 30 + 2 = 32. Reading slice 0 by mistake would give seed 30
        // and fail.
        KVLInterfacePtr<KVLSurface> pHost = Duplicate(pSurface, KVL_MEMORY_HOST);
        ASSERT_TRUE(pHost);
        for (kvl_uint32 plane = 0; plane < planes; ++plane)
            EXPECT_EQ(0, HostMismatches(pHost, plane, [&](int x, int y) { return PatternByte(32, plane, x, y); }));

        KVLInterfacePtr<KVLSurface> pPicture = HostSurface(c.surface, 64, 32, 70);
        ASSERT_EQ(KVL_OK, Copy(pPicture, pSurface, 0, 0, 0, 0, 64, 32));
        // All four slices are read back, not just the target, to catch a write that lands in a
        // neighbour. The seeds expected are 30, 31, 70 and 33.
        for (UINT s = 0; s < 4; ++s)
        {
            std::vector<kvltest::PlaneBytes> bytes = Download(pArray.Get(), s);
            int seed = s == slice ? 70 : 30 + int(s);
            // The bounds come from the downloaded plane itself, so the same loop fits BGRA and the
            // half-height chroma plane of NV12.
            for (kvl_uint32 plane = 0; plane < planes; ++plane)
                EXPECT_EQ(0, Mismatches(bytes[plane], 0, 0, bytes[plane].rowBytes, bytes[plane].rows,
                                        [&](int x, int y) { return PatternByte(seed, plane, x, y); }))
                    << "slice " << s << " plane " << plane;
        }
    }
}

// x, y, w and h are in pixels.
struct MapCase
{
    bool read;
    bool write;
    int x, y, w, h;  // the region mapped and, when writing, written
};

TEST_F(DX11Copies, AMappingWritesBackWhenItsHolderGoes)
{
    const MapCase cases[] = {
        {true, false, 4, 2, 8, 4},   // read only: the texture stays as it was
        {false, true, 0, 0, 64, 48}, // write only, whole: a dynamic texture, discarded
        {false, true, 4, 2, 8, 4},   // write only, a part: read first, so the rest stays
        {true, true, 4, 2, 8, 4},
    };
    for (const MapCase& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.read << c.write << " " << c.w << "x" << c.h);
        KVLSurfaceData data = {};
        // This test works on the device's plain surface record instead of a surface object, so
        // each pass has to release what it creates.
        ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, 64, 48, &data));
        ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(data.pPlanesHandle[0]);
        Upload(pTexture, 5);
        KVLSurfaceData host = {};
        KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
        // The holder stands for the mapping: while it lives, the host pointers may be used, and
        // letting it go ends the mapping.
        ASSERT_EQ(KVL_OK, m_pDevice->MapSurfaceToHost(&data, &host, c.x, c.y, c.w, c.h, c.read, c.write, &pHolder));
        ASSERT_TRUE(pHolder);
        EXPECT_EQ(m_pContextEx->GetDeviceHost(), host.pDevice);
        EXPECT_EQ(KVL_SURFACE_BGRA, host.format);
        // The mapped height runs from the region's top to the bottom of the texture, not just over
        // the region: for y = 2 it is 46, although h is 4.
        EXPECT_EQ(48 - c.y, host.pPlanesHeight[0]);
        unsigned char* pBytes = static_cast<unsigned char*>(host.pPlanesHandle[0]);
        // The plane width holds the row pitch counted in pixels, so four bytes per BGRA pixel give
        // the step between rows. It can exceed the region's width.
        size_t pitch = size_t(host.pPlanesWidth[0]) * 4;
        if (c.read)
        {
            // The pointer already stands at the region's corner: for x = 4, y = 2, its first byte
            // is byte column 16 of row 2. Write-only mappings are left out, as their starting
            // contents are not part of the check.
            EXPECT_EQ(PatternByte(5, 0, c.x * 4, c.y), pBytes[0]);
        }
        // With write off the loop body does not run, so the read-only mapping is left untouched.
        // Only w * 4 bytes of each row are filled; what lies beyond them belongs to the rest of
        // the texture.
        for (int row = 0; c.write && row < c.h; ++row)
            memset(pBytes + row * pitch, 0x77, size_t(c.w) * 4);
        // Dropping the holder is what carries the bytes to the texture, so it must come before the
        // read-back. pBytes must not be used afterwards.
        pHolder.Reset();

        kvltest::PlaneBytes after = Download(pTexture)[0];
        EXPECT_EQ(0, Mismatches(after, 0, 0, 256, 48, [&](int x, int y) {
                      // For the 8x4 region at (4, 2) this means byte columns 16 to 47 and rows 2
                      // to 5. In the read-only case nothing counts as written, so the full texture
                      // must still show seed 5.
                      bool written = c.write && x >= c.x * 4 && x < (c.x + c.w) * 4 && y >= c.y && y < c.y + c.h;
                      return written ? 0x77 : PatternByte(5, 0, x, y);
                  }));
        ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, false));
    }
}

TEST_F(DX11Copies, AnNV12MappingHoldsBothPlanesInOneBlock)
{
    ComPtr<ID3D11Texture2D> pTexture = Texture(DXGI_FORMAT_NV12, 64, 32, 1, 0, D3D11_USAGE_STAGING,
                                               D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
    Upload(pTexture.Get(), 40);
    KVLSurfaceData data = {};
    // No format or size is passed in, yet the checks below expect a 64x32 NV12 layout, so it has
    // to be taken from the texture.
    ASSERT_EQ(KVL_OK, m_pDevice->AttachSurface(KVL_SURFACE_UNKNOWN, 0, 0, 0, pTexture.Get(), &data));
    KVLSurfaceData host = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
    ASSERT_EQ(KVL_OK, m_pDevice->MapSurfaceToHost(&data, &host, 0, 0, 64, 32, true, false, &pHolder));
    const unsigned char* pY = static_cast<const unsigned char*>(host.pPlanesHandle[0]);
    const unsigned char* pUV = static_cast<const unsigned char*>(host.pPlanesHandle[1]);
    EXPECT_EQ(pY + size_t(host.pPlanesWidth[0]) * 32, pUV);  // the rows times the pitch
    // Widths are pitches in each plane's own pixels, one byte for Y and two for UV. Both planes
    // share one byte pitch, so the UV number is half the Y number.
    EXPECT_EQ(host.pPlanesWidth[0], host.pPlanesWidth[1] * 2);
    EXPECT_EQ(16, host.pPlanesHeight[1]);
    // Byte 5 of chroma row 3 is the second half of a UV pair. The row step is the Y width, which
    // equals the pitch in bytes.
    EXPECT_EQ(PatternByte(40, 1, 5, 3), pUV[3 * host.pPlanesWidth[0] + 5]);
    // pY and pUV point into the mapping and end with it. The holder goes before the surface it
    // maps is released.
    pHolder.Reset();
    EXPECT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, true));
}

// line is the trace text that the refused copy must produce.
struct BadRegion
{
    int dx, dy, sx, sy, w, h;
    const wchar_t* line;
};

TEST_F(DX11Copies, BadRegionsCopyNothingAndSaySo)
{
    // The cases cover an empty width, an empty height, a source past the right edge (60 + 8 = 68 >
    // 64), a destination past the bottom (44 + 8 = 52 > 48) and a negative start.
    const BadRegion cases[] = {
        {0, 0, 0, 0, 0, 8, L"CopySurface() - empty region 0x8"},
        {0, 0, 0, 0, 8, 0, L"CopySurface() - empty region 8x0"},
        {0, 0, 60, 0, 8, 8, L"source region (60, 0) 8x8 outside the 64x48 texture"},
        {0, 44, 0, 0, 8, 8, L"destination region (0, 44) 8x8 outside the 64x48 texture"},
        {0, 0, -2, 0, 8, 8, L"source region (-2, 0) 8x8 outside"},
    };
    KVLSurfaceData src = {}, dst = {};
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, 64, 48, &src));
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, 64, 48, &dst));
    Upload(static_cast<ID3D11Texture2D*>(src.pPlanesHandle[0]), 1);
    Upload(static_cast<ID3D11Texture2D*>(dst.pPlanesHandle[0]), 2);
    for (const BadRegion& c : cases)
    {
        // A fresh writer for each case keeps the count at one; a shared one would also hold lines
        // from earlier cases.
        kvltest::ScopedWriter scoped(L"DX11Copies");
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CopySurfaceRegion(&dst, c.dx, c.dy, &src, c.sx, c.sy, c.w, c.h));
        EXPECT_EQ(1u, scoped.writer.Count(c.line)) << testing::PrintToString(kvltest::Narrow(c.line));
    }

    // A record of another device's texture.
    ComPtr<ID3D11Device> pOther = kvltest::CreateRealDevice();
    // Same size, format and usage class as an ordinary surface, so that the owning device is what
    // gives this texture away.
    D3D11_TEXTURE2D_DESC desc = {64, 48, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    ComPtr<ID3D11Texture2D> pForeign;
    ASSERT_EQ(S_OK, pOther->CreateTexture2D(&desc, nullptr, &pForeign));
    // A copy of a valid record in which just the handles change. It owns nothing and is not
    // released; src keeps its own handles for the release at the end.
    KVLSurfaceData foreign = src;
    // Unused plane slots stay null, so the record still describes the same number of planes.
    for (void*& handle : foreign.pPlanesHandle)
        handle = handle ? pForeign.Get() : nullptr;
    {
        kvltest::ScopedWriter scoped(L"DX11Copies");
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->CopySurfaceRegion(&dst, 0, 0, &foreign, 0, 0, 8, 8));
        KVLSurfaceData host = {};
        KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->MapSurfaceToHost(&foreign, &host, 0, 0, 8, 8, true, false, &pHolder));
        // Two lines, one from the copy and one from the mapping: both entry points must make the
        // device check.
        EXPECT_EQ(2u, scoped.writer.Count(L"belongs to another Direct3D 11 device"));
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->MapSurfaceToHost(&src, &host, 0, 0, 8, 8, false, false, &pHolder));
        // Here the region starts inside the texture but ends at 68, past its width of 64.
        EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->MapSurfaceToHost(&src, &host, 60, 0, 8, 8, true, false, &pHolder));
        EXPECT_EQ(1u, scoped.writer.Count(L"neither read nor write asked"));
        EXPECT_EQ(1u, scoped.writer.Count(L"MapSurfaceToHost() - region (60, 0) 8x8 outside the 64x48 texture"));
        // After three refused mappings there must be neither a holder nor a record that looks
        // filled in.
        EXPECT_FALSE(pHolder);
        EXPECT_EQ(KVL_SURFACE_UNKNOWN, host.format);
    }

    // One read-back after all the refusals: if any of them had written even part of its region,
    // seed 2 would be broken somewhere.
    kvltest::PlaneBytes after = Download(static_cast<ID3D11Texture2D*>(dst.pPlanesHandle[0]))[0];
    EXPECT_EQ(0, Mismatches(after, 0, 0, 256, 48, [](int x, int y) { return PatternByte(2, 0, x, y); }));
    EXPECT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&src, false));
    EXPECT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&dst, false));
}
}
