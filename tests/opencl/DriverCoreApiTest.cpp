// The standard calls the layer answers or records itself answer as a conformant OpenCL 1.2
// driver would: invalid handles, memory flags and host pointers, the OpenCL C version kernels
// are built for, row pitches, and an extension list of what works through the layer.
#include "CLTestSupport.h"

#include <vector>

namespace
{
// A failed query is reported as a test failure and gives 0, so the caller's comparison still runs.
cl_mem_flags Flags(const kvl::CLFunctionTable& cl, cl_mem mem)
{
    cl_mem_flags flags = 0;
    EXPECT_EQ(cl.clGetMemObjectInfo(mem, CL_MEM_FLAGS, sizeof(flags), &flags, nullptr), CL_SUCCESS);
    return flags;
}

void* HostPtr(const kvl::CLFunctionTable& cl, cl_mem mem)
{
    // Starts from a value that is neither null nor a real host pointer, so a query that writes
    // nothing cannot pass for one that answered null.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(cl.clGetMemObjectInfo(mem, CL_MEM_HOST_PTR, sizeof(p), &p, nullptr), CL_SUCCESS);
    return p;
}

// The __OPENCL_VERSION__ (device) and __OPENCL_C_VERSION__ (language) a kernel built with
// `options` sees, as device * 1000 + language.
cl_int KernelVersion(cltest::LayerSession& s, const char* options)
{
    // Both macros are three-digit numbers, so one int carries them: device 120 and language 110
    // give 120 * 1000 + 110 = 120110.
    const char* source =
        "__kernel void v(__global int* out) { out[0] = __OPENCL_VERSION__ * 1000 + __OPENCL_C_VERSION__; }";
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_int status = CL_SUCCESS;
    cl_program program = cl.clCreateProgramWithSource(s.context, 1, &source, nullptr, &status);
    EXPECT_EQ(cl.clBuildProgram(program, 1, &s.device, options, nullptr, nullptr), CL_SUCCESS) << options;
    cl_kernel kernel = cl.clCreateKernel(program, "v", &status);
    cl_mem out = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, sizeof(cl_int), nullptr, &status);
    cl.clSetKernelArg(kernel, 0, sizeof(out), &out);
    size_t one = 1;
    // A single work item is enough, as the kernel only writes out[0].
    cl.clEnqueueNDRangeKernel(s.queue, kernel, 1, nullptr, &one, nullptr, 0, nullptr, nullptr);
    cl_int version = 0;
    // The queue is in-order and the read is blocking, so the kernel has finished and its result is
    // in version when this returns.
    cl.clEnqueueReadBuffer(s.queue, out, CL_TRUE, 0, sizeof(version), &version, 0, nullptr, nullptr);
    cl.clReleaseMemObject(out);
    cl.clReleaseKernel(kernel);
    cl.clReleaseProgram(program);
    return version;
}
}

TEST(DriverCoreApi, InvalidHandlesAreRefusedBeforeTheLayerAnswers)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    // The queries the layer answers itself, and one it passes on.
    for (cl_device_info param : {cl_device_info(CL_DEVICE_TYPE), cl_device_info(CL_DEVICE_VENDOR),
                                 cl_device_info(CL_DEVICE_VERSION), cl_device_info(CL_DEVICE_OPENCL_C_VERSION),
                                 cl_device_info(0x104A), cl_device_info(CL_DEVICE_TVQ_SUPPORT_ORL),
                                 cl_device_info(CL_DEVICE_EXTENSIONS), cl_device_info(CL_DEVICE_NAME)})
    {
        char value[256] = {};
        // A marker value: a refused query must leave the size untouched, so the handle has to be
        // checked before anything is written.
        size_t size = 12345;
        EXPECT_EQ(cl.clGetDeviceInfo(nullptr, param, sizeof(value), value, &size), CL_INVALID_DEVICE) << param;
        EXPECT_EQ(size, 12345u) << param;
    }
    char vendor[64] = {};
    cl_platform_id bogus = reinterpret_cast<cl_platform_id>(s.device);  // a live object of another kind
    EXPECT_EQ(cl.clGetPlatformInfo(bogus, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr), CL_INVALID_PLATFORM);
    // The device reports the version its kernels are built for.
    EXPECT_EQ(cltest::DeviceText(cl, s.device, CL_DEVICE_OPENCL_C_VERSION).rfind("OpenCL C 1.2 ", 0), 0u);
}

TEST(DriverCoreApi, KernelsAreBuiltForTheDevicesVersionUnlessTheyAsk)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    // Null options, and options that name no standard, both give the device's version for the
    // language: 120 and 120.
    EXPECT_EQ(KernelVersion(s, nullptr), 120120);
    EXPECT_EQ(KernelVersion(s, "-w"), 120120);
    // An explicit -cl-std is kept. Only the language part drops to 110, while the device part
    // stays 120.
    EXPECT_EQ(KernelVersion(s, "-cl-std=CL1.1"), 120110);
    // The caller's source reads back as given.
    const char* source = "__kernel void k() {}";
    cl_int status = CL_SUCCESS;
    cl_program program = s.cl->clCreateProgramWithSource(s.context, 1, &source, nullptr, &status);
    char text[64] = {};
    // Whatever is done to select the language version must not show in the source text a program
    // reads back.
    ASSERT_EQ(s.cl->clGetProgramInfo(program, CL_PROGRAM_SOURCE, sizeof(text), text, nullptr), CL_SUCCESS);
    EXPECT_STREQ(text, source);
    s.cl->clReleaseProgram(program);
}

TEST(DriverCoreApi, SubBuffersAndImagesOfEveryKindKeepTheirFlagsAndHostPointer)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_int status = CL_SUCCESS;
    std::vector<char> host(8192);
    // The sub-buffers below inherit from this parent: its read-write access where they ask for
    // none, and its use of host memory in every case.
    cl_mem parent = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, host.size(), host.data(),
                                      &status);
    ASSERT_EQ(status, CL_SUCCESS);
    struct Case
    {
        cl_mem_flags asked;
        cl_mem_flags reported;
    };
    // Asking for 0 takes over the parent's access. An access flag of the sub-buffer's own replaces
    // it, so READ_ONLY is reported without READ_WRITE. Host access flags are added, and
    // USE_HOST_PTR comes from the parent although no case asks for it.
    const Case cases[] = {
        {0, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR},
        {CL_MEM_HOST_READ_ONLY, CL_MEM_READ_WRITE | CL_MEM_HOST_READ_ONLY | CL_MEM_USE_HOST_PTR},
        {CL_MEM_READ_ONLY, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR},
        {CL_MEM_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS, CL_MEM_WRITE_ONLY | CL_MEM_HOST_NO_ACCESS | CL_MEM_USE_HOST_PTR},
    };
    // Bytes 4096 to 5119 of the 8192-byte parent. The origin must meet the device's base address
    // alignment, and being non-zero it shows whether the offset reaches the reported host pointer.
    cl_buffer_region region = {4096, 1024};
    // The decltype only borrows the signature from the header; the call itself goes to the layer's
    // export.
    auto clCreateSubBuffer = s.Export<decltype(&::clCreateSubBuffer)>("clCreateSubBuffer");
    ASSERT_NE(clCreateSubBuffer, nullptr);
    for (const Case& c : cases)
    {
        cl_mem sub = clCreateSubBuffer(parent, c.asked, CL_BUFFER_CREATE_TYPE_REGION, &region, &status);
        ASSERT_EQ(status, CL_SUCCESS) << c.asked;
        EXPECT_EQ(Flags(cl, sub), c.reported) << c.asked;
        // The host pointer of a sub-buffer is the parent's moved by the origin, here host.data() +
        // 4096.
        EXPECT_EQ(HostPtr(cl, sub), host.data() + region.origin) << c.asked;
        cl.clReleaseMemObject(sub);
    }
    // The counterpart without host memory: the sub-buffer takes over READ_ONLY and adds its host
    // flag, but has no host pointer to report, whatever its origin.
    cl_mem plain = cl.clCreateBuffer(s.context, CL_MEM_READ_ONLY, 8192, nullptr, &status);
    cl_mem sub = clCreateSubBuffer(plain, CL_MEM_HOST_WRITE_ONLY, CL_BUFFER_CREATE_TYPE_REGION, &region, &status);
    EXPECT_EQ(Flags(cl, sub), cl_mem_flags(CL_MEM_READ_ONLY | CL_MEM_HOST_WRITE_ONLY));
    EXPECT_EQ(HostPtr(cl, sub), nullptr);
    cl.clReleaseMemObject(sub);
    cl.clReleaseMemObject(plain);

    // Images PoCL keeps (1D, 3D, arrays) are recorded with the caller's flags and pointer.
    cl_image_format format = {CL_RGBA, CL_UNORM_INT8};
    struct ImageCase
    {
        cl_mem_object_type type;
        size_t width, height, depth, array;
    };
    for (const ImageCase& c : {ImageCase{CL_MEM_OBJECT_IMAGE1D, 64, 0, 0, 0}, ImageCase{CL_MEM_OBJECT_IMAGE3D, 8, 8, 4, 0},
                               ImageCase{CL_MEM_OBJECT_IMAGE2D_ARRAY, 8, 8, 0, 2}})
    {
        // Zeroed pitches make the driver derive them from the width. At 4 bytes a pixel the three
        // images need 256, 1024 and 512 bytes, so the 8192-byte host block holds each of them.
        cl_image_desc desc = {};
        desc.image_type = c.type;
        desc.image_width = c.width;
        desc.image_height = c.height;
        desc.image_depth = c.depth;
        desc.image_array_size = c.array;
        cl_mem_flags flags = CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR | CL_MEM_HOST_NO_ACCESS;
        cl_mem image = cl.clCreateImage(s.context, flags, &format, &desc, host.data(), &status);
        ASSERT_EQ(status, CL_SUCCESS) << c.type;
        EXPECT_EQ(Flags(cl, image), flags) << c.type;
        EXPECT_EQ(HostPtr(cl, image), host.data()) << c.type;
        cl.clReleaseMemObject(image);
    }
    // The host vector is destroyed before the session, so every object that uses its memory has to
    // be released by now.
    cl.clReleaseMemObject(parent);
    s.Close();
    // Close has released the queue and the context as well, so anything still counted would be an
    // object this test did not release. The count can be read because the layer stays loaded as
    // long as the session exists.
    EXPECT_EQ(s.liveObjects(), 0u);
}

TEST(DriverCoreApi, RowPitchIsTheStoragesAsMapsAndHostPointersSeeIt)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_image_format format = {CL_RGBA, CL_UNORM_INT8};
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 40;  // 160 bytes a row
    desc.image_height = 3;
    cl_int status = CL_SUCCESS;
    cl_mem own = cl.clCreateImage(s.context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
    size_t pitch = 0, mappedPitch = 0;
    ASSERT_EQ(cl.clGetImageInfo(own, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr), CL_SUCCESS);
    // A row holds 40 * 4 = 160 bytes, which is rounded up to 256.
    EXPECT_EQ(pitch, 256u);  // the device's pitch alignment
    // Origin and region count pixels, not bytes, and a 2D image needs a depth of 1 in the region.
    size_t origin[3] = {0, 0, 0}, region[3] = {40, 3, 1};
    void* mapped = cl.clEnqueueMapImage(s.queue, own, CL_TRUE, CL_MAP_READ, origin, region, &mappedPitch, nullptr, 0,
                                        nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    // A program may step through the mapping with either pitch, so the image query and the map
    // have to agree.
    EXPECT_EQ(mappedPitch, pitch);
    cl.clEnqueueUnmapMemObject(s.queue, own, mapped, 0, nullptr, nullptr);
    // With the caller's storage, the caller's pitch.
    std::vector<char> host(200 * 3);
    // At least the 160 bytes of a row and a multiple of the 4-byte pixel, as OpenCL requires, but
    // not a multiple of 256: rounding would show in the result.
    desc.image_row_pitch = 200;
    cl_mem caller = cl.clCreateImage(s.context, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, &format, &desc, host.data(),
                                     &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(cl.clGetImageInfo(caller, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr), CL_SUCCESS);
    EXPECT_EQ(pitch, 200u);
    // The unmap above was only queued; this waits for it before the image it refers to is
    // released.
    cl.clFinish(s.queue);
    cl.clReleaseMemObject(own);
    cl.clReleaseMemObject(caller);
}

TEST(DriverCoreApi, ExtensionListNamesOnlyWhatWorksThroughTheLayer)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    // Programs consult either the device's list or the platform's, so both go through the same
    // checks.
    std::string device = cltest::DeviceText(*s.cl, s.device, CL_DEVICE_EXTENSIONS);
    std::string platform = cltest::PlatformText(*s.cl, s.platform, CL_PLATFORM_EXTENSIONS);
    for (const std::string& list : {device, platform})
    {
        // The spaces around list and name make this a whole-word search: a name at either end of
        // the list is still found, and a longer name that merely contains it does not count.
        for (const char* absent : {"cl_khr_command_buffer", "cl_khr_spir", "cl_khr_il_program", "cl_khr_icd",
                                   "cl_khr_subgroups", "cl_pocl_content_size", "cl_khr_extended_versioning"})
            EXPECT_EQ((" " + list + " ").find(std::string(" ") + absent + " "), std::string::npos) << absent;
        for (const char* offered : {"cl_khr_d3d11_sharing", "cl_khr_gl_sharing", "cl_orl_image_views"})
            EXPECT_NE(list.find(offered), std::string::npos) << offered;
    }
    // The kernel language's extensions pass through.
    EXPECT_NE(device.find("cl_khr_byte_addressable_store"), std::string::npos);
}
