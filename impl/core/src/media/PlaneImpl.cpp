/*
 * Gives access to one plane of a surface, reading handles, sizes and the device from the shared
 * KVLSurfaceData on each call. SetCrop fixes the extent that host copies, Map and Fill work with,
 * so it has to come before them. Map copies the plane into a host buffer and Unmap optionally
 * writes it back and frees it. Image operations themselves are done by the surface's device, and
 * fail when there is none.
 */
#include "media/PlaneImpl.h"

#include "media/SurfaceRegion.h"
#include "core/Check.h"
#include "core/System.h"

namespace kvl
{
// The surface data is borrowed and must outlive the plane. The crop starts at zero size, which
// makes Map fail until SetCrop has succeeded.
KVLPlaneImpl::KVLPlaneImpl(KVLSurfaceData* pSurfaceData, kvl_uint32 planeIndex, kvl_int32)
    : m_pSurfaceData(pSurfaceData), m_planeIndex(planeIndex), m_cropX(0), m_cropY(0), m_cropWidth(0),
      m_cropHeight(0), m_pMappedBuffer(nullptr), m_writeBack(false)
{
}

// A mapping still open here is freed without being written back, so changes need an Unmap first.
KVLPlaneImpl::~KVLPlaneImpl() { kvl_free(m_pMappedBuffer); }

KVL_PLANE_TYPE KVLPlaneImpl::GetType() { return KVLSurfaceGetPlaneType(m_pSurfaceData->format, m_planeIndex); }

// The surface arrays are read only for indexes below 4; a larger index gives null here and 0 from
// the pitch getters.
void* KVLPlaneImpl::GetNative() { return m_planeIndex < 4 ? m_pSurfaceData->pPlanesHandle[m_planeIndex] : nullptr; }

kvl_int32 KVLPlaneImpl::GetPixelSizeInBytes()
{
    return KVLSurfaceGetPlanePixelSizeInBytes(m_pSurfaceData->format, m_planeIndex);
}

kvl_int32 KVLPlaneImpl::GetHPitch()
{
    // Bytes in one full row of the plane, not of the crop: 1920 pixels of 4 bytes give 7680.
    return m_planeIndex < 4 ? GetPixelSizeInBytes() * m_pSurfaceData->pPlanesWidth[m_planeIndex] : 0;
}

kvl_int32 KVLPlaneImpl::GetVPitch() { return m_planeIndex < 4 ? m_pSurfaceData->pPlanesHeight[m_planeIndex] : 0; }

KVLDevice* KVLPlaneImpl::GetDevice() { return m_pSurfaceData->pDevice; }

// No scope: these lines are named after the source unit.
KVL_RESULT KVLPlaneImpl::SetCrop(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_FALSE(width > 0, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(height > 0, KVL_INVALID_ARG);
    // Has to precede the rectangle check, which indexes the surface arrays with it.
    KVL_RETURN_IF_FALSE(m_planeIndex < 4, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(KVLRectangleInside(x, y, width, height, m_pSurfaceData->pPlanesWidth[m_planeIndex],
                                           m_pSurfaceData->pPlanesHeight[m_planeIndex]),
                        KVL_INVALID_ARG, L"SetCrop() - (%d, %d) %dx%d outside the %dx%d plane", x, y, width, height,
                        m_pSurfaceData->pPlanesWidth[m_planeIndex], m_pSurfaceData->pPlanesHeight[m_planeIndex]);
    // Stored only after every check has passed, so a refused call keeps the previous crop.
    m_cropX = x;
    m_cropY = y;
    m_cropWidth = width;
    m_cropHeight = height;
    return KVL_OK;
}

KVL_RESULT KVLPlaneImpl::CopyToHost(void* pDst, size_t pitch)
{
    KVLDevice* pDevice = GetDevice();
    if (!pDevice)
        return KVL_FAIL;
    size_t origin[3] = {0, 0, 0};
    // The region is in pixels, while the pitch is the distance in bytes between rows of the host
    // memory.
    size_t region[3] = {size_t(m_cropWidth), size_t(m_cropHeight), 1};
    return pDevice->CopyImageToHost(pDst, GetNative(), origin, region, pitch, true);
}

KVL_RESULT KVLPlaneImpl::CopyFromHost(const void* pSrc, size_t pitch)
{
    KVLDevice* pDevice = GetDevice();
    if (!pDevice)
        return KVL_FAIL;
    size_t origin[3] = {0, 0, 0};
    size_t region[3] = {size_t(m_cropWidth), size_t(m_cropHeight), 1};
    return pDevice->CopyImageFromHost(GetNative(), origin, pSrc, region, pitch, true);
}

KVL_RESULT KVLPlaneImpl::Map(bool write, void** ppData)
{
    // Only one mapping can be open at a time, as there is a single buffer to remember.
    if (m_pMappedBuffer)
        return KVL_FAIL;
    KVL_RETURN_IF_INVALID_POINTER(ppData);
    // Rows are spaced at the full plane pitch: a pitch of 7680 and a crop height of 1080 need
    // 8294400 bytes. A missing crop or a plane index above 3 gives 0 and is refused next.
    size_t bytes = size_t(GetHPitch()) * size_t(m_cropHeight > 0 ? m_cropHeight : 0);
    KVL_RETURN_IF_FALSE(bytes > 0, KVL_NOT_INITIALIZED, L"Map() - the plane has no crop");
    void* pBuffer = kvl_alloc(bytes);
    KVL_RETURN_IF_FALSE(pBuffer != nullptr, KVL_OUT_OF_MEMORY);
    KVL_RESULT result = CopyToHost(pBuffer, size_t(GetHPitch()));
    // The buffer becomes a member only after the copy has worked, so a failed Map leaves the plane
    // unmapped.
    if (result != KVL_OK)
    {
        kvl_free(pBuffer);
        return result;
    }
    m_pMappedBuffer = pBuffer;
    m_writeBack = write;
    *ppData = pBuffer;
    return KVL_OK;
}

KVL_RESULT KVLPlaneImpl::Unmap()
{
    if (!m_pMappedBuffer)
        return KVL_FAIL;
    // A mapping opened without write skips the copy, and any edits made to the buffer are lost.
    if (m_writeBack)
    {
        // A failed write-back keeps the buffer so that the next Unmap retries.
        KVL_RESULT result = CopyFromHost(m_pMappedBuffer, size_t(GetHPitch()));
        if (result != KVL_OK)
            return result;
    }
    kvl_free(m_pMappedBuffer);
    m_pMappedBuffer = nullptr;
    return KVL_OK;
}

KVL_RESULT KVLPlaneImpl::Fill(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height, const void* pColor)
{
    KVLDevice* pDevice = GetDevice();
    if (!pDevice)
        return KVL_FAIL;
    // The rectangle clipped to the crop's extent on every side (64-bit ends); what lies
    // outside, a negative origin's columns included, is not filled.
    kvl_int64 left = x > 0 ? x : 0;
    kvl_int64 top = y > 0 ? y : 0;
    // The sum is formed in 64 bits so that a large x plus width cannot wrap. With x at -10, width
    // 30 and a crop width of 80, left is 0 and right is 20, so 20 columns are filled.
    kvl_int64 right = kvl_int64(x) + width < m_cropWidth ? kvl_int64(x) + width : m_cropWidth;
    kvl_int64 bottom = kvl_int64(y) + height < m_cropHeight ? kvl_int64(y) + height : m_cropHeight;
    // With x at 100 and a crop width of 80, right becomes 80 and lies before left. Treating that
    // as empty avoids casting a negative difference to size_t; the device then gets a region of
    // zero width and height.
    bool empty = right <= left || bottom <= top;
    size_t origin[3] = {empty ? 0 : size_t(left), empty ? 0 : size_t(top), 0};
    size_t region[3] = {empty ? 0 : size_t(right - left), empty ? 0 : size_t(bottom - top), 1};
    return pDevice->FillImage(GetNative(), origin, region, pColor);
}

KVL_RESULT KVLPlaneImpl::Copy(KVLPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin, const size_t* region)
{
    KVLDevice* pDevice = GetDevice();
    if (!pDevice)
        return KVL_FAIL;
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    // The source plane's device does the copy, so pDst must have a native handle which that device
    // can use. Origins and region are passed on unchanged.
    return pDevice->CopyImage(pDst->GetNative(), dstOrigin, GetNative(), srcOrigin, region);
}

KVL_RESULT KVLPlaneImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppInterface);
    if (KVLInterfaceImpl<KVLPlaneEx>::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    // Tried last, for callers that ask for the plain KVLPlane interface.
    if (iid == KVLPlane::IID())
        return Answer(static_cast<KVLPlane*>(this), ppInterface);
    return KVL_NO_INTERFACE;
}
}
