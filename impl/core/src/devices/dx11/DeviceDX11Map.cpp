// Host mappings of Direct3D 11 textures. A texture the CPU may access as asked is mapped
// itself; any other goes through a temporary texture:
//   read (and read-write): staging, filled from the source before the map;
//   write only:            dynamic with write-discard (staging with write where the format
//                          cannot be dynamic), written back when the holder goes.
// Copies between default and staging textures use CopyResource wherever the source has one
// subresource: it is the one path that moves both planes of NV12 on every driver.
#include "devices/dx11/DeviceDX11Impl.h"
#include "devices/HResultCheck.h"
#include "media/SurfaceRegion.h"

namespace kvl
{
class KVLDeviceDX11Impl::ResourceHolderInternal : public KVLInterfaceImpl<KVLDevice::ResourceHolder>
{
public:
    // Takes over the references to the mapped texture and, when temporary, gives it back to
    // the device's staging list at the end.
    ResourceHolderInternal(KVLDeviceDX11Impl* pDevice, ID3D11DeviceContext* pContext, ID3D11Texture2D* pSource,
                           UINT sourceSubresource, ID3D11Texture2D* pMapped, UINT mappedSubresource, bool temporary,
                           bool write)
        : m_pDevice(pDevice),
          m_pContext(pContext),
          m_pSource(pSource),
          m_sourceSubresource(sourceSubresource),
          m_pMapped(pMapped),
          m_mappedSubresource(mappedSubresource),
          m_temporary(temporary),
          m_write(write)
    {
    }

protected:
    ~ResourceHolderInternal() override
    {
        KVLLock lock(m_pDevice->GetLock());
        m_pContext->Unmap(m_pMapped, m_mappedSubresource);
        if (m_temporary && m_write)
        {
            // As the read: a whole copy where the source is one subresource, since a region
            // copy drops a plane of NV12 on some drivers.
            D3D11_TEXTURE2D_DESC sourceDesc, mappedDesc;
            m_pSource->GetDesc(&sourceDesc);
            m_pMapped->GetDesc(&mappedDesc);
            bool whole = sourceDesc.ArraySize == mappedDesc.ArraySize && sourceDesc.MipLevels == mappedDesc.MipLevels;
            if (whole)
                m_pContext->CopyResource(m_pSource, m_pMapped);
            else
                m_pContext->CopySubresourceRegion(m_pSource, m_sourceSubresource, 0, 0, 0, m_pMapped,
                                                  m_mappedSubresource, nullptr);
            m_pContext->Flush();
        }
        if (m_temporary)
            m_pDevice->GiveBackStaging(m_pMapped.Detach());
    }

private:
    KVLInterfacePtr<KVLDeviceDX11Impl> m_pDevice;
    KVLComPtr<ID3D11DeviceContext> m_pContext;
    KVLComPtr<ID3D11Texture2D> m_pSource;
    UINT m_sourceSubresource;
    KVLComPtr<ID3D11Texture2D> m_pMapped;
    UINT m_mappedSubresource;
    bool m_temporary;
    bool m_write;
};

KVL_RESULT KVLDeviceDX11Impl::MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x,
                                               kvl_int32 y, kvl_int32 width, kvl_int32 height, bool read, bool write,
                                               ResourceHolder** ppHolder)
{
    // Before the device lock: the context is asked nothing while it is held.
    KVLDevice* pHostDevice = GetContext()->GetDeviceHost();
    KVLLock lock(GetLock());
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_INVALID_POINTER(pHost);
    KVL_RETURN_IF_INVALID_POINTER(ppHolder);
    KVLComPtr<ID3D11Device> pDevice(GetDX11Device(KVL_DX11_0));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED, L"MapSurfaceToHost() - Device==NULL");
    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pSrc->pPlanesHandle[0]);
    KVL_RETURN_IF_INVALID_POINTER(pTexture);
    KVL_RETURN_IF_FALSE(read || write, KVL_INVALID_ARG, L"MapSurfaceToHost() - neither read nor write asked");
    KVL_RETURN_IF_FAILED(CheckOwner(pDevice, pTexture));
    D3D11_TEXTURE2D_DESC desc;
    pTexture->GetDesc(&desc);
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && KVLRectangleInside(x, y, width, height, desc.Width, desc.Height),
                        KVL_INVALID_ARG, L"MapSurfaceToHost() - region (%d, %d) %dx%d outside the %ux%u texture", x, y, width, height,
                        desc.Width, desc.Height);
    UINT slice = KVLTextureArraySlice(pTexture);
    KVL_RETURN_IF_FALSE(slice < desc.ArraySize, KVL_INVALID_ARG,
                        L"MapSurfaceToHost() - array slice %u of a texture with %u slices", slice, desc.ArraySize);
    KVLComPtr<ID3D11DeviceContext> pContext;
    pDevice->GetImmediateContext(&pContext);

    // A write-only map of part of the texture is read first: the whole mapping goes back.
    bool whole = x == 0 && y == 0 && UINT(width) == desc.Width && UINT(height) == desc.Height;
    bool readFirst = read || !whole;
    UINT cpuAccess = (readFirst ? D3D11_CPU_ACCESS_READ : 0) | (write ? D3D11_CPU_ACCESS_WRITE : 0);
    D3D11_MAP mapType = readFirst && write ? D3D11_MAP_READ_WRITE : readFirst ? D3D11_MAP_READ : D3D11_MAP_WRITE;
    UINT sourceSubresource = KVLTextureSubresource(desc, slice);

    KVLComPtr<ID3D11Texture2D> pMapped;
    UINT mappedSubresource = 0;
    bool temporary = (desc.CPUAccessFlags & cpuAccess) != cpuAccess;
    if (!temporary)
    {
        pMapped = KVLComPtr<ID3D11Texture2D>(pTexture);
        mappedSubresource = sourceSubresource;
        if (desc.Usage == D3D11_USAGE_DYNAMIC)
            mapType = D3D11_MAP_WRITE_DISCARD;
    }
    else
    {
        // A planar YUV texture moves through a temporary only where the driver copies both
        // planes; where only whole copies do, a slice of an array is read through a staging
        // copy of the whole array.
        bool planar = desc.Format == DXGI_FORMAT_NV12 || desc.Format == DXGI_FORMAT(0x30323449);
        PlanarCopies copies = planar ? ProbedPlanarCopies(pDevice, pContext) : PlanarCopies::kAll;
        KVL_RETURN_IF_FALSE(copies != PlanarCopies::kNone, KVL_FAIL,
                            L"MapSurfaceToHost() - this device copies no NV12 texture to or from staging memory");
        bool wholeArray = desc.ArraySize > 1 && readFirst && copies != PlanarCopies::kAll;
        D3D11_TEXTURE2D_DESC tempDesc = desc;
        tempDesc.ArraySize = wholeArray ? desc.ArraySize : 1;
        tempDesc.MiscFlags = 0;
        tempDesc.CPUAccessFlags = cpuAccess;
        tempDesc.Usage = readFirst ? D3D11_USAGE_STAGING : D3D11_USAGE_DYNAMIC;
        tempDesc.BindFlags = readFirst ? 0 : D3D11_BIND_SHADER_RESOURCE;
        HRESULT hr = TakeStaging(pDevice, tempDesc, &pMapped);
        if (SUCCEEDED(hr) && !readFirst)
            mapType = D3D11_MAP_WRITE_DISCARD;
        if (FAILED(hr) && !readFirst)
        {
            // Some formats (NV12 on some drivers) cannot be dynamic.
            tempDesc.Usage = D3D11_USAGE_STAGING;
            tempDesc.BindFlags = 0;
            hr = TakeStaging(pDevice, tempDesc, &pMapped);
        }
        KVL_RETURN_IF_HR_FAILED(hr, KVL_FAIL, L"MapSurfaceToHost() - CreateTexture2D of the mapping texture failed");
        mappedSubresource = wholeArray ? sourceSubresource : 0;
        if (readFirst)
        {
            if (desc.ArraySize == 1 || wholeArray)
                pContext->CopyResource(pMapped, pTexture);
            else
                pContext->CopySubresourceRegion(pMapped, 0, 0, 0, 0, pTexture, sourceSubresource, nullptr);
            // No Flush: the Map below waits for the copy anyway.
        }
    }

    D3D11_MAPPED_SUBRESOURCE mapped;
    HRESULT hr = pContext->Map(pMapped, mappedSubresource, mapType, 0, &mapped);
    if (FAILED(hr) && temporary)
        GiveBackStaging(pMapped.Detach());
    KVL_RETURN_IF_HR_FAILED(hr, KVL_FAIL, L"MapSurfaceToHost() - Map failed");

    // Planes lie one after the other in the mapping; each handle points at (x, y) of its
    // plane, and the rows counted are those from there to the plane's end.
    KVL_SURFACE_FORMAT format = pSrc->format;
    KVLSurfaceData host = {};
    unsigned char* pStart = static_cast<unsigned char*>(mapped.pData);
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        kvl_int32 pitch = KVLSurfaceGetPlaneHPitch(format, kvl_int32(mapped.RowPitch), i);
        kvl_int32 rows = KVLSurfaceGetPlaneHeight(format, kvl_int32(desc.Height), i);
        kvl_int32 pixel = KVLSurfaceGetPlanePixelSizeInBytes(format, i);
        kvl_int32 planeY = KVLSurfaceGetPlaneHeight(format, y, i);
        host.pPlanesHandle[i] = pStart + size_t(pitch) * size_t(planeY) +
                                size_t(pixel) * size_t(KVLSurfaceGetPlaneWidth(format, x, i));
        host.pPlanesWidth[i] = pitch / pixel;
        host.pPlanesHeight[i] = rows - planeY;
        pStart += size_t(pitch) * size_t(rows);
    }
    host.pDevice = pHostDevice;
    host.format = format;

    ResourceHolderInternal* pHolder = new (std::nothrow)
        ResourceHolderInternal(this, pContext, pTexture, sourceSubresource, pMapped, mappedSubresource, temporary, write);
    if (!pHolder)
    {
        pContext->Unmap(pMapped, mappedSubresource);
        if (temporary)
            GiveBackStaging(pMapped.Detach());
        KVL_RETURN_IF_FALSE(false, KVL_OUT_OF_MEMORY, L"MapSurfaceToHost() - no memory for the holder");
    }
    *pHost = host;
    pHolder->Acquire();
    *ppHolder = pHolder;
    return KVL_OK;
}
}
