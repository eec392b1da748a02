// The layer's own records stay sound under load: addresses PoCL hands out again, waits for
// queued work that hold no lock, allocations that wait for released blocks, sizes checked
// in 64 bits, and retains whose failure is not ignored.
#include "CLTestSupport.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

// A user event that gates `queue` and is set from another thread after `ms`, so that work
// queued behind it stays pending for that long.
class Gate
{
public:
    Gate(cltest::LayerSession& s, int ms) : m_cl(*s.cl)
    {
        cl_int status = CL_SUCCESS;
        m_event = m_cl.clCreateUserEvent(s.context, &status);
        m_cl.clEnqueueBarrierWithWaitList(s.queue, 1, &m_event, nullptr);
        m_cl.clFlush(s.queue);
        if (ms >= 0)
            m_thread = std::thread(
                [this, ms]
                {
                    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                    Open();
                });
    }
    ~Gate()
    {
        if (m_thread.joinable())
            m_thread.join();
        Open();
        m_cl.clReleaseEvent(m_event);
    }
    void Open()
    {
        if (!m_open.exchange(true))
            m_cl.clSetUserEventStatus(m_event, CL_COMPLETE);
    }
    bool IsOpen() const { return m_open; }

private:
    const kvl::CLFunctionTable& m_cl;
    cl_event m_event = nullptr;
    std::atomic<bool> m_open{false};
    std::thread m_thread;
};
} // namespace

// Far more than a 32-bit process can hold at once is made and released while the released
// blocks still wait for queued work: the allocation that would fail waits for that work.
TEST(DriverRegistry, AllocationWaitsForReleasedBlocksInsteadOfFailing)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    const size_t size = 256u << 20;
    {
        Gate gate(s, 300);
        for (int i = 0; i < 16; ++i) // 4 GiB in all
        {
            cl_int status = CL_SUCCESS;
            cl_mem buffer = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, size, nullptr, &status);
            ASSERT_EQ(status, CL_SUCCESS) << "buffer " << i;
            cl.clReleaseMemObject(buffer);
        }
        EXPECT_TRUE(gate.IsOpen()); // some allocation had to wait
    }
    cl.clFinish(s.queue);
    EXPECT_EQ(s.liveBlocks(), 0u);
}

// Releasing a context waits for the work that holds its blocks; meanwhile every other
// layer call, on any thread, goes on.
TEST(DriverRegistry, ContextReleaseWaitingForQueuedWorkStallsNoOtherCall)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_int status = CL_SUCCESS;
    cl_context other = cl.clCreateContext(nullptr, 1, &s.device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    std::atomic<bool> released{false};
    {
        Gate gate(s, -1);
        cl_mem held = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 4096, nullptr, &status);
        cl.clReleaseMemObject(held); // its block waits for the gated queue
        std::thread releaser(
            [&]
            {
                cl.clReleaseContext(s.context); // the queue keeps PoCL's context; the layer waits
                released = true;
            });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::atomic<bool> made{false};
        std::thread maker(
            [&]
            {
                cl_int st = CL_SUCCESS;
                cl_mem b = cl.clCreateBuffer(other, CL_MEM_READ_WRITE, 4096, nullptr, &st);
                cl.clReleaseMemObject(b);
                made = st == CL_SUCCESS;
            });
        Clock::time_point until = Clock::now() + std::chrono::seconds(3);
        while (!made && Clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_TRUE(made) << "a call on another context waited for the released context's work";
        EXPECT_FALSE(released); // still waiting for the gate
        gate.Open();
        maker.join();
        releaser.join();
    }
    EXPECT_TRUE(released);
    s.context = nullptr;
    cl.clReleaseContext(other);
    s.Close();
    EXPECT_EQ(s.liveObjects(), 0u);
    EXPECT_EQ(s.liveBlocks(), 0u);
}

// Threads make and release buffers as fast as they can; PoCL hands the freed addresses out
// again at once. Each object keeps its own record and bytes, and nothing is left after.
TEST(DriverRegistry, ReusedAddressesKeepTheirOwnRecords)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    std::atomic<long> wrong{0};
    std::vector<std::thread> threads;
    Clock::time_point until = Clock::now() + std::chrono::milliseconds(800);
    for (int t = 0; t < 6; ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                cl_int status = CL_SUCCESS;
                cl_command_queue queue = cl.clCreateCommandQueue(s.context, s.device, 0, &status);
                cl_mem_flags flags = CL_MEM_COPY_HOST_PTR | (t % 2 ? CL_MEM_READ_ONLY : CL_MEM_READ_WRITE);
                std::vector<unsigned char> pattern(256, static_cast<unsigned char>(t * 37 + 1)), back(256);
                while (Clock::now() < until)
                {
                    cl_mem b = cl.clCreateBuffer(s.context, flags, pattern.size(), pattern.data(), &status);
                    cl_mem_flags got = 0;
                    cl.clGetMemObjectInfo(b, CL_MEM_FLAGS, sizeof(got), &got, nullptr);
                    cl.clEnqueueReadBuffer(queue, b, CL_TRUE, 0, back.size(), back.data(), 0, nullptr, nullptr);
                    wrong += (got != flags) + (back != pattern);
                    cl.clReleaseMemObject(b);
                }
                cl.clReleaseCommandQueue(queue);
            });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(s.liveObjects(), 2u); // the session's context and queue
    s.Close();
    EXPECT_EQ(s.liveBlocks(), 0u);
}

TEST(DriverRegistry, ImageOverABufferChecksItsSizeIn64Bits)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 1u << 20, nullptr, &status);
    cl_image_format f = {CL_R, CL_UNSIGNED_INT8};
    cl_image_desc d = {};
    d.image_type = CL_MEM_OBJECT_IMAGE2D;
    d.image_width = 256;
    d.image_height = 4097;
    d.image_row_pitch = 1u << 20; // 4097 rows of 1 MiB: 1 MiB past 4 GiB, 1 MiB if it wrapped
    d.buffer = buffer;
    EXPECT_EQ(cl.clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_INVALID_IMAGE_SIZE);
    cl.clReleaseMemObject(buffer);
    EXPECT_EQ(s.liveObjects(), 2u);
}

// The image over a buffer holds the buffer: when that hold fails, so does the image, and the
// buffer's count is untouched.
TEST(DriverRegistry, ImageOverABufferFailsWhenItCannotHoldTheBuffer)
{
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    auto setFaults = s.Export<OrlLayerSetFaults_fn>("OrlLayerSetFaults");
    cl_int status = CL_SUCCESS;
    cl_mem buffer = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 256 * 4, nullptr, &status);
    cl_image_format f = {CL_R, CL_UNSIGNED_INT8};
    cl_image_desc d = {};
    d.image_type = CL_MEM_OBJECT_IMAGE2D;
    d.image_width = 256;
    d.image_height = 4;
    d.buffer = buffer;
    setFaults("clRetainMemObject:1:-5");
    EXPECT_EQ(cl.clCreateImage(s.context, CL_MEM_READ_WRITE, &f, &d, nullptr, &status), nullptr);
    EXPECT_EQ(status, CL_OUT_OF_RESOURCES);
    setFaults(nullptr);
    cl_uint refs = 0;
    cl.clGetMemObjectInfo(buffer, CL_MEM_REFERENCE_COUNT, sizeof(refs), &refs, nullptr);
    EXPECT_EQ(refs, 1u);
    EXPECT_EQ(cl.clReleaseMemObject(buffer), CL_SUCCESS);
    EXPECT_EQ(s.liveObjects(), 2u);
}
