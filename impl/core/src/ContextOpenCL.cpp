// The context's OpenCL and TVQ operations.
#include "ContextImpl.h"
#include "core/Check.h"

namespace kvl
{
// The command queue is not used: the result is KVL_ALREADY_INITIALIZED if a device is held, else
// KVL_NOT_IMPLEMENTED.
KVL_RESULT KVLContextImpl::InitOpenCL(void* pCommandQueue)
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceOpenCL == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(false, KVL_NOT_IMPLEMENTED, L"InitOpenCL: this build has no OpenCL device");
}

// Tests its own device pointer, so the outcome does not depend on the OpenCL one.
KVL_RESULT KVLContextImpl::InitTVQ()
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceTVQ == NULL, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(false, KVL_NOT_IMPLEMENTED, L"InitTVQ: this build has no TVQ device");
}

// This and the five getters below return null whatever the Init calls did, so callers must handle
// null.
void* KVLContextImpl::GetOpenCLContext() { return nullptr; }
void* KVLContextImpl::GetOpenCLCommandQueue() { return nullptr; }
void* KVLContextImpl::GetOpenCLDeviceID() { return nullptr; }
void* KVLContextImpl::GetTVQContext() { return nullptr; }
void* KVLContextImpl::GetTVQCommandQueue() { return nullptr; }
void* KVLContextImpl::GetTVQDeviceID() { return nullptr; }
}
