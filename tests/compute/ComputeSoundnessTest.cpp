// The compute device's refusals and its lock: Unlock without a Lock of the thread's own, a
// host pitch of 0, a plane whose bytes do not fit the address space, and an initialisation
// that never holds the context lock while it waits for the OpenGL lock.
#include <thread>

#include "ChildProcess.h"
#include "ComputeSupport.h"

using namespace computetest;

namespace
{
long Calls(const char* name)
{
    HMODULE layer = GetModuleHandleW((BinFolder() + L"opencl.dll").c_str());
    auto calls = layer ? reinterpret_cast<OrlLayerCallCount_fn>(GetProcAddress(layer, "OrlLayerCallCount")) : nullptr;
    return calls ? calls(name) : -1;
}
}

TEST(ComputeLock, UnlockWithoutTheThreadsOwnLockIsRefused)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    kvltest::ScopedWriter w(L"UnlockRefused");
    EXPECT_EQ(s.pContext->UnlockOpenCL(), KVL_WRONG_STATE);
    EXPECT_EQ(w.writer.Count(L"holds no Lock of the OPENCL device"), 1u);
    ASSERT_EQ(s.pContext->LockOpenCL(), KVL_OK);
    ASSERT_EQ(s.pContext->LockOpenCL(), KVL_OK);  // re-entrant
    KVL_RESULT other = KVL_OK;
    std::thread t([&] { other = s.pContext->UnlockOpenCL(); });
    t.join();
    EXPECT_EQ(other, KVL_WRONG_STATE);  // another thread's hold is not its to give back
    EXPECT_EQ(s.pContext->UnlockOpenCL(), KVL_OK);
    EXPECT_EQ(s.pContext->UnlockOpenCL(), KVL_OK);
    EXPECT_EQ(s.pContext->UnlockOpenCL(), KVL_WRONG_STATE);
    // The device is free again for another thread.
    KVL_RESULT taken = KVL_FAIL;
    std::thread u([&] {
        taken = s.pContext->LockOpenCL();
        s.pContext->UnlockOpenCL();
    });
    u.join();
    EXPECT_EQ(taken, KVL_OK);
    // Every device shares the rule.
    EXPECT_EQ(s.pEx->GetDevice(KVL_MEMORY_HOST)->Unlock(), KVL_WRONG_STATE);
}

TEST(ComputeLock, InitialisationDoesNotHoldTheContextLockWhileWaitingForOpenGL)
{
    kvltest::ChildResult r = kvltest::RunChild(BinFolder() + L"context_lock_helper.exe", L"", 30000);
    EXPECT_TRUE(r.finished) << "deadlocked";
    EXPECT_EQ(r.exitCode, 0u) << r.output;
}

TEST(ComputeRefusals, AHostPitchOfZeroIsRefusedBeforeTheDriver)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    KVLInterfacePtr<KVLSurface> surface;
    ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 16, &surface), KVL_OK);
    KVLInterfacePtr<KVLPlaneEx> plane;
    ASSERT_EQ(surface->GetPlaneAt(0)->QueryInterface(KVLPlaneEx::IID(), (void**)&plane), KVL_OK);
    std::vector<uint8_t> bytes(64 * 4 * 16);
    kvltest::ScopedWriter w(L"PitchZero");
    long reads = Calls("clEnqueueReadImage"), writes = Calls("clEnqueueWriteImage");
    EXPECT_EQ(plane->CopyToHost(bytes.data(), 0), KVL_INVALID_ARG);
    EXPECT_EQ(plane->CopyFromHost(bytes.data(), 0), KVL_INVALID_ARG);
    EXPECT_EQ(Calls("clEnqueueReadImage"), reads);
    EXPECT_EQ(Calls("clEnqueueWriteImage"), writes);
    EXPECT_EQ(w.writer.Count(L"the host pitch is 0"), 2u);
    EXPECT_EQ(plane->CopyToHost(bytes.data(), 64 * 4), KVL_OK);
}

TEST(ComputeRefusals, APlaneWhoseBytesDoNotFitTheAddressSpaceIsNeverAskedFor)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    if (!s.pDeviceCompute->IsImageFromBufferSupported())
        GTEST_SKIP() << "planes are not made over buffers here";
    kvltest::ScopedWriter w(L"PlaneSize");
    long buffers = Calls("clCreateBuffer");
    KVLInterfacePtr<KVLSurface> surface;
    // 33024 x 33000 pixels of 4 bytes: 4.36 GB, 61 MiB once wrapped to 32 bits.
    EXPECT_NE(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 33000, 33000, &surface), KVL_OK);
    EXPECT_FALSE(surface);
    EXPECT_EQ(Calls("clCreateBuffer"), buffers);
    EXPECT_EQ(w.writer.Count(L"do not fit the address space"), 1u);
}
