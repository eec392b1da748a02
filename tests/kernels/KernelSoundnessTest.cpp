// What the kernel object and GetKernel hold when an OpenCL call fails or callers race: a
// failed bind keeps the kernel's argument and the object held for it, a failed retain binds
// nothing, concurrent GetKernel calls build one program, and bad arguments are refused.
#include <thread>

#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
// Tests here make a named driver call fail, or pass a bad argument, and then judge the outcome by
// what can be counted from outside: the driver's reference counts, the layer's call counts, lines
// in the log and objects still alive. An injected fault lasts for the enclosing block, so calls
// after that block show what state the kernel object or the device was left in. Counts are
// compared with a baseline taken just before the step under test. Where live objects must reach
// zero, kernels are let go and the session is ended first.
const char kKernels[] =
    "__kernel void touch(__read_only image2d_t a, __global uchar* b) { }\n"
    "__kernel void put(__global int* p, int v) { p[get_global_id(0)] = v; }\n";

class KernelSoundness : public KernelFixture
{
protected:
    KernelSoundness() : KernelFixture(kKernels) {}
    // Asks the driver itself for the count. The status is ignored, so a failed query reads as 0.
    // Compare the result with an earlier reading, because the absolute number depends on who else
    // holds the object.
    cl_uint References(void* object)
    {
        cl_uint count = 0;
        s.cl->clGetMemObjectInfo(cl_mem(object), CL_MEM_REFERENCE_COUNT, sizeof(count), &count, nullptr);
        return count;
    }
};
}

TEST_F(KernelSoundness, AFailedBindKeepsTheArgumentAndWhatIsHeldForIt)
{
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("touch");
    KVLInterfacePtr<KVLSurface> a = Surface(), b = Surface();
    void* imageA = a->GetPlaneAt(0)->GetNative();
    void* imageB = b->GetPlaneAt(0)->GetNative();
    ASSERT_EQ(k->SetArgPlane(0, a->GetPlaneAt(0)), KVL_OK);
    // A is bound at this point and B is not, so heldA includes the kernel's hold and freeB does
    // not. A failed rebind must leave both numbers as they are.
    cl_uint heldA = References(imageA), freeB = References(imageB);
    {
        ScopedFaults faults(layer, "clSetKernelArg:1:-38");
        EXPECT_EQ(k->SetArgPlane(0, b->GetPlaneAt(0)), KVL_INVALID_ARG);
    }
    EXPECT_EQ(References(imageA), heldA);  // the kernel still points at A: A stays held
    EXPECT_EQ(References(imageB), freeB);
    {
        ScopedFaults faults(layer, "clRetainMemObject:1:-5");
        EXPECT_EQ(k->SetArgPlane(0, b->GetPlaneAt(0)), KVL_INVALID_ARG);
    }
    EXPECT_EQ(References(imageA), heldA);
    EXPECT_EQ(References(imageB), freeB);  // not released for a retain that failed
    KVLInterfacePtr<KVLBuffer> buffer;
    ASSERT_EQ(s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &buffer), KVL_OK);
    cl_uint freeBuffer = References(buffer->GetNative());
    {
        ScopedFaults faults(layer, "clSetKernelArg:1:-38");
        // A's plane is offered for argument 1 while A is still bound to argument 0. A hold left
        // behind by this failure would show as heldA + 1 in the check below.
        EXPECT_NE(k->AsBuffer(1, a->GetPlaneAt(0)), KVL_OK);
    }
    {
        ScopedFaults faults(layer, "clSetKernelArg:1:-38");
        EXPECT_NE(k->SetArgPlaneBGRA(0, b->GetPlaneAt(0)), KVL_OK);
    }
    EXPECT_EQ(References(imageA), heldA);
    {
        ScopedFaults faults(layer, "clSetKernelArg:1:-38");
        EXPECT_NE(k->SetArgBuffer(1, buffer), KVL_OK);
    }
    EXPECT_EQ(References(buffer->GetNative()), freeBuffer);
    // The surface goes; the kernel's argument stays alive through its hold and runs.
    s.pDeviceCompute->SetCacheCapacity(0);
    // Argument 0 was never successfully rebound, so the launch below still names image A although
    // the test has given up its own surface.
    a.Reset();
    // This is the first bind of argument 1 that succeeds. OpenCL refuses to launch a kernel with
    // an argument that was never set.
    ASSERT_EQ(k->SetArgBuffer(1, buffer), KVL_OK);
    size_t global[2] = {4, 4};
    EXPECT_EQ(k->ExecuteAndWait(2, nullptr, global, nullptr), KVL_OK);
}

TEST_F(KernelSoundness, SetArgBufferRefusesABufferOfAnotherContext)
{
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("put");
    ComputeSession other;
    ASSERT_TRUE(other.Ready());
    KVLInterfacePtr<KVLBuffer> foreign;
    ASSERT_EQ(other.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &foreign), KVL_OK);
    kvltest::ScopedWriter w(L"ForeignBuffer");
    // The layer's counter keeps running, so only the difference matters. An unchanged count proves
    // that the library refused the buffer before asking the driver.
    long before = layer.Calls("clSetKernelArg");
    EXPECT_EQ(k->SetArgBuffer(0, foreign), KVL_INVALID_ARG);
    EXPECT_EQ(layer.Calls("clSetKernelArg"), before);
    EXPECT_EQ(w.writer.Count(L"not in the memory of the kernel's device"), 1u);
}

TEST_F(KernelSoundness, ExecuteRefusesANullGlobalSizeAndReportsAFailedWait)
{
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("put");
    KVLInterfacePtr<KVLBuffer> buffer;
    ASSERT_EQ(s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &buffer), KVL_OK);
    ASSERT_EQ(k->SetArgBuffer(0, buffer), KVL_OK);
    // Both arguments are valid from here on, so the refusals below can only come from the missing
    // global size.
    ASSERT_EQ(k->SetArgInt32(1, 3), KVL_OK);
    kvltest::ScopedWriter w(L"ExecuteChecks");
    EXPECT_EQ(k->ExecuteAndWait(1, nullptr, nullptr, nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(k->Enqueue(1, nullptr, nullptr, nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(w.writer.Count(L"no global size"), 2u);
    // Sixteen work items write 16 x 4 = 64 bytes, exactly the buffer's size, so the launch is
    // valid and only the wait fails.
    size_t n = 16;
    // As the last local declared it is destroyed first, which clears the fault before the buffer
    // and the kernel are released.
    ScopedFaults faults(layer, "clFinish:1:-5");
    EXPECT_EQ(k->ExecuteAndWait(1, nullptr, &n, nullptr), KVL_OPENCL_FAILED);
    EXPECT_EQ(w.writer.Count(L"ExecuteAndWait - clFinish Failed"), 1u);
}

TEST_F(KernelSoundness, QueueWaitsReturnTheDriversFailure)
{
    kvltest::ScopedWriter w(L"QueueFaults");
    {
        ScopedFaults faults(layer, "clFinish:1:-36");
        EXPECT_EQ(s.pDeviceCompute->FinishQueue(), KVL_OPENCL_FAILED);
    }
    {
        ScopedFaults faults(layer, "clFlush:1:-36");
        EXPECT_EQ(s.pDeviceCompute->FlushQueue(), KVL_OPENCL_FAILED);
    }
    EXPECT_EQ(w.writer.Count(L"OpenCL failed, error = -36:FinishQueue() clFinish() failed"), 1u);
    EXPECT_EQ(w.writer.Count(L"OpenCL failed, error = -36:FlushQueue() clFlush() failed"), 1u);
    // With the faults gone the same calls succeed, so a failed wait must not leave the device in a
    // lasting error state.
    EXPECT_EQ(s.pDeviceCompute->FinishQueue(), KVL_OK);
    EXPECT_EQ(s.pDeviceCompute->FlushQueue(), KVL_OK);
}

TEST_F(KernelSoundness, ConcurrentGetKernelBuildsOneProgramAndLeavesNoneBehind)
{
    kvl_uint64 id = Register(source, "put");
    // Both ways of creating a program are counted, because a cached binary may take the place of a
    // compile. The sum must grow by one in either case.
    long source0 = layer.Calls("clCreateProgramWithSource"), binary0 = layer.Calls("clCreateProgramWithBinary");
    std::vector<std::thread> threads;
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. A thread that stored nothing would leave KVL_FAIL.
    std::vector<KVL_RESULT> results(8, KVL_FAIL);
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&, i] {
            // Local to the thread, so the reference is gone before join returns and cannot keep
            // the kernel alive past End.
            KVLInterfacePtr<KVLKernelCompute> k;
            results[i] = s.pDeviceCompute->GetKernel(id, &k);
        });
    for (std::thread& t : threads)
        t.join();
    for (KVL_RESULT r : results)
        EXPECT_EQ(r, KVL_OK);
    EXPECT_EQ(layer.Calls("clCreateProgramWithSource") - source0 + layer.Calls("clCreateProgramWithBinary") - binary0,
              1);
    s.End();
    EXPECT_EQ(layer.Live(), 0u);
}

TEST_F(KernelSoundness, AFailedKernelRetainIsGetKernelsFailure)
{
    kvl_uint64 id = Register(source, "put");
    kvltest::ScopedWriter w(L"RetainKernel");
    {
        ScopedFaults faults(layer, "clRetainKernel:1:-5");
        KVLInterfacePtr<KVLKernelCompute> k;
        EXPECT_EQ(s.pDeviceCompute->GetKernel(id, &k), KVL_OPENCL_FAILED);
        EXPECT_FALSE(k);
    }
    EXPECT_EQ(w.writer.Count(L"clRetainKernel() failed"), 1u);
    KVLInterfacePtr<KVLKernelCompute> k;
    // The same ID must work once the fault is gone, so the failed retain may not spoil what the
    // device keeps for it.
    EXPECT_EQ(s.pDeviceCompute->GetKernel(id, &k), KVL_OK);
    k.Reset();
    s.End();
    EXPECT_EQ(layer.Live(), 0u);
}

TEST(KernelRegistration, EmptyContentIsRefusedAndABinaryIsKnownByItsBytes)
{
    KVLProgramsCompute& r = KVLProgramsCompute::Get();
    kvltest::ScopedWriter w(L"EmptyContent");
    // A marker value: a refused registration must leave the caller's ID untouched.
    kvl_uint64 id = 77;
    const char text[] = "x";
    EXPECT_EQ(r.RegisterKernelSource(&id, "k", 0, text, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(r.RegisterKernelBinary(&id, "k", 0, text, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(id, 77u);
    EXPECT_EQ(w.writer.Count(L"dataSize==0"), 2u);
    // One address, other bytes: another program (the bytes were the caller's to reuse).
    std::vector<unsigned char> bytes(64, 1);
    kvl_uint64 first = 0, same = 0, other = 0;
    ASSERT_EQ(r.RegisterKernelBinary(&first, "k", bytes.size(), bytes.data(), "-DADDR=1"), KVL_OK);
    ASSERT_EQ(r.RegisterKernelBinary(&same, "k", bytes.size(), bytes.data(), "-DADDR=1"), KVL_OK);
    // Assigning the same number of bytes does not reallocate, so data() stays the same and only
    // the 64 values change from 1 to 2.
    bytes.assign(bytes.size(), 2);
    ASSERT_EQ(r.RegisterKernelBinary(&other, "k", bytes.size(), bytes.data(), "-DADDR=1"), KVL_OK);
    EXPECT_EQ(first, same);
    EXPECT_NE(first, other);
}
