// An allocation that fails first waits for the blocks released behind queued work, frees them
// and tries again, but waits no longer than its bound: work standing behind a user event the
// caller sets only later cannot hang it. The bound is shortened here; the allocation asks for
// more than a 32-bit process can have, so it fails whatever it waited for.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ObjectRegistry.h"
#include "TestOpenCL.h"

namespace
{
const size_t kMoreThanTheAddressSpace = 0xFFFF0000;

class AllocationWait
{
public:
    explicit AllocationWait(DWORD ms) { Objects().SetAllocationWait(ms); }
    ~AllocationWait() { Objects().SetAllocationWait(10000); }
};

// clCreateBuffer on a thread of its own; the test sees whether and when it returned.
class Allocation
{
public:
    explicit Allocation(cl_context context)
        : m_thread([this, context] {
              auto start = std::chrono::steady_clock::now();
              started = true;
              mem = clCreateBuffer(context, CL_MEM_READ_WRITE, kMoreThanTheAddressSpace, nullptr, &status);
              ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                            .count());
              done = true;
          })
    {
    }
    ~Allocation() { m_thread.join(); }
    static bool Within(const std::atomic<bool>& flag, DWORD ms)
    {
        for (DWORD waited = 0; !flag && waited < ms; waited += 5)
            Sleep(5);
        return flag;
    }

    std::atomic<bool> started{false};
    std::atomic<bool> done{false};
    cl_mem mem = nullptr;
    cl_int status = CL_SUCCESS;
    long ms = 0;

private:
    std::thread m_thread;
};

struct WaitCase
{
    const char* what;
    DWORD boundMs;
    DWORD completeAfterMs;  // the queued work completes then; 0: only after the allocation returned
    long atLeastMs;
    long belowMs;
    cl_uint blocksLeft;  // the released block, when its work has not completed
};

const WaitCase kCases[] = {
    {"work that never completes: the allocation gives up at its bound", 150, 0, 130, 3000, 1},
    {"work that completes: the wait ends with it", 20000, 100, 90, 3000, 0},
};
}

TEST(LayerAllocationWait, AnAllocationWaitsForReleasedBlocksAtMostItsBound)
{
    for (const WaitCase& c : kCases)
    {
        SCOPED_TRACE(c.what);
        AllocationWait bound(c.boundMs);
        cl_int status = CL_SUCCESS;
        cl_context context = clCreateContext(nullptr, 1, &testcl::kDevice, nullptr, nullptr, &status);
        cl_command_queue queue = clCreateCommandQueue(context, testcl::kDevice, 0, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        testcl::SetNewMarkerStatus(CL_QUEUED);  // queued work the caller has not let run yet
        cl_mem held = clCreateBuffer(context, CL_MEM_READ_WRITE, 1 << 20, nullptr, &status);
        ASSERT_EQ(status, CL_SUCCESS);
        ASSERT_EQ(clReleaseMemObject(held), CL_SUCCESS);
        testcl::SetNewMarkerStatus(CL_COMPLETE);
        ASSERT_EQ(Objects().LiveBlocks(), 1u);  // until the marker behind that work completes

        bool returned = false;
        cl_uint blocksAfter = 0;
        {
            Allocation allocation(context);
            if (c.completeAfterMs != 0)
            {
                Allocation::Within(allocation.started, INFINITE);
                Sleep(c.completeAfterMs);
                testcl::CompleteMarkers();
            }
            returned = Allocation::Within(allocation.done, 5000);
            blocksAfter = Objects().LiveBlocks();
            testcl::CompleteMarkers();  // lets a wait that ignores its bound end
            Allocation::Within(allocation.done, INFINITE);
            ASSERT_TRUE(returned) << "the allocation was still waiting after 5 s";
            EXPECT_EQ(allocation.mem, nullptr);
            EXPECT_EQ(allocation.status, CL_OUT_OF_HOST_MEMORY);
            EXPECT_GE(allocation.ms, c.atLeastMs);
            EXPECT_LT(allocation.ms, c.belowMs);
        }
        EXPECT_EQ(blocksAfter, c.blocksLeft);
        EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
        EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
        EXPECT_EQ(Objects().LiveBlocks(), 0u);
        EXPECT_EQ(Objects().LiveObjects(), 0u);
        EXPECT_EQ(testcl::LiveObjects(), 0);
    }
}
