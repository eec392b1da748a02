// The OpenGL context object of the OpenGL device: an HGLRC (owned, or the caller's), the
// window and device context it draws to, and the lock that makes it current.
//
// Lock takes the device lock first, so only the thread holding it touches the saved state
// below; nested Locks on that thread only count. A context object whose device has gone (or
// that was terminated) refuses Lock.
#pragma once

#include <windows.h>

#include "core/DeviceOpenGL.h"

namespace kvl
{
class KVLDeviceImpl;

class KVLOpenGLContextImpl : public KVLInterfaceImpl<KVLOpenGLContext>
{
public:
    static const wchar_t* TraceScope() { return L"KVLOpenGLContextImpl"; }

    // A new OpenGL context on hWnd / hDC (with neither: the desktop, else a hidden window of
    // its own); one reference for the caller.
    static KVL_RESULT Create(KVLDeviceImpl* pDevice, HWND hWnd, HDC hDC, KVLOpenGLContext** ppContext);
    // Wraps the caller's context; it is never deleted here.
    static KVL_RESULT Attach(KVLDeviceImpl* pDevice, HGLRC hGLRC, HWND hWnd, HDC hDC, KVLOpenGLContext** ppContext);

    KVL_RESULT Lock() override;
    KVL_RESULT Unlock() override;
    KVL_RESULT Terminate() override;
    KVL_RESULT GetDrawableSize(kvl_int32* pWidth, kvl_int32* pHeight) override;
    KVL_RESULT SwapBuffers() override;
    void* GetNativeContext() override { return m_hGLRC; }
    void* GetNativeDC() override { return m_hDC; }
    void* GetWindow() override { return m_hWnd; }

    // The device is ending: Lock fails from now on.
    void Detach();

protected:
    ~KVLOpenGLContextImpl() override;

private:
    explicit KVLOpenGLContextImpl(KVLDeviceImpl* pDevice);

    KVL_RESULT MakeOwnContext(HWND hWnd, HDC hDC);
    KVL_RESULT MakeContextOnDC(HDC hDC);
    KVL_RESULT MakeContextOnHiddenWindow();
    void ReleaseDrawable();
    void Leave();  // leaves the device lock taken by Lock

    KVLDeviceImpl* m_pDevice;  // not counted: the device owns this object
    HWND m_hWnd;
    HGLRC m_hGLRC;
    bool m_attached;  // the caller's context: never deleted here
    HDC m_hDC;
    HGLRC m_hSavedGLRC;  // current before the outermost Lock
    HDC m_hSavedDC;
    void* m_reserved;

    // Guarded by the device lock.
    HWND m_hDCWindow;   // the window m_hDC came from (GetDC), given back at Terminate
    bool m_ownWindow;   // m_hWnd is a hidden window made here
    HDC m_hLockDC;      // the device context of the outermost Lock
    int m_lockDepth;
    bool m_switched;    // the outermost Lock made this context current
};
}
