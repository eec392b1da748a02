// Data between host and OpenCL memory: duplicates and conversions both ways for every
// format, region copies inside OpenCL memory, pixels read from OpenCL surfaces, buffers.
#include "ComputeSupport.h"

using namespace computetest;

namespace
{
class ComputeCopy : public testing::Test
{
protected:
    // A fatal failure here keeps GoogleTest from running the test body, so the tests can use the
    // session without checking it again.
    void SetUp() override { ASSERT_TRUE(s.Ready()) << s.initResult; }

    // ASSERT macros cannot be used in a function that returns a value, so a failed allocation is
    // only recorded here. The pointer that comes back may then be empty, and the caller has to
    // check it before use.
    KVLInterfacePtr<KVLSurface> HostPattern(KVL_SURFACE_FORMAT format, int w, int h)
    {
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(s.pContext->AllocSurface(KVL_MEMORY_HOST, format, w, h, &p), KVL_OK);
        if (p)
            Paint(p);
        return p;
    }
    // The duplicate arrives as KVLData and is queried for its surface interface. A failed
    // duplication returns an empty pointer instead of a code, so callers assert on the pointer.
    static KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type)
    {
        KVLInterfacePtr<KVLData> data;
        KVLInterfacePtr<KVLSurface> out;
        if (Ex(p)->Duplicate(type, &data) == KVL_OK)
            data->QueryInterface(KVLSurface::IID(), (void**)&out);
        return out;
    }

    // As a fixture member the session outlives the surfaces a test body holds in locals: those are
    // let go when the body returns, before the fixture is destroyed.
    ComputeSession s;
};
}

TEST_F(ComputeCopy, DuplicateToOpenCLAndBackKeepsEveryByteOfEveryFormat)
{
    const KVL_SURFACE_FORMAT formats[] = {KVL_SURFACE_NV12,    KVL_SURFACE_YV12, KVL_SURFACE_BGRA,
                                          KVL_SURFACE_ARGB,    KVL_SURFACE_RGBA, KVL_SURFACE_GRAY8,
                                          KVL_SURFACE_YUV420P, KVL_SURFACE_U8V8, KVL_SURFACE_YUY2};
    for (KVL_SURFACE_FORMAT format : formats)
    {
        // Both sizes are even but their halves, 161 and 49, are odd, so the half-size planes of
        // formats such as NV12 get odd dimensions.
        KVLInterfacePtr<KVLSurface> host = HostPattern(format, 322, 98);
        ASSERT_TRUE(host);
        // The crop covers columns 6 to 305 and rows 4 to 93, which leaves a margin on all four
        // sides of the 322 x 98 surface.
        host->SetCrop(6, 4, 300, 90);
        // The counts go on growing from format to format, so each pass takes its own starting
        // values and expects exactly one more copy in each direction.
        kvl_int64 up = CopyPathCount(L"ThroughHost:HOST->OPENCL");
        kvl_int64 down = CopyPathCount(L"ThroughHost:OPENCL->HOST");
        KVLInterfacePtr<KVLSurface> cl = Duplicate(host, KVL_MEMORY_OPENCL);
        ASSERT_TRUE(cl) << format;
        EXPECT_EQ(cl->GetMemoryType(), KVL_MEMORY_OPENCL);
        KVLInterfacePtr<KVLSurface> back = Duplicate(cl, KVL_MEMORY_HOST);
        ASSERT_TRUE(back) << format;
        EXPECT_EQ(FirstDifference(host, back), -1) << KVLSurfaceGetFormatName(format);
        EXPECT_EQ(CopyPathCount(L"ThroughHost:HOST->OPENCL"), up + 1);
        EXPECT_EQ(CopyPathCount(L"ThroughHost:OPENCL->HOST"), down + 1);
    }
}

TEST_F(ComputeCopy, ConvertMovesTheSurfaceAndItsBytesBothWays)
{
    KVLInterfacePtr<KVLSurface> p = HostPattern(KVL_SURFACE_NV12, 640, 360);
    // Convert changes p itself, so the bytes to compare with have to be set aside in a separate
    // surface first.
    KVLInterfacePtr<KVLSurface> original = Duplicate(p, KVL_MEMORY_HOST);
    ASSERT_EQ(Ex(p)->Convert(KVL_MEMORY_OPENCL), KVL_OK);
    EXPECT_EQ(p->GetMemoryType(), KVL_MEMORY_OPENCL);
    ASSERT_EQ(Ex(p)->Convert(KVL_MEMORY_HOST), KVL_OK);
    EXPECT_EQ(p->GetMemoryType(), KVL_MEMORY_HOST);
    EXPECT_EQ(FirstDifference(original, p), -1);
}

// Back in host memory the surface may get a block released a moment ago: outside the crop it
// must read zero, inside it holds the picture.
TEST_F(ComputeCopy, ConvertBackIntoAReusedHostBlockZeroesAroundTheCrop)
{
    KVLInterfacePtr<KVLSurface> p = HostPattern(KVL_SURFACE_BGRA, 640, 360);
    p->SetCrop(10, 6, 500, 300);
    KVLInterfacePtr<KVLSurface> original = Duplicate(p, KVL_MEMORY_HOST);
    // The order of steps matters. The reference copy is taken before the picture leaves host
    // memory, and the painted surface below is made and dropped between the two conversions, so a
    // reused block would carry pattern bytes and not zeros.
    ASSERT_EQ(Ex(p)->Convert(KVL_MEMORY_OPENCL), KVL_OK);
    {
        // Same size as the block the conversion back will ask for.
        KVLInterfacePtr<KVLSurface> dirty = HostPattern(KVL_SURFACE_BGRA, 640, 360);
    }
    ASSERT_EQ(Ex(p)->Convert(KVL_MEMORY_HOST), KVL_OK);
    KVLPlane* plane = p->GetPlaneAt(0);
    const unsigned char* bytes = static_cast<const unsigned char*>(plane->GetNative());
    const unsigned char* expected = static_cast<const unsigned char*>(original->GetPlaneAt(0)->GetNative());
    // The loops run over the full pitches, so padding to the right of and below the picture is
    // checked too. The same offset indexes both surfaces, which relies on the two host allocations
    // having equal pitches.
    for (int row = 0; row < plane->GetVPitch(); ++row)
        for (int x = 0; x < plane->GetHPitch(); ++x)
        {
            // BGRA takes 4 bytes a pixel: the crop 10, 6, 500, 300 begins at byte 10 * 4 = 40 and
            // ends before (10 + 500) * 4 = 2040, in rows 6 up to but not including 306.
            bool inside = row >= 6 && row < 306 && x >= 40 && x < 2040;
            size_t at = size_t(row) * plane->GetHPitch() + x;
            ASSERT_EQ(inside ? expected[at] : 0, bytes[at]) << x << "," << row;
        }
}

TEST_F(ComputeCopy, RegionCopyInsideOpenCLMemoryStaysOnTheDevice)
{
    KVLInterfacePtr<KVLSurface> host = HostPattern(KVL_SURFACE_NV12, 128, 64);
    KVLInterfacePtr<KVLSurface> src = Duplicate(host, KVL_MEMORY_OPENCL);
    KVLInterfacePtr<KVLSurface> dst;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 128, 64, &dst), KVL_OK);
    kvl_int64 same = CopyPathCount(L"SameDevice:OPENCL->OPENCL");
    // The numbers are the target corner (10, 6), the source corner (20, 8) and the size 32 x 16.
    // The two corners differ, so mixing them up shows in the comparison below.
    ASSERT_EQ(Ex(src)->CopySurfaceRegion(dst, 10, 6, 20, 8, 32, 16), KVL_OK);
    EXPECT_EQ(CopyPathCount(L"SameDevice:OPENCL->OPENCL"), same + 1);
    KVLInterfacePtr<KVLSurface> out = Duplicate(dst, KVL_MEMORY_HOST);
    ASSERT_TRUE(out);
    for (kvl_uint32 i = 0; i < 2; ++i)
    {
        KVLPlane* a = host->GetPlaneAt(i);
        KVLPlane* b = out->GetPlaneAt(i);
        // Only rows are halved for the second NV12 plane. Its 16 interleaved pairs fill the same
        // 32 bytes as 32 luma pixels, so the column offsets 20 and 10 stay, while the rows start
        // at 8 / 2 = 4 in the source and 6 / 2 = 3 in the target.
        int div = i == 0 ? 1 : 2;
        for (int r = 0; r < 16 / div; ++r)
            for (int c = 0; c < 32; ++c)
            {
                unsigned char expected = static_cast<unsigned char*>(a->GetNative())[size_t(8 / div + r) * a->GetHPitch() + 20 + c];
                unsigned char got = static_cast<unsigned char*>(b->GetNative())[size_t(6 / div + r) * b->GetHPitch() + 10 + c];
                ASSERT_EQ(got, expected) << "plane " << i << " row " << r << " byte " << c;
            }
    }
    // The target column 240 lies beyond the width of 128, so the copy has to be refused as a bad
    // argument.
    EXPECT_EQ(Ex(src)->CopySurfaceRegion(dst, 240, 0, 0, 0, 32, 16), KVL_INVALID_ARG);
}

TEST_F(ComputeCopy, PixelsOfOpenCLSurfacesEqualThoseOfTheirHostSource)
{
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_NV12, KVL_SURFACE_BGRA, KVL_SURFACE_YV12})
    {
        KVLInterfacePtr<KVLSurface> host = HostPattern(format, 64, 32);
        KVLInterfacePtr<KVLSurface> cl = Duplicate(host, KVL_MEMORY_OPENCL);
        ASSERT_TRUE(cl);
        // The points read are (1, 0), (4, 3) and (18, 17), all inside 64 x 32. They mix odd and
        // even coordinates, which matters where one chroma sample serves two columns and two rows.
        for (int xy : {0, 3, 17})
        {
            // The counts start at the size of the arrays and afterwards hold the number of
            // components, which bounds the comparison loop.
            kvl_uint32 a[4] = {}, b[4] = {}, na = 4, nb = 4;
            KVL_SURFACE_COMPONENT_ENUM ia[4], ib[4];
            ASSERT_EQ(Ex(host)->GetPixel(xy + 1, xy, a, ia, &na), KVL_OK);
            ASSERT_EQ(Ex(cl)->GetPixel(xy + 1, xy, b, ib, &nb), KVL_OK) << format;
            ASSERT_EQ(na, nb);
            for (kvl_uint32 k = 0; k < na; ++k)
                EXPECT_EQ(a[k], b[k]) << KVLSurfaceGetFormatName(format) << " at " << xy << " component " << k;
        }
    }
}

TEST_F(ComputeCopy, BufferOperationsWorkAtTheirOffsets)
{
    KVLDevice* d = s.pDeviceCompute;
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(d->AllocBuffer(256, &a), KVL_OK);
    ASSERT_EQ(d->AllocBuffer(256, &b), KVL_OK);
    unsigned char pattern[2] = {0xAB, 0xCD};
    // With a two-byte pattern from offset 0, even offsets hold 0xAB and odd ones 0xCD.
    ASSERT_EQ(d->FillBuffer(a, 0, 256, pattern, 2), KVL_OK);
    unsigned char text[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(d->CopyBufferFromHost(a, 100, text, 8, true), KVL_OK);
    // Bytes 96 to 111 of a take in four pattern bytes, the eight text bytes written at 100, and
    // four pattern bytes from 108 on. A wrong offset in either copy would shift this picture.
    ASSERT_EQ(d->CopyBuffer(b, 0, a, 96, 16), KVL_OK);
    unsigned char out[16] = {};
    ASSERT_EQ(d->CopyBufferToHost(out, b, 0, 16, true), KVL_OK);
    const unsigned char expected[16] = {0xAB, 0xCD, 0xAB, 0xCD, 1, 2, 3, 4, 5, 6, 7, 8, 0xAB, 0xCD, 0xAB, 0xCD};
    EXPECT_EQ(memcmp(out, expected, 16), 0);
    // Acquiring adds a reference, which is why a is released twice below and b once.
    EXPECT_EQ(d->AcquireBuffer(a, false), KVL_OK);
    EXPECT_EQ(d->ReleaseBuffer(a, false), KVL_OK);
    EXPECT_EQ(d->ReleaseBuffer(a, false), KVL_OK);
    EXPECT_EQ(d->ReleaseBuffer(b, false), KVL_OK);
    // Reading past the end is the driver's refusal, without a line.
    kvltest::ScopedWriter w(L"ComputeBufferPastEnd");
    void* c = nullptr;
    ASSERT_EQ(d->AllocBuffer(16, &c), KVL_OK);
    // Offset 8 plus 16 bytes ends at 24, past the 16 bytes of c, while out itself has room for all
    // 16.
    EXPECT_EQ(d->CopyBufferToHost(out, c, 8, 16, true), KVL_OPENCL_FAILED);
    EXPECT_EQ(w.writer.lines.size(), 0u);
    d->ReleaseBuffer(c, false);
}

TEST_F(ComputeCopy, BufferObjectsOfTheContextHoldTheirBytes)
{
    KVLInterfacePtr<KVLBuffer> buffer;
    ASSERT_EQ(s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 1000, &buffer), KVL_OK);
    EXPECT_EQ(buffer->GetMemoryType(), KVL_MEMORY_OPENCL);
    size_t size = 0;
    // The driver is asked directly, so the size is that of the real memory object. It starts at 0,
    // so a query that fails cannot pass the check.
    s.cl->clGetMemObjectInfo(static_cast<cl_mem>(buffer->GetNative()), CL_MEM_SIZE, sizeof(size), &size, nullptr);
    EXPECT_EQ(size, 1000u);
}
