// Region copies inside Direct3D 11 memory, and the probe of planar YUV copies.
#include <string.h>

#include "devices/dx11/DeviceDX11Impl.h"
#include "devices/HResultCheck.h"
#include "media/SurfaceRegion.h"

namespace kvl
{
namespace
{
bool IsPlanarYuv(KVL_SURFACE_FORMAT format) { return format == KVL_SURFACE_NV12 || format == KVL_SURFACE_YUV420P; }

// The probe's picture: one byte per place, Y rows then UV rows, each row at `pitch`.
unsigned char ProbeByte(UINT row, UINT column) { return static_cast<unsigned char>(row * 29 + column * 7 + 1); }

// A 64x32 NV12 texture, small enough to check byte by byte. The fields left at zero include
// BindFlags, which a staging texture must not have.
D3D11_TEXTURE2D_DESC ProbeDesc(D3D11_USAGE usage, UINT cpuAccess)
{
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = 64;
    desc.Height = 32;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.SampleDesc.Count = 1;
    desc.Usage = usage;
    desc.CPUAccessFlags = cpuAccess;
    return desc;
}

// Writes the pattern or zeros over both planes. NV12 keeps 32 luma rows and then 16 rows of
// interleaved UV pairs at the same pitch, which makes 48 rows of 64 bytes.
bool FillStaging(ID3D11DeviceContext* pContext, ID3D11Texture2D* pStaging, bool pattern)
{
    D3D11_MAPPED_SUBRESOURCE mapped;
    if (FAILED(pContext->Map(pStaging, 0, D3D11_MAP_WRITE, 0, &mapped)))
        return false;
    unsigned char* pBytes = static_cast<unsigned char*>(mapped.pData);
    for (UINT row = 0; row < 48; ++row)
    {
        // Rows are stepped by RowPitch, which the driver may make larger than the 64 bytes of
        // picture; the padding is left alone.
        for (UINT column = 0; column < 64; ++column)
            pBytes[row * mapped.RowPitch + column] = pattern ? ProbeByte(row, column) : 0;
    }
    pContext->Unmap(pStaging, 0);
    return true;
}

// Whether the staging texture holds the pattern inside rows [top, bottom) and columns
// [left, right) of both planes (UV rows at half the luma rows) and zeros elsewhere.
bool StagingHolds(ID3D11DeviceContext* pContext, ID3D11Texture2D* pStaging, UINT left, UINT top, UINT right,
                  UINT bottom)
{
    D3D11_MAPPED_SUBRESOURCE mapped;
    // Mapping for reading without the do-not-wait flag blocks until the copies queued into the
    // texture are done, so the bytes compared are final.
    if (FAILED(pContext->Map(pStaging, 0, D3D11_MAP_READ, 0, &mapped)))
        return false;
    const unsigned char* pBytes = static_cast<const unsigned char*>(mapped.pData);
    bool good = true;
    for (UINT row = 0; row < 48 && good; ++row)
    {
        bool chroma = row >= 32;
        // A UV row stands for two luma rows. With top 8 and bottom 24, row 36 gives 8 and row 43
        // gives 22, both inside, while row 44 gives 24 and is outside. Columns need no scaling,
        // because a UV pair takes two bytes for two pixels.
        UINT pictureRow = chroma ? (row - 32) * 2 : row;
        for (UINT column = 0; column < 64 && good; ++column)
        {
            bool inside = pictureRow >= top && pictureRow < bottom && column >= left && column < right;
            good = pBytes[row * mapped.RowPitch + column] == (inside ? ProbeByte(row, column) : 0);
        }
    }
    // A mismatch ends the loops through good instead of returning, so the texture is unmapped on
    // that way too; the probe goes on using it.
    pContext->Unmap(pStaging, 0);
    return good;
}

// What moves both planes of NV12 on this device: first whole copies between staging and
// default textures (CopyResource both ways), then a sub-rectangle copy between default
// textures and a subresource copy into staging.
KVLDeviceDX11Impl::PlanarCopies ProbePlanarCopies(ID3D11Device* pDevice, ID3D11DeviceContext* pContext)
{
    using Level = KVLDeviceDX11Impl::PlanarCopies;
    D3D11_TEXTURE2D_DESC stagingDesc = ProbeDesc(D3D11_USAGE_STAGING, D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE);
    D3D11_TEXTURE2D_DESC defaultDesc = ProbeDesc(D3D11_USAGE_DEFAULT, 0);
    KVLComPtr<ID3D11Texture2D> pStaging, pSource, pTarget;
    // Without all three textures nothing can be shown to work, so the answer is the lowest level.
    if (FAILED(pDevice->CreateTexture2D(&stagingDesc, nullptr, &pStaging)) ||
        FAILED(pDevice->CreateTexture2D(&defaultDesc, nullptr, &pSource)) ||
        FAILED(pDevice->CreateTexture2D(&defaultDesc, nullptr, &pTarget)))
        return Level::kNone;
    if (!FillStaging(pContext, pStaging, true))
        return Level::kNone;
    // The pattern goes to the source first. Then staging is zeroed and copied over the target, so
    // the target starts from known zeros and staging no longer holds the pattern when the source
    // is read back. A plane that was dropped on either way then fails the comparison.
    pContext->CopyResource(pSource, pStaging);
    if (!FillStaging(pContext, pStaging, false))
        return Level::kNone;
    pContext->CopyResource(pTarget, pStaging);
    pContext->CopyResource(pStaging, pSource);
    if (!StagingHolds(pContext, pStaging, 0, 0, 64, 32))
        return Level::kNone;

    // The box runs from (16, 8) up to but not including (48, 24), a 32x16 region. It lands at the
    // same place in the target, so each byte is still expected where the pattern has it.
    D3D11_BOX box = {16, 8, 0, 48, 24, 1};
    pContext->CopySubresourceRegion(pTarget, 0, 16, 8, 0, pSource, 0, &box);
    pContext->CopyResource(pStaging, pTarget);
    // The target was zero before, so this finds bytes written outside the box as well as a missing
    // plane. Staging is then zeroed again, or what is left in it could pass for the result of the
    // next copy.
    if (!StagingHolds(pContext, pStaging, 16, 8, 48, 24) || !FillStaging(pContext, pStaging, false))
        return Level::kWholeTransfers;
    // A null box copies the whole subresource, so the full pattern must come back.
    pContext->CopySubresourceRegion(pStaging, 0, 0, 0, 0, pSource, 0, nullptr);
    return StagingHolds(pContext, pStaging, 0, 0, 64, 32) ? Level::kAll : Level::kWholeTransfers;
}
}

KVLDeviceDX11Impl::PlanarCopies KVLDeviceDX11Impl::ProbedPlanarCopies(ID3D11Device* pDevice,
                                                                      ID3D11DeviceContext* pContext)
{
    static const wchar_t* const kFindings[] = {
        L"NV12 textures cannot be copied to or from staging textures on this device",
        L"NV12 sub-rectangle copies are unreliable on this device: copied through host memory",
        L"NV12 copies move both planes on this device",
    };
    // The lock makes the first caller probe and later ones read the kept answer. CopySurfaceRegion
    // already holds it, which works because the lock is re-entrant.
    KVLLock lock(GetLock());
    if (m_planarCopies == PlanarCopies::kUnknown)
    {
        m_planarCopies = ProbePlanarCopies(pDevice, pContext);
        // The level is the index of its text, so kFindings must stay in the order of the
        // PlanarCopies values. The probe does not return kUnknown, so that value never gets here.
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_INFO, TraceScope(), 0, kFindings[int(m_planarCopies)]);
    }
    return m_planarCopies;
}

// Checks the whole request before it touches the device, then copies on the GPU. KVL_NOT_SUPPORTED
// is no failure of the arguments: it leaves a valid copy to the caller's host path, with nothing
// written to the destination.
KVL_RESULT KVLDeviceDX11Impl::CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                                KVLSurfaceData* pSrc, kvl_int32 srcX, kvl_int32 srcY,
                                                kvl_int32 width, kvl_int32 height)
{
    // Held to the end, since the immediate context is not thread-safe and the probe uses it too.
    KVLLock lock(GetLock());
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    ID3D11Texture2D* pDstTexture = static_cast<ID3D11Texture2D*>(pDst->pPlanesHandle[0]);
    ID3D11Texture2D* pSrcTexture = static_cast<ID3D11Texture2D*>(pSrc->pPlanesHandle[0]);
    KVL_RETURN_IF_INVALID_POINTER(pDstTexture);
    KVL_RETURN_IF_INVALID_POINTER(pSrcTexture);
    KVL_RETURN_IF_FALSE(pDst->format == pSrc->format, KVL_INVALID_ARG,
                        L"CopySurface() - src and dst should have same format");
    D3D11_TEXTURE2D_DESC dstDesc, srcDesc;
    pDstTexture->GetDesc(&dstDesc);
    pSrcTexture->GetDesc(&srcDesc);
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG, L"CopySurface() - empty region %dx%d", width,
                        height);
    // The bounds are checked here because CopySubresourceRegion returns nothing and could not tell
    // the caller about a bad box.
    KVL_RETURN_IF_FALSE(KVLRectangleInside(srcX, srcY, width, height, srcDesc.Width, srcDesc.Height), KVL_INVALID_ARG,
                        L"CopySurface() - source region (%d, %d) %dx%d outside the %ux%u texture", srcX, srcY, width,
                        height, srcDesc.Width, srcDesc.Height);
    KVL_RETURN_IF_FALSE(KVLRectangleInside(dstX, dstY, width, height, dstDesc.Width, dstDesc.Height), KVL_INVALID_ARG,
                        L"CopySurface() - destination region (%d, %d) %dx%d outside the %ux%u texture", dstX, dstY,
                        width, height, dstDesc.Width, dstDesc.Height);
    UINT dstSlice = KVLTextureArraySlice(pDstTexture);
    UINT srcSlice = KVLTextureArraySlice(pSrcTexture);
    // The slice comes from private data attached to the texture, so it is held against the real
    // array size before a subresource index is made from it.
    KVL_RETURN_IF_FALSE(dstSlice < dstDesc.ArraySize && srcSlice < srcDesc.ArraySize, KVL_INVALID_ARG,
                        L"CopySurface() - array slice %u of %u, %u of %u", dstSlice, dstDesc.ArraySize, srcSlice,
                        srcDesc.ArraySize);

    KVLComPtr<ID3D11Device> pDevice(GetDX11Device(KVL_DX11_0));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED, L"CopySurface() - Get() failed");
    // Direct3D 11 copies only between resources of the device the context belongs to.
    KVL_RETURN_IF_FAILED(CheckOwner(pDevice, pDstTexture));
    KVL_RETURN_IF_FAILED(CheckOwner(pDevice, pSrcTexture));
    KVLComPtr<ID3D11DeviceContext> pContext;
    // GetImmediateContext adds a reference, which pContext takes over and releases on return.
    pDevice->GetImmediateContext(&pContext);

    // 4:2:0 boxes must start and end on even pixels; and where the driver drops planes of
    // such copies, the caller's host path is the one that moves both.
    if (IsPlanarYuv(pDst->format))
    {
        // The OR gathers the lowest bits, so one odd value is enough: a width of 31 makes the
        // result odd whatever the rest. Evenness is tested first, so an odd region does not start
        // the probe.
        bool even = ((dstX | dstY | srcX | srcY | width | height) & 1) == 0;
        if (!even || ProbedPlanarCopies(pDevice, pContext) != PlanarCopies::kAll)
            return KVL_NOT_SUPPORTED;
    }
    // Direct3D 11 copies between two subresources only; inside one, the host path copies.
    UINT dstSubresource = KVLTextureSubresource(dstDesc, dstSlice);
    // The index is the slice times the mip levels: slice 2 of a texture with 3 levels is
    // subresource 6. Two slices of one texture therefore differ and can still be copied here.
    UINT srcSubresource = KVLTextureSubresource(srcDesc, srcSlice);
    if (pDstTexture == pSrcTexture && dstSubresource == srcSubresource)
        return KVL_NOT_SUPPORTED;
    // Right and bottom are exclusive: srcX 8 with width 16 gives 24. Front 0 and back 1 are the
    // single depth layer of a 2D texture.
    D3D11_BOX box = {UINT(srcX), UINT(srcY), 0, UINT(srcX + width), UINT(srcY + height), 1};
    pContext->CopySubresourceRegion(pDstTexture, dstSubresource, UINT(dstX), UINT(dstY), 0, pSrcTexture,
                                    srcSubresource, &box);
    // The copy is queued at this point, not necessarily finished; a later Map for reading waits
    // for it.
    return KVL_OK;
}
}
