// Each sharing call of the driver layer fails once: Convert answers the result of the
// failing step (or, where the create path says interop is not possible, allocates and
// copies), the surface keeps its memory and bytes, the OpenGL lock is left free and the GL
// error state clear, and nothing stays alive in the layer or the graphics device.
#include <gtest/gtest.h>

#include "InteropSupport.h"

using namespace interoptest;

namespace
{
struct FaultCase
{
    const wchar_t* fault;  // name:N:status
    KVL_MEMORY_TYPE graphics;
    KVL_RESULT convert;    // Convert(OPENCL)
    bool copied;           // converted by allocating and copying instead
};

const FaultCase kFaults[] = {
    {L"clCreateFromD3D11Texture2DKHR:1:-1007", KVL_MEMORY_DX11, KVL_FAIL, false},
    {L"clEnqueueAcquireD3D11ObjectsKHR:1:-5", KVL_MEMORY_DX11, KVL_FAIL, false},
    {L"clEnqueueReleaseD3D11ObjectsKHR:1:-5", KVL_MEMORY_DX11, KVL_OK, false},
    {L"clCreateFromDX9MediaSurfaceKHR:1:-1011", KVL_MEMORY_DX9, KVL_FAIL, false},
    {L"clCreateFromDX9MediaSurfaceKHR:1:-1022", KVL_MEMORY_DX9, KVL_OK, true},
    {L"clCreateFromDX9MediaSurfaceKHR:1:-31", KVL_MEMORY_DX9, KVL_OK, true},
    {L"clEnqueueAcquireDX9MediaSurfacesKHR:1:-5", KVL_MEMORY_DX9, KVL_FAIL, false},
    {L"clEnqueueReleaseDX9MediaSurfacesKHR:1:-5", KVL_MEMORY_DX9, KVL_OK, false},
    {L"clCreateFromGLTexture:1:-60", KVL_MEMORY_OPENGL, KVL_FAIL, false},
    {L"clEnqueueAcquireGLObjects:1:-5", KVL_MEMORY_OPENGL, KVL_FAIL, false},
    {L"clEnqueueReleaseGLObjects:1:-5", KVL_MEMORY_OPENGL, KVL_OK, false},
};

struct LockProbe
{
    KVLContextEx* pEx;
    bool taken;
};

DWORD WINAPI TryLock(LPVOID p)
{
    LockProbe* probe = static_cast<LockProbe*>(p);
    probe->taken = probe->pEx->LockOpenGL() == KVL_OK;
    if (probe->taken)
        probe->pEx->UnlockOpenGL();
    return 0;
}

bool GLLockFree(KVLContextEx* pEx)
{
    // The device lock is a critical section: another thread takes it only when it is free.
    LockProbe probe = {pEx, false};
    HANDLE thread = CreateThread(nullptr, 0, TryLock, &probe, 0, nullptr);
    bool done = WaitForSingleObject(thread, 5000) == WAIT_OBJECT_0;
    CloseHandle(thread);
    return done && probe.taken;
}
}

class InteropFaults : public ::testing::TestWithParam<FaultCase>
{
};

TEST_P(InteropFaults, AnswerTheResultAndLeakNothing)
{
    const FaultCase c = GetParam();
    computetest::ScopedEnv env(L"ORL_OPENCL_FAULTS", c.fault);
    InteropSession s(c.graphics);
    ASSERT_TRUE(s.Ready());
    KVL_SURFACE_FORMAT format = c.graphics == KVL_MEMORY_OPENGL ? KVL_SURFACE_RGBA : KVL_SURFACE_BGRA;
    std::wstring kind = KindName(c.graphics);
    {
        KVLInterfacePtr<KVLSurface> host = PaintedHost(s.pContext, format, 64, 32);
        KVLInterfacePtr<KVLSurface> surface = Duplicate(host.Get(), c.graphics);
        ASSERT_TRUE(surface);
        // The copy of the fallback may itself view the source through interop once the
        // failing call is past.
        auto copies = [&] {
            return Count(L"ThroughHost:" + kind + L"->OPENCL") + Count(L"InteropDestination:" + kind + L"->OPENCL");
        };
        kvl_int64 copiesBefore = copies();
        EXPECT_EQ(Ex(surface.Get())->Convert(KVL_MEMORY_OPENCL), c.convert);
        EXPECT_EQ(copies(), copiesBefore + (c.copied ? 1 : 0));
        EXPECT_EQ(surface->GetMemoryType(), c.convert == KVL_OK ? KVL_MEMORY_OPENCL : c.graphics);
        KVLInterfacePtr<KVLSurface> seen = Duplicate(surface.Get(), KVL_MEMORY_HOST);
        ASSERT_TRUE(seen);
        EXPECT_EQ(FirstDifference(host.Get(), seen.Get()), -1);
        if (c.convert == KVL_OK && !c.copied)
        {
            EXPECT_EQ(Ex(surface.Get())->Convert(c.graphics), KVL_OK);
        }
        if (c.graphics == KVL_MEMORY_OPENGL)
        {
            EXPECT_TRUE(GLLockFree(s.pEx));
            ASSERT_EQ(s.pEx->LockOpenGL(), KVL_OK);
            EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
            s.pEx->UnlockOpenGL();
        }
    }
    EXPECT_EQ(s.Shared(), 0u);
    s.End();
    EXPECT_EQ(s.Live(), 0u);
}

INSTANTIATE_TEST_SUITE_P(SharingCalls, InteropFaults, ::testing::ValuesIn(kFaults));
