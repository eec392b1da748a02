/// @file
/// A kernel of a registered OpenCL program on one compute device, made by
/// KVLDeviceCompute::GetKernel. Arguments are bound by index: planes (their own image, or the
/// image's storage seen in another format), buffers, plain values and raw bytes; then the
/// kernel is enqueued on the device's in-order queue.
///
/// Memory arguments are held by the kernel object until the next enqueue and released right
/// after it (OpenCL keeps them alive for the enqueued command), so they are bound again before
/// every execution; plain values stay set in the OpenCL kernel. One kernel object is used by
/// one thread at a time; the device must outlive its kernels.
#pragma once

#include "CLFunctionTable.h"
#include "Data.h"
#include "Plane.h"

namespace kvl
{
/// A compiled kernel with its argument bindings; made by KVLDeviceCompute::GetKernel with one
/// reference. The memory objects bound are held until right after the next enqueue.
class KVLKernelCompute : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x94815701, 0x6c84, 0x4ba6, 0xa9, 0xfe, 0xe9, 0xad, 0x40, 0xf8, 0x08, 0x08);
    }
    /// The OpenCL kernel object, not retained for the caller; valid while this object lives.
    virtual cl_kernel GetNative() = 0;
    /// The plane's own image (a plane in OpenCL memory).
    virtual KVL_RESULT SetArgPlane(kvl_int32 index, KVLPlane* pPlane) = 0;
    /// The plane's image storage seen in another image format (channel order / data type):
    /// RGBA, BGRA: 8-bit integers; ...4: 32-bit integers; Y: CL_R; UV: CL_RG; ...Norm: unorm;
    /// RGBAFloat: floats; UV2SignedNorm: snorm 16-bit. A conversion that fails is
    /// KVL_INVALID_ARG.
    virtual KVL_RESULT SetArgPlaneRGBA(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RGBA, CL_UNSIGNED_INT8
    virtual KVL_RESULT SetArgPlaneBGRA(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_BGRA, CL_UNSIGNED_INT8
    virtual KVL_RESULT SetArgPlaneRGBA4(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RGBA, CL_UNSIGNED_INT32
    virtual KVL_RESULT SetArgPlaneBGRA4(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_BGRA, CL_UNSIGNED_INT32
    virtual KVL_RESULT SetArgPlaneY(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_R, CL_UNSIGNED_INT8
    virtual KVL_RESULT SetArgPlaneY4(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_R, CL_UNSIGNED_INT32
    virtual KVL_RESULT SetArgPlaneUV(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RG, CL_UNSIGNED_INT8
    virtual KVL_RESULT SetArgPlaneUV4(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RG, CL_UNSIGNED_INT32
    virtual KVL_RESULT SetArgPlaneYNorm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_R, CL_UNORM_INT8
    virtual KVL_RESULT SetArgPlaneUVNorm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RG, CL_UNORM_INT8
    virtual KVL_RESULT SetArgPlaneUV2Norm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RG, CL_UNORM_INT16
    virtual KVL_RESULT SetArgPlaneBGRANorm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_BGRA, CL_UNORM_INT8
    virtual KVL_RESULT SetArgPlaneRGBANorm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RGBA, CL_UNORM_INT8
    virtual KVL_RESULT SetArgPlaneARGBNorm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_ARGB, CL_UNORM_INT8
    virtual KVL_RESULT SetArgPlaneRGBAFloat(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RGBA, CL_FLOAT
    virtual KVL_RESULT SetArgPlaneUV2SignedNorm(kvl_int32 index, KVLPlane* pPlane) = 0;  ///< seen as CL_RG, CL_SNORM_INT16
    /// A buffer over the plane image's storage (the image's own buffer when it was made over
    /// one).
    virtual KVL_RESULT AsBuffer(kvl_int32 index, KVLPlane* pPlane) = 0;
    /// The buffer's OpenCL memory object (a buffer in OpenCL memory); null: KVL_INVALID_ARG.
    virtual KVL_RESULT SetArgBuffer(kvl_int32 index, KVLBuffer* pBuffer) = 0;
    /// A 32-bit integer argument; stays set in the OpenCL kernel.
    virtual KVL_RESULT SetArgInt32(kvl_int32 index, kvl_int32 value) = 0;
    /// A 64-bit integer argument; stays set in the OpenCL kernel.
    virtual KVL_RESULT SetArgInt64(kvl_int32 index, kvl_int64 value) = 0;
    /// A float argument; stays set in the OpenCL kernel.
    virtual KVL_RESULT SetArgFloat(kvl_int32 index, float value) = 0;
    /// size bytes at pData as the argument (clSetKernelArg); a null pData with a size sets local
    /// memory of that size.
    virtual KVL_RESULT SetArgBlob(kvl_int32 index, size_t size, const void* pData) = 0;
    /// The work-group size the source fixed (three zeros when it fixed none).
    virtual KVL_RESULT GetCompileWorkgroupSize(size_t sizes[3]) = 0;
    /// Enqueues the kernel and waits for it to finish. Offset and local size may be null;
    /// arrays hold one entry per dimension.
    virtual KVL_RESULT ExecuteAndWait(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                                      const size_t* pLocalSize) = 0;
    /// Enqueues the kernel on the device's queue without waiting (as ExecuteAndWait otherwise),
    /// then releases the memory arguments it held.
    virtual KVL_RESULT Enqueue(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                               const size_t* pLocalSize) = 0;
};
}
