// Thread trace: what the queue ran between begin and end, one record per launch, spread
// over the configured shader engines.
#include "CLTestSupport.h"

#include <vector>

namespace
{
const char kKernels[] = R"(
__kernel void first(__global uint* out) { out[get_global_id(0)] = 1; }
__kernel void second(__global uint* out) { out[get_global_id(0)] = 2; }
)";
}

TEST(DriverThreadTrace, RecordsEachLaunchBetweenBeginAndEnd)
{
    // Set before the session exists and declared ahead of it, so the variable is in place while
    // the layer starts and is restored only after the session is gone.
    cltest::ScopedEnv env(L"ORL_OPENCL_SHADER_ENGINES", L"3");
    cltest::LayerSession s;
    ASSERT_TRUE(s.Ready());
    const kvl::CLFunctionTable& cl = *s.cl;
    cl_program program = s.Build(kKernels);
    cl_int status = CL_SUCCESS;
    cl_kernel first = cl.clCreateKernel(program, "first", &status);
    cl_kernel second = cl.clCreateKernel(program, "second", &status);
    cl_mem out = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 4096, nullptr, &status);
    cl.clSetKernelArg(first, 0, sizeof(cl_mem), &out);
    cl.clSetKernelArg(second, 0, sizeof(cl_mem), &out);

    // The trace is made for the device, not for a queue; the queue is named only when begin and
    // end are enqueued.
    cl_threadtrace_orl trace = cl.clCreateThreadTraceORL(s.device, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_EQ(cl.clSetThreadTraceParamORL(trace, CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1), CL_SUCCESS);
    cl_uint engines = 0;
    ASSERT_EQ(cl.clGetThreadTraceInfoORL(trace, CL_THREAD_TRACE_SE, sizeof(engines), &engines, nullptr), CL_SUCCESS);
    ASSERT_EQ(engines, 3u);
    // Begin before any buffers is refused.
    EXPECT_EQ(cl.clEnqueueThreadTraceCommandORL(s.queue, trace, CL_THREAD_TRACE_BEGIN_COMMAND, 0, nullptr, nullptr),
              CL_INVALID_OPERATION);
    // One buffer per shader engine, so the count passed below has to match the 3 read back above,
    // and index e of this vector later holds engine e's records.
    std::vector<cl_mem> buffers(engines);
    for (cl_mem& b : buffers)
        b = cl.clCreateBuffer(s.context, CL_MEM_READ_WRITE, 4096, nullptr, &status);
    ASSERT_EQ(cl.clSetThreadTraceBuffersORL(trace, engines, buffers.data(), 4096), CL_SUCCESS);

    // Size 8 does not occur in sizes, so if this launch or the one after end were recorded, both
    // the byte counts and the size comparisons below would show it.
    size_t before = 8;
    cl.clEnqueueNDRangeKernel(s.queue, first, 1, nullptr, &before, nullptr, 0, nullptr, nullptr);
    ASSERT_EQ(cl.clEnqueueThreadTraceCommandORL(s.queue, trace, CL_THREAD_TRACE_BEGIN_COMMAND, 0, nullptr, nullptr),
              CL_SUCCESS);
    const size_t sizes[] = {16, 32, 64, 128, 256};
    for (size_t i = 0; i < 5; ++i)
    {
        // Only launch 2 passes a local size, 16, which divides its global size of 64. The others
        // pass null, and the record is expected to hold 0 for them.
        size_t local = i == 2 ? 16 : 0;
        ASSERT_EQ(cl.clEnqueueNDRangeKernel(s.queue, i % 2 ? second : first, 1, nullptr, &sizes[i],
                                            local ? &local : nullptr, 0, nullptr, nullptr),
                  CL_SUCCESS);
    }
    ASSERT_EQ(cl.clEnqueueThreadTraceCommandORL(s.queue, trace, CL_THREAD_TRACE_END_COMMAND, 0, nullptr, nullptr),
              CL_SUCCESS);
    cl.clEnqueueNDRangeKernel(s.queue, first, 1, nullptr, &before, nullptr, 0, nullptr, nullptr);
    cl.clFinish(s.queue);

    // Zeroed and larger than the three engines need, so entry 3 shows that nothing is reported
    // past the last engine.
    cl_uint captured[16] = {};
    ASSERT_EQ(cl.clGetThreadTraceInfoORL(trace, CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(captured), captured, nullptr),
              CL_SUCCESS);
    const cl_uint record = sizeof(OrlThreadTraceRecord);
    // Launches are dealt out by sequence modulo 3: engine 0 gets 0 and 3, engine 1 gets 1 and 4,
    // engine 2 gets only 2.
    EXPECT_EQ(captured[0], 2 * record);
    EXPECT_EQ(captured[1], 2 * record);
    EXPECT_EQ(captured[2], 1 * record);
    EXPECT_EQ(captured[3], 0u);
    for (cl_uint e = 0; e < engines; ++e)
    {
        std::vector<OrlThreadTraceRecord> records(captured[e] / record);
        ASSERT_EQ(cl.clEnqueueReadBuffer(s.queue, buffers[e], CL_TRUE, 0, captured[e], records.data(), 0, nullptr,
                                         nullptr),
                  CL_SUCCESS);
        for (const OrlThreadTraceRecord& r : records)
        {
            EXPECT_EQ(r.magic, kOrlThreadTraceMagic);
            EXPECT_EQ(r.engine, e);
            EXPECT_EQ(r.sequence % engines, e);
            // An assertion rather than an expectation, because sequence indexes the five entries
            // of sizes just below.
            ASSERT_LT(r.sequence, 5u);
            // Matches the choice made at enqueue: even launches ran first, odd ones second.
            EXPECT_STREQ(r.kernelName, r.sequence % 2 ? "second" : "first");
            EXPECT_EQ(r.workDim, 1u);
            EXPECT_EQ(r.globalSize[0], sizes[r.sequence]);
            EXPECT_EQ(r.localSize[0], r.sequence == 2 ? 16u : 0u);
            EXPECT_LE(r.startNs, r.endNs);
        }
    }
    // End without a begin on that queue is refused.
    EXPECT_EQ(cl.clEnqueueThreadTraceCommandORL(s.queue, trace, CL_THREAD_TRACE_END_COMMAND, 0, nullptr, nullptr),
              CL_INVALID_OPERATION);

    EXPECT_EQ(cl.clReleaseThreadTraceORL(trace), CL_SUCCESS);
    for (cl_mem b : buffers)
        cl.clReleaseMemObject(b);
    cl.clReleaseMemObject(out);
    cl.clReleaseKernel(first);
    cl.clReleaseKernel(second);
    cl.clReleaseProgram(program);
    // All handles are released by now, so whatever is still counted after closing was kept by the
    // layer itself.
    s.Close();
    EXPECT_EQ(s.liveObjects(), 0u);
    EXPECT_EQ(s.liveBlocks(), 0u);
}
