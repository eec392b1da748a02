// The OpenGL context object: made and owned by the device, or the caller's; Lock makes it
// current and Unlock puts back what was current; refusals come back as codes and lines.
#include <gtest/gtest.h>

#include <thread>

#include "OpenGLSupport.h"

using namespace kvl;

namespace
{
class OpenGLContextObject : public kvltest::ContextFixture
{
protected:
    void TearDown() override
    {
        // Runs even when an ASSERT left the test early, so no context stays current on this thread
        // into the base teardown or the next test.
        wglMakeCurrent(nullptr, nullptr);
        ContextFixture::TearDown();
    }
};

TEST_F(OpenGLContextObject, NullHandlesMakeAnOwnedContextThatTerminateDeletes)
{
    kvltest::ScopedWriter scoped(L"GLNull");
    ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(nullptr, nullptr, nullptr));
    HGLRC hGLRC = static_cast<HGLRC>(m_pContext->GetOpenGLContext());
    HDC hDC = static_cast<HDC>(m_pContext->GetOpenGLDrawable());
    ASSERT_NE(nullptr, hGLRC) << "never success without a context";
    ASSERT_NE(nullptr, hDC);
    EXPECT_EQ(0u, scoped.writer.Count(L"Assertion failed")) << "the fallback is no failure";

    ASSERT_EQ(KVL_OK, m_pContext->LockOpenGL());
    EXPECT_EQ(hGLRC, wglGetCurrentContext());
    EXPECT_NE(nullptr, glGetString(GL_RENDERER));
    EXPECT_EQ(KVL_OK, m_pContext->UnlockOpenGL());
    // Unlock has to restore "none" as faithfully as it restores a context.
    EXPECT_EQ(nullptr, wglGetCurrentContext()) << "nothing was current before";

    // The window it draws to (the desktop, or the hidden window it fell back to) is never shown.
    KVLInterfacePtr<KVLDeviceOpenGL> pDevice;
    ASSERT_EQ(KVL_OK, m_pContextEx->GetDevice(KVL_MEMORY_OPENGL)->QueryInterface(KVLDeviceOpenGL::IID(),
                                                                                   (void**)&pDevice));
    // Fetched while the device is alive, because the handle is needed after Terminate to see
    // whether the window is gone. It may be null, and then both window checks are skipped.
    HWND hWnd = static_cast<HWND>(pDevice->GetContextObject()->GetWindow());
    if (hWnd)
    {
        EXPECT_FALSE(IsWindowVisible(hWnd));
    }

    // Drops the test's own reference first, so that it cannot keep the device, and with it the
    // context, alive past Terminate.
    pDevice.Reset();
    ASSERT_EQ(KVL_OK, m_pContext->Terminate());
    EXPECT_EQ(nullptr, m_pContext->GetOpenGLContext());
    // wglDeleteContext fails on a handle that is already deleted, so FALSE is the proof here.
    EXPECT_FALSE(wglDeleteContext(hGLRC)) << "Terminate deleted the owned context";
    if (hWnd)
    {
        EXPECT_FALSE(IsWindow(hWnd)) << "and its hidden window";
    }
}

TEST_F(OpenGLContextObject, CallersContextIsWrappedRestoredAndNeverDeleted)
{
    kvltest::CallerGL app, other;
    ASSERT_NE(nullptr, app.context);
    // The device context is left null on purpose: the device has to get one from the window.
    ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(app.context, app.window, nullptr));
    EXPECT_EQ(app.context, m_pContext->GetOpenGLContext());
    EXPECT_NE(nullptr, m_pContext->GetOpenGLDrawable()) << "the device context comes from the window";

    // Whatever the caller had current comes back after each lock, nested or not.
    ASSERT_TRUE(other.MakeCurrent());
    // The other context is current when the outer lock is taken, and the device's own when the
    // inner one is. The inner unlock must therefore leave app.context current, and only the outer
    // one brings other.context back.
    ASSERT_EQ(KVL_OK, m_pContext->LockOpenGL());
    EXPECT_EQ(app.context, wglGetCurrentContext());
    ASSERT_EQ(KVL_OK, m_pContext->LockOpenGL());
    EXPECT_EQ(KVL_OK, m_pContext->UnlockOpenGL());
    EXPECT_EQ(app.context, wglGetCurrentContext()) << "the inner unlock keeps the outer lock's context";
    EXPECT_EQ(KVL_OK, m_pContext->UnlockOpenGL());
    EXPECT_EQ(other.context, wglGetCurrentContext());
    // wglMakeCurrent sets a context and a device context as a pair, so both have to come back.
    EXPECT_EQ(other.dc, wglGetCurrentDC());

    ASSERT_EQ(KVL_OK, m_pContext->Terminate());
    EXPECT_TRUE(app.MakeCurrent()) << "the caller's context outlives the device";
}

// WGL lets a context be current on one thread at a time, so while the owner thread holds it,
// making it current here must fail.
TEST_F(OpenGLContextObject, ContextCurrentOnAnotherThreadIsRefusedUntilReleased)
{
    kvltest::CallerGL app;
    ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(app.context, app.window, app.dc));
    // Both events are manual-reset and start unset: a SetEvent that comes before the wait is not
    // lost.
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    std::thread owner([&] {
        wglMakeCurrent(app.dc, app.context);
        SetEvent(held);
        WaitForSingleObject(release, INFINITE);
        wglMakeCurrent(nullptr, nullptr);
    });
    // Without this wait the main thread could lock the context before the owner has taken it, and
    // the refusal would not happen.
    WaitForSingleObject(held, INFINITE);

    // Gives the failing lock something to preserve: a failed wglMakeCurrent can leave the thread
    // with no current context at all.
    kvltest::CallerGL mine;
    ASSERT_TRUE(mine.MakeCurrent());
    {
        kvltest::ScopedWriter scoped(L"GLThread");
        KVLInterfacePtr<KVLSurface> pSurface;
        EXPECT_EQ(KVL_FAIL, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_RGBA, 16, 16, &pSurface));
        EXPECT_EQ(nullptr, pSurface.Get());
        // Counted before the LockOpenGL below meets the same refusal.
        EXPECT_EQ(1u, scoped.writer.Count(L"KVLOpenGLContextImpl::Lock() wglMakeCurrent failed"));
        EXPECT_EQ(mine.context, wglGetCurrentContext()) << "a failed lock keeps the caller's context current";
        EXPECT_EQ(KVL_FAIL, m_pContext->LockOpenGL());
    }
    SetEvent(release);
    // After the join the owner has surely let go of the context, so the same allocation must now
    // succeed; it also shows that the failed locks left nothing behind.
    owner.join();
    KVLInterfacePtr<KVLSurface> pSurface;
    EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_RGBA, 16, 16, &pSurface));
    EXPECT_EQ(mine.context, wglGetCurrentContext());
    pSurface.Reset();
    CloseHandle(held);
    CloseHandle(release);
}

TEST_F(OpenGLContextObject, RefusedDrawablesFailWithACodeAndALine)
{
    kvltest::ScopedWriter scoped(L"GLRefused");
    // A window the caller names is used or refused, never replaced. The desktop refuses a
    // pixel format here; where it accepts one the context is made on it.
    KVL_RESULT desktop = m_pContext->InitOpenGL(nullptr, GetDesktopWindow(), nullptr);
    // Both outcomes are accepted, since whether the desktop takes a pixel format depends on the
    // machine; the details are checked only for a refusal.
    if (desktop != KVL_OK)
    {
        EXPECT_EQ(KVL_FAIL, desktop);
        EXPECT_EQ(1u, scoped.writer.Count(L"CreateContext: ")) << "one line naming the refusing call";
        EXPECT_EQ(nullptr, m_pContextEx->GetDevice(KVL_MEMORY_OPENGL)) << "no device without a context";
        EXPECT_EQ(nullptr, m_pContext->GetOpenGLContext());
    }
    // If the desktop was accepted, the device exists now, and the next InitOpenGL would answer
    // KVL_ALREADY_INITIALIZED instead of judging its window.
    m_pContext->Terminate();
    // A baseline, because the desktop attempt may or may not have logged this line: the destroyed
    // window must add exactly one, from 0 to 1 or from 1 to 2.
    size_t initLines = scoped.writer.Count(L"pDeviceOpenGL->Init(hOpenGLContext, hWindow, hDC)");

    HWND gone = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr, nullptr, nullptr);
    // Leaves a handle that was once valid and now names no window, so no device context can be had
    // from it.
    DestroyWindow(gone);
    EXPECT_EQ(KVL_INVALID_ARG, m_pContext->InitOpenGL(nullptr, gone, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"CreateContext: the window gives no device context"));
    EXPECT_EQ(initLines + 1, scoped.writer.Count(L"pDeviceOpenGL->Init(hOpenGLContext, hWindow, hDC)"));
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->LockOpenGL());
}

TEST_F(OpenGLContextObject, SecondInitKeepsTheFirstDevice)
{
    kvltest::ScopedWriter scoped(L"GLTwice");
    ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(nullptr, nullptr, nullptr));
    void* first = m_pContext->GetOpenGLContext();
    EXPECT_EQ(KVL_ALREADY_INITIALIZED, m_pContext->InitOpenGL(nullptr, nullptr, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"m_pDeviceOpenGL == NULL"));
    // The refused call must not have replaced the context: the same handle is still answered.
    EXPECT_EQ(first, m_pContext->GetOpenGLContext());
}

TEST_F(OpenGLContextObject, ContextObjectOutlivingItsDeviceRefusesLock)
{
    ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(nullptr, nullptr, nullptr));
    KVLInterfacePtr<KVLDeviceOpenGL> pDevice;
    ASSERT_EQ(KVL_OK, m_pContextEx->GetDevice(KVL_MEMORY_OPENGL)->QueryInterface(KVLDeviceOpenGL::IID(),
                                                                                   (void**)&pDevice));
    KVLInterfacePtr<KVLOpenGLContext> pObject;
    ASSERT_EQ(KVL_OK, pDevice->AcquireContextObject(&pObject));
    kvl_int32 w = 0, h = 0;
    // Shows that the object works while its device lives, so the refusal below comes from the
    // device's end.
    EXPECT_EQ(KVL_OK, pObject->GetDrawableSize(&w, &h));
    EXPECT_GT(w, 0);
    // Both references to the device go, the test's here and the context's in Terminate; only
    // pObject remains.
    pDevice.Reset();
    m_pContext->Terminate();
    // Set up after Terminate so that only lines from the two calls below are counted; together
    // they may log just one.
    kvltest::ScopedWriter scoped(L"GLOutlive");
    EXPECT_EQ(KVL_NOT_INITIALIZED, pObject->Lock());
    EXPECT_EQ(nullptr, pObject->GetNativeContext());
    EXPECT_EQ(1u, scoped.writer.lines.size());
}
}
