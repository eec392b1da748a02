// The driver layer answers as the vendor's GPU platform over the system's OpenCL.
#include "CLTestSupport.h"

TEST(DriverPlatform, AnswersAsTheVendorGpu)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    EXPECT_EQ(cltest::PlatformText(cl, s.platform, CL_PLATFORM_VENDOR), "Orrelin, Inc.");
    // Searching backwards from position 0 can match at the very start alone, so this is a prefix
    // test. The space after 1.2 keeps a longer number such as 1.20 from passing.
    EXPECT_EQ(cltest::PlatformText(cl, s.platform, CL_PLATFORM_VERSION).rfind("OpenCL 1.2 ", 0), 0u);
    cl_device_type type = 0;
    ASSERT_EQ(cl.clGetDeviceInfo(s.device, CL_DEVICE_TYPE, sizeof(type), &type, nullptr), CL_SUCCESS);
    EXPECT_EQ(type, cl_device_type(CL_DEVICE_TYPE_GPU));
    cl_uint count = 0;
    // Zero entries and a null list ask for the count alone. A platform without a CPU device
    // answers with the not-found error, not with success and a count of 0.
    EXPECT_EQ(cl.clGetDeviceIDs(s.platform, CL_DEVICE_TYPE_CPU, 0, nullptr, &count), CL_DEVICE_NOT_FOUND);
    cl_uint alignment = 0;
    ASSERT_EQ(cl.clGetDeviceInfo(s.device, 0x104A, sizeof(alignment), &alignment, nullptr), CL_SUCCESS);
    EXPECT_EQ(alignment, 256u);
    cl_uint tvq = 0;
    ASSERT_EQ(cl.clGetDeviceInfo(s.device, CL_DEVICE_TVQ_SUPPORT_ORL, sizeof(tvq), &tvq, nullptr), CL_SUCCESS);
    EXPECT_NE(tvq, cl_uint(CL_TVQ_UNAVAILABLE_ORL));
    // A destination too small for the answer is refused, not overrun.
    char small[4] = {'x', 'x', 'x', 'x'};
    // The vendor text checked above needs far more than these four bytes. The x put in beforehand
    // shows whether a refused query still wrote part of its answer.
    EXPECT_EQ(cl.clGetDeviceInfo(s.device, CL_DEVICE_VENDOR, sizeof(small), small, nullptr), CL_INVALID_VALUE);
    EXPECT_EQ(small[0], 'x');
}

TEST(DriverPlatform, ExtensionListNamesWhatTheLayerOffers)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    std::string list = cltest::DeviceText(*s.cl, s.device, CL_DEVICE_EXTENSIONS);
    for (const char* offered : {"cl_khr_image2d_from_buffer", "cl_orl_image_views", "cl_orl_thread_trace",
                                "cl_khr_d3d11_sharing", "cl_khr_dx9_media_sharing", "cl_khr_gl_sharing"})
        EXPECT_NE(list.find(offered), std::string::npos) << offered;
    for (const char* absent : {"cl_khr_image2d_from_buffer_read_only"})
        EXPECT_EQ(list.find(absent), std::string::npos) << absent;
}

TEST(DriverPlatform, TvqParameterFollowsTheLayerSetting)
{
    // The variable is set before the session is built, so the layer can see it from its start.
    // Locals are destroyed in reverse order, so the setting also outlasts the session.
    cltest::ScopedEnv env(L"ORL_OPENCL_TVQ", L"0x21002");
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    cl_uint tvq = 0;
    ASSERT_EQ(s.cl->clGetDeviceInfo(s.device, CL_DEVICE_TVQ_SUPPORT_ORL, sizeof(tvq), &tvq, nullptr), CL_SUCCESS);
    // The first test, which sets no such variable, expects anything but this value from the same
    // query, so the difference comes from the setting.
    EXPECT_EQ(tvq, cl_uint(CL_TVQ_UNAVAILABLE_ORL));
}

TEST(DriverPlatform, QueueKeepsTheCallersProperties)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    // All bits start set, so a query that reports success but writes nothing cannot pass for a
    // queue without properties.
    cl_command_queue_properties props = ~cl_command_queue_properties(0);
    ASSERT_EQ(cl.clGetCommandQueueInfo(s.queue, CL_QUEUE_PROPERTIES, sizeof(props), &props, nullptr), CL_SUCCESS);
    EXPECT_EQ(props, cl_command_queue_properties(0));
    // The layer profiles for its thread traces, but a queue made without profiling says so.
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    cl_event event = nullptr;
    cl_uint pattern = 5;
    ASSERT_EQ(cl.clEnqueueFillBuffer(s.queue, buffer, &pattern, 4, 0, 64, 0, nullptr, &event), CL_SUCCESS);
    // Waiting first makes the command complete. The refusal below then comes from the queue's
    // missing profiling property and not from an unfinished command.
    cl.clWaitForEvents(1, &event);
    cl_ulong t = 0;
    EXPECT_EQ(cl.clGetEventProfilingInfo(event, CL_PROFILING_COMMAND_END, sizeof(t), &t, nullptr),
              CL_PROFILING_INFO_NOT_AVAILABLE);
    cl.clReleaseEvent(event);
    cl.clReleaseMemObject(buffer);
}
