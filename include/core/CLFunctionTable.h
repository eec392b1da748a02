/// @file
/// The OpenCL entry points the library calls, one field per function, named as the function.
/// A compute device loads an OpenCL library at run time and fills the table from it; the
/// library itself never links against OpenCL. A field stays null when the library or its
/// platform lacks the function, and a null field is never called. The table belongs to its
/// compute device, lives as long as the device and is only read once filled: callers keep a
/// pointer to it, never a copy.
///
/// Also declares the vendor extensions the table resolves: plane views, format views and
/// buffer views of images, and thread-trace capture.
#pragma once

#ifndef CL_TARGET_OPENCL_VERSION
/// The OpenCL API level the headers declare: 1.2, the level the library is written against.
#define CL_TARGET_OPENCL_VERSION 120
#endif
#include <CL/cl.h>
#include <CL/cl_d3d11.h>
#include <CL/cl_dx9_media_sharing.h>
#include <CL/cl_gl.h>

/// Vendor device parameter (clGetDeviceInfo, one cl_uint): whether the device serves the
/// media-compute memory type; CL_TVQ_UNAVAILABLE_ORL says it cannot.
#define CL_DEVICE_TVQ_SUPPORT_ORL 0x21001
/// Answer of CL_DEVICE_TVQ_SUPPORT_ORL: the device has no media-compute memory type.
#define CL_TVQ_UNAVAILABLE_ORL 0x21002
/// Answer of CL_DEVICE_TVQ_SUPPORT_ORL: the device serves the media-compute memory type.
#define CL_TVQ_AVAILABLE_ORL 0x21003

/// A multi-plane image (clCreateImage with this channel order and CL_UNORM_INT8 or
/// CL_UNSIGNED_INT8): a full-size Y plane followed by a half-size interleaved UV plane, both
/// with the image's row pitch; clGetPlaneFromImageORL gives plane 0 (CL_R) and plane 1 (CL_RG).
#define CL_NV12_ORL 0x41C0

/// Printf output of kernels handed to a callback (not part of the Khronos headers).
typedef cl_int(CL_API_CALL* clSetPrintfCallback_fn)(cl_context context,
                                                      void(CL_CALLBACK* notify)(cl_context context, cl_uint length,
                                                                                char* output, void* user_data),
                                                      void* user_data);

/// A vendor thread-trace object: counted (retain, release), one per device capture set-up.
typedef struct _cl_threadtrace_orl* cl_threadtrace_orl;
/// A parameter set with clSetThreadTraceParamORL.
typedef cl_uint cl_threadtrace_param_orl;
/// A value read with clGetThreadTraceInfoORL (CL_THREAD_TRACE_SE, CL_THREAD_TRACE_BUFFERS_SIZE).
typedef cl_uint cl_threadtrace_info_orl;
/// A command enqueued with clEnqueueThreadTraceCommandORL (begin or end).
typedef cl_uint cl_threadtrace_command_orl;

/// Parameter: the compute unit the capture watches (one cl_uint).
#define CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET 2
/// Info: the number of shader engines (one cl_uint).
#define CL_THREAD_TRACE_SE 0
/// Info: the bytes captured per engine by the last capture (16 cl_uint).
#define CL_THREAD_TRACE_BUFFERS_SIZE 2
/// Command: start capturing, in queue order.
#define CL_THREAD_TRACE_BEGIN_COMMAND 0
/// Command: stop capturing, in queue order; the buffers then hold the trace.
#define CL_THREAD_TRACE_END_COMMAND 1

/// A new image over the storage of one plane of a multi-plane image; it keeps the storage
/// alive by itself.
typedef cl_mem(CL_API_CALL* clGetPlaneFromImageORL_fn)(cl_context context, cl_mem image, cl_uint plane,
                                                         cl_int* errcode_ret);
/// A new image over the same storage, seen with another format of the same row pitch.
typedef cl_mem(CL_API_CALL* clConvertImageORL_fn)(cl_context context, cl_mem image, const cl_image_format* format,
                                                    cl_int* errcode_ret);
/// A buffer over the image's storage (row pitch times height bytes).
typedef cl_mem(CL_API_CALL* clCreateBufferFromImageORL_fn)(cl_context context, cl_mem image, cl_int* errcode_ret);
/// Gives an image another channel format of the same pixel size, in place.
typedef cl_int(CL_API_CALL* clSetImageFormatORL_fn)(cl_mem image, const cl_image_format* format);
/// An image in the vendor's tiled layout (otherwise as clCreateImage).
typedef cl_mem(CL_API_CALL* clCreateImageTiledORL_fn)(cl_context context, cl_mem_flags flags,
                                                        const cl_image_format* format, const cl_image_desc* desc,
                                                        void* host_ptr, cl_int* errcode_ret);

/// A new thread trace for the device, with one reference; *errcode_ret says why on null.
typedef cl_threadtrace_orl(CL_API_CALL* clCreateThreadTraceORL_fn)(cl_device_id device, cl_int* errcode_ret);
/// Adds one reference to the trace.
typedef cl_int(CL_API_CALL* clRetainThreadTraceORL_fn)(cl_threadtrace_orl trace);
/// Drops one reference; the last one frees the trace.
typedef cl_int(CL_API_CALL* clReleaseThreadTraceORL_fn)(cl_threadtrace_orl trace);
/// Sets one capture parameter (CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET) before a capture.
typedef cl_int(CL_API_CALL* clSetThreadTraceParamORL_fn)(cl_threadtrace_orl trace, cl_threadtrace_param_orl param,
                                                          cl_uint value);
/// CL_THREAD_TRACE_SE: one cl_uint, the shader engines; CL_THREAD_TRACE_BUFFERS_SIZE: 16
/// cl_uint, the bytes captured per engine by the last capture.
typedef cl_int(CL_API_CALL* clGetThreadTraceInfoORL_fn)(cl_threadtrace_orl trace, cl_threadtrace_info_orl info,
                                                         size_t size, void* value, size_t* size_ret);
/// The trace of engine i goes into buffers[i], at most `size` bytes each.
typedef cl_int(CL_API_CALL* clSetThreadTraceBuffersORL_fn)(cl_threadtrace_orl trace, cl_uint count, cl_mem* buffers,
                                                            cl_uint size);
/// Begin or end a capture, in queue order.
typedef cl_int(CL_API_CALL* clEnqueueThreadTraceCommandORL_fn)(cl_command_queue queue, cl_threadtrace_orl trace,
                                                                cl_threadtrace_command_orl command,
                                                                cl_uint num_events, const cl_event* wait_list,
                                                                cl_event* event);

namespace kvl
{
/// The OpenCL entry points of one compute device, one field per function. Filled once when
/// the device loads its OpenCL library, read-only afterwards; owned by the device.
struct CLFunctionTable
{
    /// @name Core entry points
    ///@{

    /// The OpenCL 1.2 function of the same name, looked up by symbol in the loaded library; null
    /// when the library lacks it.
    decltype(&::clGetPlatformIDs) clGetPlatformIDs;
    decltype(&::clGetPlatformInfo) clGetPlatformInfo;
    decltype(&::clGetDeviceIDs) clGetDeviceIDs;
    decltype(&::clGetDeviceInfo) clGetDeviceInfo;
    decltype(&::clCreateSubDevices) clCreateSubDevices;
    decltype(&::clRetainDevice) clRetainDevice;
    decltype(&::clReleaseDevice) clReleaseDevice;
    decltype(&::clCreateContext) clCreateContext;
    decltype(&::clCreateContextFromType) clCreateContextFromType;
    decltype(&::clRetainContext) clRetainContext;
    decltype(&::clReleaseContext) clReleaseContext;
    decltype(&::clGetContextInfo) clGetContextInfo;
    decltype(&::clCreateCommandQueue) clCreateCommandQueue;
    decltype(&::clRetainCommandQueue) clRetainCommandQueue;
    decltype(&::clReleaseCommandQueue) clReleaseCommandQueue;
    decltype(&::clGetCommandQueueInfo) clGetCommandQueueInfo;
    decltype(&::clCreateBuffer) clCreateBuffer;
    decltype(&::clCreateImage) clCreateImage;
    decltype(&::clRetainMemObject) clRetainMemObject;
    decltype(&::clReleaseMemObject) clReleaseMemObject;
    decltype(&::clGetSupportedImageFormats) clGetSupportedImageFormats;
    decltype(&::clGetMemObjectInfo) clGetMemObjectInfo;
    decltype(&::clGetImageInfo) clGetImageInfo;
    decltype(&::clSetMemObjectDestructorCallback) clSetMemObjectDestructorCallback;
    decltype(&::clCreateSampler) clCreateSampler;
    decltype(&::clRetainSampler) clRetainSampler;
    decltype(&::clReleaseSampler) clReleaseSampler;
    decltype(&::clGetSamplerInfo) clGetSamplerInfo;
    decltype(&::clCreateProgramWithSource) clCreateProgramWithSource;
    decltype(&::clCreateProgramWithBinary) clCreateProgramWithBinary;
    decltype(&::clCreateProgramWithBuiltInKernels) clCreateProgramWithBuiltInKernels;
    decltype(&::clRetainProgram) clRetainProgram;
    decltype(&::clReleaseProgram) clReleaseProgram;
    decltype(&::clBuildProgram) clBuildProgram;
    decltype(&::clCompileProgram) clCompileProgram;
    decltype(&::clLinkProgram) clLinkProgram;
    decltype(&::clUnloadPlatformCompiler) clUnloadPlatformCompiler;
    decltype(&::clGetProgramInfo) clGetProgramInfo;
    decltype(&::clGetProgramBuildInfo) clGetProgramBuildInfo;
    decltype(&::clCreateKernel) clCreateKernel;
    decltype(&::clCreateKernelsInProgram) clCreateKernelsInProgram;
    decltype(&::clRetainKernel) clRetainKernel;
    decltype(&::clReleaseKernel) clReleaseKernel;
    decltype(&::clSetKernelArg) clSetKernelArg;
    decltype(&::clGetKernelInfo) clGetKernelInfo;
    decltype(&::clGetKernelArgInfo) clGetKernelArgInfo;
    decltype(&::clGetKernelWorkGroupInfo) clGetKernelWorkGroupInfo;
    decltype(&::clWaitForEvents) clWaitForEvents;
    decltype(&::clGetEventInfo) clGetEventInfo;
    decltype(&::clCreateUserEvent) clCreateUserEvent;
    decltype(&::clRetainEvent) clRetainEvent;
    decltype(&::clReleaseEvent) clReleaseEvent;
    decltype(&::clSetUserEventStatus) clSetUserEventStatus;
    decltype(&::clSetEventCallback) clSetEventCallback;
    decltype(&::clGetEventProfilingInfo) clGetEventProfilingInfo;
    decltype(&::clFlush) clFlush;
    decltype(&::clFinish) clFinish;
    decltype(&::clEnqueueReadBuffer) clEnqueueReadBuffer;
    decltype(&::clEnqueueReadBufferRect) clEnqueueReadBufferRect;
    decltype(&::clEnqueueWriteBuffer) clEnqueueWriteBuffer;
    decltype(&::clEnqueueWriteBufferRect) clEnqueueWriteBufferRect;
    decltype(&::clEnqueueFillBuffer) clEnqueueFillBuffer;
    decltype(&::clEnqueueCopyBuffer) clEnqueueCopyBuffer;
    decltype(&::clEnqueueCopyBufferRect) clEnqueueCopyBufferRect;
    decltype(&::clEnqueueReadImage) clEnqueueReadImage;
    decltype(&::clEnqueueWriteImage) clEnqueueWriteImage;
    decltype(&::clEnqueueFillImage) clEnqueueFillImage;
    decltype(&::clEnqueueCopyImage) clEnqueueCopyImage;
    decltype(&::clEnqueueCopyImageToBuffer) clEnqueueCopyImageToBuffer;
    decltype(&::clEnqueueCopyBufferToImage) clEnqueueCopyBufferToImage;
    decltype(&::clEnqueueMapBuffer) clEnqueueMapBuffer;
    decltype(&::clEnqueueMapImage) clEnqueueMapImage;
    decltype(&::clEnqueueUnmapMemObject) clEnqueueUnmapMemObject;
    decltype(&::clEnqueueMigrateMemObjects) clEnqueueMigrateMemObjects;
    decltype(&::clEnqueueNDRangeKernel) clEnqueueNDRangeKernel;
    decltype(&::clEnqueueTask) clEnqueueTask;
    decltype(&::clEnqueueNativeKernel) clEnqueueNativeKernel;
    decltype(&::clEnqueueMarkerWithWaitList) clEnqueueMarkerWithWaitList;
    decltype(&::clEnqueueBarrierWithWaitList) clEnqueueBarrierWithWaitList;
    clSetPrintfCallback_fn clSetPrintfCallback;
    decltype(&::clCreateFromGLTexture) clCreateFromGLTexture;
    decltype(&::clEnqueueAcquireGLObjects) clEnqueueAcquireGLObjects;
    decltype(&::clEnqueueReleaseGLObjects) clEnqueueReleaseGLObjects;
    decltype(&::clGetExtensionFunctionAddressForPlatform) clGetExtensionFunctionAddressForPlatform;
    ///@}
    /// @name Direct3D 11 sharing
    ///@{

    /// The cl_khr_d3d11_sharing function of the same name, resolved through the platform's
    /// extension lookup; null when the platform lacks the extension.
    clGetDeviceIDsFromD3D11KHR_fn clGetDeviceIDsFromD3D11KHR;
    clCreateFromD3D11BufferKHR_fn clCreateFromD3D11BufferKHR;
    clCreateFromD3D11Texture2DKHR_fn clCreateFromD3D11Texture2DKHR;
    clCreateFromD3D11Texture3DKHR_fn clCreateFromD3D11Texture3DKHR;
    clEnqueueAcquireD3D11ObjectsKHR_fn clEnqueueAcquireD3D11ObjectsKHR;
    clEnqueueReleaseD3D11ObjectsKHR_fn clEnqueueReleaseD3D11ObjectsKHR;
    ///@}
    /// @name DirectX 9 media sharing
    ///@{

    /// The cl_khr_dx9_media_sharing function of the same name, resolved through the platform's
    /// extension lookup; null when the platform lacks the extension.
    clGetDeviceIDsFromDX9MediaAdapterKHR_fn clGetDeviceIDsFromDX9MediaAdapterKHR;
    clCreateFromDX9MediaSurfaceKHR_fn clCreateFromDX9MediaSurfaceKHR;
    clEnqueueAcquireDX9MediaSurfacesKHR_fn clEnqueueAcquireDX9MediaSurfacesKHR;
    clEnqueueReleaseDX9MediaSurfacesKHR_fn clEnqueueReleaseDX9MediaSurfacesKHR;
    ///@}
    /// @name OpenGL context query
    ///@{

    /// The cl_khr_gl_sharing context query, resolved through the platform's extension lookup;
    /// null when the platform lacks it.
    clGetGLContextInfoKHR_fn clGetGLContextInfoKHR;
    ///@}
    /// @name Vendor media extensions
    ///@{

    /// The vendor's image-view function of the same name (see its type above), resolved through
    /// the platform's extension lookup; null on any other platform.
    clGetPlaneFromImageORL_fn clGetPlaneFromImageORL;
    clConvertImageORL_fn clConvertImageORL;
    clCreateBufferFromImageORL_fn clCreateBufferFromImageORL;
    clSetImageFormatORL_fn clSetImageFormatORL;
    clCreateImageTiledORL_fn clCreateImageTiledORL;
    ///@}
    /// @name Vendor thread trace
    ///@{

    /// The vendor's thread-trace function of the same name (see its type above), resolved
    /// through the platform's extension lookup; null on any other platform.
    clCreateThreadTraceORL_fn clCreateThreadTraceORL;
    clRetainThreadTraceORL_fn clRetainThreadTraceORL;
    clReleaseThreadTraceORL_fn clReleaseThreadTraceORL;
    clSetThreadTraceParamORL_fn clSetThreadTraceParamORL;
    clGetThreadTraceInfoORL_fn clGetThreadTraceInfoORL;
    clSetThreadTraceBuffersORL_fn clSetThreadTraceBuffersORL;
    clEnqueueThreadTraceCommandORL_fn clEnqueueThreadTraceCommandORL;
    ///@}
};
}
