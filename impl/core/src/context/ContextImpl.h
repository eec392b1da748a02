// context/: the context and its per-device operation files (DX11, DX9, OpenGL, OpenCL/TVQ).
//
// The context: at most one device per memory type, created on initialisation (the host
// device on first use) and released at Terminate in a fixed order. The context lock guards
// the six device pointers; the devices' own locks are what the Lock operations take.
//
// Lock order: a device lock (and the OpenGL context lock below it) comes before the context
// lock, which is innermost: while it is held nothing else is called, no device, no device's
// initialisation or release. A device is made and initialised outside it and stored under it
// with a re-check (a device made by a thread that lost the race is released afterwards).
#pragma once

#include "core/Context.h"

namespace kvl
{
class KVLContextImpl : public KVLInterfaceImpl<KVLContextEx>, public KVLPropertyStorageImpl
{
public:
    static const wchar_t* TraceScope() { return L"KVLContextImpl"; }

    KVLContextImpl();
    ~KVLContextImpl() override;

    virtual KVL_RESULT CreateBufferFromOpenCLNative(void* pCLBuffer, size_t size, KVLBuffer** ppBuffer);

    // KVLContext
    KVL_RESULT Terminate() override;
    KVL_RESULT InitDX9(void* pDX9Device) override;
    void* GetDX9Device(kvl_int32 version) override;
    KVL_RESULT LockDX9() override { return LockDevice(m_pDeviceDX9); }
    KVL_RESULT UnlockDX9() override { return UnlockDevice(m_pDeviceDX9); }
    KVL_RESULT InitDX11(void* pDX11Device, KVL_DX_VERSION dxVersionRequired) override;
    void* GetDX11Device(KVL_DX_VERSION version) override;
    KVL_RESULT LockDX11() override { return LockDevice(m_pDeviceDX11); }
    KVL_RESULT UnlockDX11() override { return UnlockDevice(m_pDeviceDX11); }
    KVL_RESULT InitOpenCL(void* pCommandQueue) override;
    void* GetOpenCLContext() override;
    void* GetOpenCLCommandQueue() override;
    void* GetOpenCLDeviceID() override;
    KVL_RESULT LockOpenCL() override { return LockDevice(m_pDeviceOpenCL); }
    KVL_RESULT UnlockOpenCL() override { return UnlockDevice(m_pDeviceOpenCL); }
    KVL_RESULT InitOpenGL(void* hOpenGLContext, void* hWindow, void* hDC) override;
    void* GetOpenGLContext() override;
    void* GetOpenGLDrawable() override;
    KVL_RESULT LockOpenGL() override;  // the OpenGL context made current, under the device lock
    KVL_RESULT UnlockOpenGL() override;
    KVL_RESULT InitXV(void*) override;
    void* GetXVDevice() override { return nullptr; }
    KVL_RESULT LockXV() override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT UnlockXV() override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT InitGralloc(void*) override;
    void* GetGrallocDevice() override { return nullptr; }
    KVL_RESULT LockGralloc() override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT UnlockGralloc() override { return KVL_NOT_SUPPORTED; }

    KVL_RESULT AllocBuffer(KVL_MEMORY_TYPE type, size_t size, KVLBuffer** ppBuffer) override;
    KVL_RESULT CreateBufferFromHostNative(void* pHostBuffer, size_t size, KVLBuffer** ppBuffer,
                                          KVLBufferObserver* pObserver) override;
    KVL_RESULT AllocSurface(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                            KVLSurface** ppSurface) override;
    KVL_RESULT CreateSurfaceFromHostNative(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                           kvl_int32 hPitch, kvl_int32 vPitch, void* pData, KVLSurface** ppSurface,
                                           KVLSurfaceObserver* pObserver) override;
    KVL_RESULT CreateSurfaceFromDX9Native(void* pDX9Surface, KVLSurface** ppSurface,
                                          KVLSurfaceObserver* pObserver) override;
    KVL_RESULT CreateSurfaceFromDX11Native(void* pDX11Surface, KVLSurface** ppSurface,
                                           KVLSurfaceObserver* pObserver) override;
    KVL_RESULT CreateSurfaceFromOpenGLNative(KVL_SURFACE_FORMAT format, kvl_uint32 hGLTextureID,
                                             KVLSurface** ppSurface, KVLSurfaceObserver* pObserver) override;
    KVL_RESULT CreateSurfaceFromGrallocNative(void* hGrallocSurface, KVLSurface** ppSurface,
                                              KVLSurfaceObserver* pObserver) override;
    KVL_RESULT CreateSurfaceFromOpenCLNative(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                             void** pClPlanes, KVLSurface** ppSurface,
                                             KVLSurfaceObserver* pObserver) override;

    // KVLContextEx
    KVLDevice* GetDevice(KVL_MEMORY_TYPE type) override;
    KVLDevice* GetDeviceHost() override;
    KVL_RESULT InitTVQ() override;
    void* GetTVQContext() override;
    void* GetTVQCommandQueue() override;
    void* GetTVQDeviceID() override;
    KVL_RESULT LockTVQ() override { return LockDevice(m_pDeviceTVQ); }
    KVL_RESULT UnlockTVQ() override { return UnlockDevice(m_pDeviceTVQ); }
    KVL_RESULT AllocAudioBuffer(KVL_MEMORY_TYPE type, KVL_AUDIO_FORMAT format, kvl_int32 samples,
                                kvl_int32 sampleRate, kvl_int32 channels, KVLAudioBuffer** ppAudioBuffer) override;
    KVL_RESULT AllocSurfaceEx(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 x, kvl_int32 y,
                              kvl_int32 width, kvl_int32 height, kvl_int32 hPitch, kvl_int32 vPitch,
                              KVLSurface** ppSurface) override;
    KVL_RESULT CreateAttachedSurface(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 x, kvl_int32 y,
                                     kvl_int32 width, kvl_int32 height, kvl_int32 hPitch, kvl_int32 vPitch,
                                     void* pData, KVLSurface** ppSurface) override;

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

protected:
    // Counted pointers to the devices (null when absent), read under the context lock.
    KVLInterfacePtr<KVLDevice> GetDeviceDX9() { return Read(m_pDeviceDX9); }
    KVLInterfacePtr<KVLDevice> GetDeviceDX11() { return Read(m_pDeviceDX11); }
    KVLInterfacePtr<KVLDevice> GetDeviceOpenCL() { return Read(m_pDeviceOpenCL); }
    KVLInterfacePtr<KVLDevice> GetDeviceTVQ() { return Read(m_pDeviceTVQ); }
    KVLInterfacePtr<KVLDevice> GetDeviceOpenGL() { return Read(m_pDeviceOpenGL); }

private:
    KVLInterfacePtr<KVLDevice> Read(KVLInterfacePtr<KVLDevice>& slot);
    // The pointer as it is, for GetDevice, which hands it out without a reference anyway.
    KVLDevice* Peek(KVLInterfacePtr<KVLDevice>& slot);
    // Stores pDevice into an empty slot under the lock; KVL_ALREADY_INITIALIZED (and the
    // failed condition "<name> == NULL") when another thread filled it first.
    KVL_RESULT Install(KVLInterfacePtr<KVLDevice>& slot, KVLDevice* pDevice, const wchar_t* name);
    KVL_RESULT LockDevice(KVLInterfacePtr<KVLDevice>& slot);
    KVL_RESULT UnlockDevice(KVLInterfacePtr<KVLDevice>& slot);

    KVLInterfacePtr<KVLDevice> m_pDeviceHost;
    KVLInterfacePtr<KVLDevice> m_pDeviceDX9;
    KVLInterfacePtr<KVLDevice> m_pDeviceDX11;
    KVLInterfacePtr<KVLDevice> m_pDeviceOpenCL;
    KVLInterfacePtr<KVLDevice> m_pDeviceTVQ;
    KVLInterfacePtr<KVLDevice> m_pDeviceOpenGL;
    KVLCriticalSection m_lock;  // guards the six device pointers; innermost, see above
};
}
