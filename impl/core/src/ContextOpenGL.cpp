// The context's OpenGL operations.
#include "ContextImpl.h"
#include "core/Check.h"

namespace kvl
{
// None of the three handles is used or kept; the result depends only on whether m_pDeviceOpenGL is
// already set.
KVL_RESULT KVLContextImpl::InitOpenGL(void* hOpenGLContext, void* hWindow, void* hDC)
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceOpenGL == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(false, KVL_NOT_IMPLEMENTED, L"InitOpenGL: this build has no OpenGL device");
}

// Both getters return null unconditionally.
void* KVLContextImpl::GetOpenGLContext() { return nullptr; }
void* KVLContextImpl::GetOpenGLDrawable() { return nullptr; }
}
