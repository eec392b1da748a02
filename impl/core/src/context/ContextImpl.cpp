/*
 * Keeps one slot for each kind of device and creates the buffers, surfaces and audio buffers of
 * the context. Slots are filled by Install, or on first use for the host device, read by Read or
 * Peek and emptied by Terminate, all under m_lock. The creating methods share one path: check the
 * arguments, make the object, give it memory with Alloc or Attach, then hand its reference to the
 * caller. The CreateSurfaceFrom calls all go through CreateAttachedSurface and add the observer
 * last.
 */
#include "context/ContextImpl.h"

#include <new>
#include <memory>
#include <utility>

#include "media/AudioBufferImpl.h"
#include "media/BufferImpl.h"
#include "devices/host/DeviceHostImpl.h"
#include "media/SurfaceImpl.h"
#include "core/Check.h"

namespace kvl
{

KVLContextImpl::KVLContextImpl() {}

// Terminate may have been called before; the slots are then null and this second run changes
// nothing.
KVLContextImpl::~KVLContextImpl() { Terminate(); }

KVL_RESULT KVLContextImpl::Terminate()
{
    // The devices leave their slots under the lock and end after it, in this order: a device's
    // end may call into the others (the compute device gives back its graphics views).
    KVLInterfacePtr<KVLDevice> ending[6];
    {
        KVLLock lock(&m_lock);
        // std::addressof gives the address of the slot itself, whatever operator& the pointer
        // class defines.
        KVLInterfacePtr<KVLDevice>* slots[6] = {
            std::addressof(m_pDeviceDX9),    std::addressof(m_pDeviceDX11),   std::addressof(m_pDeviceOpenCL),
            std::addressof(m_pDeviceTVQ),    std::addressof(m_pDeviceOpenGL), std::addressof(m_pDeviceHost)};
        // Swapping with empty pointers moves the devices out without ending one under the lock.
        // From here on the slots read as not initialised.
        for (int i = 0; i < 6; ++i)
            std::swap(ending[i], *slots[i]);
    }
    // Reset one by one to keep the order of the slots: left to the array's destructor, they would
    // end from the last to the first.
    for (KVLInterfacePtr<KVLDevice>& pDevice : ending)
        pDevice.Reset();
    return KVL_OK;
}

// Fills a slot only once. When two threads have both passed the earlier Peek test, the first to
// get here stores its device and the second gets KVL_ALREADY_INITIALIZED.
KVL_RESULT KVLContextImpl::Install(KVLInterfacePtr<KVLDevice>& slot, KVLDevice* pDevice, const wchar_t* name)
{
    KVLLock lock(&m_lock);
    KVL_RETURN_IF_FALSE(slot == NULL, KVL_ALREADY_INITIALIZED, L"%s == NULL", name);
    slot = pDevice;
    return KVL_OK;
}

// Returns a counted pointer, copied under the lock, so the device lives through the caller's use
// even if Terminate empties the slot meanwhile.
KVLInterfacePtr<KVLDevice> KVLContextImpl::Read(KVLInterfacePtr<KVLDevice>& slot)
{
    KVLLock lock(&m_lock);
    return slot;
}

// Returns an uncounted pointer, good only while the slot keeps its device. It suits a null test;
// to use a device that Terminate might end meanwhile, take Read.
KVLDevice* KVLContextImpl::Peek(KVLInterfacePtr<KVLDevice>& slot)
{
    KVLLock lock(&m_lock);
    return slot.Get();
}

// m_lock is already free when the device's own Lock is called, so a thread waiting for a device
// does not keep others from the slots.
KVL_RESULT KVLContextImpl::LockDevice(KVLInterfacePtr<KVLDevice>& slot)
{
    KVLInterfacePtr<KVLDevice> pDevice = Read(slot);
    return pDevice ? pDevice->Lock() : KVL_NOT_INITIALIZED;
}

// The slot is read anew, so a device locked before Terminate is no longer reached after it: the
// call then returns KVL_NOT_INITIALIZED.
KVL_RESULT KVLContextImpl::UnlockDevice(KVLInterfacePtr<KVLDevice>& slot)
{
    KVLInterfacePtr<KVLDevice> pDevice = Read(slot);
    return pDevice ? pDevice->Unlock() : KVL_NOT_INITIALIZED;
}

// The host device needs no Init call: the first request makes it. Null means that making it
// failed, and a later call tries again.
KVLDevice* KVLContextImpl::GetDeviceHost()
{
    KVLDevice* pHost = Peek(m_pDeviceHost);
    if (pHost)
        return pHost;
    // Made outside the lock; the first one stored wins and a second goes at once.
    KVLInterfacePtr<KVLDevice> pMade;
    KVLDevice* pDevice = nullptr;
    if (KVLDeviceHostImpl::Create(this, &pDevice) != KVL_OK)
        return nullptr;
    // Takes over the reference that came with Create, without adding another.
    pMade.Attach(pDevice);
    {
        KVLLock lock(&m_lock);
        // pMade is declared outside this block, so a device that came second is released after the
        // lock has been left.
        if (!m_pDeviceHost)
            m_pDeviceHost = pMade;
        pHost = m_pDeviceHost;
    }
    return pHost;
}

// The pointer is uncounted, as from Peek. Only the host device is made on demand; the others are
// null until their Init call has succeeded.
KVLDevice* KVLContextImpl::GetDevice(KVL_MEMORY_TYPE type)
{
    switch (type)
    {
    case KVL_MEMORY_HOST:
        return GetDeviceHost();
    case KVL_MEMORY_DX9:
        return Peek(m_pDeviceDX9);
    case KVL_MEMORY_DX11:
        return Peek(m_pDeviceDX11);
    case KVL_MEMORY_OPENCL:
        return Peek(m_pDeviceOpenCL);
    case KVL_MEMORY_OPENGL:
        return Peek(m_pDeviceOpenGL);
    case KVL_MEMORY_TVQ:
        return Peek(m_pDeviceTVQ);
    // These types are known but have no device here, so they give null without a trace.
    // KVL_MEMORY_UNKNOWN and values outside the enum go on to the error trace below.
    case KVL_MEMORY_XV:
    case KVL_MEMORY_GRALLOC:
        return nullptr;
    case KVL_MEMORY_UNKNOWN:
        break;
    }
    KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_ERROR, TraceScope(), 1, L"GetDevice: Unknown memory type '%d'",
              int(type));
    return nullptr;
}

KVL_RESULT KVLContextImpl::InitXV(void*)
{
    KVLLock lock(&m_lock);
    return KVL_NOT_SUPPORTED;
}

KVL_RESULT KVLContextImpl::InitGralloc(void*)
{
    KVLLock lock(&m_lock);
    return KVL_NOT_SUPPORTED;
}

// pBuffer owns the object until Detach passes its reference to the caller, so a failed Alloc frees
// it and leaves *ppBuffer unwritten. The other creating methods rely on the same pattern.
KVL_RESULT KVLContextImpl::AllocBuffer(KVL_MEMORY_TYPE type, size_t size, KVLBuffer** ppBuffer)
{
    KVL_RETURN_IF_INVALID_POINTER(ppBuffer);
    KVLInterfacePtr<KVLBufferImpl> pBuffer(new (std::nothrow) KVLBufferImpl(this));
    KVL_RETURN_IF_FALSE(pBuffer.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pBuffer->Alloc(type, size));
    *ppBuffer = pBuffer.Detach();
    return KVL_OK;
}

KVL_RESULT KVLContextImpl::CreateBufferFromHostNative(void* pHostBuffer, size_t size, KVLBuffer** ppBuffer,
                                                      KVLBufferObserver* pObserver)
{
    KVL_RETURN_IF_INVALID_POINTER(ppBuffer);
    KVL_RETURN_IF_INVALID_POINTER(pHostBuffer);
    KVLInterfacePtr<KVLBufferImpl> pBuffer(new (std::nothrow) KVLBufferImpl(this));
    KVL_RETURN_IF_FALSE(pBuffer.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pBuffer->Attach(KVL_MEMORY_HOST, pHostBuffer, size));
    // Added only once Attach has succeeded, so an observer is never left on a buffer that the
    // caller does not get.
    if (pObserver)
        pBuffer->AddObserver(pObserver);
    *ppBuffer = pBuffer.Detach();
    return KVL_OK;
}

KVL_RESULT KVLContextImpl::CreateBufferFromOpenCLNative(void* pCLBuffer, size_t size, KVLBuffer** ppBuffer)
{
    KVL_RETURN_IF_INVALID_POINTER(ppBuffer);
    KVL_RETURN_IF_INVALID_POINTER(pCLBuffer);
    KVLInterfacePtr<KVLBufferImpl> pBuffer(new (std::nothrow) KVLBufferImpl(this));
    KVL_RETURN_IF_FALSE(pBuffer.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pBuffer->Attach(KVL_MEMORY_OPENCL, pCLBuffer, size));
    *ppBuffer = pBuffer.Detach();
    return KVL_OK;
}

KVL_RESULT KVLContextImpl::AllocSurface(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width,
                                        kvl_int32 height, KVLSurface** ppSurface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppSurface);
    KVLInterfacePtr<KVLSurfaceImpl> pSurface(new (std::nothrow) KVLSurfaceImpl(this));
    KVL_RETURN_IF_FALSE(pSurface.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pSurface->Alloc(type, format, width, height));
    *ppSurface = pSurface.Detach();
    return KVL_OK;
}

KVL_RESULT KVLContextImpl::AllocAudioBuffer(KVL_MEMORY_TYPE type, KVL_AUDIO_FORMAT format, kvl_int32 samples,
                                            kvl_int32 sampleRate, kvl_int32 channels, KVLAudioBuffer** ppAudioBuffer)
{
    KVL_RETURN_IF_INVALID_POINTER(ppAudioBuffer);
    KVLInterfacePtr<KVLAudioBufferImpl> pAudioBuffer(new (std::nothrow) KVLAudioBufferImpl(this));
    KVL_RETURN_IF_FALSE(pAudioBuffer.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pAudioBuffer->Alloc(type, format, samples, sampleRate, channels));
    *ppAudioBuffer = pAudioBuffer.Detach();
    return KVL_OK;
}

// Allocates a surface that covers both the crop and the pitches, then crops it. With 4-byte
// pixels, x=16, width=1920 and hPitch=8192, the crop ends at 1936 but the pitch holds 8192 / 4 =
// 2048 pixels, so the width becomes 2048. With y=8, height=1080 and vPitch=1080, the height
// becomes 1088.
KVL_RESULT KVLContextImpl::AllocSurfaceEx(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 x,
                                          kvl_int32 y, kvl_int32 width, kvl_int32 height, kvl_int32 hPitch,
                                          kvl_int32 vPitch, KVLSurface** ppSurface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppSurface);
    kvl_int32 pixelSize = KVLSurfaceGetPlanePixelSizeInBytes(format, 0);
    // Besides refusing unusable formats, this keeps the division by pixelSize below from dividing
    // by zero.
    KVL_RETURN_IF_FALSE(pixelSize > 0, KVL_INVALID_FORMAT, L"AllocSurfaceEx() - format %d has no planes", int(format));
    KVL_RETURN_IF_FALSE(x >= 0 && y >= 0 && width >= 0 && height >= 0 && hPitch >= 0 && vPitch >= 0,
                        KVL_INVALID_ARG);
    // 64-bit sums: a crop whose end wraps 32 bits is refused, not turned into a small one.
    kvl_int64 alloc_width = kvl_int64(x) + width;
    if (alloc_width <= hPitch / pixelSize)
        alloc_width = hPitch / pixelSize;
    kvl_int64 alloc_height = vPitch < kvl_int64(y) + height ? kvl_int64(y) + height : vPitch;
    // x=2147483647 with width=1 gives 2147483648 and stops here. The casts to 32 bits in the Alloc
    // call depend on this check.
    KVL_RETURN_IF_FALSE(alloc_width <= 0x7FFFFFFF && alloc_height <= 0x7FFFFFFF, KVL_INVALID_ARG,
                        L"AllocSurfaceEx() - crop (%d, %d) %dx%d ends beyond any surface", x, y, width, height);
    KVLInterfacePtr<KVLSurfaceImpl> pSurface(new (std::nothrow) KVLSurfaceImpl(this));
    KVL_RETURN_IF_FALSE(pSurface.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pSurface->Alloc(type, format, kvl_int32(alloc_width), kvl_int32(alloc_height)));
    // An empty rectangle sets no crop and leaves the surface as Alloc made it.
    if (width != 0 && height != 0)
        pSurface->SetCrop(x, y, width, height);
    *ppSurface = pSurface.Detach();
    return KVL_OK;
}

// Puts a surface over memory or a native object that the caller already has. Here the pitch does
// not widen the surface as in AllocSurfaceEx; the width raises the pitch instead. 640 pixels of 4
// bytes with hPitch=0 give a pitch of 2560, while hPitch=4096 stays as it is.
KVL_RESULT KVLContextImpl::CreateAttachedSurface(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 x,
                                                 kvl_int32 y, kvl_int32 width, kvl_int32 height, kvl_int32 hPitch,
                                                 kvl_int32 vPitch, void* pData, KVLSurface** ppSurface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppSurface);
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVL_RETURN_IF_FALSE(x >= 0 && y >= 0 && width >= 0 && height >= 0 && hPitch >= 0 && vPitch >= 0,
                        KVL_INVALID_ARG);
    kvl_int64 alloc_width = kvl_int64(x) + width;
    kvl_int64 alloc_height = vPitch < kvl_int64(y) + height ? kvl_int64(y) + height : vPitch;
    kvl_int64 alloc_hPitch = hPitch;
    // Native objects that describe themselves (a texture, a surface) come with no format:
    // the pitch rule needs a pixel size only for memory the caller sized.
    kvl_int32 pixelSize = KVLSurfaceGetPlanePixelSizeInBytes(format, 0);
    // An unknown format with zero width passes, and with the other sizes zero too, Attach gets
    // width, height and pitch 0.
    if (format != KVL_SURFACE_UNKNOWN || width != 0)
        KVL_RETURN_IF_FALSE(pixelSize > 0, KVL_INVALID_FORMAT, L"CreateAttachedSurface() - format %d has no planes",
                            int(format));
    // The product is made in 64 bits: 600000000 pixels of 4 bytes give 2400000000, which would
    // wrap in 32 bits but is refused by the check below.
    if (alloc_hPitch < alloc_width * pixelSize)
        alloc_hPitch = alloc_width * pixelSize;
    KVL_RETURN_IF_FALSE(alloc_width <= 0x7FFFFFFF && alloc_height <= 0x7FFFFFFF && alloc_hPitch <= 0x7FFFFFFF,
                        KVL_INVALID_ARG, L"CreateAttachedSurface() - (%d, %d) %dx%d, pitch %d ends beyond any surface",
                        x, y, width, height, hPitch);
    KVLInterfacePtr<KVLSurfaceImpl> pSurface(new (std::nothrow) KVLSurfaceImpl(this));
    KVL_RETURN_IF_FALSE(pSurface.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RETURN_IF_FAILED(pSurface->Attach(type, format, kvl_int32(alloc_width), kvl_int32(alloc_height),
                                          kvl_int32(alloc_hPitch), pData));
    if (width != 0 && height != 0)
        pSurface->SetCrop(x, y, width, height);
    *ppSurface = pSurface.Detach();
    return KVL_OK;
}

namespace
{
// The CreateSurfaceFrom family: attach, then the caller's observer.
KVL_RESULT AddSurfaceObserver(KVLSurface** ppSurface, KVLSurfaceObserver* pObserver)
{
    // *ppSurface can be used without a test because the callers come here only after
    // CreateAttachedSurface has succeeded.
    if (pObserver)
        (*ppSurface)->AddObserver(pObserver);
    return KVL_OK;
}
}

KVL_RESULT KVLContextImpl::CreateSurfaceFromHostNative(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                                       kvl_int32 hPitch, kvl_int32 vPitch, void* pData,
                                                       KVLSurface** ppSurface, KVLSurfaceObserver* pObserver)
{
    // Pitches of 0 are allowed and mean packed rows: the row pitch then follows from the width and
    // the allocated height is the height itself.
    KVL_RETURN_IF_FAILED(CreateAttachedSurface(KVL_MEMORY_HOST, format, 0, 0, width, height, hPitch, vPitch, pData, ppSurface));
    return AddSurfaceObserver(ppSurface, pObserver);
}

KVL_RESULT KVLContextImpl::CreateSurfaceFromDX9Native(void* pDX9Surface, KVLSurface** ppSurface,
                                                      KVLSurfaceObserver* pObserver)
{
    KVL_RETURN_IF_FAILED(CreateAttachedSurface(KVL_MEMORY_DX9, KVL_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, pDX9Surface, ppSurface));
    return AddSurfaceObserver(ppSurface, pObserver);
}

KVL_RESULT KVLContextImpl::CreateSurfaceFromDX11Native(void* pDX11Surface, KVLSurface** ppSurface,
                                                       KVLSurfaceObserver* pObserver)
{
    KVL_RETURN_IF_FAILED(CreateAttachedSurface(KVL_MEMORY_DX11, KVL_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, pDX11Surface, ppSurface));
    return AddSurfaceObserver(ppSurface, pObserver);
}

KVL_RESULT KVLContextImpl::CreateSurfaceFromOpenGLNative(KVL_SURFACE_FORMAT format, kvl_uint32 hGLTextureID,
                                                         KVLSurface** ppSurface, KVLSurfaceObserver* pObserver)
{
    // The texture name travels as the native pointer.
    void* pTexture = reinterpret_cast<void*>(uintptr_t(hGLTextureID));
    // Texture name 0 becomes a null pointer, which CreateAttachedSurface refuses. The format must
    // be one with a pixel size, while width and height are left at 0.
    KVL_RETURN_IF_FAILED(CreateAttachedSurface(KVL_MEMORY_OPENGL, format, 0, 0, 0, 0, 0, 0, pTexture, ppSurface),
                         L"CreateAttachedSurface(KVL_MEMORY_OPENGL, format, 0, 0, 0, 0, 0, 0, hGLTextureID, ppSurface)");
    return AddSurfaceObserver(ppSurface, pObserver);
}

KVL_RESULT KVLContextImpl::CreateSurfaceFromGrallocNative(void* hGrallocSurface, KVLSurface** ppSurface,
                                                          KVLSurfaceObserver* pObserver)
{
    KVL_RETURN_IF_FAILED(CreateAttachedSurface(KVL_MEMORY_GRALLOC, KVL_SURFACE_UNKNOWN, 0, 0, 0, 0, 0, 0, hGrallocSurface, ppSurface));
    return AddSurfaceObserver(ppSurface, pObserver);
}

KVL_RESULT KVLContextImpl::CreateSurfaceFromOpenCLNative(KVL_SURFACE_FORMAT format, kvl_int32 width,
                                                         kvl_int32 height, void** pClPlanes, KVLSurface** ppSurface,
                                                         KVLSurfaceObserver* pObserver)
{
    // The data pointer is the caller's array of plane handles here, not pixel memory. The row
    // pitch is worked out from the width.
    KVL_RETURN_IF_FAILED(CreateAttachedSurface(KVL_MEMORY_OPENCL, format, 0, 0, width, height, 0, 0, pClPlanes, ppSurface));
    return AddSurfaceObserver(ppSurface, pObserver);
}

KVL_RESULT KVLContextImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppInterface);
    // Tried in order: KVLContext, then what the KVLContextEx base answers, then the property
    // storage, whose result is final. The cast picks the base whose address the caller will use.
    if (iid == KVLContext::IID())
        return Answer(static_cast<KVLContext*>(this), ppInterface);
    if (KVLInterfaceImpl<KVLContextEx>::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    return KVLPropertyStorageImpl::QueryInterface(iid, ppInterface);
}

extern "C" KVL_RESULT KVLCreateContext(KVLContext** ppContext)
{
    // A free function has no TraceScope() as the classes do, so this local struct supplies one for
    // the checks inside Create.
    struct Scope
    {
        static const wchar_t* TraceScope() { return L"KVLContextImpl"; }
        static KVL_RESULT Create(KVLContext** ppContext)
        {
            KVL_RETURN_IF_INVALID_POINTER(ppContext);
            KVLContextImpl* pContext = new (std::nothrow) KVLContextImpl;
            // The assignment is part of the test, so *ppContext is null after a failed allocation.
            KVL_RETURN_IF_FALSE((*ppContext = pContext) != NULL, KVL_OUT_OF_MEMORY);
            // This first reference belongs to the caller.
            pContext->Acquire();
            return KVL_OK;
        }
    };
    return Scope::Create(ppContext);
}
}
