// Initialisation of the compute device: platform by vendor, the caller's queue and its
// checks, the TVQ device and its vendor query, the context's getters and locks.
#include "ComputeSupport.h"

using namespace computetest;

TEST(ComputeInit, InternalInitialisationFindsTheVendorPlatformAndItsGpu)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready()) << s.initResult;
    // The context has to hand out the device's own OpenCL context and not a second one.
    EXPECT_EQ(s.pContext->GetOpenCLContext(), s.pDeviceCompute->GetCLContext());
    EXPECT_NE(s.pContext->GetOpenCLCommandQueue(), nullptr);
    cl_device_id device = static_cast<cl_device_id>(s.pContext->GetOpenCLDeviceID());
    ASSERT_NE(device, nullptr);
    // Starts at 0, which is no device type, so a failed query cannot pass as a GPU.
    cl_device_type kind = 0;
    s.cl->clGetDeviceInfo(device, CL_DEVICE_TYPE, sizeof(kind), &kind, nullptr);
    EXPECT_EQ(kind, cl_device_type(CL_DEVICE_TYPE_GPU));
    EXPECT_TRUE(s.pDeviceCompute->IsImageFromBufferSupported());
    EXPECT_EQ(s.pDeviceCompute->GetCacheCapacity(), 1024);
    EXPECT_FALSE(s.pDeviceCompute->IsInteropSupported(KVL_MEMORY_DX11));
    EXPECT_EQ(s.pContext->LockOpenCL(), KVL_OK);
    EXPECT_EQ(s.pContext->UnlockOpenCL(), KVL_OK);
    // No TVQ device was started in this session, so its context is null and its lock reports that
    // nothing is initialised.
    EXPECT_EQ(s.pEx->GetTVQContext(), nullptr);
    EXPECT_EQ(s.pEx->LockTVQ(), KVL_NOT_INITIALIZED);
    // A second initialisation is refused and leaves the running device in place, as the queue
    // calls below still succeed.
    EXPECT_EQ(s.pContext->InitOpenCL(nullptr), KVL_ALREADY_INITIALIZED);
    EXPECT_EQ(s.pDeviceCompute->FinishQueue(), KVL_OK);
    EXPECT_EQ(s.pDeviceCompute->FlushQueue(), KVL_OK);
}

TEST(ComputeInit, TvqDeviceServesUnlessTheDriverSaysItCannot)
{
    {
        ComputeSession s(KVL_MEMORY_TVQ);
        ASSERT_TRUE(s.Ready()) << s.initResult;
        EXPECT_TRUE(s.pDeviceCompute->IsImageFromBufferSupported());
        EXPECT_NE(s.pEx->GetTVQCommandQueue(), nullptr);
        // The TVQ device has an OpenCL context of its own, but the context's OpenCL getter does
        // not report it: that one speaks for the plain OpenCL device.
        EXPECT_EQ(s.pContext->GetOpenCLContext(), nullptr);
        // Only the plain OpenCL device takes a caller's queue.
        kvltest::ScopedWriter w(L"ComputeTvqExternal");
        EXPECT_EQ(s.pDeviceCompute->Init(s.pDeviceCompute->GetCLCommandQueue()), KVL_WRONG_STATE);
        EXPECT_EQ(w.writer.Count(L"Only OpenCL compute device can be initialized externally"), 1u);
    }
    // Set only after the first session has ended with its block, and before the second one starts.
    // The refused device must not stay registered in the context, hence the null check at the end.
    ScopedEnv env(L"ORL_OPENCL_TVQ", L"0x21002");
    ComputeSession s(KVL_MEMORY_TVQ);
    EXPECT_EQ(s.initResult, KVL_NOT_SUPPORTED);
    EXPECT_EQ(s.pEx->GetDevice(KVL_MEMORY_TVQ), nullptr);
}

// Plays the part of a caller with an OpenCL context and queue of its own. The owner session
// supplies the loaded library and the GPU, and the tests hand the queue to a second session.
class ComputeExternal : public testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(owner.Ready()) << owner.initResult; }
    // Makes a context on the given number of devices, at most 2, and a queue on it. With 2 the
    // same GPU is listed twice; a driver that merges the entries reports one device, the size
    // check fails and null is returned. The context is stored in the fixture first, so TearDown
    // releases it in that case as well.
    cl_command_queue Queue(cl_command_queue_properties properties, cl_uint devices = 1)
    {
        cl_device_id device = owner.pDeviceCompute->GetCLDeviceID();
        cl_device_id list[2] = {device, device};
        cl_int status = CL_SUCCESS;
        m_context = owner.cl->clCreateContext(nullptr, devices, list, nullptr, nullptr, &status);
        size_t size = 0;
        owner.cl->clGetContextInfo(m_context, CL_CONTEXT_DEVICES, 0, nullptr, &size);
        if (status != CL_SUCCESS || size != devices * sizeof(cl_device_id))
            return nullptr;
        return owner.cl->clCreateCommandQueue(m_context, device, properties, &status);
    }
    // Either handle may be null after a skipped or failed test. Both are released through the
    // owner's library and therefore before the owner ends; the final count then covers the
    // caller's objects as well as the owner's.
    void TearDown() override
    {
        if (m_queue)
            owner.cl->clReleaseCommandQueue(m_queue);
        if (m_context)
            owner.cl->clReleaseContext(m_context);
        owner.End();
        EXPECT_EQ(owner.Live(), 0u);
    }

    ComputeSession owner;
    cl_context m_context = nullptr;
    cl_command_queue m_queue = nullptr;
};

TEST_F(ComputeExternal, CallersInOrderQueueIsTakenWithItsContext)
{
    // Kept in the fixture from the start, so TearDown releases the queue even if an assertion ends
    // the test early.
    m_queue = Queue(0);
    ASSERT_NE(m_queue, nullptr);
    {
        // The inner block ends this session before the queue is tried again below.
        ComputeSession s(KVL_MEMORY_OPENCL, m_queue);
        ASSERT_TRUE(s.Ready()) << s.initResult;
        // The handles must be the caller's own: work queued by both sides then goes through one
        // in-order queue.
        EXPECT_EQ(s.pContext->GetOpenCLCommandQueue(), m_queue);
        EXPECT_EQ(s.pContext->GetOpenCLContext(), m_context);
        EXPECT_TRUE(s.pDeviceCompute->IsImageFromBufferSupported());
        KVLInterfacePtr<KVLSurface> surface;
        EXPECT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 8, &surface), KVL_OK);
    }
    // The device released only its own references: the caller's queue still works, and once
    // the caller releases its own, nothing is left (TearDown).
    EXPECT_EQ(owner.cl->clFinish(m_queue), CL_SUCCESS);
}

TEST_F(ComputeExternal, OutOfOrderQueueIsRefused)
{
    m_queue = Queue(CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE);
    if (m_queue == nullptr)
        GTEST_SKIP() << "the driver makes no out-of-order queue";
    kvltest::ScopedWriter w(L"ComputeOutOfOrder");
    // Made after the writer, so that the line explaining the refusal is caught while the session
    // starts.
    ComputeSession s(KVL_MEMORY_OPENCL, m_queue);
    EXPECT_EQ(s.initResult, KVL_OPENCL_FAILED);
    EXPECT_EQ(w.writer.Count(L"Passed CL command queue should not have CL_QUEUE_OUT_OF_ORDER_EXEC_MODE_ENABLE"), 1u);
    EXPECT_EQ(s.pEx->GetDevice(KVL_MEMORY_OPENCL), nullptr);
}

TEST_F(ComputeExternal, QueueOfATwoDeviceContextIsRefused)
{
    m_queue = Queue(0, 2);
    if (m_queue == nullptr)
        GTEST_SKIP() << "the driver folds a device listed twice into a one-device context";
    kvltest::ScopedWriter w(L"ComputeTwoDevices");
    ComputeSession s(KVL_MEMORY_OPENCL, m_queue);
    // This refusal is an invalid argument, unlike that of an out-of-order queue, which gives
    // KVL_OPENCL_FAILED.
    EXPECT_EQ(s.initResult, KVL_INVALID_ARG);
    EXPECT_EQ(w.writer.Count(L"Command queue passed externally should be created on single-GPU context"), 1u);
}

TEST(ComputeInit, EndingTheDeviceWithPlanesInUseWarnsOnce)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    KVLSurfaceData data = {};
    // The surface is made on the device directly and lands in a plain record. No surface object
    // owns its planes, so they are still in use when the session ends.
    ASSERT_EQ(s.pDeviceCompute->CreateSurface(KVL_SURFACE_NV12, 64, 32, &data), KVL_OK);
    // Begins after the surface is made, so only lines written while the session ends are counted.
    kvltest::ScopedWriter w(L"ComputeLeak");
    s.End();
    EXPECT_EQ(w.writer.Count(L"Warning! Possible memory leaks: same planes were not released"), 1u);
}

TEST(ComputeInit, EveryObjectOfTheDeviceIsReleasedAtItsEnd)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    {
        KVLInterfacePtr<KVLSurface> a, b;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 320, 240, &a), KVL_OK);
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_YV12, 320, 240, &b), KVL_OK);
        KVLInterfacePtr<KVLBuffer> buffer;
        ASSERT_EQ(s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 4096, &buffer), KVL_OK);
    }
    EXPECT_GT(s.Live(), 2u);  // the released planes are kept for reuse
    // With the surfaces and the buffer already let go, what is still alive belongs to the device,
    // including the planes it keeps, and ending it has to release them all.
    s.End();
    EXPECT_EQ(s.Live(), 0u);
}
