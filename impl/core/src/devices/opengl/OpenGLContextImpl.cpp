/*
 * Wraps an OpenGL rendering context on Windows, made here or handed in by the caller, and makes it
 * current for a stretch of work. Creation tries the caller's drawable or, when none is given, the
 * desktop's device context and then a hidden window. Lock takes the device's lock, saves what the
 * thread had current and switches over; Unlock puts that back, so the two must be paired on one
 * thread. The nesting count and the saved handles are shared by both and change only under the
 * device's lock. Terminate ends the context, and Detach also cuts the link to the device, after
 * which Lock fails.
 */
#include "devices/opengl/OpenGLContextImpl.h"

#include <new>

#include "devices/DeviceImpl.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
const wchar_t kHiddenWindowClass[] = L"KVLOpenGLHiddenWindow";

// Why a new context could not be made on a device context: the call that failed and the
// system's error.
struct ContextFailure
{
    const wchar_t* call;
    DWORD error;
};

// Must run straight after the failing call, before another system call can replace the thread's
// last error. The constant false lets a caller record and return in one statement.
bool Fail(ContextFailure* pFailure, const wchar_t* call)
{
    pFailure->call = call;
    pFailure->error = GetLastError();
    return false;
}

// Draw to window, support OpenGL, double buffer; RGBA, 24 colour bits, 16 depth bits. A
// device context that already has a pixel format keeps it: a window takes only one.
bool SetPixelFormatOn(HDC hDC, ContextFailure* pFailure)
{
    if (GetPixelFormat(hDC) > 0)
        return true;
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;  // 0x25
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 24;
    pfd.cDepthBits = 16;
    pfd.iLayerType = PFD_MAIN_PLANE;
    // The result is the closest match the system offers, not necessarily 24 colour and 16 depth
    // bits; 0 means there was none.
    int format = ChoosePixelFormat(hDC, &pfd);
    if (format == 0)
        return Fail(pFailure, L"ChoosePixelFormat");
    if (!::SetPixelFormat(hDC, format, &pfd))
        return Fail(pFailure, L"SetPixelFormat");
    return true;
}

// A context that cannot be made current is no context: try it once, then put back what was
// current.
HGLRC NewContextOn(HDC hDC, ContextFailure* pFailure)
{
    // wglCreateContext needs a pixel format on the device context, so this step comes first.
    if (!SetPixelFormatOn(hDC, pFailure))
        return nullptr;
    HGLRC hGLRC = wglCreateContext(hDC);
    if (!hGLRC)
    {
        Fail(pFailure, L"wglCreateContext");
        return nullptr;
    }
    HGLRC hSaved = wglGetCurrentContext();
    HDC hSavedDC = wglGetCurrentDC();
    if (!wglMakeCurrent(hDC, hGLRC))
    {
        // The error is recorded before the clean-up calls below, which may overwrite it.
        Fail(pFailure, L"wglMakeCurrent");
        wglMakeCurrent(hSavedDC, hSaved);
        wglDeleteContext(hGLRC);
        return nullptr;
    }
    wglMakeCurrent(hSavedDC, hSaved);
    return hGLRC;
}

// Looks up the module by an address inside it, so the answer is right in a DLL as well as in the
// executable. The reference count stays unchanged, so there is no handle to free.
HINSTANCE ThisModule()
{
    HMODULE hModule = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ThisModule), &hModule);
    return hModule;
}

// A never-shown popup with a device context of its own.
HWND NewHiddenWindow()
{
    WNDCLASSEXW wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = ThisModule();
    wc.lpszClassName = kHiddenWindowClass;
    // The class outlives the window, so a second hidden window finds it already registered; that
    // counts as success.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return nullptr;
    return CreateWindowExW(0, kHiddenWindowClass, L"kvl OpenGL", WS_POPUP, 0, 0, 16, 16, nullptr, nullptr,
                           wc.hInstance, nullptr);
}
}

KVLOpenGLContextImpl::KVLOpenGLContextImpl(KVLDeviceImpl* pDevice)
    : m_pDevice(pDevice),
      m_hWnd(nullptr),
      m_hGLRC(nullptr),
      m_attached(false),
      m_hDC(nullptr),
      m_hSavedGLRC(nullptr),
      m_hSavedDC(nullptr),
      m_reserved(nullptr),
      m_hDCWindow(nullptr),
      m_ownWindow(false),
      m_hLockDC(nullptr),
      m_lockDepth(0),
      m_switched(false)
{
}

KVLOpenGLContextImpl::~KVLOpenGLContextImpl() { Terminate(); }

KVL_RESULT KVLOpenGLContextImpl::Create(KVLDeviceImpl* pDevice, HWND hWnd, HDC hDC, KVLOpenGLContext** ppContext)
{
    KVL_RETURN_IF_INVALID_POINTER(ppContext);
    KVLInterfacePtr<KVLOpenGLContextImpl> pContext(new (std::nothrow) KVLOpenGLContextImpl(pDevice));
    KVL_RETURN_IF_FALSE(pContext.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pContext->MakeOwnContext(hWnd, hDC));
    *ppContext = pContext.Detach();
    return KVL_OK;
}

KVL_RESULT KVLOpenGLContextImpl::Attach(KVLDeviceImpl* pDevice, HGLRC hGLRC, HWND hWnd, HDC hDC,
                                        KVLOpenGLContext** ppContext)
{
    KVL_RETURN_IF_INVALID_POINTER(ppContext);
    KVL_RETURN_IF_INVALID_POINTER(hGLRC);
    KVLInterfacePtr<KVLOpenGLContextImpl> pContext(new (std::nothrow) KVLOpenGLContextImpl(pDevice));
    KVL_RETURN_IF_FALSE(pContext.Get() != nullptr, KVL_OUT_OF_MEMORY);
    // The context is not made current here, so one that cannot be used shows up at the first Lock.
    pContext->m_hGLRC = hGLRC;
    // Keeps Terminate from deleting a context that belongs to the caller.
    pContext->m_attached = true;
    pContext->m_hWnd = hWnd;
    pContext->m_hDC = hDC;
    if (!hDC && hWnd)
    {
        pContext->m_hDC = GetDC(hWnd);
        KVL_RETURN_IF_FALSE(pContext->m_hDC != nullptr, KVL_INVALID_ARG,
                            L"AttachContext: the window gives no device context (error %d)", int(GetLastError()));
        // Set only when the device context came from GetDC here. For one supplied by the caller it
        // stays null, and ReleaseDrawable then leaves that device context alone.
        pContext->m_hDCWindow = hWnd;
    }
    *ppContext = pContext.Detach();
    return KVL_OK;
}

KVL_RESULT KVLOpenGLContextImpl::MakeOwnContext(HWND hWnd, HDC hDC)
{
    m_hWnd = hWnd;
    m_hDC = hDC;
    if (!hDC)
    {
        HWND hSource = hWnd ? hWnd : GetDesktopWindow();
        m_hDC = GetDC(hSource);
        KVL_RETURN_IF_FALSE(m_hDC != nullptr, KVL_INVALID_ARG,
                            L"CreateContext: the window gives no device context (error %d)", int(GetLastError()));
        m_hDCWindow = hSource;
    }
    ContextFailure failure = {};
    m_hGLRC = NewContextOn(m_hDC, &failure);
    if (m_hGLRC)
        return KVL_OK;
    // The caller's window or device context refused: that is the caller's to know.
    KVL_RETURN_IF_FALSE(hWnd == nullptr && hDC == nullptr, KVL_FAIL, L"CreateContext: %s failed, error %d",
                        failure.call, int(failure.error));
    // No drawable given: the desktop refuses a pixel format on some systems. A hidden window
    // of our own serves as well, since nothing is drawn to it.
    KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 2,
              L"CreateContext: the desktop window refused (%s failed, error %d); using a hidden window",
              failure.call, int(failure.error));
    // Gives the desktop's device context back before m_hDC and m_hDCWindow are overwritten for the
    // hidden window.
    ReleaseDrawable();
    return MakeContextOnHiddenWindow();
}

KVL_RESULT KVLOpenGLContextImpl::MakeContextOnHiddenWindow()
{
    HWND hWnd = NewHiddenWindow();
    KVL_RETURN_IF_FALSE(hWnd != nullptr, KVL_FAIL, L"CreateContext: no hidden window (error %d)",
                        int(GetLastError()));
    m_hWnd = hWnd;
    m_ownWindow = true;
    m_hDC = GetDC(hWnd);
    m_hDCWindow = hWnd;
    // Filled in beforehand for the case where GetDC gave nothing; otherwise a failure in
    // NewContextOn replaces it.
    ContextFailure failure = {L"GetDC", GetLastError()};
    if (m_hDC)
        m_hGLRC = NewContextOn(m_hDC, &failure);
    if (m_hGLRC)
        return KVL_OK;
    ReleaseDrawable();
    KVL_RETURN_IF_FALSE(false, KVL_FAIL, L"CreateContext: %s failed on a hidden window, error %d", failure.call,
                        int(failure.error));
}

// Returns the object to having no device context. The device context goes back before its window
// is destroyed, and a caller's window handle stays in m_hWnd. Calling it again does nothing, since
// the fields are cleared.
void KVLOpenGLContextImpl::ReleaseDrawable()
{
    if (m_hDCWindow && m_hDC)
        ReleaseDC(m_hDCWindow, m_hDC);
    if (m_ownWindow && m_hWnd && !DestroyWindow(m_hWnd))
    {
        // A window ends only on its own thread; that thread closes it when it next looks at
        // its messages, or as it ends.
        PostMessageW(m_hWnd, WM_CLOSE, 0, 0);
    }
    if (m_ownWindow)
        m_hWnd = nullptr;
    m_hDCWindow = nullptr;
    m_hDC = nullptr;
    m_ownWindow = false;
}

KVL_RESULT KVLOpenGLContextImpl::Lock()
{
    KVLDeviceImpl* pDevice = m_pDevice;
    KVL_RETURN_IF_FALSE(pDevice != nullptr, KVL_NOT_INITIALIZED, L"Lock() - the device has ended");
    pDevice->GetLock()->Lock();
    // Tested under the device's lock because Terminate clears the handle under that same lock.
    if (!m_hGLRC)
    {
        pDevice->GetLock()->Unlock();
        KVL_RETURN_IF_FALSE(m_hGLRC != nullptr, KVL_NOT_INITIALIZED, L"Lock() - the context was terminated");
    }
    // Only the outermost call switches contexts. With two nested calls the depth goes 0 to 1 and
    // switches, then 1 to 2 and returns here, still holding the device's lock once more for its
    // own Unlock.
    if (m_lockDepth++ > 0)
        return KVL_OK;

    m_hSavedGLRC = wglGetCurrentContext();
    m_hSavedDC = wglGetCurrentDC();
    m_hLockDC = m_hWnd ? GetDC(m_hWnd) : m_hDC;
    // The device context counts too: the right context on another drawable still has to be
    // switched.
    m_switched = m_hSavedGLRC != m_hGLRC || m_hSavedDC != m_hLockDC;
    BOOL result = !m_switched || wglMakeCurrent(m_hLockDC, m_hGLRC);
    if (result)
        return KVL_OK;

    // A failed wglMakeCurrent leaves no context current: the caller's comes back.
    DWORD error = GetLastError();
    if (m_hSavedGLRC)
        wglMakeCurrent(m_hSavedDC, m_hSavedGLRC);
    if (m_hWnd && m_hLockDC)
        ReleaseDC(m_hWnd, m_hLockDC);
    m_hLockDC = nullptr;
    // A failed Lock leaves nothing held, so the caller must not answer it with Unlock.
    m_lockDepth = 0;
    m_switched = false;
    Leave();
    KVL_RETURN_IF_FALSE(result, KVL_FAIL, L"KVLOpenGLContextImpl::Lock() wglMakeCurrent failed %d", int(error));
    return KVL_OK;
}

KVL_RESULT KVLOpenGLContextImpl::Unlock()
{
    KVL_RETURN_IF_FALSE(m_pDevice != nullptr && m_lockDepth > 0, KVL_FAIL, L"Unlock() - the context is not locked");
    // Inner calls give back one hold on the device's lock and leave the context current; going
    // from 2 to 1 ends here.
    if (--m_lockDepth > 0)
    {
        Leave();
        return KVL_OK;
    }
    BOOL result = !m_switched || wglMakeCurrent(m_hSavedDC, m_hSavedGLRC);
    DWORD error = result ? 0 : GetLastError();
    // With a window, Lock fetched this device context itself. Without one it is m_hDC, which must
    // last until ReleaseDrawable.
    if (m_hWnd && m_hLockDC)
        ReleaseDC(m_hWnd, m_hLockDC);
    m_hLockDC = nullptr;
    m_hSavedGLRC = nullptr;
    m_hSavedDC = nullptr;
    m_switched = false;
    // Comes after the fields are reset, since another thread may enter Lock as soon as the
    // device's lock is free. The lock is given up even when the switch back failed.
    Leave();
    KVL_RETURN_IF_FALSE(result, KVL_FAIL, L"KVLOpenGLContextImpl::Unlock() wglMakeCurrent failed %0X", int(error));
    return KVL_OK;
}

void KVLOpenGLContextImpl::Leave() { m_pDevice->GetLock()->Unlock(); }

void KVLOpenGLContextImpl::Detach()
{
    // Terminate takes the device's lock through m_pDevice, so the pointer is cleared only
    // afterwards.
    Terminate();
    m_pDevice = nullptr;
}

KVL_RESULT KVLOpenGLContextImpl::Terminate()
{
    KVLDeviceImpl* pDevice = m_pDevice;
    if (pDevice)
        pDevice->GetLock()->Lock();
    BOOL deleted = TRUE;
    DWORD error = 0;
    if (m_hGLRC && !m_attached)
    {
        // Unbinds the context from this thread before deleting it; wglDeleteContext fails if it is
        // current on another thread.
        if (wglGetCurrentContext() == m_hGLRC)
            wglMakeCurrent(nullptr, nullptr);
        deleted = wglDeleteContext(m_hGLRC);
        error = deleted ? 0 : GetLastError();
    }
    // Cleared even when deletion failed, so a later call, such as the destructor's, does not try
    // again.
    m_hGLRC = nullptr;
    ReleaseDrawable();
    if (pDevice)
        pDevice->GetLock()->Unlock();
    KVL_RETURN_IF_FALSE(deleted, KVL_FAIL, L"Terminate() - wglDeleteContext failed %d", int(error));
    return KVL_OK;
}

KVL_RESULT KVLOpenGLContextImpl::GetDrawableSize(kvl_int32* pWidth, kvl_int32* pHeight)
{
    KVL_RETURN_IF_INVALID_POINTER(pWidth);
    KVL_RETURN_IF_INVALID_POINTER(pHeight);
    // Without a stored window, the one behind the device context is measured. The hidden window is
    // a borderless 16 by 16 popup, so it reports that size.
    HWND hWnd = m_hWnd ? m_hWnd : (m_hDC ? WindowFromDC(m_hDC) : nullptr);
    RECT rect = {};
    KVL_RETURN_IF_FALSE(hWnd != nullptr && GetClientRect(hWnd, &rect), KVL_FAIL,
                        L"GetDrawableSize() - no window to measure (error %d)", int(GetLastError()));
    *pWidth = rect.right - rect.left;
    *pHeight = rect.bottom - rect.top;
    return KVL_OK;
}

KVL_RESULT KVLOpenGLContextImpl::SwapBuffers()
{
    // Presents through the stored device context, not the one Lock fetched; it is null after
    // Terminate.
    KVL_RETURN_IF_FALSE(m_hDC != nullptr, KVL_NOT_INITIALIZED, L"SwapBuffers() - no device context");
    KVL_RETURN_IF_FALSE(::SwapBuffers(m_hDC), KVL_FAIL, L"SwapBuffers() failed %d", int(GetLastError()));
    return KVL_OK;
}
}
