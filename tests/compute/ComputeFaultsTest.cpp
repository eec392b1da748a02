// Each OpenCL call of the compute device fails once through the driver layer: the operation
// returns its code with its line, nothing crashes, and everything the device made is gone
// once it ends (the layer, kept loaded, counts no live object).
#include "ComputeSupport.h"

using namespace computetest;

namespace
{
// What a case runs once its session exists. For kInit the start of the session is itself the
// operation, and its stored result is what gets judged.
enum Operation
{
    kInit,
    kAllocNv12,
    kUpload,
    kDownload,
    kCopyOnDevice,
    kAttach,
};

struct FaultCase
{
    // N counts calls from 1, and several faults are joined by semicolons. For example
    // clCreateImage:2:-4 lets the first image be made and fails the second with -4.
    const wchar_t* fault;  // name:N:status
    Operation operation;
    // KVL_OK marks a failure the operation survives, for instance by falling back to a copy. The
    // line is expected even then.
    KVL_RESULT code;
    const wchar_t* line;
};

// Call numbers above 1 make an operation fail halfway, with objects already made that must still
// be gone at the end. Rows with two faults use the first to push the mapping onto its copying path
// and the second to fail the read or write there.
const FaultCase kCases[] = {
    {L"clGetPlatformIDs:2:-5", kInit, KVL_OPENCL_FAILED, L"OpenCL failed, error = -5:clGetPlatformIDs() failed"},
    {L"clGetPlatformInfo:1:-5", kInit, KVL_OPENCL_FAILED, L"OpenCL failed, error = -5:clGetPlatformInfo() failed"},
    {L"clGetDeviceIDs:1:-1", kInit, KVL_OPENCL_FAILED, L"OpenCL failed, error = -1:Init::clGetDeviceIDs failed"},
    {L"clCreateContext:1:-6", kInit, KVL_OPENCL_FAILED, L"OpenCL failed, error = -6:Init::clCreateContext failed"},
    {L"clCreateCommandQueue:1:-6", kInit, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -6:Init::clCreateCommandQueue failed"},
    {L"clCreateBuffer:1:-4", kAllocNv12, KVL_FAIL, L"CreatePlane() failed on clCreateBuffer: err=-4"},
    {L"clCreateImage:2:-4", kAllocNv12, KVL_FAIL, L"CreatePlane() failed on clCreateImage: err=-4"},
    {L"clGetImageInfo:1:-30", kAllocNv12, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -30:CreateSurface() failed on clGetImageInfo: err=-30"},
    // Host mappings map the planes; a driver that does not gets the region copied instead.
    {L"clEnqueueMapImage:1:-5", kUpload, KVL_OK, L"the planes are not mapped (err=-5): the region is copied"},
    {L"clEnqueueMapImage:2:-5", kDownload, KVL_OK, L"the planes are not mapped (err=-5): the region is copied"},
    {L"clWaitForEvents:1:-14", kDownload, KVL_OK, L"the planes are not mapped (err=-14): the region is copied"},
    {L"clEnqueueUnmapMemObject:1:-5", kDownload, KVL_OK,
     L"ResourceHolderInternal : clEnqueueUnmapMemObject() failed"},
    // A write-back that fails is the copy's failure.
    {L"clEnqueueUnmapMemObject:2:-5", kUpload, KVL_OPENCL_FAILED,
     L"ResourceHolderInternal : clEnqueueUnmapMemObject() failed"},
    {L"clWaitForEvents:2:-14", kUpload, KVL_OPENCL_FAILED, L"ResourceHolderInternal : clWaitForEvents() failed"},
    {L"clEnqueueMapImage:1:-5;clEnqueueReadImage:1:-5", kDownload, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clEnqueueReadImage() failed"},
    {L"clEnqueueMapImage:1:-5;clEnqueueWriteImage:2:-5", kUpload, KVL_OPENCL_FAILED,
     L"ResourceHolderInternal : clEnqueueWriteImage() failed"},
    {L"clEnqueueCopyImage:1:-5", kCopyOnDevice, KVL_OPENCL_FAILED, L"OpenCL failed, error = -5:EnqueueCopyImage() failed"},
    {L"clGetMemObjectInfo:1:-38", kAttach, KVL_OPENCL_FAILED,
     L"AdjustInnerSurfaceParams() failed on clGetMemObjectInfo: err=-38"},
    // Images over buffers retain their buffer: calls 1 and 2 are those of the allocation.
    {L"clRetainMemObject:4:-38", kAttach, KVL_OPENCL_FAILED,
     L"AdjustInnerSurfaceParams() failed on clRetainMemObject: err=-38"},
};

// Runs one operation and returns its code. Surfaces are held in locals, so the test's references
// are dropped on return, before the caller ends the session and counts what is alive.
KVL_RESULT RunOperation(ComputeSession& s, Operation operation)
{
    KVLInterfacePtr<KVLSurface> host;
    // This runs for kInit too, so a context whose compute device failed to start still has to give
    // host surfaces. Otherwise KVL_FAIL would come back in place of the code the case expects.
    if (s.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, 64, 32, &host) != KVL_OK)
        return KVL_FAIL;
    KVLInterfacePtr<KVLData> copy;
    switch (operation)
    {
    case kInit:
        return s.initResult;
    case kAllocNv12:
    {
        KVLInterfacePtr<KVLSurface> p;
        return s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 64, 32, &p);
    }
    case kUpload:
        return Ex(host)->Duplicate(KVL_MEMORY_OPENCL, &copy);
    case kDownload:
    case kCopyOnDevice:
    {
        // The surface is never filled, since the codes and lines of the calls are checked here and
        // not the bytes.
        KVLInterfacePtr<KVLSurface> cl;
        if (s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 64, 32, &cl) != KVL_OK)
            return KVL_FAIL;
        if (operation == kDownload)
            return Ex(cl)->Duplicate(KVL_MEMORY_HOST, &copy);
        return Ex(cl)->Duplicate(KVL_MEMORY_OPENCL, &copy);
    }
    case kAttach:
    {
        KVLInterfacePtr<KVLSurface> cl, attached;
        if (s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 64, 32, &cl) != KVL_OK)
            return KVL_FAIL;
        // The new surface is built on the plane images that cl owns, so cl has to stay alive
        // during the call. Being declared after cl, attached is released first.
        void* planes[2] = {cl->GetPlaneAt(0)->GetNative(), cl->GetPlaneAt(1)->GetNative()};
        return s.pContext->CreateSurfaceFromOpenCLNative(KVL_SURFACE_NV12, 64, 32, planes, &attached, nullptr);
    }
    }
    return KVL_FAIL;
}
}

TEST(ComputeFaults, EachFailingCallGivesItsCodeAndLineAndLeavesNothingAlive)
{
    for (const FaultCase& c : kCases)
    {
        SCOPED_TRACE(kvltest::Narrow(c.fault));
        // The faults must be in the environment before the session starts, as some cases fail its
        // very first calls. A new session for each case keeps the cases apart.
        ScopedEnv env(L"ORL_OPENCL_FAULTS", c.fault);
        kvltest::ScopedWriter w(L"ComputeFaults");
        ComputeSession s;
        // In the kInit cases the session is meant not to be ready, so readiness is demanded only
        // of the others.
        if (c.operation != kInit)
        {
            ASSERT_TRUE(s.Ready()) << s.initResult;
        }
        EXPECT_EQ(RunOperation(s, c.operation), c.code);
        // The code alone would not be enough: RunOperation also returns KVL_FAIL when its own
        // preparation fails, the same code the plane creation cases expect. The line shows that
        // the intended call failed.
        EXPECT_EQ(w.writer.Count(c.line), 1u);
        // Ended by hand and not left to the destructor, because the count of live objects is asked
        // of the session afterwards.
        s.End();
        EXPECT_EQ(s.Live(), 0u);
    }
}
