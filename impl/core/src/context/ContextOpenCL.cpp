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

KVL_RESULT KVLContextImpl::InitOpenCL(void* pQueue)
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceOpenCL == NULL, KVL_ALREADY_INITIALIZED);
    cl_command_queue pCommandQueue = static_cast<cl_command_queue>(pQueue);
    KVLInterfacePtr<KVLDeviceCompute> pDeviceOpenCL;
    KVL_RETURN_IF_FAILED(KVLCreateDeviceOpenCL(this, &pDeviceOpenCL));
    KVL_RETURN_IF_FAILED(pDeviceOpenCL->Init(pCommandQueue));
    m_pDeviceOpenCL = static_cast<KVLDevice*>(pDeviceOpenCL.Get());
    return KVL_OK;
}

KVL_RESULT KVLContextImpl::InitTVQ()
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(m_pDeviceTVQ == NULL, KVL_ALREADY_INITIALIZED);
    KVLInterfacePtr<KVLDeviceCompute> pDeviceTVQ;
    KVL_RETURN_IF_FAILED(KVLCreateDeviceTVQ(this, &pDeviceTVQ));
    KVL_RETURN_IF_FAILED(pDeviceTVQ->Init(NULL));
    m_pDeviceTVQ = static_cast<KVLDevice*>(pDeviceTVQ.Get());
    return KVL_OK;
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
