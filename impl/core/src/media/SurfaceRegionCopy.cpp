// The region copy between two records: the one place where pixels move between any two
// memory types. A device's own copy wins over interop, interop into the destination wins
// over interop into the source, and host mapping is the last resort.
#include "devices/HolderCommit.h"
#include "devices/HostRead.h"
#include "devices/host/DeviceHostImpl.h"
#include "media/SurfaceImpl.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
class KVLSurfaceRegionCopy
{
public:
    static const wchar_t* TraceScope() { return L"KVLSurfaceImpl"; }

    static KVL_RESULT Run(KVLSurfaceData* pDstSurfaceData, kvl_int32 dx, kvl_int32 dy,
                          KVLSurfaceData* pSrcSurfaceData, kvl_int32 sx, kvl_int32 sy, kvl_int32 w, kvl_int32 h,
                          KVLDevice* pHostDevice, bool freshDestination, bool* pMarginsZeroed)
    {
        KVL_RETURN_IF_INVALID_POINTER(pDstSurfaceData);
        KVL_RETURN_IF_INVALID_POINTER(pSrcSurfaceData);
        KVL_RETURN_IF_INVALID_POINTER(pHostDevice);
        KVL_RETURN_IF_FALSE(pDstSurfaceData->format == pSrcSurfaceData->format, KVL_INVALID_ARG,
                            L"CopySurfaceRegion() - src and dst should have same format");
        KVLDevice* pDstDevice = pDstSurfaceData->pDevice;
        KVLDevice* pSrcDevice = pSrcSurfaceData->pDevice;
        KVL_RETURN_IF_FALSE(pDstDevice != NULL && pSrcDevice != NULL, KVL_NOT_INITIALIZED,
                            L"CopySurfaceRegion() - a surface holds no memory");
        KVL_RETURN_IF_FALSE(w > 0 && h > 0, KVL_INVALID_ARG, L"CopySurfaceRegion() - empty region %dx%d", w, h);
        KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pSrcSurfaceData, sx, sy, w, h), KVL_INVALID_ARG,
                            L"CopySurfaceRegion() - source region (%d, %d) %dx%d outside the surface", sx, sy, w, h);
        KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pDstSurfaceData, dx, dy, w, h), KVL_INVALID_ARG,
                            L"CopySurfaceRegion() - destination region (%d, %d) %dx%d outside the surface", dx, dy,
                            w, h);
        KVL_MEMORY_TYPE srcType = pSrcDevice->GetType();
        KVL_MEMORY_TYPE dstType = pDstDevice->GetType();

        // A host destination whose margins the copy is to zero: only the host device's own
        // row copy does that; any other path leaves them to the caller.
        KVLDeviceHostImpl* pZeroingHost =
            pMarginsZeroed && dstType == KVL_MEMORY_HOST ? dynamic_cast<KVLDeviceHostImpl*>(pDstDevice) : nullptr;
        KVL_RESULT r = KVL_NOT_SUPPORTED;
        if (pDstDevice == pSrcDevice)
        {
            r = pZeroingHost ? pZeroingHost->CopyZeroingAround(pDstSurfaceData, dx, dy, *pSrcSurfaceData, sx, sy, w, h)
                             : pSrcDevice->CopySurfaceRegion(pDstSurfaceData, dx, dy, pSrcSurfaceData, sx, sy, w, h);
            if (r == KVL_OK && pZeroingHost)
                *pMarginsZeroed = true;
            if (r == KVL_OK)
                KVLCountCopyPath(kCopyPathSameDevice, srcType, dstType);
            if (r != KVL_NOT_SUPPORTED)
                KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion() - pSrcDevice->CopySurfaceRegion() failed");
            if (r == KVL_OK)
                return r;
        }

        r = ThroughView(pDstDevice, pDstSurfaceData, dx, dy, pSrcSurfaceData, sx, sy, w, h, false);
        if (r == KVL_OK)
            KVLCountCopyPath(kCopyPathInteropDestination, srcType, dstType);
        if (r != KVL_NOT_SUPPORTED)
            return r;

        r = ThroughView(pSrcDevice, pDstSurfaceData, dx, dy, pSrcSurfaceData, sx, sy, w, h, true);
        if (r == KVL_OK)
            KVLCountCopyPath(kCopyPathInteropSource, srcType, dstType);
        if (r != KVL_NOT_SUPPORTED)
            return r;

        // A device that reads straight into host memory saves the mapping's second copy; the
        // margins of a new destination are then left to the caller.
        KVLHostRead* pReader = dstType == KVL_MEMORY_HOST ? dynamic_cast<KVLHostRead*>(pSrcDevice) : nullptr;
        r = pReader ? pReader->ReadIntoHost(pSrcSurfaceData, sx, sy, w, h, pDstSurfaceData, dx, dy) : KVL_NOT_SUPPORTED;
        if (r != KVL_NOT_SUPPORTED)
            pZeroingHost = nullptr;
        else if (pZeroingHost)
            r = FromHostMapping(pZeroingHost, pDstSurfaceData, dx, dy, pSrcSurfaceData, sx, sy, w, h);
        else
            r = ThroughHost(pDstSurfaceData, dx, dy, pSrcSurfaceData, sx, sy, w, h, pHostDevice, freshDestination);
        if (r == KVL_OK && pZeroingHost)
            *pMarginsZeroed = true;
        if (r == KVL_OK)
            KVLCountCopyPath(kCopyPathThroughHost, srcType, dstType);
        return r;
    }

private:
    // One device views the other side's memory and copies within itself. The view is given
    // back whether or not the copy worked.
    static KVL_RESULT ThroughView(KVLDevice* pDevice, KVLSurfaceData* pDst, kvl_int32 dx, kvl_int32 dy,
                                  KVLSurfaceData* pSrc, kvl_int32 sx, kvl_int32 sy, kvl_int32 w, kvl_int32 h,
                                  bool viewOfDestination)
    {
        KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
        KVLSurfaceData view = {};
        KVL_RESULT r = pDevice->InteropSurface(viewOfDestination ? pDst : pSrc, &view, viewOfDestination ? 1 : 0,
                                               &pHolder);
        if (r != KVL_OK)
            return r;
        if (viewOfDestination)
        {
            KVLDevice* pSrcDevice = pDevice;
            r = pSrcDevice->CopySurfaceRegion(&view, dx, dy, pSrc, sx, sy, w, h);
            pSrcDevice->ReleaseSurface(&view, true);
            KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - pSrcDevice->CopySurfaceRegion() failed");
            return KVL_OK;
        }
        KVLDevice* pDstDevice = pDevice;
        r = pDstDevice->CopySurfaceRegion(pDst, dx, dy, &view, sx, sy, w, h);
        pDstDevice->ReleaseSurface(&view, true);
        KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - pDstDevice->CopySurfaceRegion() failed");
        return KVL_OK;
    }

    // Both sides mapped into host memory; a destination covered whole, or new memory whose
    // content nobody has seen, is not read first. The destination holder is committed first
    // (its write-back's result is the copy's), then the source holder goes. Within one native
    // (one texture or surface as both sides) the region goes through a host copy first, as
    // one native cannot be mapped twice at once everywhere.
    static KVL_RESULT ThroughHost(KVLSurfaceData* pDst, kvl_int32 dx, kvl_int32 dy, KVLSurfaceData* pSrc,
                                  kvl_int32 sx, kvl_int32 sy, kvl_int32 w, kvl_int32 h, KVLDevice* pHostDevice,
                                  bool freshDestination)
    {
        bool oneNative = pSrc->pDevice == pDst->pDevice && pSrc->pPlanesHandle[0] == pDst->pPlanesHandle[0] &&
                         pSrc->pDevice->GetType() != KVL_MEMORY_HOST;
        if (!oneNative)
            return MapBoth(pDst, dx, dy, pSrc, sx, sy, w, h, pHostDevice, freshDestination);
        KVLSurfaceData copy = {};
        KVL_RETURN_IF_FAILED(pHostDevice->CreateSurface(pSrc->format, w, h, &copy),
                             L"CopySurfaceRegion - no host copy of the region");
        KVL_RESULT r = MapBoth(&copy, 0, 0, pSrc, sx, sy, w, h, pHostDevice, true);
        if (r == KVL_OK)
            r = MapBoth(pDst, dx, dy, &copy, 0, 0, w, h, pHostDevice, freshDestination);
        pHostDevice->ReleaseSurface(&copy, false);
        return r;
    }

    // Host mapping into host memory: the source is mapped, the destination written directly
    // with its margins zeroed in the same pass.
    static KVL_RESULT FromHostMapping(KVLDeviceHostImpl* pHost, KVLSurfaceData* pDst, kvl_int32 dx, kvl_int32 dy,
                                      KVLSurfaceData* pSrc, kvl_int32 sx, kvl_int32 sy, kvl_int32 w, kvl_int32 h)
    {
        KVLInterfacePtr<KVLDevice::ResourceHolder> pSrcHolder;
        KVLSurfaceData hostSrc = {};
        KVL_RESULT r = pSrc->pDevice->MapSurfaceToHost(pSrc, &hostSrc, sx, sy, w, h, true, false, &pSrcHolder);
        KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - pSrcDevice->MapSurfaceToHost failed");
        r = pHost->CopyZeroingAround(pDst, dx, dy, hostSrc, 0, 0, w, h);
        KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - GetDeviceHost()->CopySurfaceRegion() failed");
        return KVL_OK;
    }

    static KVL_RESULT MapBoth(KVLSurfaceData* pDst, kvl_int32 dx, kvl_int32 dy, KVLSurfaceData* pSrc, kvl_int32 sx,
                              kvl_int32 sy, kvl_int32 w, kvl_int32 h, KVLDevice* pHostDevice, bool freshDestination)
    {
        KVLDevice* pSrcDevice = pSrc->pDevice;
        KVLDevice* pDstDevice = pDst->pDevice;
        KVLInterfacePtr<KVLDevice::ResourceHolder> pSrcHolder;
        KVLInterfacePtr<KVLDevice::ResourceHolder> pDstHolder;
        KVLSurfaceData hostSrc = {};
        KVLSurfaceData hostDst = {};
        KVL_RESULT r = pSrcDevice->MapSurfaceToHost(pSrc, &hostSrc, sx, sy, w, h, true, false, &pSrcHolder);
        KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - pSrcDevice->MapSurfaceToHost failed");
        bool covered = dx == 0 && dy == 0 && w == pDst->pPlanesWidth[0] && h == pDst->pPlanesHeight[0];
        bool readDestination = !freshDestination && !covered;
        r = pDstDevice->MapSurfaceToHost(pDst, &hostDst, dx, dy, w, h, readDestination, true, &pDstHolder);
        KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - pDstDevice->MapSurfaceToHost failed");
        r = pHostDevice->CopySurfaceRegion(&hostDst, 0, 0, &hostSrc, 0, 0, w, h);
        KVL_RETURN_IF_FAILED(r, L"CopySurfaceRegion - GetDeviceHost()->CopySurfaceRegion() failed");
        KVL_RETURN_IF_FAILED(KVLCommitHolder(pDstHolder), L"CopySurfaceRegion - the destination's write-back failed");
        pDstHolder.Reset();
        pSrcHolder.Reset();
        return r;
    }
};
}

KVL_RESULT KVLCopySurfaceDataRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY, KVLSurfaceData* pSrc,
                                    kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height,
                                    KVLDevice* pHostDevice, bool freshDestination, bool* pMarginsZeroed)
{
    if (pMarginsZeroed)
        *pMarginsZeroed = false;
    return KVLSurfaceRegionCopy::Run(pDst, dstX, dstY, pSrc, srcX, srcY, width, height, pHostDevice,
                                     freshDestination, pMarginsZeroed);
}
}
