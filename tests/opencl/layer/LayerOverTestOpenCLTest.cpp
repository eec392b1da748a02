// The driver layer's sources over a system OpenCL of this test's own, for what no caller can
// make happen on purpose: a release during which another thread is handed the freed address
// for a new object, and entries the system's OpenCL lacks.
#include <gtest/gtest.h>

#include <vector>

#include "ObjectRegistry.h"
#include "PoclTable.h"

namespace
{
// Memory objects are slots; a freed slot is the next one handed out, as PoCL's allocator does.
struct FakeMem
{
    long refs = 0;
};
FakeMem g_slots[8];
std::vector<FakeMem*> g_free;
// Run inside the next last release, after the slot is freed: "another thread" at that moment.
void (*g_onFree)() = nullptr;

FakeMem* NewSlot()
{
    if (g_free.empty())
        for (FakeMem& m : g_slots)
            if (m.refs == 0)
                g_free.push_back(&m);
    FakeMem* m = g_free.back();
    g_free.pop_back();
    m->refs = 1;
    return m;
}

cl_mem CL_API_CALL FakeCreateBuffer(cl_context, cl_mem_flags, size_t, void*, cl_int* errcode_ret)
{
    if (errcode_ret)
        *errcode_ret = CL_SUCCESS;
    return reinterpret_cast<cl_mem>(NewSlot());
}

cl_int CL_API_CALL FakeRetain(cl_mem mem)
{
    ++reinterpret_cast<FakeMem*>(mem)->refs;
    return CL_SUCCESS;
}

cl_int CL_API_CALL FakeRelease(cl_mem mem)
{
    FakeMem* m = reinterpret_cast<FakeMem*>(mem);
    if (--m->refs > 0)
        return CL_SUCCESS;
    g_free.push_back(m);
    if (void (*hook)() = g_onFree)
    {
        g_onFree = nullptr;
        hook();
    }
    return CL_SUCCESS;
}

// The layer answers CL_MEM_FLAGS from its own record; a query reaching here found none.
cl_int CL_API_CALL FakeGetMemObjectInfo(cl_mem, cl_mem_info, size_t, void*, size_t*) { return CL_INVALID_MEM_OBJECT; }

PoclTable MakeTable()
{
    PoclTable t = {};
    t.clGetMemObjectInfo = &FakeGetMemObjectInfo;
    t.clCreateBuffer = &FakeCreateBuffer;
    t.clRetainMemObject = &FakeRetain;
    t.clReleaseMemObject = &FakeRelease;
    return t;
}

cl_context const kContext = reinterpret_cast<cl_context>(0x1000);
cl_mem g_second = nullptr;

void MakeSecond()
{
    cl_int status = CL_SUCCESS;
    g_second = clCreateBuffer(kContext, CL_MEM_READ_ONLY, 4096, nullptr, &status);
}
}

const PoclTable& Pocl()
{
    static PoclTable table = MakeTable();
    return table;
}
bool PoclLoaded() { return true; }

TEST(LayerOverTestOpenCL, AnObjectMadeAtAFreedAddressKeepsItsRecordAndBlock)
{
    cl_int status = CL_SUCCESS;
    cl_mem first = clCreateBuffer(kContext, CL_MEM_READ_WRITE, 4096, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    g_onFree = &MakeSecond;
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
    EXPECT_EQ(clFlush(nullptr), CL_INVALID_OPERATION);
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
