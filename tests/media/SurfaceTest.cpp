// Surfaces in host memory: alloc, crop, planes, duplicate, region copies, pixels, and the
// copy negotiation driven through a device of another memory type.
#include <gtest/gtest.h>

#include "MediaSupport.h"
#include "TestDevice.h"

using namespace kvl;

namespace
{
// Checks surfaces in host memory byte by byte: a context allocates them, a pattern computed from
// position fills them, and crops, duplicates, region copies and pixel reads are compared with that
// pattern. The helpers address bytes from the start of the allocation, while the copy and pixel
// calls count from the crop, so the expected values add the crop offsets by hand. A scoped writer
// collects the log, so a refusal is checked by its result code and often its text. The derived
// fixture swaps surface records for those of a second device and undoes this before the context is
// released.
class Surfaces : public kvltest::ContextFixture
{
protected:
    KVLInterfacePtr<KVLSurface> Alloc(KVL_SURFACE_FORMAT format, kvl_int32 w, kvl_int32 h)
    {
        // A failed allocation is recorded with EXPECT, because ASSERT returns without a value and
        // cannot be used in a function that returns the pointer.
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, format, w, h, &p));
        return p;
    }
    // Fills every plane byte with a value derived from its place.
    static void Pattern(KVLSurface* pSurface, int seed)
    {
        // The loops run over the pitches, not the crop, so padding gets the pattern too and a
        // stray write there shows up. The value wraps at 256: with seed 1, byte 5 of row 2 in
        // plane 1 is 1 + 15 + 14 + 50 = 80.
        for (kvl_uint32 i = 0; i < pSurface->GetPlanesCount(); ++i)
        {
            KVLPlane* p = pSurface->GetPlaneAt(i);
            unsigned char* bytes = static_cast<unsigned char*>(p->GetNative());
            for (int y = 0; y < p->GetVPitch(); ++y)
                for (int x = 0; x < p->GetHPitch(); ++x)
                    bytes[y * p->GetHPitch() + x] = static_cast<unsigned char>(seed + x * 3 + y * 7 + i * 50);
        }
    }
    // Takes a byte column, not a pixel, counted from the start of the allocation whatever the crop
    // is. Pixel 8 of a BGRA row is therefore byteX 32.
    static unsigned char At(KVLSurface* pSurface, kvl_uint32 plane, int byteX, int row)
    {
        KVLPlane* p = pSurface->GetPlaneAt(plane);
        return static_cast<unsigned char*>(p->GetNative())[row * p->GetHPitch() + byteX];
    }
};

class CountingSurfaceObserver : public KVLSurfaceObserver
{
public:
    void OnSurfaceDataRelease(KVLSurface*) override { ++calls; }
    int calls = 0;
};

// The visible size stays at the requested 100x100 while the memory is padded: a row of 1024 bytes
// holds 256 BGRA pixels, and there are 112 rows.
TEST_F(Surfaces, AllocSetsTheCropAndNamesAMissingDevice)
{
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_BGRA, 100, 100);
    KVLPlane* p0 = p->GetPlaneAt(0);
    EXPECT_EQ(0, p0->GetOffsetX());
    EXPECT_EQ(100, p0->GetWidth());
    EXPECT_EQ(100, p0->GetHeight());
    EXPECT_EQ(1024, p0->GetHPitch());
    EXPECT_EQ(112, p0->GetVPitch());
    EXPECT_EQ(-1, p->GetFrameTag());
    EXPECT_EQ(KVL_DATA_SURFACE, p->GetDataType());
    EXPECT_EQ(1u, p->GetPlanesCount());
    // An index past the last plane answers null, so callers can probe without asking for the count
    // first.
    EXPECT_EQ(nullptr, p->GetPlaneAt(4));

    kvltest::ScopedWriter scoped(L"Surfaces");
    KVLSurface* pOther = nullptr;
    // The context has no DX9 device at this point, so the request fails by name in the log; pOther
    // must still be null after both refusals.
    EXPECT_EQ(KVL_NO_DEVICE, m_pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, 16, 16, &pOther));
    EXPECT_EQ(1u, scoped.writer.Count(L"KVLSurfaceImpl::Alloc: Device for DX9 not initialized"));
    EXPECT_EQ(KVL_INVALID_ARG, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_UNKNOWN, 16, 16, &pOther));
    EXPECT_EQ(1u, scoped.writer.Count(L"AllocPlanes()- CreateSurface"));
    EXPECT_EQ(nullptr, pOther);
}

TEST_F(Surfaces, CropsFollowThePlaneGeometry)
{
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_NV12, 64, 32);
    // Chroma covers two luma pixels each way, so the crop is moved to even numbers: offset 1
    // becomes 2 and size 3 becomes 4. The chroma plane then gets exactly half, offset 1 and size
    // 2.
    ASSERT_EQ(KVL_OK, p->SetCrop(1, 1, 3, 3));
    KVLPlane* y = p->GetPlaneAt(0);
    KVLPlane* uv = p->GetPlaneAt(1);
    EXPECT_EQ(2, y->GetOffsetX());
    EXPECT_EQ(2, y->GetOffsetY());
    EXPECT_EQ(4, y->GetWidth());
    EXPECT_EQ(4, y->GetHeight());
    EXPECT_EQ(1, uv->GetOffsetX());
    EXPECT_EQ(1, uv->GetOffsetY());
    EXPECT_EQ(2, uv->GetWidth());
    EXPECT_EQ(2, uv->GetHeight());
    EXPECT_EQ(256, uv->GetHPitch()) << "128 chroma pixels of 2 bytes";
    EXPECT_EQ(KVL_PLANE_UV, uv->GetType());
    EXPECT_EQ(y, p->GetPlane(KVL_PLANE_U)) << "a type the format lacks answers plane 0";
    EXPECT_EQ(uv, p->GetPlane(KVL_PLANE_UV));

    kvltest::ScopedWriter scoped(L"Surfaces");
    EXPECT_EQ(KVL_INVALID_ARG, p->SetCrop(0, 0, 0, 10));
    // The limit is the allocated width, not the requested 64: 250 + 10 = 260 lies past 256,
    // whereas a crop ending at column 256 would fit the plane.
    EXPECT_EQ(KVL_INVALID_ARG, p->SetCrop(250, 0, 10, 10)) << "past the allocated 256 columns";
    EXPECT_EQ(1u, scoped.writer.Count(L"SetCrop() - (250, 0) 10x10 outside the 256x32 plane"));
    // The size is asserted before indexing from the end, since the next check reads the last entry
    // but one. The order matters: the plane reports first, then the surface adds its own line.
    ASSERT_GE(scoped.writer.scopes.size(), 2u);
    EXPECT_EQ(L"PlaneImpl", scoped.writer.scopes[scoped.writer.scopes.size() - 2])
        << "plane checks are named after their source";
    EXPECT_EQ(L"KVLSurfaceImpl", scoped.writer.scopes.back());
    EXPECT_EQ(4, y->GetWidth()) << "a refused crop keeps the old one";
}

TEST_F(Surfaces, QueryInterfaceAnswersItsInterfaces)
{
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_GRAY8, 8, 8);
    const KVLGuid answered[] = {KVLInterface::IID(), KVLSurfaceEx::IID(), KVLData::IID(), KVLPropertyStorage::IID(),
                                KVLSurface::IID()};
    // A successful query hands back a reference of its own, so each one is released here;
    // otherwise the surface would outlive the test's pointer.
    for (const KVLGuid& iid : answered)
    {
        KVLInterface* q = nullptr;
        ASSERT_EQ(KVL_OK, p->QueryInterface(iid, (void**)&q));
        q->Release();
    }
    KVLInterface* q = nullptr;
    // A surface is not a buffer, so this query must fail; q is not released because no reference
    // was given.
    EXPECT_EQ(KVL_NO_INTERFACE, p->QueryInterface(KVLBuffer::IID(), (void**)&q));
    KVLInterface* plane = nullptr;
    ASSERT_EQ(KVL_OK, p->GetPlaneAt(0)->QueryInterface(KVLPlaneEx::IID(), (void**)&plane));
    plane->Release();
}

TEST_F(Surfaces, DuplicateCopiesTheCropInPlaceAndKeepsIt)
{
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_BGRA, 64, 16);
    Pattern(p, 1);
    // In bytes this crop is columns 32 to 95 (8 * 4 up to 24 * 4) of rows 2 to 5, which is the
    // range tested below.
    p->SetCrop(8, 2, 16, 4);
    p->SetFrameTag(5);
    p->SetPts(100);
    // The path counters keep running across tests, so the check is on the difference from a value
    // read just before the copy.
    kvl_int64 before = kvltest::CopyPathCount(L"SameDevice:HOST->HOST");
    KVLInterfacePtr<KVLData> pData;
    ASSERT_EQ(KVL_OK, p->Duplicate(KVL_MEMORY_HOST, &pData));
    EXPECT_EQ(before + 1, kvltest::CopyPathCount(L"SameDevice:HOST->HOST")) << "one count per operation";
    KVLInterfacePtr<KVLSurface> q;
    ASSERT_EQ(KVL_OK, pData->QueryInterface(KVLSurface::IID(), (void**)&q));
    EXPECT_EQ(5, q->GetFrameTag());
    EXPECT_EQ(100, q->GetPts());
    EXPECT_EQ(8, q->GetPlaneAt(0)->GetOffsetX());
    EXPECT_EQ(16, q->GetPlaneAt(0)->GetWidth());
    // The duplicate keeps the crop at the same place instead of moving it to the origin, so both
    // surfaces are read at the same coordinates, and bytes around the crop must be zero.
    for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 64 * 4; ++x)
        {
            bool inside = row >= 2 && row < 6 && x >= 32 && x < 96;
            ASSERT_EQ(inside ? At(p, 0, x, row) : 0, At(q, 0, x, row)) << x << "," << row;
        }
}

// A duplicate may get a block released a moment ago: outside the crop it must still read zero.
TEST_F(Surfaces, DuplicateIntoAReusedBlockZeroesAroundTheCrop)
{
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_NV12, 640, 480);
    Pattern(p, 1);
    p->SetCrop(33, 17, 300, 200);
    // Several rounds repeat the release and reuse, so that a block which comes back clean once by
    // luck does not hide a missing clear.
    for (int round = 0; round < 3; ++round)
    {
        {
            // Same size as the duplicate: its block is the one the duplicate will get.
            KVLInterfacePtr<KVLSurface> dirty = Alloc(KVL_SURFACE_NV12, 640, 480);
            // The fill is nonzero and covers the padding, so any byte the duplicate forgets to
            // clear reads 0xEE.
            for (kvl_uint32 i = 0; i < 2; ++i)
                memset(dirty->GetPlaneAt(i)->GetNative(), 0xEE,
                       size_t(dirty->GetPlaneAt(i)->GetHPitch()) * dirty->GetPlaneAt(i)->GetVPitch());
        }
        KVLInterfacePtr<KVLData> pData;
        ASSERT_EQ(KVL_OK, p->Duplicate(KVL_MEMORY_HOST, &pData));
        KVLInterfacePtr<KVLSurface> q;
        ASSERT_EQ(KVL_OK, pData->QueryInterface(KVLSurface::IID(), (void**)&q));
        for (kvl_uint32 i = 0; i < 2; ++i)
        {
            KVLPlane* qp = q->GetPlaneAt(i);
            KVLPlane* pp = p->GetPlaneAt(i);
            int px = qp->GetPixelSizeInBytes();
            for (int row = 0; row < qp->GetVPitch(); ++row)
                for (int x = 0; x < qp->GetHPitch(); ++x)
                {
                    // The bounds come from the source's planes because the odd offsets 33 and 17
                    // are adjusted to the chroma grid. Offsets and widths are in pixels and are
                    // scaled by px, which is 2 for the interleaved chroma plane.
                    bool inside = row >= pp->GetOffsetY() && row < pp->GetOffsetY() + pp->GetHeight() &&
                                  x >= pp->GetOffsetX() * px && x < (pp->GetOffsetX() + pp->GetWidth()) * px;
                    ASSERT_EQ(inside ? At(p, i, x, row) : 0, At(q, i, x, row))
                        << "round " << round << " plane " << i << " at " << x << "," << row;
                }
        }
    }
}

// Rows of every length the row copy treats apart (short, word-multiple, with a tail of one to
// three bytes, whole rows copied as one block) land exactly, and nothing around them moves.
TEST_F(Surfaces, RegionCopiesMoveRowsOfAnyLengthExactly)
{
    struct
    {
        // Divided by four, the widths leave tails of 3, 0, 1, 1, 2 and 0 bytes, and the differing
        // sx and dx values give source and destination different alignments.
        int width, sx, dx;
    } rows[] = {{255, 0, 0}, {256, 1, 3}, {257, 2, 0}, {301, 5, 7}, {1022, 1, 2}, {1280, 0, 0}};
    for (auto& row : rows)
    {
        SCOPED_TRACE("width " + std::to_string(row.width));
        // 1280 wide: rows of the full pitch on both sides, copied as one block.
        KVLInterfacePtr<KVLSurface> src = Alloc(KVL_SURFACE_GRAY8, 1280, 24);
        KVLInterfacePtr<KVLSurface> dst = Alloc(KVL_SURFACE_GRAY8, 1280, 24);
        Pattern(src, 9);
        Pattern(dst, 101);
        // The destination comes first in the arguments, then the source: rows 2 to 18 of src land
        // in rows 3 to 19 of dst.
        ASSERT_EQ(KVL_OK, Ex(src)->CopySurfaceRegion(dst, row.dx, 3, row.sx, 2, row.width, 17));
        for (int y = 0; y < dst->GetPlaneAt(0)->GetVPitch(); ++y)
            for (int x = 0; x < dst->GetPlaneAt(0)->GetHPitch(); ++x)
            {
                bool inside = y >= 3 && y < 20 && x >= row.dx && x < row.dx + row.width;
                // Inside the region the source's pattern is expected at the shifted place, outside
                // it the destination's own. For width 301, dst byte (7, 3) comes from src (5, 2):
                // 9 + 5 * 3 + 2 * 7 = 38. The cast wraps the sum as Pattern does.
                unsigned char expected = static_cast<unsigned char>(
                    inside ? 9 + (x - row.dx + row.sx) * 3 + (y - 3 + 2) * 7 : 101 + x * 3 + y * 7);
                ASSERT_EQ(expected, At(dst, 0, x, y)) << "at " << x << "," << y;
            }
    }
}

// Each position is added to the crop offset of its own surface. The source starts at (4 + 1, 2 +
// 1) = (5, 3) and the destination at (1, 1), so dst (x, row) holds src (x + 4, row + 2).
TEST_F(Surfaces, CopySurfaceRegionIsRelativeToBothCrops)
{
    KVLInterfacePtr<KVLSurface> src = Alloc(KVL_SURFACE_GRAY8, 32, 16);
    KVLInterfacePtr<KVLSurface> dst = Alloc(KVL_SURFACE_GRAY8, 32, 16);
    Pattern(src, 3);
    src->SetCrop(4, 2, 10, 10);
    dst->SetCrop(1, 1, 3, 2);
    // Width and height 0: the destination's crop size.
    ASSERT_EQ(KVL_OK, Ex(src)->CopySurfaceRegion(dst, 0, 0, 1, 1, 0, 0));
    // Size 0 resolves to 3x2, so columns 1 to 3 of rows 1 and 2 are written. The destination was
    // never filled, so the rest must still read zero.
    for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 32; ++x)
        {
            bool inside = row >= 1 && row < 3 && x >= 1 && x < 4;
            ASSERT_EQ(inside ? At(src, 0, x + 4, row + 2) : 0, At(dst, 0, x, row)) << x << "," << row;
        }

    kvltest::ScopedWriter scoped(L"Surfaces");
    KVLInterfacePtr<KVLSurface> other = Alloc(KVL_SURFACE_BGRA, 32, 16);
    // No conversion between formats takes place in a region copy; differing formats are refused
    // instead.
    EXPECT_EQ(KVL_INVALID_ARG, Ex(src)->CopySurfaceRegion(other, 0, 0, 0, 0, 4, 4));
    EXPECT_EQ(1u, scoped.writer.Count(L"CopySurfaceRegion() - src and dst should have same format"));
    // Past the allocation of either side: refused before a byte moves.
    EXPECT_EQ(KVL_INVALID_ARG, Ex(src)->CopySurfaceRegion(dst, 250, 0, 0, 0, 8, 1));
    // The crop offsets count in these limits too. The line above ends at column 1 + 250 + 8 = 259
    // of 256, this one at source row 2 + 14 + 4 = 20 of 16, and the next starts at source column 4
    // - 10 = -6.
    EXPECT_EQ(KVL_INVALID_ARG, Ex(src)->CopySurfaceRegion(dst, 0, 0, 0, 14, 8, 4));
    EXPECT_EQ(KVL_INVALID_ARG, Ex(src)->CopySurfaceRegion(dst, 0, 0, -10, 0, 8, 4));
    EXPECT_EQ(3u, scoped.writer.Count(L"outside the surface"));
    EXPECT_EQ(KVL_INVALID_POINTER, Ex(src)->CopySurfaceRegion(nullptr, 0, 0, 0, 0, 1, 1));
}

TEST_F(Surfaces, GetPixelReadsEveryComponent)
{
    KVLInterfacePtr<KVLSurface> nv12 = Alloc(KVL_SURFACE_NV12, 16, 16);
    Pattern(nv12, 9);
    kvl_uint32 values[4] = {};
    KVL_SURFACE_COMPONENT_ENUM ids[4] = {};
    // The count goes in as the capacity of both arrays and comes back as the number of components
    // written, so it has to be set again before another call.
    kvl_uint32 count = 3;
    // Luma pixel (3, 5) shares chroma pixel (1, 2), whose U and V are bytes 2 and 3 of chroma row
    // 2. With seed 9 the values are Y 53, U 79 and V 82.
    ASSERT_EQ(KVL_OK, Ex(nv12)->GetPixel(3, 5, values, ids, &count));
    EXPECT_EQ(3u, count);
    EXPECT_EQ(At(nv12, 0, 3, 5), values[0]);
    EXPECT_EQ(At(nv12, 1, 2, 2), values[1]) << "U of chroma pixel (1, 2)";
    EXPECT_EQ(At(nv12, 1, 3, 2), values[2]) << "V beside it";
    EXPECT_EQ(KVL_SURFACE_COMPONENT_Y, ids[0]);
    EXPECT_EQ(KVL_SURFACE_COMPONENT_U, ids[1]);
    EXPECT_EQ(KVL_SURFACE_COMPONENT_V, ids[2]);

    kvltest::ScopedWriter scoped(L"Surfaces");
    count = 2;
    // A marker value shows that a capacity of 2, too small for three components, is refused before
    // the first one is stored.
    values[0] = 12345;
    EXPECT_EQ(KVL_OUT_OF_RANGE, Ex(nv12)->GetPixel(3, 5, values, ids, &count));
    EXPECT_EQ(12345u, values[0]) << "nothing written";
    count = 4;
    // The 16 columns are numbered 0 to 15, so 16 is the first one refused, even though the padded
    // row has memory there.
    EXPECT_EQ(KVL_OUT_OF_RANGE, Ex(nv12)->GetPixel(16, 0, values, ids, &count));
    EXPECT_EQ(KVL_OUT_OF_RANGE, Ex(nv12)->GetPixel(0, -1, values, ids, &count));
    EXPECT_EQ(KVL_INVALID_POINTER, Ex(nv12)->GetPixel(0, 0, nullptr, ids, &count));
    EXPECT_EQ(KVL_INVALID_POINTER, Ex(nv12)->GetPixel(0, 0, values, nullptr, &count));
    EXPECT_EQ(KVL_INVALID_POINTER, Ex(nv12)->GetPixel(0, 0, values, ids, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"GetPixel - memory is insufficient"));
    EXPECT_EQ(1u, scoped.writer.Count(L"GetPixel: x is invalid"));
    EXPECT_EQ(1u, scoped.writer.Count(L"GetPixel - pSize invalid"));

    KVLInterfacePtr<KVLSurface> yuy2 = Alloc(KVL_SURFACE_YUY2, 8, 2);
    Pattern(yuy2, 1);
    count = 4;
    ASSERT_EQ(KVL_OK, Ex(yuy2)->GetPixel(5, 1, values, ids, &count));
    EXPECT_EQ(2u, count) << "YUY2 reports Y and U only";
    EXPECT_EQ(At(yuy2, 0, 2 * 5, 1), values[0]) << "pixel 5's own Y";
    // Each group of two pixels takes four bytes, Y U Y V. Pixel 5 is in group 2, so its U is byte
    // 4 * 2 + 1 = 9 and its Y is byte 10.
    EXPECT_EQ(At(yuy2, 0, 4 * (5 / 2) + 1, 1), values[1]) << "the U of its two-pixel group";

    KVLInterfacePtr<KVLSurface> bgra = Alloc(KVL_SURFACE_BGRA, 4, 4);
    Pattern(bgra, 2);
    count = 4;
    ASSERT_EQ(KVL_OK, Ex(bgra)->GetPixel(1, 2, values, ids, &count));
    // Components are reported with R first, not in memory order. Pixel 1 starts at byte 4, so R is
    // read from byte 6 and A from byte 7.
    EXPECT_EQ(KVL_SURFACE_COMPONENT_R, ids[0]);
    EXPECT_EQ(At(bgra, 0, 4 + 2, 2), values[0]) << "R is byte 2 of BGRA";
    EXPECT_EQ(At(bgra, 0, 4 + 3, 2), values[3]) << "A is byte 3";
}

TEST_F(Surfaces, ObserversHearOfTheReleaseOnce)
{
    CountingSurfaceObserver observer;
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_BGRA, 8, 8);
    p->AddObserver(&observer);
    // A null observer must be tolerated: it neither crashes the notice nor disturbs the one
    // already added.
    p->AddObserver(nullptr);
    // Dropping the last reference is what releases the data and sends the notice. The observer is
    // declared before the surface, so it is still alive at that moment.
    p.Reset();
    EXPECT_EQ(1, observer.calls);
}

// The copy negotiation, driven through a device of another memory type: a host surface's
// record is swapped for one of the test device's, and put back before release.
class Negotiation : public Surfaces
{
protected:
    // The base has to run first because it obtains the host device. Mappings of the test device
    // allocate their host copies through it.
    void SetUp() override
    {
        Surfaces::SetUp();
        kvltest::TestHostDevice() = m_pHost;
    }
    // The order is fixed: free the test device's memory, put the saved host record back so that
    // the surface releases its own host block, drop the references, and only then release the
    // context.
    void TearDown() override
    {
        for (auto& swapped : m_swapped)
        {
            // Passing false for attached makes the device delete the memory and lower
            // liveSurfaces; the record is left empty, ready for the saved one to be copied in.
            m_device.ReleaseSurface(Ex(swapped.first)->GetSurfaceData(), false);
            *Ex(swapped.first)->GetSurfaceData() = swapped.second;
        }
        m_swapped.clear();
        EXPECT_EQ(0, m_device.liveSurfaces);
        Surfaces::TearDown();
    }
    // A surface of the test device's memory, cropped to the whole picture.
    KVLInterfacePtr<KVLSurface> DeviceSurface(KVL_SURFACE_FORMAT format, kvl_int32 w, kvl_int32 h)
    {
        KVLInterfacePtr<KVLSurface> p = Alloc(format, w, h);
        KVLSurfaceData* pData = Ex(p)->GetSurfaceData();
        // The host record must be saved before CreateSurface overwrites it, since it holds the
        // handles of the host block. The stored pointer also keeps the surface alive until
        // TearDown.
        m_swapped.push_back({p, *pData});
        m_device.CreateSurface(format, w, h, pData);
        p->SetCrop(0, 0, w, h);
        return p;
    }

    // This is a reference-counted object that was not made with new. Tests take a reference before
    // using it, so that paired acquires and releases elsewhere do not bring it to its last
    // release.
    kvltest::TestDevice m_device{KVL_MEMORY_OPENCL};
    // Each surface is paired with the host record it had before the swap. A test that converts a
    // surface back to host memory must clear this, or TearDown would hand host memory to the test
    // device.
    std::vector<std::pair<KVLInterfacePtr<KVLSurface>, KVLSurfaceData>> m_swapped;
};

// The test device refuses interop here, so the copy falls back to mapping the destination into
// host memory and copying there. The map counters then tell whether the old contents were fetched
// first.
TEST_F(Negotiation, ThroughHostWhenNoDeviceShares)
{
    m_device.Acquire();  // lives on the stack
    KVLInterfacePtr<KVLSurface> host = Alloc(KVL_SURFACE_NV12, 32, 16);
    Pattern(host, 4);
    host->SetCrop(0, 0, 32, 16);
    KVLInterfacePtr<KVLSurface> device = DeviceSurface(KVL_SURFACE_NV12, 32, 16);
    kvl_int64 before = kvltest::CopyPathCount(L"ThroughHost:HOST->OPENCL");

    // The whole destination: mapped for writing only, never read first.
    ASSERT_EQ(KVL_OK, Ex(host)->CopySurfaceRegion(device, 0, 0, 0, 0, 32, 16));
    EXPECT_EQ(before + 1, kvltest::CopyPathCount(L"ThroughHost:HOST->OPENCL"));
    EXPECT_EQ(1, m_device.maps);
    EXPECT_EQ(0, m_device.mapsRead);
    EXPECT_EQ(1, m_device.writeBacks);
    KVLPlane* y = device->GetPlaneAt(0);
    // The two sides have different row lengths, the host one being padded, so each is indexed with
    // its own pitch.
    for (int row = 0; row < 16; ++row)
        for (int x = 0; x < 32; ++x)
            ASSERT_EQ(At(host, 0, x, row), static_cast<unsigned char*>(y->GetNative())[row * y->GetHPitch() + x]);

    // Part of it: read first, so the rest survives the write-back.
    ASSERT_EQ(KVL_OK, Ex(host)->CopySurfaceRegion(device, 2, 2, 0, 0, 4, 4));
    // The counters add up over both copies: one of the two mappings read the device first, and
    // both wrote back.
    EXPECT_EQ(1, m_device.mapsRead);
    EXPECT_EQ(0, m_device.interops);
    EXPECT_EQ(2, m_device.writeBacks);
}

// Follows the preference order by switching on one ability at a time. With its own copy enabled
// the device handles a pair of its surfaces; with interop added it reaches host memory through
// views; maps staying at 0 proves that the fallback was not taken.
TEST_F(Negotiation, OwnCopyThenInteropIntoTheSourceBeforeHostMapping)
{
    m_device.Acquire();
    m_device.copiesItself = true;
    KVLInterfacePtr<KVLSurface> a = DeviceSurface(KVL_SURFACE_BGRA, 16, 8);
    KVLInterfacePtr<KVLSurface> b = DeviceSurface(KVL_SURFACE_BGRA, 16, 8);
    kvl_int64 same = kvltest::CopyPathCount(L"SameDevice:OPENCL->OPENCL");
    ASSERT_EQ(KVL_OK, Ex(a)->CopySurfaceRegion(b, 0, 0, 0, 0, 16, 8));
    EXPECT_EQ(same + 1, kvltest::CopyPathCount(L"SameDevice:OPENCL->OPENCL"));
    EXPECT_EQ(0, m_device.maps);

    // Source on the device, destination in host memory: the host cannot view the device's
    // memory, the device can view host memory, so it copies into a view of the destination.
    m_device.offersInterop = true;
    KVLInterfacePtr<KVLSurface> host = Alloc(KVL_SURFACE_BGRA, 16, 8);
    kvl_int64 view = kvltest::CopyPathCount(L"InteropSource:OPENCL->HOST");
    ASSERT_EQ(KVL_OK, Ex(a)->CopySurfaceRegion(host, 0, 0, 0, 0, 16, 8));
    EXPECT_EQ(view + 1, kvltest::CopyPathCount(L"InteropSource:OPENCL->HOST"));
    EXPECT_EQ(1, m_device.interops);
    EXPECT_EQ(1, m_device.viewsReleased) << "the temporary view is given back";
    EXPECT_EQ(0, m_device.maps);

    // Host memory into the device: interop into the destination's device comes first.
    kvl_int64 dest = kvltest::CopyPathCount(L"InteropDestination:HOST->OPENCL");
    ASSERT_EQ(KVL_OK, Ex(host)->CopySurfaceRegion(b, 0, 0, 0, 0, 16, 8));
    EXPECT_EQ(dest + 1, kvltest::CopyPathCount(L"InteropDestination:HOST->OPENCL"));
    // This copy made a second view, so the total is two. A view left open would show as fewer
    // releases than interops.
    EXPECT_EQ(2, m_device.viewsReleased);
}

// A copy that fails leaves the picture where it was, the only whole copy of it; the memory
// made for the copy goes (a reused block with an earlier surface's bytes among them).
TEST_F(Negotiation, AFailedConvertKeepsThePictureWhereItWas)
{
    m_device.Acquire();
    {
        // A released block of the size the conversion will ask for, full of old bytes.
        KVLInterfacePtr<KVLSurface> earlier = Alloc(KVL_SURFACE_BGRA, 512, 256);
        Pattern(earlier, 9);
    }
    KVLInterfacePtr<KVLSurface> device = DeviceSurface(KVL_SURFACE_BGRA, 512, 256);
    Pattern(device, 3);
    // The whole record is saved, plane handles included, so the later comparison proves that the
    // surface still uses the same memory and not an equal copy.
    KVLSurfaceData before = *Ex(device)->GetSurfaceData();
    m_device.failsMaps = true;
    kvltest::ScopedWriter scoped(L"Negotiation");
    EXPECT_EQ(KVL_FAIL, device->Convert(KVL_MEMORY_HOST));
    // Checked before the rest because a moved surface has already given up its device memory.
    // TearDown must then not release it again, hence the clear before FAIL leaves the test.
    if (device->GetMemoryType() != KVL_MEMORY_OPENCL)
    {
        m_swapped.clear();  // the device's memory is gone already
        FAIL() << "the surface moved to " << device->GetMemoryType() << " although nothing was copied";
    }
    EXPECT_EQ(0, memcmp(&before, Ex(device)->GetSurfaceData(), sizeof(before))) << "record and memory kept";
    EXPECT_EQ(1, m_device.liveSurfaces);
    EXPECT_EQ(1u, scoped.writer.Count(L"Convert() - the copy into HOST failed"));
    m_device.failsMaps = false;
    KVLPlane* p0 = device->GetPlaneAt(0);
    // Every 17th row is sampled at byte 5, where the pattern gives 3 + 15 + 7 * row; for row 17
    // that is 137.
    for (int row = 0; row < 256; row += 17)
        ASSERT_EQ(static_cast<unsigned char>(3 + 5 * 3 + row * 7), At(device, 0, 5, row)) << "row " << row;
    (void)p0;
    ASSERT_EQ(KVL_OK, device->Convert(KVL_MEMORY_HOST)) << "a later conversion still works";
    // The record now describes host memory that the surface itself releases, so TearDown must not
    // pass it to the test device or overwrite it with the saved record.
    m_swapped.clear();
    EXPECT_EQ(KVL_MEMORY_HOST, device->GetMemoryType());
    EXPECT_EQ(0, m_device.liveSurfaces);
    // The picture survived both attempts: 3 + 21 + 280 = 304, which wraps to 48 in a byte.
    EXPECT_EQ(static_cast<unsigned char>(3 + 7 * 3 + 40 * 7), At(device, 0, 7, 40));
}

// An observer may remove itself from inside its notice: the next one still hears of it.
TEST_F(Surfaces, AnObserverThatRemovesItselfLetsTheNextOneHear)
{
    // Removing itself changes the list while it is being walked. A walk by position over the live
    // list would let the second observer slide into the freed place and be skipped.
    struct Leaving : KVLSurfaceObserver
    {
        void OnSurfaceDataRelease(KVLSurface* pSurface) override
        {
            ++calls;
            pSurface->RemoveObserver(this);
        }
        int calls = 0;
    };
    struct LeavingBuffer : KVLBufferObserver
    {
        void OnBufferDataRelease(KVLBuffer* pBuffer) override
        {
            ++calls;
            pBuffer->RemoveObserver(this);
        }
        int calls = 0;
    };
    struct CountingBuffer : KVLBufferObserver
    {
        void OnBufferDataRelease(KVLBuffer*) override { ++calls; }
        int calls = 0;
    };
    // The observers are declared outside the block that owns the surface, so they are still alive
    // when its end sends the notices.
    Leaving first;
    CountingSurfaceObserver second, third;
    {
        KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_NV12, 16, 16);
        p->AddObserver(&first);
        p->AddObserver(&second);
        p->AddObserver(&third);
    }
    EXPECT_EQ(1, first.calls);
    EXPECT_EQ(1, second.calls) << "the observer after the one that left";
    EXPECT_EQ(1, third.calls);

    // Buffers send their own notice through another interface, so the same removal is tried on
    // them as well.
    LeavingBuffer leaving;
    CountingBuffer next;
    {
        KVLInterfacePtr<KVLBuffer> b;
        ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 64, &b));
        b->AddObserver(&leaving);
        b->AddObserver(&next);
    }
    EXPECT_EQ(1, leaving.calls);
    EXPECT_EQ(1, next.calls);
}

// Crops whose ends wrap 32 bits are refused and change nothing; GetPixel stays inside the
// memory.
TEST_F(Surfaces, CropsWhoseSumsWrapAreRefused)
{
    struct Case
    {
        kvl_int32 x, y, width, height;
    };
    // The first case ends at -4000000 + 4000256 = 256, a valid end, so the start needs its own
    // check. In the second, 56 + 0x7FFFFFFF wraps negative and would pass a plain upper limit; the
    // third does the same with rows, 0x7FFFFFF0 + 0x20. The last two are small negative starts.
    const Case cases[] = {
        {-4000000, 0, 4000256, 16}, {56, 25, 0x7FFFFFFF, 10}, {0, 0x7FFFFFF0, 16, 0x20}, {-2, 0, 4, 4}, {0, -1, 4, 4},
    };
    KVLInterfacePtr<KVLSurface> p = Alloc(KVL_SURFACE_BGRA, 256, 32);
    ASSERT_EQ(KVL_OK, p->SetCrop(8, 4, 16, 8));
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.width << "x" << c.height);
        // A new writer for each case starts the count at zero, so one line per refusal can be
        // expected.
        kvltest::ScopedWriter scoped(L"Surfaces");
        EXPECT_EQ(KVL_INVALID_ARG, p->SetCrop(c.x, c.y, c.width, c.height));
        EXPECT_EQ(1u, scoped.writer.Count(L"SetCrop() - ")) << "the plane's line (the surface adds its result)";
        EXPECT_EQ(8, p->GetPlaneAt(0)->GetOffsetX());
        EXPECT_EQ(16, p->GetPlaneAt(0)->GetWidth());
    }
    kvl_uint32 values[4] = {};
    KVL_SURFACE_COMPONENT_ENUM ids[4] = {};
    kvl_uint32 count = 4;
    // The last pixel of the crop that was kept, 16x8 at (8, 4), which is pixel (23, 11) of the
    // plane.
    EXPECT_EQ(KVL_OK, Ex(p)->GetPixel(15, 7, values, ids, &count));

    // A crop given at allocation: the surface would be sized from a wrapped end.
    KVLInterfacePtr<KVLSurface> q;
    kvltest::ScopedWriter scoped(L"Surfaces");
    // The crop starts at 0x7FFFFFF0 and is 32 wide, so its end, 0x80000010, does not fit a signed
    // 32-bit value. The refusal has to leave q empty.
    EXPECT_EQ(KVL_INVALID_ARG,
              m_pContextEx->AllocSurfaceEx(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 0x7FFFFFF0, 0, 32, 16, 64, 16, &q));
    EXPECT_EQ(nullptr, q.Get());
    EXPECT_EQ(1u, scoped.writer.Count(L"ends beyond any surface"));
}

// Caller memory whose planes would lie past the end of the address space: refused, not laid
// out over a wrapped offset.
TEST_F(Surfaces, AttachedMemoryPastTheAddressSpaceIsRefused)
{
    kvltest::GuardedBlock block(4096);
    KVLInterfacePtr<KVLSurface> p;
    kvltest::ScopedWriter scoped(L"Surfaces");
    // The luma plane alone takes 70000 * 70000 = 4900000000 bytes. A 32-bit offset would wrap that
    // to 605032704 and place the chroma plane at a wrong address.
    EXPECT_EQ(KVL_INVALID_ARG, m_pContextEx->CreateAttachedSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, 0, 0, 70000,
                                                                   70000, 0, 0, block.Data(), &p));
    EXPECT_EQ(nullptr, p.Get());
    EXPECT_EQ(1u, scoped.writer.Count(L"AttachSurface() - 70000x70000 at pitch 70000 needs 4900000000 bytes past"));
    // Here the picture is small but the crop start is not: 0x7FFFFFF0 + 32 passes the signed
    // 32-bit limit.
    EXPECT_EQ(KVL_INVALID_ARG, m_pContextEx->CreateAttachedSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 0x7FFFFFF0, 0,
                                                                   32, 4, 0, 0, block.Data(), &p));
    EXPECT_EQ(nullptr, p.Get());
    EXPECT_TRUE(block.GuardsIntact());
}

// Pixel x of YUY2: its own Y at byte 2x, the U and V of its two-pixel group; coordinates are
// relative to the crop.
TEST_F(Surfaces, GetPixelReadsPixelXRelativeToTheCrop)
{
    KVLInterfacePtr<KVLSurface> yuy2 = Alloc(KVL_SURFACE_YUY2, 16, 4);
    KVLPlane* plane = yuy2->GetPlaneAt(0);
    unsigned char* row = static_cast<unsigned char*>(plane->GetNative());
    // Y and chroma get separate ranges, so a wrong byte is recognised by its value: Y runs from 10
    // to 25, U is 101, 105, 109 and so on, and V is 103, 107, 111.
    for (int i = 0; i < 32; ++i)
        row[i] = static_cast<unsigned char>(i % 4 == 0 || i % 4 == 2 ? 10 + i / 2 : 100 + i);  // Y 10, 11, ...
    kvl_uint32 values[4] = {};
    KVL_SURFACE_COMPONENT_ENUM ids[4] = {};
    // Six pixels cover three groups. Pixels 4 and 5 have Y 14 and 15 but share U 100 + 4 * 2 + 1 =
    // 109.
    for (int x = 0; x < 6; ++x)
    {
        kvl_uint32 count = 4;
        ASSERT_EQ(KVL_OK, Ex(yuy2)->GetPixel(x, 0, values, ids, &count));
        ASSERT_EQ(2u, count);
        EXPECT_EQ(kvl_uint32(10 + x), values[0]) << "Y of pixel " << x;
        EXPECT_EQ(kvl_uint32(100 + 4 * (x / 2) + 1), values[1]) << "U of pixel " << x;
        EXPECT_EQ(KVL_SURFACE_COMPONENT_Y, ids[0]);
        EXPECT_EQ(KVL_SURFACE_COMPONENT_U, ids[1]);
    }
    // An odd start splits a two-pixel group. Pixel 0 of the crop is the second pixel of group 1,
    // so it has Y 13 and U 105, the U stored before the crop's first byte.
    ASSERT_EQ(KVL_OK, yuy2->SetCrop(3, 0, 8, 4));
    kvl_uint32 count = 4;
    ASSERT_EQ(KVL_OK, Ex(yuy2)->GetPixel(0, 0, values, ids, &count));
    EXPECT_EQ(13u, values[0]) << "pixel 0 of the crop is pixel 3";
    EXPECT_EQ(kvl_uint32(100 + 4 * 1 + 1), values[1]);

    KVLInterfacePtr<KVLSurface> nv12 = Alloc(KVL_SURFACE_NV12, 32, 16);
    Pattern(nv12, 1);
    ASSERT_EQ(KVL_OK, nv12->SetCrop(4, 2, 16, 8));
    count = 4;
    // The crop is added before the chroma position is halved: luma (7, 7) leads to chroma pixel
    // (3, 3), which is bytes 6 and 7 of chroma row 3.
    ASSERT_EQ(KVL_OK, Ex(nv12)->GetPixel(3, 5, values, ids, &count));
    EXPECT_EQ(At(nv12, 0, 4 + 3, 2 + 5), values[0]);
    EXPECT_EQ(At(nv12, 1, 2 * ((4 + 3) / 2), (2 + 5) / 2), values[1]);
    EXPECT_EQ(At(nv12, 1, 2 * ((4 + 3) / 2) + 1, (2 + 5) / 2), values[2]);
}

// A block taken back from the pool reads zero on every way to it, though it was not zeroed
// when allocated.
TEST_F(Surfaces, AReusedBlockReadsZeroEverywhere)
{
    const int w = 1024, h = 512;  // a block the pool keeps
    // Each way gets a newly reused block of its own, because reading it one way first could
    // already clear it for the others.
    for (int way = 0; way < 3; ++way)
    {
        SCOPED_TRACE(way);
        {
            KVLInterfacePtr<KVLSurface> earlier = Alloc(KVL_SURFACE_BGRA, w, h);
            Pattern(earlier, 77);
        }
        // Allocated right after the release and ahead of the second surface, so that it is the
        // first to ask for the block just given back.
        KVLInterfacePtr<KVLSurface> reused = Alloc(KVL_SURFACE_BGRA, w, h);
        KVLInterfacePtr<KVLSurface> seen = Alloc(KVL_SURFACE_BGRA, w, h);
        // The target is filled with a pattern, so the zeros found in it later must have come from
        // the copy.
        Pattern(seen, 5);
        const unsigned char* bytes = nullptr;
        size_t pitch = 0;
        if (way == 0)  // the plane
        {
            bytes = static_cast<unsigned char*>(reused->GetPlaneAt(0)->GetNative());
            pitch = size_t(reused->GetPlaneAt(0)->GetHPitch());
        }
        else if (way == 1)  // a copy out of it
        {
            ASSERT_EQ(KVL_OK, Ex(reused)->CopySurfaceRegion(seen, 0, 0, 0, 0, w, h));
            bytes = static_cast<unsigned char*>(seen->GetPlaneAt(0)->GetNative());
            pitch = size_t(seen->GetPlaneAt(0)->GetHPitch());
        }
        else  // the record
        {
            KVLSurfaceData* pData = Ex(reused)->GetSurfaceData();
            bytes = static_cast<unsigned char*>(pData->pPlanesHandle[0]);
            // The record holds plane widths in pixels, so the row length in bytes is four times
            // that for BGRA.
            pitch = size_t(pData->pPlanesWidth[0]) * 4;
        }
        // Sampling keeps the 2 MB check quick. A step of 13 is not a multiple of 4, so the samples
        // fall on all four bytes of a pixel in turn.
        for (int row = 0; row < h; row += 7)
            for (int x = 0; x < w * 4; x += 13)
                ASSERT_EQ(0, bytes[row * pitch + x]) << "row " << row << ", byte " << x;
    }
}
}
