// Graphics interop into OpenCL: images over DirectX 11 textures, DirectX 9 surfaces and
// OpenGL textures through the Khronos sharing extensions, and the holders that keep the
// resource acquired for OpenCL while they live. No pixel is copied here: whatever the
// driver has to move happens inside its acquire and release commands. The images made over a
// DirectX 11 texture are kept until the texture's surface is released (InteropViewCache.h),
// so that the next interop of it is an acquire and, at its end, a release.
#include <windows.h>

#include <d3d11.h>
#include <d3d9.h>
#include <GL/gl.h>

#include <new>

#include "compute/CLCheck.h"
#include "devices/dx11/DX11Support.h"
#include "compute/DeviceComputeImpl.h"

namespace kvl
{
namespace
{
// Opens graphics surfaces as OpenCL images. InteropSurface filters by memory type and format,
// calls InteropDX11, InteropDX9 or InteropOpenGL, and returns a view with, where one was made, a
// holder. Images and holder own separate references; the holder's last release ends the
// acquisition, so it must outlive the OpenCL work on the images. AdoptImageFormats brings the
// images to the formats of PlaneLayout. The graphics locks nest along these paths, for instance
// from InteropDX11 into InteropFromDX11ToOpenCLImage, so a thread must be able to take them again.
const cl_GLenum kGLTexture2D = 0x0DE1;
// InteropFromDX9ToOpenCLImage compares the creation status with these codes and answers
// KVL_NOT_SUPPORTED for them, which InteropDX9 passes on without a report as well.
const cl_int kDX9NoInterop[] = {-31, -1022};  // answered without a trace line

// The acquire and release commands of the three sharing extensions have this same signature, which
// lets one holder base serve them all.
typedef cl_int(CL_API_CALL* SharingCommand)(cl_command_queue, cl_uint, const cl_mem*, cl_uint, const cl_event*,
                                            cl_event*);

// The graphics lock of the context for a scope; released only when it was taken.
class GraphicsLock
{
public:
    // Any type other than the two DirectX ones takes the OpenGL lock. A null context or a failed
    // lock leaves m_locked false, and the destructor then unlocks nothing.
    GraphicsLock(KVLContextEx* pContext, KVL_MEMORY_TYPE type) : m_pContext(pContext), m_type(type)
    {
        if (m_pContext == nullptr)
            return;
        KVL_RESULT r = type == KVL_MEMORY_DX11  ? m_pContext->LockDX11()
                       : type == KVL_MEMORY_DX9 ? m_pContext->LockDX9()
                                                : m_pContext->LockOpenGL();
        m_locked = r == KVL_OK;
    }
    ~GraphicsLock()
    {
        if (!m_locked)
            return;
        if (m_type == KVL_MEMORY_DX11)
            m_pContext->UnlockDX11();
        else if (m_type == KVL_MEMORY_DX9)
            m_pContext->UnlockDX9();
        else
            m_pContext->UnlockOpenGL();
    }
    bool Locked() const { return m_locked; }
    // A copy would unlock a second time when it goes out of scope.
    GraphicsLock(const GraphicsLock&) = delete;
    GraphicsLock& operator=(const GraphicsLock&) = delete;

private:
    KVLContextEx* m_pContext;
    KVL_MEMORY_TYPE m_type;
    bool m_locked = false;
};

// Null entries are skipped and each slot is cleared, so a partly filled array may be passed, and
// passing it again releases nothing twice.
void ReleaseImages(const CLFunctionTable* pCL, cl_mem* pImages, kvl_uint32 count)
{
    for (kvl_uint32 i = 0; i < count; ++i)
    {
        if (pImages[i] != nullptr)
            pCL->clReleaseMemObject(pImages[i]);
        pImages[i] = nullptr;
    }
}
}

// The work of the three holders: one reference on each image, the acquire queued at start,
// the release queued (and, for OPENCL memory, waited for) when the last reference goes.
class KVLInteropHolderBase : public KVLInterfaceImpl<KVLDevice::ResourceHolder>, public KVLPerformanceCounted
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceComputeImpl"; }

    // Copies the handles without retaining them; Start takes the references. count must not exceed
    // the four slots of m_images, since Start loops up to m_count.
    KVLInteropHolderBase(const cl_mem* pImages, kvl_uint32 count, cl_command_queue queue, const CLFunctionTable* pCL,
                         KVL_MEMORY_TYPE memoryType, KVLContextEx* pContext, KVL_MEMORY_TYPE graphics,
                         SharingCommand acquire, SharingCommand release)
        : m_count(count), m_queue(queue), m_pCL(pCL), m_memoryType(memoryType), m_pContext(pContext),
          m_graphics(graphics), m_acquire(acquire), m_release(release)
    {
        for (kvl_uint32 i = 0; i < count && i < 4; ++i)
            m_images[i] = pImages[i];
    }

    // Retains the images and queues the acquire, one object per call; the first failing
    // status (nothing stays acquired then).
    cl_int Start()
    {
        for (kvl_uint32 i = 0; i < m_count; ++i)
        {
            cl_int status = m_pCL->clRetainMemObject(m_images[i]);
            if (status != CL_SUCCESS)
                return status;
            // Advanced after each success, so that the destructor gives back exactly what was
            // taken: if the third retain fails, m_retained is 2 and two references are dropped.
            m_retained = i + 1;
        }
        if (m_acquire == nullptr || m_release == nullptr)
            return CL_INVALID_OPERATION;  // what is acquired must be released
        for (kvl_uint32 i = 0; i < m_count; ++i)
        {
            // One image per command makes it known, when a later acquire fails, which images the
            // destructor has to hand back.
            cl_int status = m_acquire(m_queue, 1, &m_images[i], 0, nullptr, nullptr);
            if (status != CL_SUCCESS)
                return status;
            m_acquired = i + 1;
        }
        return CL_SUCCESS;
    }

protected:
    // Serves the normal end and a failed Start alike: the first m_acquired images are released to
    // the graphics API, then the first m_retained references are dropped. The order matters,
    // because the release command still needs valid images.
    ~KVLInteropHolderBase() override
    {
        if (m_acquired != 0)
        {
            // The driver may touch the graphics device on release: under the same lock as
            // the caller's own use of it.
            GraphicsLock lock(m_pContext, m_graphics);
            for (kvl_uint32 i = 0; i < m_acquired; ++i)
            {
                cl_event event = nullptr;
                cl_int clStatus = m_release(m_queue, 1, &m_images[i], 0, nullptr, &event);
                KVL_REPORT_IF_FALSE(clStatus == CL_SUCCESS, L"ResourceHolder: release of an interop image failed (%d)",
                                    int(clStatus));
                // Without an event there is nothing to wait for or free; the loop goes on, so one
                // failure does not keep the other images acquired.
                if (clStatus != CL_SUCCESS || event == nullptr)
                    continue;
                // The wait ensures the graphics API has the image back before the holder is gone.
                // For other memory types the release is only queued. The event is freed in both
                // cases, since the command hands a reference on it to its caller.
                if (m_memoryType == KVL_MEMORY_OPENCL)
                    m_pCL->clWaitForEvents(1, &event);
                m_pCL->clReleaseEvent(event);
            }
        }
        ReleaseImages(m_pCL, m_images, m_retained);
    }

private:
    cl_mem m_images[4] = {};
    kvl_uint32 m_count;
    // No reference is taken here on the queue, the function table or the context, yet the
    // destructor uses them, so they must outlive the holder.
    cl_command_queue m_queue;
    const CLFunctionTable* m_pCL;
    KVL_MEMORY_TYPE m_memoryType;
    KVLContextEx* m_pContext;
    KVL_MEMORY_TYPE m_graphics;
    SharingCommand m_acquire;
    SharingCommand m_release;
    // The number of leading entries of m_images on which this object holds a reference.
    kvl_uint32 m_retained = 0;
    // The number of leading entries acquired for OpenCL. It cannot exceed m_retained, because
    // Start acquires only after all retains have succeeded.
    kvl_uint32 m_acquired = 0;
};

class KVLDeviceComputeImpl::ResourceHolderDX11 : public KVLInteropHolderBase
{
public:
    // The base copies the handle while it is constructed, so passing the address of the parameter
    // is enough. The image given here is that of the whole texture, also for formats whose plane
    // images are derived from it.
    ResourceHolderDX11(cl_mem image, cl_command_queue queue, const CLFunctionTable* pCL, KVL_MEMORY_TYPE type,
                       KVLContextEx* pContext)
        : KVLInteropHolderBase(&image, 1, queue, pCL, type, pContext, KVL_MEMORY_DX11,
                               pCL->clEnqueueAcquireD3D11ObjectsKHR, pCL->clEnqueueReleaseD3D11ObjectsKHR)
    {
    }
};

class KVLDeviceComputeImpl::ResourceHolderDX9 : public KVLInteropHolderBase
{
public:
    // Takes one image per plane, because InteropDX9 opens the surface plane by plane and there is
    // no image of the whole.
    ResourceHolderDX9(const cl_mem* pImages, kvl_uint32 planes, cl_command_queue queue, const CLFunctionTable* pCL,
                      KVL_MEMORY_TYPE type, KVLContextEx* pContext)
        : KVLInteropHolderBase(pImages, planes, queue, pCL, type, pContext, KVL_MEMORY_DX9,
                               pCL->clEnqueueAcquireDX9MediaSurfacesKHR, pCL->clEnqueueReleaseDX9MediaSurfacesKHR)
    {
    }
};

class KVLDeviceComputeImpl::ResourceHolderOpenGL : public KVLInteropHolderBase
{
public:
    // Also created for memory types other than OpenCL; the base then queues the release without
    // waiting for it.
    ResourceHolderOpenGL(cl_mem image, cl_command_queue queue, const CLFunctionTable* pCL, KVL_MEMORY_TYPE type,
                         KVLContextEx* pContext)
        : KVLInteropHolderBase(&image, 1, queue, pCL, type, pContext, KVL_MEMORY_OPENGL,
                               pCL->clEnqueueAcquireGLObjects, pCL->clEnqueueReleaseGLObjects)
    {
    }
};

namespace
{
// Creates the holder, starts it and hands it out; the failing status otherwise.
template <class Holder, class... Args>
cl_int StartHolder(KVLPerformanceCounter* pPerformance, KVLDevice::ResourceHolder** ppHolder, Args&&... args)
{
    // pHolder owns the object only within this function. If Start fails, dropping it runs the
    // destructor, which undoes the partial work, and *ppHolder keeps its old value.
    KVLInterfacePtr<Holder> pHolder(new (std::nothrow) Holder(args...));
    if (!pHolder)
        return CL_OUT_OF_HOST_MEMORY;
    pHolder->SetPerformanceCounter(pPerformance);
    cl_int status = pHolder->Start();
    if (status != CL_SUCCESS)
        return status;
    // This reference is the caller's; pHolder gives up its own on return.
    pHolder->Acquire();
    *ppHolder = pHolder.Get();
    return CL_SUCCESS;
}
}

bool KVLDeviceComputeImpl::InteropFormatUsable(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format) const
{
    // Formats whose resources the sharing extensions give as images of this device: a
    // two-channel plane needs CL_RG, which a device may lack (the way through host memory
    // then serves).
    switch (format)
    {
    case KVL_SURFACE_BGRA:
    case KVL_SURFACE_RGBA:
        return true;
    // Refused for OpenGL, which leaves BGRA and RGBA as the formats shared from there.
    case KVL_SURFACE_GRAY8:
        return type != KVL_MEMORY_OPENGL;
    case KVL_SURFACE_NV12:
    case KVL_SURFACE_U8V8:
        return type != KVL_MEMORY_OPENGL && m_bTwoChannelImages;
    default:
        return false;
    }
}

// Makes new images for a texture without looking at the kept ones. pImages receives one owned
// reference per plane, pWhole, if given, one on the image of the whole texture, and ppHolder a
// holder only when this device is of the OpenCL type. *ppHolder must be null on entry, because the
// failure path releases whatever it finds there.
KVL_RESULT KVLDeviceComputeImpl::InteropFromDX11ToOpenCLImage(void* pTexture, KVL_SURFACE_FORMAT format,
                                                             cl_mem* pImages, ResourceHolder** ppHolder,
                                                             cl_mem* pWhole)
{
    KVLContextEx* pContext = GetContext();
    KVL_RETURN_IF_INVALID_POINTER(pContext);
    GraphicsLock lock(pContext, KVL_MEMORY_DX11);
    cl_context clContext = m_clContext;
    KVL_RETURN_IF_FALSE(clContext != NULL, KVL_OPENCL_FAILED,
                        L"InteropFromDX11ToOpenCLImage() - GetOpenCLQueue failed");
    cl_command_queue clCommandQueue = m_clCommandQueue;
    KVL_RETURN_IF_FALSE(clCommandQueue != NULL, KVL_OPENCL_FAILED,
                        L"InteropFromDX11ToOpenCLImage() - GetOpenCLCommandQueue failed");
    KVL_RETURN_IF_FALSE(m_pCLFunctions->clCreateFromD3D11Texture2DKHR != NULL, KVL_NOT_SUPPORTED,
                        L"InteropFromDX11ToOpenCLImage() - no Direct3D 11 sharing");
    ID3D11Texture2D* pD3DTexture = static_cast<ID3D11Texture2D*>(pTexture);
    ID3D11Device* pOwner = nullptr;
    pD3DTexture->GetDevice(&pOwner);
    // GetDevice added a reference to pOwner, so the comparison is made first and the reference
    // dropped right after it, before either outcome returns.
    bool ours = KVLSameObject(pOwner, static_cast<IUnknown*>(pContext->GetDX11Device(KVL_DX11_0)));
    if (pOwner)
        pOwner->Release();
    if (!ours)
        return KVL_NOT_SUPPORTED;  // a texture of another device gets no images

    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    // Only formats with several planes need the extraction function, so single-plane textures
    // still work with a library that lacks it.
    KVL_RETURN_IF_FALSE(planes <= 1 || m_pCLFunctions->clGetPlaneFromImageORL != NULL, KVL_NOT_SUPPORTED,
                        L"InteropFromDX11ToOpenCLImage() - the OpenCL library has no clGetPlaneFromImageORL");
    D3D11_TEXTURE2D_DESC desc = {};
    pD3DTexture->GetDesc(&desc);
    // Selects the part of a texture array to share. InteropDX11 computes the same value for its
    // lookup; if the two differed, a kept image would stand for the wrong slice.
    UINT subresource = KVLTextureSubresource(desc, KVLTextureArraySlice(pD3DTexture));
    cl_int clStatus = CL_SUCCESS;
    cl_mem image = m_pCLFunctions->clCreateFromD3D11Texture2DKHR(clContext, CL_MEM_READ_WRITE, pD3DTexture,
                                                                 subresource, &clStatus);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"InteropFromDX11ToOpenCLImage() clCreateFromD3D11Texture2DKHR() failed");

    if (GetType() == KVL_MEMORY_OPENCL)
    {
        // The whole image is acquired before plane images are derived from it. The holder retains
        // the image for itself, so the reference from the creation stays with this method and has
        // to be dropped if the start fails.
        clStatus = StartHolder<ResourceHolderDX11>(GetPerformanceEntry(), ppHolder, image, clCommandQueue,
                                                   m_pCLFunctions, GetType(), pContext);
        if (clStatus != CL_SUCCESS)
            m_pCLFunctions->clReleaseMemObject(image);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"InteropFromDX11ToOpenCLImage() clEnqueueAcquireD3D11ObjectsKHR() failed");
    }
    if (planes <= 1)
    {
        // With a single plane the texture's image is the plane image: the creation's reference
        // goes to pImages[0] and a second one to *pWhole. If that retain fails, *pWhole is not set
        // and InteropDX11 does not keep the image.
        pImages[0] = image;
        if (pWhole && m_pCLFunctions->clRetainMemObject(image) == CL_SUCCESS)
            *pWhole = image;
        return KVL_OK;
    }
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        pImages[i] = m_pCLFunctions->clGetPlaneFromImageORL(clContext, image, i, &clStatus);
        if (clStatus == CL_SUCCESS)
            continue;
        // If plane i fails, planes 0 to i - 1, the whole image and the holder are given back, so
        // the caller receives nothing to clean up.
        ReleaseImages(m_pCLFunctions, pImages, i);
        m_pCLFunctions->clReleaseMemObject(image);
        if (*ppHolder)
            (*ppHolder)->Release();
        *ppHolder = nullptr;
        KVL_RETURN_IF_CL_FAILED(clStatus);
    }
    if (pWhole)
        *pWhole = image;  // the caller's reference
    else
        m_pCLFunctions->clReleaseMemObject(image);  // the plane images keep the storage
    return KVL_OK;
}

// Looks for kept images of the texture and makes, converts and keeps them on a miss. In both cases
// pImages receives references the caller must release. For OpenCL memory a holder is started each
// time, because a kept image is not kept acquired.
KVL_RESULT KVLDeviceComputeImpl::InteropDX11(KVLSurfaceData* pSrc, cl_mem* pImages, ResourceHolder** ppHolder)
{
    KVLContextEx* pContext = GetContext();
    KVL_RETURN_IF_INVALID_POINTER(pContext);
    // Held across the lookup, the creation and the acquire, and by every release of a kept
    // image (ForgetViewsOf): the driver may touch the texture then.
    GraphicsLock lock(pContext, KVL_MEMORY_DX11);
    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pSrc->pPlanesHandle[0]);
    KVL_SURFACE_FORMAT format = pSrc->format;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    D3D11_TEXTURE2D_DESC desc = {};
    pTexture->GetDesc(&desc);
    // Part of the lookup key, since the slices of a texture array share one texture pointer.
    kvl_uint32 part = KVLTextureSubresource(desc, KVLTextureArraySlice(pTexture));

    KVLInteropViewCache::View view = {};
    if (m_interopViews.Find(pTexture, part, format, &view))
    {
        if (GetType() == KVL_MEMORY_OPENCL)
        {
            cl_int clStatus = StartHolder<ResourceHolderDX11>(GetPerformanceEntry(), ppHolder, view.whole,
                                                              m_clCommandQueue, m_pCLFunctions, GetType(), pContext);
            // The plane references in the found view would have gone to the caller, so they are
            // dropped here. view.whole is not: it is only borrowed, and the holder retains it for
            // itself.
            if (clStatus != CL_SUCCESS)
                ReleaseImages(m_pCLFunctions, view.planes, view.count);
            KVL_RETURN_IF_CL_FAILED(clStatus,
                                    L"InteropFromDX11ToOpenCLImage() clEnqueueAcquireD3D11ObjectsKHR() failed");
        }
        for (kvl_uint32 i = 0; i < view.count; ++i)
            pImages[i] = view.planes[i];
        return KVL_OK;
    }

    cl_mem whole = nullptr;
    KVL_RESULT result = InteropFromDX11ToOpenCLImage(pTexture, format, pImages, ppHolder, &whole);
    if (result != KVL_OK)
        return result;  // reported there; a texture of another device is answered silently
    // Runs before the images are kept, so a later hit finds them already converted. This is also
    // why InteropSurface skips the step for DirectX 11.
    result = AdoptImageFormats(pSrc, pImages);
    if (result != KVL_OK)
    {
        ReleaseImages(m_pCLFunctions, pImages, planes);
        ReleaseImages(m_pCLFunctions, &whole, 1);
        if (*ppHolder)
            (*ppHolder)->Release();
        *ppHolder = nullptr;
        return result;
    }
    if (whole == nullptr)
        return KVL_OK;  // not kept: the next interop makes the images again
    // The kept view needs references of its own besides those returned in pImages. count grows
    // with each successful retain and so tells how many of them the view holds.
    view = KVLInteropViewCache::View{pTexture, part, format, whole, {}, 0};
    for (; view.count < planes; ++view.count)
    {
        if (m_pCLFunctions->clRetainMemObject(pImages[view.count]) != CL_SUCCESS)
            break;
        view.planes[view.count] = pImages[view.count];
    }
    kvl_int32 capacity = GetCacheCapacity();
    // A view is kept only when complete and when the capacity is positive: 2 of 2 planes with
    // capacity 8 passes 8, while 1 of 2 planes, or a capacity of -1, passes 0. The view's
    // references are handed over in either case and not released here.
    m_interopViews.Keep(view, view.count == planes && capacity > 0 ? size_t(capacity) : 0);
    return KVL_OK;
}

// pNative is the texture pointer InteropDX11 uses as its key. With the lock held, this cannot run
// between the lookup there and the acquire of the image it found.
void KVLDeviceComputeImpl::ForgetViewsOf(void* pNative)
{
    GraphicsLock lock(GetContext(), KVL_MEMORY_DX11);
    m_interopViews.Forget(pNative);
}

// Opens one plane without acquiring it. *pImage is written only on success, so InteropDX9 has to
// release just the planes before the failing one.
KVL_RESULT KVLDeviceComputeImpl::InteropFromDX9ToOpenCLImage(void* pSurface, kvl_uint32 plane, cl_mem* pImage)
{
    KVLContextEx* pContext = GetContext();
    KVL_RETURN_IF_INVALID_POINTER(pContext);
    GraphicsLock lock(pContext, KVL_MEMORY_DX9);
    KVL_RETURN_IF_FALSE(m_pCLFunctions->clCreateFromDX9MediaSurfaceKHR != NULL, KVL_NOT_SUPPORTED,
                        L"InteropFromDX9ToOpenCLImage() - no DirectX 9 media sharing");
    IDirect3DSurface9* pD3DSurface = static_cast<IDirect3DSurface9*>(pSurface);
    // The shared handle is read from the surface's private data as a 32-bit value. If it is
    // missing or has another size, 0 is used and the surface is passed without a handle. The cast
    // through uintptr_t widens the value to pointer size without sign extension.
    kvl_uint32 sharedHandle = 0;
    DWORD size = sizeof(sharedHandle);
    if (FAILED(pD3DSurface->GetPrivateData(KVLSharedHandleGUID, &sharedHandle, &size)) || size != sizeof(sharedHandle))
        sharedHandle = 0;
    cl_dx9_surface_info_khr info = {pD3DSurface, reinterpret_cast<HANDLE>(uintptr_t(sharedHandle))};
    cl_int clStatus = CL_SUCCESS;
    cl_mem image = m_pCLFunctions->clCreateFromDX9MediaSurfaceKHR(m_clContext, CL_MEM_READ_WRITE,
                                                                  CL_ADAPTER_D3D9EX_KHR, &info, plane, &clStatus);
    if (clStatus == CL_SUCCESS)
    {
        *pImage = image;
        return KVL_OK;
    }
    for (cl_int quiet : kDX9NoInterop)
        if (clStatus == quiet)
            return KVL_NOT_SUPPORTED;
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clCreateFromDX9MediaSurfaceKHR() failed");
    return KVL_OPENCL_FAILED;
}

// Opens the planes one by one, then acquires them together through one holder. After a failure no
// image is left in pImages.
KVL_RESULT KVLDeviceComputeImpl::InteropDX9(KVLSurfaceData* pSrc, cl_mem* pImages, ResourceHolder** ppHolder)
{
    KVLContextEx* pContext = GetContext();
    IDirect3DSurface9* pSurface = static_cast<IDirect3DSurface9*>(pSrc->pPlanesHandle[0]);
    KVL_RETURN_IF_INVALID_POINTER(pSurface);
    IDirect3DDevice9* pOwner = nullptr;
    pSurface->GetDevice(&pOwner);
    // A null context counts as a foreign device. The comparison comes before pOwner is released,
    // since GetDevice added a reference that must be dropped in both cases.
    bool ours = pContext && KVLSameObject(pOwner, static_cast<IUnknown*>(pContext->GetDX9Device(90)));
    if (pOwner)
        pOwner->Release();
    if (!ours)
        return KVL_NOT_SUPPORTED;  // a surface of another device gets no images
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(pSrc->format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        KVL_RESULT eError = InteropFromDX9ToOpenCLImage(pSurface, i, &pImages[i]);
        if (eError == KVL_OK)
            continue;
        // Plane i was not created, so only the i images before it are released; a failure at plane
        // 1 releases plane 0.
        ReleaseImages(m_pCLFunctions, pImages, i);
        if (eError == KVL_NOT_SUPPORTED)
            return eError;
        KVL_RETURN_IF_FALSE(eError == KVL_OK, eError,
                            L"KVLDeviceComputeImpl::InteropSurface() - InteropFromDX9ToOpenCLImage failed");
    }
    if (GetType() != KVL_MEMORY_OPENCL)
        return KVL_OK;
    // Each plane's creation took and dropped this lock by itself; it is taken here again for the
    // acquire commands.
    GraphicsLock lock(pContext, KVL_MEMORY_DX9);
    cl_int clStatus = StartHolder<ResourceHolderDX9>(GetPerformanceEntry(), ppHolder, pImages, planes,
                                                     m_clCommandQueue, m_pCLFunctions, GetType(), pContext);
    if (clStatus != CL_SUCCESS)
        ReleaseImages(m_pCLFunctions, pImages, planes);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"KVLDeviceComputeImpl::InteropSurface() clEnqueueAcquireDX9MediaSurfacesKHR() failed");
    return KVL_OK;
}

KVL_RESULT KVLDeviceComputeImpl::InteropOpenGL(KVLSurfaceData* pSrc, cl_mem* pImages, ResourceHolder** ppHolder)
{
    KVLContextEx* pContext = GetContext();
    KVL_RETURN_IF_INVALID_POINTER(pContext);
    // The texture name means a texture only in the context's own OpenGL device: another
    // context's surface gets no images (looked up here, the name would be another texture).
    if (pSrc->pDevice != pContext->GetDevice(KVL_MEMORY_OPENGL))
        return KVL_NOT_SUPPORTED;
    GraphicsLock lock(pContext, KVL_MEMORY_OPENGL);
    KVL_RETURN_IF_FALSE(m_pCLFunctions->clCreateFromGLTexture != NULL, KVL_NOT_SUPPORTED,
                        L"KVLDeviceComputeImpl::InteropSurface() - no OpenGL sharing");
    // For OpenGL surfaces the handle slot holds the texture's name as an integer, not a pointer,
    // so it is converted and never dereferenced.
    cl_GLuint texture = cl_GLuint(reinterpret_cast<uintptr_t>(pSrc->pPlanesHandle[0]));
    cl_int clStatus = CL_SUCCESS;
    cl_mem image = m_pCLFunctions->clCreateFromGLTexture(m_clContext, CL_MEM_READ_WRITE, kGLTexture2D, 0, texture,
                                                         &clStatus);
    // glGetError needs a current OpenGL context, so it is called only when the lock was obtained.
    if (clStatus != CL_SUCCESS)
    {
        // Leaves the OpenGL error state clear for the caller.
        if (lock.Locked())
            glGetError();
        KVL_RETURN_IF_CL_FAILED(clStatus, L"KVLDeviceComputeImpl::InteropSurface() - clCreateFromGLTexture() failed");
    }
    pImages[0] = image;
    // Unlike the Direct3D paths, this one starts a holder for every memory type. The holder takes
    // its own reference, so the one in pImages[0] is dropped separately if the start fails.
    clStatus = StartHolder<ResourceHolderOpenGL>(GetPerformanceEntry(), ppHolder, image, m_clCommandQueue,
                                                 m_pCLFunctions, GetType(), pContext);
    if (clStatus != CL_SUCCESS)
        ReleaseImages(m_pCLFunctions, pImages, 1);
    KVL_RETURN_IF_CL_FAILED(clStatus, L"KVLDeviceComputeImpl::InteropSurface() clEnqueueAcquireGLObjects() failed");
    return KVL_OK;
}

// Replaces images whose data type differs from the layout's with converted ones. Wherever it
// returns, each slot of pImages holds one reference, to either the old or the converted image, so
// the caller can release the whole array after a failure.
KVL_RESULT KVLDeviceComputeImpl::AdoptImageFormats(KVLSurfaceData* pSrc, cl_mem* pImages)
{
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(pSrc->format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        KVLComputePlaneLayout layout;
        // The sizes serve only to obtain a layout; just its format is used below.
        if (!PlaneLayout(pSrc->format, pSrc->pPlanesWidth[0], pSrc->pPlanesHeight[0], i, &layout))
            return KVL_NOT_SUPPORTED;
        cl_image_format found = {};
        cl_int clStatus = m_pCLFunctions->clGetImageInfo(pImages[i], CL_IMAGE_FORMAT, sizeof(found), &found, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"InteropSurface() failed on clGetImageInfo: err=%d", int(clStatus));
        // A view can change the data type, never the meaning of the channels.
        if (found.image_channel_order != layout.format.image_channel_order)
            return KVL_NOT_SUPPORTED;
        if (found.image_channel_data_type == layout.format.image_channel_data_type)
            continue;
        KVL_RETURN_IF_FALSE(m_pCLFunctions->clConvertImageORL != NULL, KVL_NOT_SUPPORTED,
                            L"InteropSurface() - the OpenCL library has no clConvertImageORL");
        // For example, an image the driver describes as CL_RGBA with CL_UNORM_INT8 becomes a
        // CL_RGBA view with CL_UNSIGNED_INT8. The original reference is dropped only after the
        // conversion succeeded, so a failure leaves the slot valid.
        cl_mem converted = m_pCLFunctions->clConvertImageORL(m_clContext, pImages[i], &layout.format, &clStatus);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"clConvertImageORL() failed");
        m_pCLFunctions->clReleaseMemObject(pImages[i]);
        pImages[i] = converted;
    }
    return KVL_OK;
}

// pDst and ppHolder are written only on success. The images are not in m_acquiredPlanes, so the
// view must go back through ReleaseSurface with attached set to true; with false ReleasePlane
// would not find them and their references would stay. KVL_NOT_SUPPORTED tells the caller that
// this surface cannot be shared.
KVL_RESULT KVLDeviceComputeImpl::InteropSurface(KVLSurfaceData* pSrc, KVLSurfaceData* pDst, kvl_int32 flag,
                                                ResourceHolder** ppHolder)
{
    if (pSrc == nullptr || pSrc->pDevice == nullptr || !IsInteropSupported(pSrc->pDevice->GetType()))
        return KVL_NOT_SUPPORTED;
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(ppHolder);
    KVL_MEMORY_TYPE type = pSrc->pDevice->GetType();
    KVL_SURFACE_FORMAT format = pSrc->format;
    // Direct3D objects are acquired only for OpenCL memory: a TVQ view of one would read
    // what the graphics device never handed over. Host mapping serves TVQ instead.
    if (GetType() != KVL_MEMORY_OPENCL && (type == KVL_MEMORY_DX11 || type == KVL_MEMORY_DX9))
        return KVL_NOT_SUPPORTED;
    // A non-zero flag refuses NV12 from Direct3D on a device that cannot build images over
    // buffers; with flag 0 the same surface goes on.
    if ((type == KVL_MEMORY_DX11 || type == KVL_MEMORY_DX9) && !IsImageFromBufferSupported() &&
        format == KVL_SURFACE_NV12 && flag != 0)
        return KVL_NOT_SUPPORTED;
    if (!InteropFormatUsable(type, format) || pSrc->pPlanesHandle[0] == nullptr)
        return KVL_NOT_SUPPORTED;

    // Both start out null because the helpers and the failure paths rely on it: ReleaseImages
    // skips empty slots, and a null holder means that none was started.
    cl_mem images[4] = {};
    ResourceHolder* pHolder = nullptr;
    KVL_RESULT result = KVL_NOT_SUPPORTED;
    if (type == KVL_MEMORY_DX11)
        result = InteropDX11(pSrc, images, &pHolder);  // images in the surface's formats already
    else if (type == KVL_MEMORY_DX9)
        result = InteropDX9(pSrc, images, &pHolder);
    else if (type == KVL_MEMORY_OPENGL)
        result = InteropOpenGL(pSrc, images, &pHolder);
    if (result != KVL_OK)
        return result;

    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    if (type != KVL_MEMORY_DX11)
        result = AdoptImageFormats(pSrc, images);
    if (result != KVL_OK)
    {
        // The image references and the holder are independent: the holder has its own references
        // and needs them for the release command, so dropping these first is harmless to it.
        ReleaseImages(m_pCLFunctions, images, planes);
        if (pHolder)
            pHolder->Release();
        return result;
    }
    // The sizes come from the source surface, not from the images, so the view describes the same
    // planes as the original. Ownership of the image references passes to the view here.
    KVLSurfaceData view = {};
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        view.pPlanesHandle[i] = images[i];
        view.pPlanesWidth[i] = pSrc->pPlanesWidth[i];
        view.pPlanesHeight[i] = pSrc->pPlanesHeight[i];
    }
    view.pDevice = this;
    view.format = format;
    *pDst = view;
    *ppHolder = pHolder;
    return KVL_OK;
}
}
