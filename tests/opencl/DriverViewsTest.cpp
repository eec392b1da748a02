// The vendor views share one storage for real: bytes written through one view by a kernel
// are read back through the other. Every object released, nothing of the layer stays alive.
#include "CLTestSupport.h"

#include <vector>

namespace
{
// write_r stores one byte per pixel, taken modulo 256. read_rgba packs four bytes per pixel with
// no row padding, using the global width as the row length, so it must be launched over the full
// image width. write_bytes takes the pitch as an argument because it addresses raw storage, where
// rows can be padded.
const char kKernels[] = R"(
__kernel void write_r(__write_only image2d_t img, uint seed)
{
    int x = get_global_id(0), y = get_global_id(1);
    write_imageui(img, (int2)(x, y), (uint4)((x * 3 + y * 7 + seed) & 255, 0, 0, 0));
}
__kernel void read_rgba(__read_only image2d_t img, __global uchar* out)
{
    int x = get_global_id(0), y = get_global_id(1), w = get_global_size(0);
    uint4 p = read_imageui(img, (int2)(x, y));
    vstore4((uchar4)(p.x, p.y, p.z, p.w), y * w + x, out);
}
__kernel void write_bytes(__global uchar* out, uint pitch, uint seed)
{
    int x = get_global_id(0), y = get_global_id(1);
    out[y * pitch + x] = (x * 5 + y + seed) & 255;
}
)";

// Host copy of the formula in write_r; the two must change together. For x = 100, y = 0 and seed 0
// both give 300 & 255 = 44.
unsigned char RValue(int x, int y, unsigned seed) { return (x * 3 + y * 7 + seed) & 255; }

// Gives each test its own session and built program, and checks after each one that the layer
// holds nothing. A test must therefore release every kernel and memory object it creates, or
// TearDown fails it.
class DriverViews : public ::testing::Test
{
protected:
    // cl is set only once the session is ready, and TearDown relies on that: a null cl tells it
    // there is nothing to release.
    void SetUp() override
    {
        ASSERT_TRUE(s.Ready());
        cl = s.cl;
        program = s.Build(kKernels);
        ASSERT_NE(program, nullptr);
    }
    // Runs even when an assertion ended SetUp or the test early. The program goes before the
    // session closes, since the counts below are expected to be zero.
    void TearDown() override
    {
        if (cl == nullptr)
            return;
        cl->clReleaseProgram(program);
        s.Close();
        // With the context gone every block is freed, and no object is left.
        EXPECT_EQ(s.liveObjects(), 0u);
        EXPECT_EQ(s.liveBlocks(), 0u);
    }

    // The descriptor is zeroed, so the row pitch is left for the layer to choose; tests that need
    // it must query CL_IMAGE_ROW_PITCH. The status is checked with EXPECT because ASSERT cannot be
    // used in a function that returns a value. The caller owns the image.
    cl_mem Image(cl_channel_order order, size_t w, size_t h)
    {
        cl_image_format f = {order, CL_UNSIGNED_INT8};
        cl_image_desc d = {};
        d.image_type = CL_MEM_OBJECT_IMAGE2D;
        d.image_width = w;
        d.image_height = h;
        cl_int status = CL_SUCCESS;
        cl_mem image = cl->clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return image;
    }

    // Launches over w by h work items and waits, so results can be read straight afterwards. A
    // failed ASSERT in here leaves only this helper, and the calling test carries on.
    void Run(cl_kernel kernel, size_t w, size_t h)
    {
        size_t global[2] = {w, h};
        ASSERT_EQ(cl->clEnqueueNDRangeKernel(s.queue, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
        ASSERT_EQ(cl->clFinish(s.queue), CL_SUCCESS);
    }

    // Creates a new kernel object on each call, which the caller releases.
    cl_kernel Kernel(const char* name)
    {
        cl_int status = CL_SUCCESS;
        cl_kernel k = cl->clCreateKernel(program, name, &status);
        EXPECT_EQ(status, CL_SUCCESS);
        return k;
    }

    cltest::LayerSession s;
    const kvl::CLFunctionTable* cl = nullptr;
    cl_program program = nullptr;
};
}

TEST_F(DriverViews, ConvertedImageSharesTheStorage)
{
    const size_t w = 40, h = 12;  // 160 bytes a row: the layer pads the pitch to 256
    cl_mem rgba = Image(CL_RGBA, w, h);
    cl_image_format asBytes = {CL_R, CL_UNSIGNED_INT8};
    cl_int status = CL_SUCCESS;
    cl_mem bytes = cl->clConvertImageORL(s.context, rgba, &asBytes, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    size_t width = 0;
    cl->clGetImageInfo(bytes, CL_IMAGE_WIDTH, sizeof(width), &width, nullptr);
    // One RGBA pixel is four one-byte pixels, so 40 pixels become 160.
    EXPECT_EQ(width, 4 * w);

    cl_kernel write = Kernel("write_r");
    cl_uint seed = 11;
    cl->clSetKernelArg(write, 0, sizeof(cl_mem), &bytes);
    cl->clSetKernelArg(write, 1, sizeof(seed), &seed);
    // Launched over the width of the byte view, 160 columns, so that each channel of each RGBA
    // pixel gets its own value.
    Run(write, 4 * w, h);

    // Read through the RGBA view with a kernel: channel c of pixel x is byte 4x+c.
    cl_mem out = cl->clCreateBuffer(s.context, CL_MEM_READ_WRITE, w * h * 4, nullptr, &status);
    cl_kernel read = Kernel("read_rgba");
    cl->clSetKernelArg(read, 0, sizeof(cl_mem), &rgba);
    cl->clSetKernelArg(read, 1, sizeof(cl_mem), &out);
    Run(read, w, h);
    std::vector<unsigned char> got(w * h * 4);
    ASSERT_EQ(cl->clEnqueueReadBuffer(s.queue, out, CL_TRUE, 0, got.size(), got.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    // Mismatches are counted and checked once, so a broken view gives one failure instead of
    // thousands.
    size_t wrong = 0;
    // The output buffer is tightly packed, so a row is 160 bytes here whatever the image's pitch.
    // Byte 9 of row 0 is channel 1 of pixel 2 and should be 9 * 3 + 11 = 38.
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < 4 * w; ++x)
            wrong += got[y * w * 4 + x] != RValue(int(x), int(y), seed);
    EXPECT_EQ(wrong, 0u);

    // A format whose pixels do not divide the row is refused.
    cl_image_format wide = {CL_RGBA, CL_FLOAT};
    // A row of 6 one-byte pixels cannot be cut into 16-byte RGBA float pixels.
    cl_mem odd = Image(CL_R, 6, 2);
    EXPECT_EQ(cl->clConvertImageORL(s.context, odd, &wide, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_IMAGE_FORMAT_DESCRIPTOR);
    for (cl_mem m : {rgba, bytes, out, odd})
        cl->clReleaseMemObject(m);
    cl->clReleaseKernel(write);
    cl->clReleaseKernel(read);
}

TEST_F(DriverViews, PlanesOfAMultiPlaneImageOutliveIt)
{
    // In NV12 the luma plane has 32 rows of 64 bytes, and the interleaved chroma plane has half as
    // many rows of the same byte width.
    const size_t w = 64, h = 32;
    cl_image_format nv12 = {CL_NV12_ORL, CL_UNORM_INT8};
    cl_image_desc d = {};
    d.image_type = CL_MEM_OBJECT_IMAGE2D;
    d.image_width = w;
    d.image_height = h;
    cl_int status = CL_SUCCESS;
    cl_mem image = cl->clCreateImage(s.context, CL_MEM_READ_WRITE, &nv12, &d, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_mem y = cl->clGetPlaneFromImageORL(s.context, image, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // NV12 has planes 0 and 1 only, so index 2 is the first one out of range.
    EXPECT_EQ(cl->clGetPlaneFromImageORL(s.context, image, 2, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_VALUE);
    // The UV plane is a two-channel image, which exists only where the system's OpenCL has
    // such a format (PoCL has none): otherwise it is refused, never faked.
    cl_image_format formats[256];
    cl_uint count = 0;
    cl->clGetSupportedImageFormats(s.context, CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 256, formats, &count);
    bool twoChannels = false;
    // count reports how many formats exist, which may be more than the array holds, so the loop is
    // bounded by both.
    for (cl_uint i = 0; i < count && i < 256; ++i)
        twoChannels = twoChannels || formats[i].image_channel_order == CL_RG;
    cl_mem uv = cl->clGetPlaneFromImageORL(s.context, image, 1, &status);
    // Handle and status must agree: either a plane with CL_SUCCESS, or null with an error.
    EXPECT_EQ(uv != nullptr, twoChannels);
    EXPECT_EQ(status == CL_SUCCESS, twoChannels);
    cl_mem whole = cl->clCreateBufferFromImageORL(s.context, image, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    size_t pitch = 0;
    // Has to be read while the image handle is still held; every offset into the whole buffer
    // below is built from it. The 64-byte rows are padded to 256.
    cl->clGetImageInfo(image, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr);
    EXPECT_EQ(pitch, 256u);
    // The caller lets go of the whole image once it has its planes.
    cl->clReleaseMemObject(image);

    cl_image_format yFormat = {};
    cl->clGetImageInfo(y, CL_IMAGE_FORMAT, sizeof(yFormat), &yFormat, nullptr);
    EXPECT_EQ(yFormat.image_channel_order, cl_channel_order(CL_R));
    EXPECT_EQ(yFormat.image_channel_data_type, cl_channel_type(CL_UNORM_INT8));
    // Kernels that read 8-bit integers see the plane as CL_UNSIGNED_INT8.
    cl_image_format asInt = {CL_R, CL_UNSIGNED_INT8};
    // A view made from a view, after the parent image was released, so it depends on the plane
    // keeping the storage alive.
    cl_mem yInt = cl->clConvertImageORL(s.context, y, &asInt, &status);
    ASSERT_EQ(status, CL_SUCCESS);

    cl_kernel writeY = Kernel("write_r");
    cl_uint seed = 3;
    cl->clSetKernelArg(writeY, 0, sizeof(cl_mem), &yInt);
    cl->clSetKernelArg(writeY, 1, sizeof(seed), &seed);
    Run(writeY, w, h);
    // The UV bytes start right after the Y plane, with the same pitch.
    std::vector<unsigned char> uvBytes(pitch * h / 2, 0x5A);
    // The offset is 256 * 32 = 8192 and the length 256 * 16 = 4096, padding included. It is
    // written after the Y kernel has finished, so the checks below also show that filling UV
    // leaves the Y bytes alone.
    ASSERT_EQ(cl->clEnqueueWriteBuffer(s.queue, whole, CL_TRUE, pitch * h, uvBytes.size(), uvBytes.data(), 0, nullptr,
                                       nullptr),
              CL_SUCCESS);

    // Y and UV together: 256 * 32 * 3 / 2 = 12288 bytes.
    std::vector<unsigned char> got(pitch * h * 3 / 2);
    ASSERT_EQ(cl->clEnqueueReadBuffer(s.queue, whole, CL_TRUE, 0, got.size(), got.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    size_t wrong = 0;
    // Only the first 64 bytes of each 256-byte row are compared, as the kernel never writes the
    // padding.
    for (size_t row = 0; row < h; ++row)
        for (size_t x = 0; x < w; ++x)
            wrong += got[row * pitch + x] != RValue(int(x), int(row), seed);
    EXPECT_EQ(wrong, 0u);
    // Through the Y plane's own view the same bytes read back.
    std::vector<unsigned char> plane(w * h);
    size_t origin[3] = {0, 0, 0}, region[3] = {w, h, 1};
    // A host row pitch of w packs the rows without padding, hence the index row * w for plane
    // against row * pitch for got.
    ASSERT_EQ(cl->clEnqueueReadImage(s.queue, y, CL_TRUE, origin, region, w, 0, plane.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    for (size_t row = 0; row < h; ++row)
        for (size_t x = 0; x < w; ++x)
            wrong += plane[row * w + x] != got[row * pitch + x];
    // Checks the full UV area, row padding included, against the fill value.
    for (size_t i = 0; i < uvBytes.size(); ++i)
        wrong += got[pitch * h + i] != 0x5A;
    EXPECT_EQ(wrong, 0u);
    // uv is null where the system has no two-channel format, so the loop has to skip it.
    for (cl_mem m : {y, uv, yInt, whole})
    {
        if (m != nullptr)
            cl->clReleaseMemObject(m);
    }
    cl->clReleaseKernel(writeY);
}

TEST_F(DriverViews, ImageOverABufferIsThatBuffer)
{
    // With 256 one-byte pixels a row is already 256 bytes, so image rows and buffer rows line up
    // without padding and the buffer can be compared as y * w + x.
    const size_t w = 256, h = 8;
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl->clCreateBuffer(s.context, CL_MEM_READ_WRITE, w * h, nullptr, &status);
    cl_image_format f = {CL_R, CL_UNSIGNED_INT8};
    cl_image_desc d = {};
    d.image_type = CL_MEM_OBJECT_IMAGE2D;
    d.image_width = w;
    d.image_height = h;
    d.buffer = buffer;
    cl_mem image = cl->clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    cl_mem asked = nullptr;
    ASSERT_EQ(cl->clGetImageInfo(image, CL_IMAGE_BUFFER, sizeof(asked), &asked, nullptr), CL_SUCCESS);
    // The query must give back the caller's own handle, not one internal to the layer.
    EXPECT_EQ(asked, buffer);
    // The image keeps the buffer's storage after the caller's release.
    cl->clReleaseMemObject(buffer);

    cl_kernel write = Kernel("write_r");
    cl_uint seed = 9;
    cl->clSetKernelArg(write, 0, sizeof(cl_mem), &image);
    cl->clSetKernelArg(write, 1, sizeof(seed), &seed);
    Run(write, w, h);
    std::vector<unsigned char> got(w * h);
    // asked is the same handle the caller has already released; it is still usable here only
    // because the image holds on to the buffer.
    ASSERT_EQ(cl->clEnqueueReadBuffer(s.queue, asked, CL_TRUE, 0, got.size(), got.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    size_t wrong = 0;
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            wrong += got[y * w + x] != RValue(int(x), int(y), seed);
    EXPECT_EQ(wrong, 0u);

    // A row pitch off the device's alignment, and an image larger than the buffer, are refused.
    cl_mem small = cl->clCreateBuffer(s.context, CL_MEM_READ_WRITE, 1000, nullptr, &status);
    // The image would need 100 * 8 = 800 bytes, which fits in 1000, so only the 100-byte row can
    // be the reason for the refusal.
    d.buffer = small;
    d.image_width = 100;
    EXPECT_EQ(cl->clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_IMAGE_DESCRIPTOR);
    // Now the row is aligned as in the image created above, but 256 * 8 = 2048 bytes exceed the
    // 1000 available, which gives a different error.
    d.image_width = 256;
    EXPECT_EQ(cl->clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_IMAGE_SIZE);
    cl->clReleaseMemObject(small);
    cl->clReleaseMemObject(image);
    cl->clReleaseKernel(write);
}

TEST_F(DriverViews, BufferOverAnImageSharesTheStorage)
{
    // A width of 100 leaves padding after each row, so the buffer's size has to be counted in
    // pitches, not in widths.
    const size_t w = 100, h = 6;
    cl_mem image = Image(CL_R, w, h);
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl->clCreateBufferFromImageORL(s.context, image, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    size_t pitch = 0, size = 0;
    cl->clGetImageInfo(image, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr);
    cl->clGetMemObjectInfo(buffer, CL_MEM_SIZE, sizeof(size), &size, nullptr);
    EXPECT_EQ(size, pitch * h);

    cl_kernel write = Kernel("write_bytes");
    // The kernel takes a 32-bit uint, while size_t may be wider; passing its size would not match
    // the argument.
    cl_uint pitch32 = cl_uint(pitch), seed = 1;
    cl->clSetKernelArg(write, 0, sizeof(cl_mem), &buffer);
    cl->clSetKernelArg(write, 1, sizeof(pitch32), &pitch32);
    cl->clSetKernelArg(write, 2, sizeof(seed), &seed);
    // Covers only the w visible columns of each row; the kernel steps from row to row by the
    // pitch.
    Run(write, w, h);
    std::vector<unsigned char> got(w * h);
    size_t origin[3] = {0, 0, 0}, region[3] = {w, h, 1};
    ASSERT_EQ(cl->clEnqueueReadImage(s.queue, image, CL_TRUE, origin, region, w, 0, got.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    size_t wrong = 0;
    // Repeats the formula of write_bytes, so both must change together. At x = 60, y = 2 it gives
    // 303 & 255 = 47.
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x)
            wrong += got[y * w + x] != ((x * 5 + y + seed) & 255);
    EXPECT_EQ(wrong, 0u);
    cl->clReleaseMemObject(image);
    cl->clReleaseMemObject(buffer);
    cl->clReleaseKernel(write);
}

TEST_F(DriverViews, ViewsOfAnotherContextOrObjectAreRefused)
{
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl->clCreateBuffer(s.context, CL_MEM_READ_WRITE, 256, nullptr, &status);
    cl_image_format f = {CL_R, CL_UNSIGNED_INT8};
    // A plain buffer is a valid memory object but not an image, and is refused with the same code
    // as a null handle.
    EXPECT_EQ(cl->clConvertImageORL(s.context, buffer, &f, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_MEM_OBJECT);
    EXPECT_EQ(cl->clCreateBufferFromImageORL(s.context, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_MEM_OBJECT);
    // Uses the same device, so the context is the only thing that differs from the one owning the
    // image.
    cl_context other = cl->clCreateContext(nullptr, 1, &s.device, nullptr, nullptr, &status);
    cl_mem image = Image(CL_R, 16, 16);
    EXPECT_EQ(cl->clGetPlaneFromImageORL(other, image, 0, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_CONTEXT);
    cl->clReleaseContext(other);
    cl->clReleaseMemObject(image);
    cl->clReleaseMemObject(buffer);
}

TEST_F(DriverViews, BlockOutlivesItsLastViewWhileWorkIsQueued)
{
    // Large enough, at 262144 work items a launch, to make it likely that work is still pending at
    // the release.
    const size_t w = 512, h = 512;
    cl_mem image = Image(CL_R, w, h);
    cl_kernel write = Kernel("write_r");
    cl_uint seed = 0;
    cl->clSetKernelArg(write, 0, sizeof(cl_mem), &image);
    cl->clSetKernelArg(write, 1, sizeof(seed), &seed);
    size_t global[2] = {w, h};
    // Enqueued directly instead of through Run, which would wait for each launch and leave nothing
    // queued.
    for (int i = 0; i < 4; ++i)
        ASSERT_EQ(cl->clEnqueueNDRangeKernel(s.queue, write, 2, nullptr, global, nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
    // Released with the launches still queued: the storage stays until they have run.
    cl->clReleaseMemObject(image);
    cl->clReleaseKernel(write);
    EXPECT_EQ(cl->clFinish(s.queue), CL_SUCCESS);
    // Checked only after clFinish, since before it the count depends on timing. The context is
    // still open, so this shows the block goes with the finished work and not merely when the
    // session closes.
    EXPECT_EQ(s.liveBlocks(), 0u);
}
