// The Direct3D 9 device. It adopts a caller's device or makes a 9Ex device of its own.
// Surfaces (one native per surface, every plane carries it):
//   9Ex device:   offscreen plain surfaces in the default pool, shared handle as private data
//   plain device: BGRA as non-lockable render targets, other formats offscreen plain
// Released surfaces wait in a reuse list (capacity 10). Copies use StretchRect; host mapping
// locks the surface itself or a system-memory copy read by GetRenderTargetData.
//
// Locks: the device lock guards the live list, the reuse list and the loss check; surface
// creation runs outside it. GetDX9Device takes no lock (the native is set once, by Init).
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <wrl/client.h>

#include <vector>

#include "devices/DeviceImpl.h"
#include "devices/NativeReuseList.h"
#include "core/DeviceDX9.h"

namespace kvl
{
class KVLDeviceDX9Impl : public KVLDeviceImpl_T<KVLDeviceDX9>
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceDX9Impl"; }
    static const kvl_int32 kCacheCapacity = 10;

    // One reference for the caller; the device is not initialised yet.
    static KVL_RESULT Create(KVLContextEx* pContext, KVLDeviceDX9** ppDevice);

    explicit KVLDeviceDX9Impl(KVLContextEx* pContext);
    ~KVLDeviceDX9Impl() override;

    // KVLDeviceDX9
    KVL_RESULT Init(void* pDX9Device) override;
    void* GetDX9Device(kvl_int32 version) override;

    // KVLDevice
    KVL_RESULT CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                             KVLSurfaceData* pData) override;
    KVL_RESULT AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, kvl_int32 hPitch,
                             void* pNative, KVLSurfaceData* pData) override;
    KVL_RESULT ReleaseSurface(KVLSurfaceData* pData, bool attached) override;
    KVL_RESULT MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x, kvl_int32 y,
                                kvl_int32 width, kvl_int32 height, bool read, bool write,
                                ResourceHolder** ppHolder) override;
    KVL_RESULT CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY, KVLSurfaceData* pSrc,
                                 kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height) override;

private:
    struct Entry
    {
        D3DSURFACE_DESC desc;         // as Direct3D reports it
        IDirect3DSurface9* pSurface;  // one reference
    };
    // Gives a native back for good; counts "Surface:Released" only when the list is emptied
    // as a whole (destruction, lost device), not when the oldest entry is pushed out.
    struct Releaser
    {
        const bool* pCounting;
        void operator()(Entry& entry) const;
    };
    typedef Microsoft::WRL::ComPtr<IDirect3DDevice9> DevicePtr;

    KVL_RESULT CreateDevice();
    KVL_RESULT CreateNative(IDirect3DDevice9* pDevice, IDirect3DDevice9Ex* pDeviceEx, D3DFORMAT format,
                            kvl_int32 width, kvl_int32 height, IDirect3DSurface9** ppSurface);
    KVL_RESULT AddLive(IDirect3DSurface9* pSurface, const D3DSURFACE_DESC& desc);
    // A lost or not yet reset device fails every GPU operation; its cached surfaces go.
    KVL_RESULT CheckDeviceState(IDirect3DDevice9* pDevice);
    void EmptyReuseList();
    // Whether StretchRect really copies this YUV format between offscreen plain surfaces
    // (some runtimes answer S_OK and copy nothing); asked once per format.
    bool StretchRectCopies(IDirect3DDevice9* pDevice, D3DFORMAT format);
    bool IsOwnRecord(const KVLSurfaceData* pData) const;

    IDirect3DDevice9* m_pDevice;  // one reference; set by Init
    std::vector<Entry> m_live;    // surfaces handed out by CreateSurface; device lock
    bool m_countReleases;         // device lock
    KVLNativeReuseList<Entry, Releaser> m_released;
    // Per probed YUV format: 0 not asked yet, 1 StretchRect copies, 2 it does not.
    volatile LONG m_stretchNV12;
    volatile LONG m_stretchI420;
};
}
