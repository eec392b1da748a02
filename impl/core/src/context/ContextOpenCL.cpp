// The context's OpenCL and TVQ operations.
#include "context/ContextImpl.h"
#include "compute/DeviceComputeImpl.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
KVLDeviceCompute* ComputeOf(const KVLInterfacePtr<KVLDevice>& pDevice)
{
    return pDevice ? dynamic_cast<KVLDeviceCompute*>(pDevice.Get()) : nullptr;
}
}

namespace
{
// Lock order: the context lock is never held while a compute device initialises (it loads
// its library, takes the OpenGL lock and makes an OpenCL context). The device is made and
// initialised first and stored under the lock only if no other thread stored one meanwhile;
// a device that lost that race ends after the lock is left.
KVL_RESULT StoreDevice(KVLCriticalSection* pLock, KVLInterfacePtr<KVLDevice>& slot, KVLDeviceCompute* pDevice)
{
    KVLLock lock(pLock);
    KVL_RETURN_IF_FALSE(slot.Get() == NULL, KVL_ALREADY_INITIALIZED);
    slot = static_cast<KVLDevice*>(pDevice);
    return KVL_OK;
}
}

KVL_RESULT KVLContextImpl::InitOpenCL(void* pQueue)
{
    KVL_RETURN_IF_FALSE(Peek(m_pDeviceOpenCL) == NULL, KVL_ALREADY_INITIALIZED);
    cl_command_queue pCommandQueue = static_cast<cl_command_queue>(pQueue);
    KVLInterfacePtr<KVLDeviceCompute> pDeviceOpenCL;
    KVL_RETURN_IF_FAILED(KVLCreateDeviceOpenCL(this, &pDeviceOpenCL));
    KVL_RETURN_IF_FAILED(pDeviceOpenCL->Init(pCommandQueue));
    return StoreDevice(&m_lock, m_pDeviceOpenCL, pDeviceOpenCL);
}

KVL_RESULT KVLContextImpl::InitTVQ()
{
    KVL_RETURN_IF_FALSE(Peek(m_pDeviceTVQ) == NULL, KVL_ALREADY_INITIALIZED);
    KVLInterfacePtr<KVLDeviceCompute> pDeviceTVQ;
    KVL_RETURN_IF_FAILED(KVLCreateDeviceTVQ(this, &pDeviceTVQ));
    KVL_RETURN_IF_FAILED(pDeviceTVQ->Init(NULL));
    return StoreDevice(&m_lock, m_pDeviceTVQ, pDeviceTVQ);
}

void* KVLContextImpl::GetOpenCLContext()
{
    KVLDeviceCompute* p = ComputeOf(GetDeviceOpenCL());
    return p ? p->GetCLContext() : nullptr;
}

void* KVLContextImpl::GetOpenCLCommandQueue()
{
    KVLDeviceCompute* p = ComputeOf(GetDeviceOpenCL());
    return p ? p->GetCLCommandQueue() : nullptr;
}

void* KVLContextImpl::GetOpenCLDeviceID()
{
    KVLDeviceCompute* p = ComputeOf(GetDeviceOpenCL());
    return p ? p->GetCLDeviceID() : nullptr;
}

void* KVLContextImpl::GetTVQContext()
{
    KVLDeviceCompute* p = ComputeOf(GetDeviceTVQ());
    return p ? p->GetCLContext() : nullptr;
}

void* KVLContextImpl::GetTVQCommandQueue()
{
    KVLDeviceCompute* p = ComputeOf(GetDeviceTVQ());
    return p ? p->GetCLCommandQueue() : nullptr;
}

void* KVLContextImpl::GetTVQDeviceID()
{
    KVLDeviceCompute* p = ComputeOf(GetDeviceTVQ());
    return p ? p->GetCLDeviceID() : nullptr;
}
}
