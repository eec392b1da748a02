/*
 * Binds arguments to one OpenCL kernel and puts it on the device's command queue. A plane setter
 * first finds the cl_mem behind the plane, then either shares it or makes an image or buffer from
 * it; all of these end in Bind, which sets the argument and keeps one reference in m_held. Plain
 * values go straight to SetArgBlob and are not held. ExecuteAndWait and Enqueue share Execute,
 * which empties m_held once the enqueue has succeeded, so memory arguments are to be bound again
 * before the next run.
 */
#include "compute/KernelComputeImpl.h"

#include "compute/CLCheck.h"

#include <new>

namespace kvl
{
namespace
{
// The converting setters in slot order.
const KVLKernelComputeImpl::Conversion kConversions[] = {
    {L"SetArgPlaneRGBA", {CL_RGBA, CL_UNSIGNED_INT8}, true},
    {L"SetArgPlaneBGRA", {CL_BGRA, CL_UNSIGNED_INT8}, true},
    {L"SetArgPlaneRGBA4", {CL_RGBA, CL_UNSIGNED_INT32}, false},
    {L"SetArgPlaneBGRA4", {CL_BGRA, CL_UNSIGNED_INT32}, false},
    {L"SetArgPlaneY", {CL_R, CL_UNSIGNED_INT8}, true},
    {L"SetArgPlaneY4", {CL_R, CL_UNSIGNED_INT32}, true},
    {L"SetArgPlaneUV", {CL_RG, CL_UNSIGNED_INT8}, true},
    {L"SetArgPlaneUV4", {CL_RG, CL_UNSIGNED_INT32}, false},
    {L"SetArgPlaneYNorm", {CL_R, CL_UNORM_INT8}, true},
    {L"SetArgPlaneUVNorm", {CL_RG, CL_UNORM_INT8}, true},
    {L"SetArgPlaneUV2Norm", {CL_RG, CL_UNORM_INT16}, true},
    {L"SetArgPlaneBGRANorm", {CL_BGRA, CL_UNORM_INT8}, true},
    {L"SetArgPlaneRGBANorm", {CL_RGBA, CL_UNORM_INT8}, false},
    {L"SetArgPlaneARGBNorm", {CL_ARGB, CL_UNORM_INT8}, false},
    {L"SetArgPlaneRGBAFloat", {CL_RGBA, CL_FLOAT}, true},
    {L"SetArgPlaneUV2SignedNorm", {CL_RG, CL_SNORM_INT16}, true},
};
}

// The converting setters differ only in the row of kConversions they pass, picked by position: row
// 0 here, up to row 15 in SetArgPlaneUV2SignedNorm. Inserting or moving a row changes the formats
// of the setters after it without a compile error.
KVL_RESULT KVLKernelComputeImpl::SetArgPlaneRGBA(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[0]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneBGRA(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[1]);
}

// Four 32-bit channels make a pixel of 16 bytes, against 4 bytes in row 0. This row has named set
// to false, so a failed conversion is traced without the setter's name.
KVL_RESULT KVLKernelComputeImpl::SetArgPlaneRGBA4(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[2]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneBGRA4(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[3]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneY(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[4]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneY4(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[5]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneUV(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[6]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneUV4(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[7]);
}

// A normalised format hands the kernel floats: a stored byte of 255 is read as 1.0, where row 4
// gives the integer 255.
KVL_RESULT KVLKernelComputeImpl::SetArgPlaneYNorm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[8]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneUVNorm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[9]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneUV2Norm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[10]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneBGRANorm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[11]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneRGBANorm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[12]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneARGBNorm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[13]);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlaneRGBAFloat(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[14]);
}

// Signed 16-bit channels are read as fractions, 32767 as 1.0 and -32767 as -1.0; row 10 reads the
// same bits as values from 0.0 to 1.0.
KVL_RESULT KVLKernelComputeImpl::SetArgPlaneUV2SignedNorm(kvl_int32 index, KVLPlane* pPlane)
{
    return SetArgConverted(index, pPlane, kConversions[15]);
}


// The caller's own reference to the kernel is not taken over, as the object gets one made here.
// *ppKernel is written only on success.
KVL_RESULT KVLKernelComputeImpl::Create(cl_kernel kernel, KVLDeviceCompute* pDevice, KVLKernelCompute** ppKernel)
{
    const CLFunctionTable& cl = *pDevice->GetCLFunctionTable();
    cl_int status = cl.clRetainKernel(kernel);
    KVL_RETURN_IF_CL_FAILED(status, L"clRetainKernel() failed");
    KVLKernelComputeImpl* pKernel = new (std::nothrow) KVLKernelComputeImpl(kernel, pDevice->GetCLContext(), pDevice);
    // Without an object there is no destructor to give the retained reference back, so it is
    // released by hand before the check returns.
    if (pKernel == nullptr)
        cl.clReleaseKernel(kernel);
    KVL_RETURN_IF_FALSE(pKernel != nullptr, KVL_OUT_OF_MEMORY);
    pKernel->Acquire();
    *ppKernel = pKernel;
    return KVL_OK;
}

// The context parameter is not used: calls that need the context ask the device for it. m_cl
// refers to the device's function table, so the device must still be alive when the destructor
// runs.
KVLKernelComputeImpl::KVLKernelComputeImpl(cl_kernel kernel, cl_context, KVLDeviceCompute* pDevice)
    : m_pDevice(pDevice), m_kernel(kernel), m_cl(*pDevice->GetCLFunctionTable())
{
}

// Objects bound but not followed by a successful enqueue are still held here and go with the
// kernel.
KVLKernelComputeImpl::~KVLKernelComputeImpl()
{
    m_cl.clReleaseKernel(m_kernel);
    ReleaseHeld();
}

// The order matters: the map slot is made first because that can run out of memory, then the
// argument is set, and only then is the old object let go. Whichever step fails, the reference
// passed in is released here, so a caller must not release it after calling Bind.
KVL_RESULT KVLKernelComputeImpl::Bind(kvl_int32 index, cl_mem object)
{
    cl_mem* pSlot = nullptr;
    try
    {
        // A new index gets a null entry, which stays in the map if SetArgBlob then fails; that is
        // why the releases test for null. The address holds because map nodes do not move.
        pSlot = &m_held[index];
    }
    catch (const std::bad_alloc&)
    {
    }
    if (pSlot == nullptr)
        m_cl.clReleaseMemObject(object);
    KVL_RETURN_IF_FALSE(pSlot != nullptr, KVL_OUT_OF_MEMORY, L"Bind(index=%d) out of memory", index);
    // OpenCL copies the handle itself, so the size is that of cl_mem and the address of a local
    // variable will do.
    KVL_RESULT result = SetArgBlob(index, sizeof(cl_mem), &object);
    if (result != KVL_OK)
    {
        m_cl.clReleaseMemObject(object);
        return result;
    }
    cl_mem previous = *pSlot;
    *pSlot = object;
    if (previous)
        m_cl.clReleaseMemObject(previous);  // the same object again: one reference stays
    return KVL_OK;
}

KVL_RESULT KVLKernelComputeImpl::BindRetained(kvl_int32 index, cl_mem object)
{
    cl_int status = m_cl.clRetainMemObject(object);
    KVL_RETURN_IF_CL_FAILED(status, L"clRetainMemObject(index=%d) failed", index);
    return Bind(index, object);
}

void KVLKernelComputeImpl::ReleaseHeld()
{
    for (auto& held : m_held)
        if (held.second)
            m_cl.clReleaseMemObject(held.second);
    // Emptied so that a later call, such as the one in the destructor, does not release the same
    // references twice.
    m_held.clear();
}

// The image is lent: no reference is added here. A caller that holds on to it must retain it, as
// SetArgPlane does through BindRetained.
KVL_RESULT KVLKernelComputeImpl::PlaneImage(KVLPlane* pPlane, cl_mem* pImage)
{
    KVLInterfacePtr<KVLPlaneEx> pEx;
    // The cast makes both sides pointers to the same base before they are compared. A plane of
    // another device is refused even when its memory type is the same.
    KVL_RETURN_IF_FALSE(pPlane->QueryInterface(KVLPlaneEx::IID(), (void**)&pEx) == KVL_OK &&
                            pEx->GetDevice() == static_cast<KVLDevice*>(m_pDevice),
                        KVL_INVALID_ARG, L"the plane is not in the memory of the kernel's device");
    *pImage = cl_mem(pPlane->GetNative());
    KVL_RETURN_IF_FALSE(*pImage != NULL, KVL_INVALID_ARG, L"the plane has no image");
    return KVL_OK;
}

KVL_RESULT KVLKernelComputeImpl::ToPlane(cl_mem image, const cl_image_format& format, cl_mem* pConverted)
{
    // The entry point is a driver extension and may be null, so it is tested before the call.
    KVL_RETURN_IF_FALSE(m_cl.clConvertImageORL != NULL, KVL_NOT_SUPPORTED,
                        L"ToPlane() the driver has no clConvertImageORL");
    cl_int clStatus = CL_SUCCESS;
    *pConverted = m_cl.clConvertImageORL(m_pDevice->GetCLContext(), image, &format, &clStatus);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"ToPlane() clConvertImageORL() failed");
    // Success with a null image still counts as failure, so SetArgConverted never binds null.
    return *pConverted ? KVL_OK : KVL_FAIL;
}

// The conversion makes a new image whose single reference goes to Bind, so there is no retain here
// as there is in SetArgPlane.
KVL_RESULT KVLKernelComputeImpl::SetArgConverted(kvl_int32 index, KVLPlane* pPlane, const Conversion& conversion)
{
    KVL_RETURN_IF_FALSE(pPlane != NULL, KVL_INVALID_ARG, L"%s(index=%d) invalid param: pPlane==NULL",
                        conversion.setter, index);
    cl_mem image = nullptr;
    KVL_RETURN_IF_FAILED(PlaneImage(pPlane, &image));
    cl_mem converted = nullptr;
    // Any failure of the conversion reaches the caller as KVL_INVALID_ARG, including
    // KVL_NOT_SUPPORTED from a driver without the extension. The named flag changes only the
    // traced text.
    KVL_RESULT err = ToPlane(image, conversion.format, &converted);
    if (conversion.named)
        KVL_RETURN_IF_FALSE(err == KVL_OK, KVL_INVALID_ARG, L"%s::ConvertPlane failed", conversion.setter);
    else
        KVL_RETURN_IF_FALSE(err == KVL_OK, KVL_INVALID_ARG);
    return Bind(index, converted);
}

KVL_RESULT KVLKernelComputeImpl::SetArgPlane(kvl_int32 index, KVLPlane* pPlane)
{
    KVL_RETURN_IF_FALSE(pPlane != NULL, KVL_INVALID_ARG, L"SetArgPlane(index=%d) invalid param: pPlane==NULL", index);
    cl_mem image = nullptr;
    KVL_RETURN_IF_FAILED(PlaneImage(pPlane, &image));
    KVL_RESULT err = BindRetained(index, image);
    // Only a refusal by OpenCL is turned into KVL_INVALID_ARG: inside this branch the condition is
    // false, so the macro returns. KVL_OUT_OF_MEMORY from Bind passes through unchanged.
    if (err == KVL_OPENCL_FAILED)
        KVL_RETURN_IF_FALSE(err == KVL_OK, KVL_INVALID_ARG, L"SetArgPlane(index=%d) SetArgBlob() failed", index);
    return err;
}

KVL_RESULT KVLKernelComputeImpl::SetArgBuffer(kvl_int32 index, KVLBuffer* pBuffer)
{
    KVL_RETURN_IF_FALSE(pBuffer != NULL, KVL_INVALID_ARG, L"SetArgBuffer(index=%d) invalid param: buffer==NULL",
                        index);
    // Checked before the handle is given to OpenCL, because the context query below needs a real
    // cl_mem.
    KVL_RETURN_IF_FALSE(pBuffer->GetMemoryType() == m_pDevice->GetType() && pBuffer->GetNative() != NULL,
                        KVL_INVALID_ARG, L"SetArgBuffer(index=%d) the buffer is not in the device's memory", index);
    cl_mem buffer = cl_mem(pBuffer->GetNative());
    // Another context's buffer is in memory of the same type but not of this device.
    cl_context context = nullptr;
    cl_int status = m_cl.clGetMemObjectInfo(buffer, CL_MEM_CONTEXT, sizeof(context), &context, nullptr);
    KVL_RETURN_IF_FALSE(status == CL_SUCCESS && context == m_pDevice->GetCLContext(), KVL_INVALID_ARG,
                        L"SetArgBuffer(index=%d) the buffer is not in the memory of the kernel's device", index);
    KVL_RESULT err = BindRetained(index, buffer);
    if (err == KVL_OPENCL_FAILED)
        KVL_RETURN_IF_FALSE(err == KVL_OK, KVL_INVALID_ARG, L"SetArgBuffer(index=%d) SetArgBlob() failed", index);
    return err;
}

KVL_RESULT KVLKernelComputeImpl::ToBuffer(cl_mem image, cl_mem* pBuffer)
{
    KVL_RETURN_IF_FALSE(m_cl.clCreateBufferFromImageORL != NULL, KVL_NOT_SUPPORTED,
                        L"ToBuffer() the driver has no clCreateBufferFromImageORL");
    cl_int status = CL_SUCCESS;
    *pBuffer = m_cl.clCreateBufferFromImageORL(m_pDevice->GetCLContext(), image, &status);
    KVL_RETURN_IF_CL_FAILED(status, L"ToBuffer() clCreateBufferFromImageORL() failed");
    return KVL_OK;
}

// Passes a plane to the kernel as a buffer: the one its image was created over if there is one,
// else one the driver makes from the image. Both branches leave one reference for Bind to take
// over.
KVL_RESULT KVLKernelComputeImpl::AsBuffer(kvl_int32 index, KVLPlane* pPlane)
{
    KVL_RETURN_IF_FALSE(pPlane != NULL, KVL_INVALID_ARG, L"AsBuffer() invalid param: buffer==NULL");
    cl_mem image = nullptr;
    KVL_RETURN_IF_FAILED(PlaneImage(pPlane, &image));
    cl_mem buffer = nullptr;
    cl_int status = m_cl.clGetImageInfo(image, CL_IMAGE_BUFFER, sizeof(cl_mem), &buffer, nullptr);
    if (status == CL_SUCCESS && buffer != nullptr)
    {
        // The query reports the buffer without adding a reference, so the one Bind takes over is
        // made here.
        status = m_cl.clRetainMemObject(buffer);
        KVL_RETURN_IF_FALSE(status == CL_SUCCESS, KVL_FAIL, L"AsBuffer() clRetainMemObject() failed: %d", status);
    }
    else
    {
        buffer = nullptr;
        cl_device_id clDevice = m_pDevice->GetCLDeviceID();
        // The device ID serves only as a sign that the device is ready; ToBuffer works with the
        // context.
        KVL_RETURN_IF_FALSE(clDevice != NULL, KVL_NOT_INITIALIZED, L"GetDeviceID() failed");
        KVL_RETURN_IF_FAILED(ToBuffer(image, &buffer));
    }
    // ToBuffer checks the status alone, so a null buffer is caught here before it can be bound.
    KVL_RETURN_IF_FALSE(buffer != NULL, KVL_FAIL, L"AsBuffer() no buffer over the image");
    return Bind(index, buffer);
}

// OpenCL rejects a size that differs from the kernel's parameter: these 4 bytes fit an int, the 8
// of SetArgInt64 a long.
KVL_RESULT KVLKernelComputeImpl::SetArgInt32(kvl_int32 index, kvl_int32 value)
{
    return SetArgBlob(index, sizeof(value), &value);
}

KVL_RESULT KVLKernelComputeImpl::SetArgInt64(kvl_int32 index, kvl_int64 value)
{
    return SetArgBlob(index, sizeof(value), &value);
}

KVL_RESULT KVLKernelComputeImpl::SetArgFloat(kvl_int32 index, float value)
{
    return SetArgBlob(index, sizeof(value), &value);
}

// Leaves m_held alone: a memory object bound earlier at this index stays held until the next
// enqueue or the destructor. A negative index is cast to a huge one, -1 to 4294967295, which
// OpenCL refuses.
KVL_RESULT KVLKernelComputeImpl::SetArgBlob(kvl_int32 index, size_t size, const void* pData)
{
    cl_int status = m_cl.clSetKernelArg(m_kernel, cl_uint(index), size, pData);
    KVL_RETURN_IF_CL_FAILED(status, L"clSetKernelArg(index=%d) clSetKernelArg() failed", index);
    return KVL_OK;
}

// A kernel declared with reqd_work_group_size(8, 8, 1) gives 8, 8, 1; one without the attribute
// gives three zeros.
KVL_RESULT KVLKernelComputeImpl::GetCompileWorkgroupSize(size_t sizes[3])
{
    KVL_RETURN_IF_INVALID_POINTER(sizes);
    cl_device_id clDevice = m_pDevice->GetCLDeviceID();
    KVL_RETURN_IF_FALSE(clDevice != NULL, KVL_NOT_INITIALIZED, L"GetNativeDevice() failed");
    // Read into a local array so that a failed query leaves the caller's sizes untouched.
    size_t read[3] = {};
    cl_int clErr = m_cl.clGetKernelWorkGroupInfo(m_kernel, clDevice, CL_KERNEL_COMPILE_WORK_GROUP_SIZE,
                                                 sizeof(read), read, nullptr);
    KVL_RETURN_IF_CL_FAILED(clErr, L"GetCompileWorkgroupSize - clGetKernelWorkGroupInfo Failed");
    for (int i = 0; i < 3; ++i)
        sizes[i] = read[i];
    return KVL_OK;
}

KVL_RESULT KVLKernelComputeImpl::ExecuteAndWait(kvl_uint32 dimensions, const size_t* pOffset,
                                                const size_t* pGlobalSize, const size_t* pLocalSize)
{
    return Execute(dimensions, pOffset, pGlobalSize, pLocalSize, true);
}

KVL_RESULT KVLKernelComputeImpl::Enqueue(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                                         const size_t* pLocalSize)
{
    return Execute(dimensions, pOffset, pGlobalSize, pLocalSize, false);
}

// pOffset and pLocalSize may be null: OpenCL then starts at 0 and picks the group size itself. A
// 1920 x 1080 run has dimensions 2 and global sizes {1920, 1080}. A failed enqueue returns before
// ReleaseHeld, so the arguments stay held for another try.
KVL_RESULT KVLKernelComputeImpl::Execute(kvl_uint32 dimensions, const size_t* pOffset, const size_t* pGlobalSize,
                                         const size_t* pLocalSize, bool wait)
{
    cl_command_queue clCommandQueue = m_pDevice->GetCLCommandQueue();
    KVL_RETURN_IF_FALSE(clCommandQueue != NULL, KVL_NOT_INITIALIZED, L"Execute failed: CL is not initialized");
    KVL_RETURN_IF_FALSE(pGlobalSize != NULL, KVL_INVALID_POINTER, L"Execute - no global size");
    cl_int clErr = m_cl.clEnqueueNDRangeKernel(clCommandQueue, m_kernel, dimensions, pOffset, pGlobalSize,
                                               pLocalSize, 0, nullptr, nullptr);
    KVL_RETURN_IF_CL_FAILED(clErr, L"Execute - clEnqueueNDRangeKernel Failed");
    // Enqueued: the kernel holds its arguments now.
    ReleaseHeld();
    // clFinish waits for everything in the queue, not just this kernel. The held objects are
    // already released, also when the wait fails.
    if (wait)
        KVL_RETURN_IF_CL_FAILED(m_cl.clFinish(clCommandQueue), L"ExecuteAndWait - clFinish Failed");
    return KVL_OK;
}
}
