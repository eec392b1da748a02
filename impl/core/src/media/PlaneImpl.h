// One plane of a surface: reads the surface's record on every call, so it follows the
// surface's memory. No lock: Map and Unmap must not race on one plane.
#pragma once

#include "core/Plane.h"

namespace kvl
{
class KVLPlaneImpl : public KVLInterfaceImpl<KVLPlaneEx>
{
public:
    KVLPlaneImpl(KVLSurfaceData* pSurfaceData, kvl_uint32 planeIndex, kvl_int32 unused);
    ~KVLPlaneImpl() override;

    KVL_PLANE_TYPE GetType() override;
    void* GetNative() override;
    kvl_int32 GetPixelSizeInBytes() override;
    kvl_int32 GetOffsetX() override { return m_cropX; }
    kvl_int32 GetOffsetY() override { return m_cropY; }
    kvl_int32 GetWidth() override { return m_cropWidth; }
    kvl_int32 GetHeight() override { return m_cropHeight; }
    kvl_int32 GetHPitch() override;
    kvl_int32 GetVPitch() override;

    KVL_RESULT SetCrop(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height) override;
    KVLDevice* GetDevice() override;
    KVL_RESULT CopyToHost(void* pDst, size_t pitch) override;
    KVL_RESULT CopyFromHost(const void* pSrc, size_t pitch) override;
    KVL_RESULT Map(bool write, void** ppData) override;
    KVL_RESULT Unmap() override;
    KVL_RESULT Fill(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height, const void* pColor) override;
    KVL_RESULT Copy(KVLPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin, const size_t* region) override;

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

private:
    KVLSurfaceData* m_pSurfaceData;  // inside the owning surface
    kvl_uint32 m_planeIndex;
    kvl_int32 m_cropX;
    kvl_int32 m_cropY;
    kvl_int32 m_cropWidth;
    kvl_int32 m_cropHeight;
    void* m_pMappedBuffer;
    bool m_writeBack;
};
}
