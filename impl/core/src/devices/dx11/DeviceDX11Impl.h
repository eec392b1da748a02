// The Direct3D 11 device. Surfaces are 2D textures of one native device: every plane of a
// record names the same texture. Released textures wait in the reuse list (capacity 4);
// host mappings go through staging textures, which are kept for reuse the same way.
//
// Locking: the device lock guards the native device, the live set, both lists and the probe
// result; every operation takes it for its whole run, and so does a mapping's holder when it
// unmaps and writes back.
#pragma once

#include <windows.h>

#include <d3d11.h>

#include <set>

#include "devices/dx11/DX11Support.h"
#include "devices/DeviceImpl.h"
#include "devices/NativeReuseList.h"
#include "core/DeviceDX11.h"

namespace kvl
{
class KVLDeviceDX11Impl : public KVLDeviceImpl_T<KVLDeviceDX11>
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceDX11Impl"; }

    explicit KVLDeviceDX11Impl(KVLContextEx* pContext);
    ~KVLDeviceDX11Impl() override;

    // KVLDeviceDX11
    KVL_RESULT Init(ID3D11Device* pDX11Device, KVL_DX_VERSION dxVersionRequired) override;
    ID3D11Device* GetDX11Device(KVL_DX_VERSION dxVersionRequired) override;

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
    class ResourceHolderInternal;

    struct Texture
    {
        ID3D11Texture2D* pTexture;  // one reference
        D3D11_TEXTURE2D_DESC desc;
    };
    struct TextureReleaser
    {
        void operator()(Texture& entry) const { entry.pTexture->Release(); }
    };
    using TextureList = KVLNativeReuseList<Texture, TextureReleaser>;

    KVL_RESULT CreateNativeDevice();
    // ReleaseSurface under the device lock: the texture back to the reuse list, or an
    // attached one's reference given back.
    KVL_RESULT ReleaseTexture(KVLSurfaceData* pData, bool attached);
    // The texture format for a surface format; DXGI_FORMAT_UNKNOWN when there is none.
    DXGI_FORMAT TextureFormatOf(KVL_SURFACE_FORMAT format, ID3D11Device* pDevice) const;
    // A texture made by (or for) another device cannot be copied or mapped here.
    KVL_RESULT CheckOwner(ID3D11Device* pDevice, ID3D11Texture2D* pTexture) const;
    void FillRecord(KVLSurfaceData* pData, KVL_SURFACE_FORMAT format, ID3D11Texture2D* pTexture, UINT width,
                    UINT height);

public:
    // Which copies of planar YUV textures move both planes on this device: some drivers
    // silently copy nothing, or the luma only. Probed once, on the first need.
    enum class PlanarCopies
    {
        kNone,            // not even whole copies between staging and default textures
        kWholeTransfers,  // CopyResource between staging and default textures only
        kAll,
        kUnknown,
    };

private:
    PlanarCopies ProbedPlanarCopies(ID3D11Device* pDevice, ID3D11DeviceContext* pContext);

    // A texture to map: from the staging list when one of that description waits there.
    HRESULT TakeStaging(ID3D11Device* pDevice, const D3D11_TEXTURE2D_DESC& desc, ID3D11Texture2D** ppTexture);
    void GiveBackStaging(ID3D11Texture2D* pTexture);

    KVLComPtr<ID3D11Device> m_pDevice;   // null until Init succeeds
    KVL_DX_VERSION m_version;
    std::set<ID3D11Texture2D*> m_live;   // handed out by CreateSurface, one reference each
    TextureList m_released;              // the reuse list, oldest first
    TextureList m_staging;               // staging and dynamic textures of past mappings
    PlanarCopies m_planarCopies;
};
}
