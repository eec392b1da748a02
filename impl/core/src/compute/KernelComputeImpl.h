// The kernel object of the compute device: one OpenCL kernel (retained), the device (not
// counted: it outlives its kernels) and the memory objects held for bound arguments, one
// reference each, released right after the next enqueue or at destruction.
//
// Planes held as CL_R images twice as wide (two-channel planes on a device without CL_RG,
// and YUY2) are converted byte for byte: SetArgPlaneY of such a UV plane gives a CL_R image
// of 2 x width pixels, U at even and V at odd x.
#pragma once

#include <map>

#include "core/DeviceCompute.h"
#include "core/KernelCompute.h"

namespace kvl
{
class KVLKernelComputeImpl : public KVLInterfaceImpl<KVLKernelCompute>
{
public:
    static const wchar_t* TraceScope() { return L"KVLKernelComputeImpl"; }

    // Retains the kernel for a new kernel object with one reference; a failed retain is the
    // failure, and nothing is released for it.
    static KVL_RESULT Create(cl_kernel kernel, KVLDeviceCompute* pDevice, KVLKernelCompute** ppKernel);

    cl_kernel GetNative() override { return m_kernel; }
    KVL_RESULT SetArgPlane(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneRGBA(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneBGRA(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneRGBA4(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneBGRA4(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneY(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneY4(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneUV(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneUV4(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneYNorm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneUVNorm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneUV2Norm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneBGRANorm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneRGBANorm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneARGBNorm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneRGBAFloat(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgPlaneUV2SignedNorm(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT AsBuffer(kvl_int32 index, KVLPlane* pPlane) override;
    KVL_RESULT SetArgBuffer(kvl_int32 index, KVLBuffer* pBuffer) override;
    KVL_RESULT SetArgInt32(kvl_int32 index, kvl_int32 value) override;
    KVL_RESULT SetArgInt64(kvl_int32 index, kvl_int64 value) override;
    KVL_RESULT SetArgFloat(kvl_int32 index, float value) override;
    KVL_RESULT SetArgBlob(kvl_int32 index, size_t size, const void* pData) override;
    KVL_RESULT GetCompileWorkgroupSize(size_t sizes[3]) override;
    KVL_RESULT ExecuteAndWait(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                              const size_t* pLocalSize) override;
    KVL_RESULT Enqueue(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                       const size_t* pLocalSize) override;

    virtual KVL_RESULT Execute(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                               const size_t* pLocalSize, bool wait);

    struct Conversion
    {
        const wchar_t* setter;
        cl_image_format format;
        bool named;  // the failure line names the setter (else it gives the condition alone)
    };

protected:
    // Adopts one reference to the kernel (Create made it).
    KVLKernelComputeImpl(cl_kernel kernel, cl_context context, KVLDeviceCompute* pDevice);
    ~KVLKernelComputeImpl() override;

private:
    KVL_RESULT SetArgConverted(kvl_int32 index, KVLPlane* pPlane, const Conversion& conversion);
    // The plane's image when the plane lives in this device's memory.
    KVL_RESULT PlaneImage(KVLPlane* pPlane, cl_mem* pImage);
    KVL_RESULT ToPlane(cl_mem image, const cl_image_format& format, cl_mem* pConverted);
    KVL_RESULT ToBuffer(cl_mem image, cl_mem* pBuffer);
    // Sets the object as the argument and holds it, taking over the one reference the caller
    // made for it. On success the object held there before is released (the same object
    // again: one reference stays); on failure the new object is released and the kernel
    // keeps its argument and the held object as they were.
    KVL_RESULT Bind(kvl_int32 index, cl_mem object);
    // Bind after a reference of its own; a failed retain binds nothing.
    KVL_RESULT BindRetained(kvl_int32 index, cl_mem object);
    void ReleaseHeld();

    KVLDeviceCompute* m_pDevice;
    cl_kernel m_kernel;
    std::map<kvl_int32, cl_mem> m_held;
    const CLFunctionTable& m_cl;
};
}
