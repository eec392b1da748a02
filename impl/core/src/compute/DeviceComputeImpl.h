// compute/: the OpenCL entry table's loader, the compute device (surfaces, host mapping, interop,
// thread traces), the program registry, kernels and the binary cache.
//
// The compute device of OpenCL (4) and TVQ (101) memory: one platform chosen by vendor name,
// one device, context and in-order queue; buffers are OpenCL buffers, each surface plane an
// OpenCL 2D image, and released plane images are kept for reuse (capacity 1024).
//
// Plane images are CL_UNSIGNED_INT8 in the channel order of the format and plane. A device
// that lists no CL_RG format holds a two-channel plane (NV12's UV plane, U8V8) as a CL_R
// image twice as wide, and a YUY2 plane is always a CL_R image of the plane's bytes: region
// operations then scale plane pixels to image pixels (PlaneImageScale).
#pragma once

#include <list>
#include <map>
#include <vector>

#include "compute/CLWrapper.h"
#include "compute/InteropViewCache.h"
#include "devices/DeviceImpl.h"
#include "devices/InteropViewOwner.h"
#include "devices/StagingBlock.h"
#include "devices/NativeReuseList.h"
#include "core/DeviceCompute.h"

namespace kvl
{
class KVLDeviceComputeImpl;

// One plane image in either list of the device.
struct KVLComputePlane
{
    kvl_uint32 width;
    kvl_uint32 height;
    cl_mem image;
    cl_channel_order order;
    cl_channel_type type;
};

struct KVLComputePlaneReleaser
{
    KVLDeviceComputeImpl* pDevice;
    void operator()(KVLComputePlane& plane) const;
};

// A plane image's shape for a surface of the given picture size.
struct KVLComputePlaneLayout
{
    cl_image_format format;
    size_t rowPitch;          // bytes, a multiple of the pitch alignment
    kvl_uint32 imageWidth;    // image pixels
    kvl_uint32 imageHeight;   // rows, a multiple of 4
    kvl_int32 recordWidth;    // plane pixels, as the surface record holds it
    kvl_uint32 scale;         // image pixels per plane pixel
};

// Holds one counted reference to a performance counter.
class KVLPerformanceCounted
{
public:
    virtual ~KVLPerformanceCounted() = default;
    void SetPerformanceCounter(KVLPerformanceCounter* pCounter) { m_pCounter = pCounter; }

private:
    KVLInterfacePtr<KVLPerformanceCounter> m_pCounter;
};

class KVLDeviceComputeImpl : public KVLDeviceImpl_T<KVLDeviceCompute>,
                             public KVLInteropViewOwner,
                             private CLDeviceLoader
{
    friend struct KVLComputePlaneReleaser;

public:
    // Keep graphics resources acquired for OpenCL while they live (DeviceComputeInterop.cpp).
    class ResourceHolderDX11;
    class ResourceHolderDX9;
    class ResourceHolderOpenGL;
    // Holds a host record of a surface region (DeviceComputeHostMap.cpp).
    class ResourceHolderInternal;

    static const wchar_t* TraceScope() { return L"KVLDeviceComputeImpl"; }
    static const kvl_int32 kCacheCapacity = 1024;
    static const kvl_uint32 kDefaultPitchAlignment = 256;

    // Constructs, takes one reference and runs PreInit; the device with one reference.
    static KVL_RESULT Create(KVL_MEMORY_TYPE type, KVLContextEx* pContext, KVLDeviceCompute** ppDevice);

    KVLDeviceComputeImpl(KVL_MEMORY_TYPE type, KVLContextEx* pContext);

    // KVLDeviceCompute
    KVL_RESULT PreInit() override;
    KVL_RESULT Init(cl_command_queue commandQueue) override;
    bool IsImageFromBufferSupported() override { return m_bImageFromBuffer; }
    cl_context GetCLContext() override { return m_clContext; }
    cl_device_id GetCLDeviceID() override { return m_clDevice; }
    cl_command_queue GetCLCommandQueue() override { return m_clCommandQueue; }
    KVL_RESULT GetKernel(kvl_uint64 kernelID, KVLKernelCompute** ppKernel) override;
    KVL_RESULT FinishQueue() override;
    KVL_RESULT FlushQueue() override;
    CLFunctionTable* GetCLFunctionTable() override { return m_pCLFunctions; }
    bool IsInteropSupported(KVL_MEMORY_TYPE type) override;
    KVLCacheStream* GetProgramCacheStream() override;
    KVL_RESULT StartThreadTrace() override;
    KVL_RESULT StopThreadTrace(kvl_uint32 frame) override;

    // Buffers
    KVL_RESULT AllocBuffer(size_t size, void** ppHandle) override;
    KVL_RESULT AcquireBuffer(void* pHandle, bool attached) override;
    KVL_RESULT ReleaseBuffer(void* pHandle, bool attached) override;
    KVL_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) override;
    KVL_RESULT CopyBufferToHost(void* pDstHost, void* pSrc, size_t srcOffset, size_t size, bool blocking) override;
    KVL_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                  bool blocking) override;
    KVL_RESULT FillBuffer(void* pDst, size_t dstOffset, size_t size, const void* pPattern,
                          size_t patternSize) override;

    // Surfaces and images
    KVL_RESULT CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                             KVLSurfaceData* pData) override;
    KVL_RESULT AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, kvl_int32 hPitch,
                             void* pNative, KVLSurfaceData* pData) override;
    KVL_RESULT ReleaseSurface(KVLSurfaceData* pData, bool attached) override;
    KVL_RESULT InteropSurface(KVLSurfaceData* pSrc, KVLSurfaceData* pDst, kvl_int32 flag,
                              ResourceHolder** ppHolder) override;
    KVL_RESULT MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x, kvl_int32 y,
                                kvl_int32 width, kvl_int32 height, bool read, bool write,
                                ResourceHolder** ppHolder) override;
    KVL_RESULT CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY, KVLSurfaceData* pSrc,
                                 kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height) override;
    KVL_RESULT CopyImageToHost(void* pDstHost, void* pSrc, const size_t* origin, const size_t* region,
                               size_t rowPitch, bool blocking) override;
    KVL_RESULT CopyImageFromHost(void* pDst, const size_t* origin, const void* pSrcHost, const size_t* region,
                                 size_t rowPitch, bool blocking) override;
    KVL_RESULT CopyImage(void* pDst, const size_t* dstOrigin, void* pSrc, const size_t* srcOrigin,
                         const size_t* region) override;
    KVL_RESULT FillImage(void* pDst, const size_t* origin, const size_t* region, const void* pColor) override;

    // Interop: OpenCL images over a DirectX 11 texture (one per plane) and over one plane of
    // a DirectX 9 surface; the images belong to the caller. With pWhole, the image over the
    // texture comes back there too, with a reference of its own.
    KVL_RESULT InteropFromDX11ToOpenCLImage(void* pTexture, KVL_SURFACE_FORMAT format, cl_mem* pImages,
                                            ResourceHolder** ppHolder, cl_mem* pWhole = nullptr);
    // KVLInteropViewOwner: the images kept over a DirectX 11 texture go with its surface.
    void ForgetViewsOf(void* pNative) override;
    // Textures whose images are kept (the cache holds at most GetCacheCapacity() of them).
    size_t GetInteropViewCount() { return m_interopViews.Size(); }
    KVL_RESULT InteropFromDX9ToOpenCLImage(void* pSurface, kvl_uint32 plane, cl_mem* pImage);

    // Plane image shape for plane i of a surface; false for a format without planes.
    bool PlaneLayout(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, kvl_uint32 plane,
                     KVLComputePlaneLayout* pLayout) const;
    // Image pixels per plane pixel of plane i (1 unless the plane is held in a narrower format).
    kvl_uint32 PlaneImageScale(KVL_SURFACE_FORMAT format, kvl_uint32 plane) const;
    kvl_uint32 GetImagePitchAlignment() const { return m_imagePitchAlignment; }
    // Released plane images kept for reuse, and plane images in use.
    size_t GetReleasedPlaneCount() { return m_releasedPlanes.Size(); }
    size_t GetAcquiredPlaneCount();
    // Host blocks of mappings: the last one given back is kept for the next mapping that
    // fits, so that a frame-sized mapping does not fault in fresh pages every time.
    KVLStagingBlock& GetStaging() { return m_staging; }

protected:
    ~KVLDeviceComputeImpl() override;

private:
    KVL_RESULT ChoosePlatform();
    // Under m_cacheLock: the stream of the device's cache file (may throw bad_alloc).
    KVLCacheStream* OpenProgramCacheStream();
    KVL_RESULT InitExternal(cl_command_queue commandQueue);
    KVL_RESULT InitInternal();
    KVL_RESULT CreateContextAndQueue(cl_context_properties* pProperties, cl_device_id device);
    void ReadInteropTypes(cl_context context, cl_device_id device);
    bool HasExtension(cl_device_id device, const char* name, const char* excluded);
    void ReadImageFormats();
    cl_device_id FindD3D11Device(void* pD3D11Device);
    cl_device_id FindDX9Device(void* pDX9Device, bool ex);
    cl_device_id FindGLDevice(void* hGLContext, void* hDC);
    cl_mem CreatePlane(const cl_image_format& format, cl_image_desc desc);
    bool InteropFormatUsable(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format) const;
    KVL_RESULT InteropDX11(KVLSurfaceData* pSrc, cl_mem* pImages, ResourceHolder** ppHolder);
    KVL_RESULT InteropDX9(KVLSurfaceData* pSrc, cl_mem* pImages, ResourceHolder** ppHolder);
    KVL_RESULT InteropOpenGL(KVLSurfaceData* pSrc, cl_mem* pImages, ResourceHolder** ppHolder);
    KVL_RESULT AdoptImageFormats(KVLSurfaceData* pSrc, cl_mem* pImages);
    void ReleasePlane(cl_mem image);
    // Under the device lock: the plane joins the planes in use (false when there is no room).
    bool TrackAcquired(const KVLComputePlane& plane);
    // Releases the oldest released planes, outside the device lock, while more than `keep`
    // are kept (~0: the cache capacity).
    void TrimReleasedPlanes(size_t keep);

    cl_context m_clContext;
    cl_command_queue m_clCommandQueue;
    cl_device_id m_clDevice;
    std::map<kvl_int32, bool> m_interopTypes;
    struct ProgramEntry
    {
        cl_program program;
        kvl_uint64 stamp;
    };
    // Lock order: m_programLock, then the program registry's lock, then m_cacheLock and the
    // cache stream's. Held across program builds: it is not the device lock.
    KVLCriticalSection m_programLock;
    std::map<kvl_uint64, ProgramEntry> m_programs;  // guarded by m_programLock
    KVLCriticalSection m_cacheLock;                 // guards the making of m_pCacheStream
    cl_threadtrace_orl m_pCLThreadTrace;
    bool m_bThreadTraceReady = false;  // the trace object has its parameters and buffers
    cl_mem m_pCLThreadTraceBuffers[16];
    cl_uint m_numShaderEngines;
    std::list<KVLComputePlane> m_acquiredPlanes;  // guarded by the device lock
    KVLNativeReuseList<KVLComputePlane, KVLComputePlaneReleaser> m_releasedPlanes;
    KVLInterfacePtr<KVLCacheStream> m_pCacheStream;
    std::vector<cl_device_id> m_retainedDevices;
    kvl_uint32 m_imagePitchAlignment;
    bool m_bImageFromBuffer;
    bool m_bTwoChannelImages;  // the device lists CL_RG / CL_UNSIGNED_INT8 2D images
    KVLStagingBlock m_staging;  // the host mappings' block
    KVLInteropViewCache m_interopViews;  // images over DirectX 11 textures, kept for the next interop
};

// Construct, take one reference, PreInit; the device with one reference, or the failure.
KVL_RESULT KVLCreateDeviceOpenCL(KVLContextEx* pContext, KVLDeviceCompute** ppDevice);
KVL_RESULT KVLCreateDeviceTVQ(KVLContextEx* pContext, KVLDeviceCompute** ppDevice);
}
