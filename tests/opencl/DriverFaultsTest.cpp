// Fault injection and the live-object count: the layer's setting fails the Nth call of a
// named function, and every object created through it is counted until its last release.
#include "CLTestSupport.h"

TEST(DriverFaults, NthCallOfANamedFunctionFails)
{
    cltest::ScopedEnv env(L"ORL_OPENCL_FAULTS", L"clCreateBuffer:2:-4;clEnqueueNDRangeKernel:1:-5;clGetDeviceIDs:9:-1");
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_int status = 1;
    cl_mem a = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    cl_mem b = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    EXPECT_EQ(b, nullptr);
    EXPECT_EQ(status, CL_MEM_OBJECT_ALLOCATION_FAILURE);
    cl_mem c = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 64, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    // A failed call reaches nothing: no object is made and nothing is counted.
    EXPECT_EQ(s.liveObjects(), 4u);  // context, queue, two buffers
    size_t global = 1;
    EXPECT_EQ(cl.clEnqueueNDRangeKernel(s.queue, nullptr, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
              CL_OUT_OF_RESOURCES);
    cl.clReleaseMemObject(a);
    cl.clReleaseMemObject(c);
    s.Close();
    EXPECT_EQ(s.liveObjects(), 0u);
    EXPECT_EQ(s.liveBlocks(), 0u);
}

TEST(DriverFaults, EveryObjectKindIsCountedUntilItsLastRelease)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    EXPECT_EQ(s.liveObjects(), 2u);
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 256, nullptr, &status);
    cl_sampler sampler = cl.clCreateSampler(s.context, CL_FALSE, CL_ADDRESS_NONE, CL_FILTER_NEAREST, &status);
    cl_event user = cl.clCreateUserEvent(s.context, &status);
    cl_event marker = nullptr;
    cl.clEnqueueMarkerWithWaitList(s.queue, 0, nullptr, &marker);
    EXPECT_EQ(s.liveObjects(), 6u);
    cl.clRetainMemObject(buffer);
    cl.clReleaseMemObject(buffer);
    EXPECT_EQ(s.liveObjects(), 6u);
    cl.clSetUserEventStatus(user, CL_COMPLETE);
    for (cl_event e : {user, marker})
        cl.clReleaseEvent(e);
    cl.clReleaseSampler(sampler);
    cl.clReleaseMemObject(buffer);
    EXPECT_EQ(s.liveObjects(), 2u);
    s.Close();
    EXPECT_EQ(s.liveObjects(), 0u);
}

// A named entry left out: the layer's export of it and its extension lookup answer NULL, as
// a driver without it would; the rest resolve as usual, and the setting can change at run time.
TEST(DriverFaults, MissingEntriesAreNeitherExportedNorResolved)
{
    cltest::ScopedEnv env(L"ORL_OPENCL_MISSING", L"clReleaseDevice;clConvertImageORL, clCreateFromGLTexture");
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    EXPECT_EQ(cl.clReleaseDevice, nullptr);
    EXPECT_EQ(cl.clCreateFromGLTexture, nullptr);
    EXPECT_EQ(cl.clConvertImageORL, nullptr);
    EXPECT_NE(cl.clRetainDevice, nullptr);
    EXPECT_NE(cl.clGetPlaneFromImageORL, nullptr);
    EXPECT_NE(cl.clEnqueueAcquireGLObjects, nullptr);
    for (const char* name : {"clConvertImageORL", "clReleaseDevice", "clCreateFromGLTexture"})
        EXPECT_EQ(cl.clGetExtensionFunctionAddressForPlatform(s.platform, name), nullptr) << name;

    HMODULE layer = GetModuleHandleW(L"tvq-windesktop32.dll");
    auto setMissing = reinterpret_cast<OrlLayerSetMissing_fn>(GetProcAddress(layer, "OrlLayerSetMissing"));
    ASSERT_NE(setMissing, nullptr);
    setMissing(nullptr);
    EXPECT_NE(GetProcAddress(layer, "clReleaseDevice"), nullptr);
    EXPECT_NE(GetProcAddress(layer, "clCreateFromGLTexture"), nullptr);
    EXPECT_NE(cl.clGetExtensionFunctionAddressForPlatform(s.platform, "clConvertImageORL"), nullptr);
    setMissing("clGetPlaneFromImageORL;clFinish");
    EXPECT_EQ(cl.clGetExtensionFunctionAddressForPlatform(s.platform, "clGetPlaneFromImageORL"), nullptr);
    EXPECT_EQ(GetProcAddress(layer, "clFinish"), nullptr);
    EXPECT_NE(GetProcAddress(layer, "clFlush"), nullptr);
    // What was resolved before stays callable.
    EXPECT_EQ(cl.clFinish(s.queue), CL_SUCCESS);
    setMissing("");
    EXPECT_NE(GetProcAddress(layer, "clFinish"), nullptr);
}
