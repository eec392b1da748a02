// The driver layer's sources over a system OpenCL of this test's own (TestOpenCL.h), for what
// no caller can make happen on purpose: a release during which another thread is handed the
// freed address for a new object, and entries the system's OpenCL lacks.
#include <gtest/gtest.h>

#include "ObjectRegistry.h"
#include "TestOpenCL.h"

namespace
{
cl_context const kContext = reinterpret_cast<cl_context>(0x1000);
cl_mem g_second = nullptr;

void MakeSecond()
{
    cl_int status = CL_SUCCESS;
    g_second = clCreateBuffer(kContext, CL_MEM_READ_ONLY, 4096, nullptr, &status);
}
}

TEST(LayerOverTestOpenCL, AnObjectMadeAtAFreedAddressKeepsItsRecordAndBlock)
{
    cl_int status = CL_SUCCESS;
    cl_mem first = clCreateBuffer(kContext, CL_MEM_READ_WRITE, 4096, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    testcl::OnNextMemFree(&MakeSecond);
    ASSERT_EQ(clReleaseMemObject(first), CL_SUCCESS);
    ASSERT_EQ(g_second, first);  // the same address, a new object
    cl_mem_flags flags = 0;
    ASSERT_EQ(clGetMemObjectInfo(g_second, CL_MEM_FLAGS, sizeof(flags), &flags, nullptr), CL_SUCCESS);
    EXPECT_EQ(flags, cl_mem_flags(CL_MEM_READ_ONLY));
    EXPECT_EQ(Objects().LiveObjects(), 1u);
    EXPECT_EQ(Objects().LiveBlocks(), 1u);  // the new object's storage is still there
    ASSERT_EQ(clReleaseMemObject(g_second), CL_SUCCESS);
    EXPECT_EQ(Objects().LiveObjects(), 0u);
    EXPECT_EQ(Objects().LiveBlocks(), 0u);
}

// An entry the system's OpenCL lacks answers CL_INVALID_OPERATION through every shape of
// forwarder, never a call through a null address.
TEST(LayerOverTestOpenCL, EntriesTheSystemLacksAnswerInvalidOperation)
{
    EXPECT_EQ(clGetSamplerInfo(nullptr, CL_SAMPLER_NORMALIZED_COORDS, 0, nullptr, nullptr), CL_INVALID_OPERATION);
    EXPECT_EQ(clRetainKernel(nullptr), CL_INVALID_OPERATION);
    EXPECT_EQ(clReleaseSampler(nullptr), CL_INVALID_OPERATION);
    EXPECT_EQ(clEnqueueBarrierWithWaitList(nullptr, 0, nullptr, nullptr), CL_INVALID_OPERATION);
    cl_int status = CL_SUCCESS;
    EXPECT_EQ(clCreateUserEvent(kContext, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_OPERATION);
    status = CL_SUCCESS;
    EXPECT_EQ(clEnqueueMapBuffer(nullptr, nullptr, CL_TRUE, CL_MAP_READ, 0, 4, 0, nullptr, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_OPERATION);
}
