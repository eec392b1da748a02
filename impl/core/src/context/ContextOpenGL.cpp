// The context's OpenGL operations. Its lock pair reaches the device's context object, so a
// caller (or the compute device's interop) holding it also has the context current.
#include <new>

#include "context/ContextImpl.h"
#include "devices/opengl/DeviceOpenGLImpl.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
// Not counted: the device keeps its context object while the caller holds the device.
KVLOpenGLContext* ContextObjectOf(KVLDevice* pDevice)
{
    KVLInterfacePtr<KVLDeviceOpenGL> pDeviceOpenGL;
    if (!pDevice || pDevice->QueryInterface(KVLDeviceOpenGL::IID(), (void**)&pDeviceOpenGL) != KVL_OK)
        return nullptr;
    return pDeviceOpenGL->GetContextObject();
}
}

KVL_RESULT KVLContextImpl::InitOpenGL(void* hOpenGLContext, void* hWindow, void* hDC)
{
    // Made and initialised outside the context lock (see the lock order), stored under it.
    KVL_RETURN_IF_FALSE(Peek(m_pDeviceOpenGL) == NULL, KVL_ALREADY_INITIALIZED, L"m_pDeviceOpenGL == NULL");
    KVLInterfacePtr<KVLDeviceOpenGLImpl> pDeviceOpenGL(new (std::nothrow) KVLDeviceOpenGLImpl(this));
    KVL_RETURN_IF_FALSE(pDeviceOpenGL.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pDeviceOpenGL->Init(hOpenGLContext, hWindow, hDC));
    return Install(m_pDeviceOpenGL, static_cast<KVLDevice*>(pDeviceOpenGL.Get()), L"m_pDeviceOpenGL");
}

void* KVLContextImpl::GetOpenGLContext()
{
    KVLOpenGLContext* pContext = ContextObjectOf(GetDeviceOpenGL());
    return pContext ? pContext->GetNativeContext() : nullptr;
}

void* KVLContextImpl::GetOpenGLDrawable()
{
    KVLOpenGLContext* pContext = ContextObjectOf(GetDeviceOpenGL());
    return pContext ? pContext->GetNativeDC() : nullptr;
}

KVL_RESULT KVLContextImpl::LockOpenGL()
{
    KVLInterfacePtr<KVLDevice> pDevice = GetDeviceOpenGL();
    KVLOpenGLContext* pContext = ContextObjectOf(pDevice);
    return pContext ? pContext->Lock() : KVL_NOT_INITIALIZED;
}

KVL_RESULT KVLContextImpl::UnlockOpenGL()
{
    KVLInterfacePtr<KVLDevice> pDevice = GetDeviceOpenGL();
    KVLOpenGLContext* pContext = ContextObjectOf(pDevice);
    return pContext ? pContext->Unlock() : KVL_NOT_INITIALIZED;
}
}
