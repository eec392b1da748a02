/// @file
/// The device of OpenCL memory: the plain OpenCL device and the vendor's media-compute (TVQ)
/// device. It owns one OpenCL platform, device, context and in-order command queue, and the
/// entry table every OpenCL call of the compute subsystem goes through.
///
/// Surfaces in this memory hold one OpenCL 2D image per plane (pPlanesHandle[i] is a cl_mem);
/// buffers are OpenCL buffer objects. The OpenCL objects and the table stay valid while the
/// device lives; users never copy the table.
#pragma once

#include "CLFunctionTable.h"
#include "Cache.h"
#include "Device.h"

namespace kvl
{
class KVLKernelCompute;

/// The OpenCL device of the OPENCL or TVQ memory kind: its OpenCL objects and entry table,
/// kernels of the program registry, interop with the graphics kinds, and thread traces.
class KVLDeviceCompute : public virtual KVLDevice
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x97e94648, 0xc2a0, 0x421d, 0xbf, 0x64, 0x1c, 0xc3, 0xf6, 0x5a, 0xc6, 0xdf);
    }

    /// Chooses and loads the OpenCL library of the memory type.
    virtual KVL_RESULT PreInit() = 0;
    /// commandQueue: a caller's in-order queue on a one-device context (OPENCL only), or null
    /// to create platform context and queue here.
    virtual KVL_RESULT Init(cl_command_queue commandQueue) = 0;
    /// Plane images are made over buffers.
    virtual bool IsImageFromBufferSupported() = 0;
    /// The device's OpenCL context, not retained for the caller; null before Init.
    virtual cl_context GetCLContext() = 0;
    /// The OpenCL device chosen; null before Init.
    virtual cl_device_id GetCLDeviceID() = 0;
    /// The in-order queue every operation of the device uses, not retained; null before Init.
    virtual cl_command_queue GetCLCommandQueue() = 0;
    /// A kernel object of a registered program, with one reference. Callers on any thread
    /// share one build of the program per device; KVL_NOT_SUPPORTED when the OpenCL library
    /// lacks an entry that building or running kernels needs.
    virtual KVL_RESULT GetKernel(kvl_uint64 kernelID, KVLKernelCompute** ppKernel) = 0;
    /// clFinish / clFlush of the device's queue: KVL_OPENCL_FAILED when the driver fails it,
    /// KVL_OK when there is no queue.
    virtual KVL_RESULT FinishQueue() = 0;
    /// Submits everything queued so far without waiting (clFlush).
    virtual KVL_RESULT FlushQueue() = 0;
    /// The device's OpenCL entry table; lives as long as the device.
    virtual CLFunctionTable* GetCLFunctionTable() = 0;
    /// Whether Init found this graphics memory type usable for interop.
    virtual bool IsInteropSupported(KVL_MEMORY_TYPE type) = 0;
    /// The cache of compiled programs of this platform and device; the device keeps the
    /// reference (the caller takes none). Null when it cannot be opened.
    virtual KVLCacheStream* GetProgramCacheStream() = 0;
    /// Begins a thread-trace capture of the work queued from now on (the vendor extension;
    /// KVL_NOT_SUPPORTED without it).
    virtual KVL_RESULT StartThreadTrace() = 0;
    /// Ends the capture and writes one dump per shader engine, kvl_tt_frm<frame>_se<engine>.dump,
    /// into the current directory.
    virtual KVL_RESULT StopThreadTrace(kvl_uint32 frame) = 0;
};
}
