// Surfaces in OpenCL memory: plane image geometry and formats, the reuse of released plane
// images, attaching a caller's images, host mapping and its write-back.
#include "ComputeSupport.h"

using namespace computetest;

namespace
{
// What the driver itself reports for an image. The tests compare it with the plane's own getters,
// which can differ: a plane's width is the requested one, the image's is padded.
struct ImageShape
{
    size_t width, height;
    cl_image_format format;
};

// The handle is a plane's GetNative, which is a cl_mem for OpenCL memory. The query results are
// not checked here; the shape starts zeroed, so a failed query leaves 0 and the caller's
// comparison fails.
ImageShape ShapeOf(const CLFunctionTable& cl, void* handle)
{
    ImageShape s = {};
    cl_mem image = static_cast<cl_mem>(handle);
    cl.clGetImageInfo(image, CL_IMAGE_WIDTH, sizeof(s.width), &s.width, nullptr);
    cl.clGetImageInfo(image, CL_IMAGE_HEIGHT, sizeof(s.height), &s.height, nullptr);
    cl.clGetImageInfo(image, CL_IMAGE_FORMAT, sizeof(s.format), &s.format, nullptr);
    return s;
}

// Each test gets a session of its own, so the list of released planes starts empty. The fatal
// check in SetUp keeps a test body from running on a device that did not initialise.
class ComputeSurface : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(s.Ready()) << s.initResult; }
    ComputeSession s;
};
}

// The row is padded to a multiple of 256 bytes: 1920 / 256 is 7.5, so 8 * 256 = 2048. The chroma
// plane has half the rows, 540, and 960 UV pairs of 2 bytes, which also pad to 2048.
TEST_F(ComputeSurface, Nv12OfFullHdHasPitchAlignedPlanesAndAUvPlaneOfOneChannelBytes)
{
    KVLInterfacePtr<KVLSurface> p;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 1920, 1080, &p), KVL_OK);
    ImageShape y = ShapeOf(*s.cl, p->GetPlaneAt(0)->GetNative());
    EXPECT_EQ(y.width, 2048u);
    EXPECT_EQ(y.height, 1080u);
    EXPECT_EQ(y.format.image_channel_order, cl_channel_order(CL_R));
    EXPECT_EQ(y.format.image_channel_data_type, cl_channel_type(CL_UNSIGNED_INT8));
    // This driver lists no CL_RG image: the UV plane is held as its bytes, 1024 UV pairs a row.
    ImageShape uv = ShapeOf(*s.cl, p->GetPlaneAt(1)->GetNative());
    EXPECT_EQ(uv.format.image_channel_order, cl_channel_order(CL_R));
    EXPECT_EQ(uv.width, 2048u);
    EXPECT_EQ(uv.height, 540u);
    // The pitch is in bytes. It equals the image width here because a one-channel pixel is one
    // byte.
    EXPECT_EQ(p->GetPlaneAt(1)->GetHPitch(), 2048);
    EXPECT_EQ(p->GetPlaneAt(1)->GetVPitch(), 540);
    // Padding belongs to the allocation alone; the plane still reports the width that was asked
    // for.
    EXPECT_EQ(p->GetPlaneAt(0)->GetWidth(), 1920);
}

// Widths follow from padding the row to 256 bytes and dividing by the image pixel size. 100 BGRA
// pixels are 400 bytes, padded to 512, so 128 pixels; 100 YUY2 pixels are 200 bytes, padded to 256
// one-byte pixels. 30 rows become 32, and the 15 chroma rows become 16.
TEST_F(ComputeSurface, PlaneFormatsFollowTheFormatTable)
{
    struct Case
    {
        KVL_SURFACE_FORMAT format;
        // Formats with fewer than three planes leave the remaining entries zero; the loop stops at
        // GetPlanesCount and does not read them.
        cl_channel_order orders[3];
        size_t widths[3];  // image pixels for a 100 x 30 surface
        size_t heights[3];
    } cases[] = {
        {KVL_SURFACE_YV12, {CL_R, CL_R, CL_R}, {256, 256, 256}, {32, 16, 16}},
        {KVL_SURFACE_BGRA, {CL_BGRA}, {128}, {32}},
        {KVL_SURFACE_ARGB, {CL_ARGB}, {128}, {32}},
        {KVL_SURFACE_RGBA, {CL_RGBA}, {128}, {32}},
        {KVL_SURFACE_GRAY8, {CL_R}, {256}, {32}},
        {KVL_SURFACE_YUV420P, {CL_R, CL_R, CL_R}, {256, 256, 256}, {32, 16, 16}},
        {KVL_SURFACE_U8V8, {CL_R}, {256}, {32}},
        {KVL_SURFACE_YUY2, {CL_R}, {256}, {32}},
    };
    for (const Case& c : cases)
    {
        KVLInterfacePtr<KVLSurface> p;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, c.format, 100, 30, &p), KVL_OK) << c.format;
        for (kvl_uint32 i = 0; i < p->GetPlanesCount(); ++i)
        {
            ImageShape shape = ShapeOf(*s.cl, p->GetPlaneAt(i)->GetNative());
            EXPECT_EQ(shape.format.image_channel_order, c.orders[i]) << c.format << " plane " << i;
            EXPECT_EQ(shape.width, c.widths[i]) << c.format << " plane " << i;
            EXPECT_EQ(shape.height, c.heights[i]) << c.format << " plane " << i;
        }
    }
}

TEST_F(ComputeSurface, ReleasedPlanesAreReusedForTheSameShape)
{
    void* first[2] = {};
    {
        // The inner scope drops the surface before the second allocation. While it is alive its
        // planes are in use and could not be handed out again.
        KVLInterfacePtr<KVLSurface> p;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 640, 480, &p), KVL_OK);
        first[0] = p->GetPlaneAt(0)->GetNative();
        first[1] = p->GetPlaneAt(1)->GetNative();
    }
    // The event counts are running totals, so they are read here and compared as differences. The
    // live count is taken after the release: the released images still exist, and reuse must not
    // add to them.
    kvl_int64 created = PlaneEvents(L"Plane:Created"), reused = PlaneEvents(L"Plane:Reused");
    cl_uint live = s.Live();
    KVLInterfacePtr<KVLSurface> again;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 640, 480, &again), KVL_OK);
    EXPECT_EQ(again->GetPlaneAt(0)->GetNative(), first[0]);
    EXPECT_EQ(again->GetPlaneAt(1)->GetNative(), first[1]);
    EXPECT_EQ(PlaneEvents(L"Plane:Created"), created);
    // NV12 has two planes, and each counts as one reuse.
    EXPECT_EQ(PlaneEvents(L"Plane:Reused"), reused + 2);
    EXPECT_EQ(s.Live(), live);
    // Another shape is a new image.
    KVLInterfacePtr<KVLSurface> other;
    // 488 rows give a luma plane of 488 and a chroma plane of 244 instead of 480 and 240, so
    // neither plane can come from the list and two are created.
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 640, 488, &other), KVL_OK);
    EXPECT_EQ(PlaneEvents(L"Plane:Created"), created + 2);
}

TEST_F(ComputeSurface, BeyondTheCapacityTheOldestReleasedPlaneGoes)
{
    // The capacity counts planes, and GRAY8 has one per surface, so four released surfaces exceed
    // a capacity of 3 by exactly one.
    s.pDeviceCompute->SetCacheCapacity(3);
    std::vector<KVLInterfacePtr<KVLSurface>> surfaces(4);
    // Heights 8, 12, 16 and 20 make four distinct shapes, so a later allocation tells which plane
    // was dropped.
    for (int k = 0; k < 4; ++k)
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_GRAY8, 64, 8 + 4 * k, &surfaces[k]), KVL_OK);
    cl_uint live = s.Live();
    kvl_int64 released = PlaneEvents(L"Plane:Released");
    // The elements are destroyed from the front, which makes the plane of height 8 the oldest in
    // the list. The last release pushes it out.
    surfaces.clear();
    EXPECT_EQ(PlaneEvents(L"Plane:Released"), released + 1);
    // Less than, not one less: a plane may hold more than one driver object, such as an image over
    // a buffer.
    EXPECT_LT(s.Live(), live);
    // The oldest shape is made anew, the others come from the list.
    kvl_int64 created = PlaneEvents(L"Plane:Created"), reused = PlaneEvents(L"Plane:Reused");
    KVLInterfacePtr<KVLSurface> oldest, newer;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_GRAY8, 64, 8, &oldest), KVL_OK);
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_GRAY8, 64, 12, &newer), KVL_OK);
    EXPECT_EQ(PlaneEvents(L"Plane:Created"), created + 1);
    EXPECT_EQ(PlaneEvents(L"Plane:Reused"), reused + 1);
}

// Adds the caller's side of attaching: images made directly through the driver table, and a look
// at their reference counts to see what the device holds.
class ComputeAttach : public ComputeSurface
{
protected:
    // The caller owns the single reference of the returned image and must release it. The check is
    // non-fatal because gtest's fatal ones cannot be used in a function that returns a value.
    // Passing a context makes an image that the device's own context does not own.
    cl_mem Image(size_t width, size_t height, cl_channel_order order, cl_channel_type type, cl_context context = nullptr)
    {
        cl_image_format format = {order, type};
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = width;
        desc.image_height = height;
        cl_int status = CL_SUCCESS;
        cl_mem image = s.cl->clCreateImage(context ? context : s.pDeviceCompute->GetCLContext(), CL_MEM_READ_WRITE,
                                           &format, &desc, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return image;
    }
    cl_uint References(cl_mem image)
    {
        cl_uint count = 0;
        s.cl->clGetMemObjectInfo(image, CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr);
        return count;
    }
};

// A 200-pixel row needs 256 bytes, so these are the smallest images that fit a 200 x 64 NV12
// surface. Attaching adds one reference beside the caller's, and release gives it back at once: an
// attached image does not wait in the list for reuse.
TEST_F(ComputeAttach, CallersImagesAreRetainedAndGivenBackOnRelease)
{
    cl_mem planes[2] = {Image(256, 64, CL_R, CL_UNSIGNED_INT8), Image(256, 32, CL_R, CL_UNSIGNED_INT8)};
    {
        KVLInterfacePtr<KVLSurface> p;
        ASSERT_EQ(s.pContext->CreateSurfaceFromOpenCLNative(KVL_SURFACE_NV12, 200, 64, (void**)planes, &p, nullptr),
                  KVL_OK);
        EXPECT_EQ(References(planes[0]), 2u);
        EXPECT_EQ(p->GetPlaneAt(1)->GetNative(), planes[1]);
        EXPECT_EQ(p->GetPlaneAt(0)->GetWidth(), 200);
    }
    EXPECT_EQ(References(planes[0]), 1u);
    EXPECT_EQ(References(planes[1]), 1u);
    for (cl_mem m : planes)
        s.cl->clReleaseMemObject(m);
}

// The first plane is good in each case and the second is not, so a refusal must also undo whatever
// was done for the first. The foreign context is made on the same device, so the context is what
// differs.
TEST_F(ComputeAttach, ImagesThatDoNotFitAreRefusedAndNothingIsHeld)
{
    cl_int status = CL_SUCCESS;
    cl_device_id device = s.pDeviceCompute->GetCLDeviceID();
    cl_context foreign = s.cl->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
    cl_mem good = Image(256, 64, CL_R, CL_UNSIGNED_INT8);
    struct Case
    {
        cl_mem second;
        KVL_RESULT code;
        // The numbers in the format message are the decimal values of CL_UNSIGNED_INT8 (4314) and
        // CL_R (4272). The size message expects 200 padded to 256 and half of 64 rows.
        const wchar_t* line;
    } cases[] = {
        {nullptr, KVL_INVALID_POINTER, L"AdjustInnerSurfaceParams() failed. Plane 1."},
        {Image(256, 32, CL_R, CL_UNORM_INT8), KVL_OPENCL_FAILED,
         L"invalid plane 1 image format. expected image_channel_data_type = 4314, image_channel_order = 4272"},
        {Image(256, 16, CL_R, CL_UNSIGNED_INT8), KVL_OPENCL_FAILED,
         L"invalid plane 1 image size. expected width >= 256, height >= 32, detected width = 256, height = 16"},
        {Image(256, 32, CL_R, CL_UNSIGNED_INT8, foreign), KVL_OPENCL_FAILED,
         L"AdjustInnerSurfaceParams() failed: invalid plane context"},
    };
    for (const Case& c : cases)
    {
        kvltest::ScopedWriter w(L"ComputeAttachRefused");
        cl_mem planes[2] = {good, c.second};
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(s.pContext->CreateSurfaceFromOpenCLNative(KVL_SURFACE_NV12, 200, 64, (void**)planes, &p, nullptr),
                  c.code);
        EXPECT_EQ(w.writer.Count(c.line), 1u) << kvltest::Narrow(c.line);
        // Still 1 after a refusal: a reference left on the first plane would show as 2.
        EXPECT_EQ(References(good), 1u);
        if (c.second)
            s.cl->clReleaseMemObject(c.second);
    }
    s.cl->clReleaseMemObject(good);
    s.cl->clReleaseContext(foreign);
}

TEST_F(ComputeSurface, MappingForWritingOnlyReadsNothingAndWritesBackAtTheEnd)
{
    KVLInterfacePtr<KVLSurface> p;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 64, 16, &p), KVL_OK);
    KVLSurfaceData* pData = Ex(p)->GetSurfaceData();
    // A new or reused image has unspecified content. Zeroing the full 256-byte rows first lets the
    // checks below tell written bytes from untouched ones.
    cl_uchar4 zero = {{0, 0, 0, 0}};
    for (kvl_uint32 i = 0; i < 2; ++i)
    {
        size_t origin[3] = {0, 0, 0};
        size_t region[3] = {256, size_t(pData->pPlanesHeight[i]), 1};
        ASSERT_EQ(s.pDeviceCompute->FillImage(pData->pPlanesHandle[i], origin, region, &zero), KVL_OK);
    }
    KVLSurfaceData host = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
    // The region is 32 x 8 at (2, 2), with reading off and writing on. In chroma that is 16 UV
    // pairs by 4 rows at (1, 1), which again takes 32 bytes a row.
    ASSERT_EQ(s.pDeviceCompute->MapSurfaceToHost(pData, &host, 2, 2, 32, 8, false, true, &holder), KVL_OK);
    EXPECT_EQ(host.pDevice, s.pEx->GetDeviceHost());
    EXPECT_EQ(host.pPlanesWidth[0], 256);
    EXPECT_EQ(host.pPlanesWidth[1], 128);  // UV pairs in a 256-byte row
    EXPECT_EQ(host.pPlanesHeight[1], 4);
    // Each row gets its own value, so a shifted or repeated row would show. Just the 32 bytes
    // inside the region are set; the rest of each 256-byte host row is padding.
    for (int r = 0; r < 8; ++r)
        memset(static_cast<unsigned char*>(host.pPlanesHandle[0]) + r * 256, 0x40 + r, 32);
    for (int r = 0; r < 4; ++r)
        memset(static_cast<unsigned char*>(host.pPlanesHandle[1]) + r * 256, 0x80 + r, 32);
    // Releasing the holder is what writes the host planes back, so it must come before the
    // duplicate is taken.
    holder.Reset();
    // Read back through a host duplicate: the region moved, nothing around it did.
    KVLInterfacePtr<KVLData> copy;
    ASSERT_EQ(Ex(p)->Duplicate(KVL_MEMORY_HOST, &copy), KVL_OK);
    KVLInterfacePtr<KVLSurface> h;
    copy->QueryInterface(KVLSurface::IID(), (void**)&h);
    const unsigned char* y = static_cast<unsigned char*>(h->GetPlaneAt(0)->GetNative());
    const unsigned char* uv = static_cast<unsigned char*>(h->GetPlaneAt(1)->GetNative());
    int yPitch = h->GetPlaneAt(0)->GetHPitch(), uvPitch = h->GetPlaneAt(1)->GetHPitch();
    // Columns 2 to 33 and rows 2 to 9 were mapped. The checks take the first and last byte, then
    // the neighbour to the right and the row above. The host copy's own pitch is used, since it
    // need not be 256.
    EXPECT_EQ(y[2 * yPitch + 2], 0x40);
    EXPECT_EQ(y[9 * yPitch + 33], 0x47);
    EXPECT_EQ(y[9 * yPitch + 34], 0);
    EXPECT_EQ(y[1 * yPitch + 2], 0);
    EXPECT_EQ(uv[1 * uvPitch + 2], 0x80);  // chroma origin (1, 1): byte 2 of row 1
    EXPECT_EQ(uv[4 * uvPitch + 33], 0x83);
    EXPECT_EQ(uv[4 * uvPitch + 34], 0);
    EXPECT_EQ(uv[1 * uvPitch + 1], 0);
}

// 60 + 8 = 68 passes the width of 64, although the start lies inside. The holder stays empty, so
// there is nothing to write back.
TEST_F(ComputeSurface, MappingARegionOutsideTheSurfaceIsRefused)
{
    KVLInterfacePtr<KVLSurface> p;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 16, &p), KVL_OK);
    KVLSurfaceData host = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
    EXPECT_EQ(s.pDeviceCompute->MapSurfaceToHost(Ex(p)->GetSurfaceData(), &host, 60, 0, 8, 16, true, false, &holder),
              KVL_INVALID_ARG);
    EXPECT_EQ(holder.Get(), nullptr);
}
