/// @file
/// Planes: counted views of one plane of a surface's memory. A plane reads its surface's
/// record on every call, so it follows the surface when the surface changes memory; it must
/// not be used after its surface is gone.
#pragma once

#include "Device.h"

namespace kvl
{
class KVLPlane : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xbede1aa6, 0xd8fa, 0x4625, 0x94, 0x65, 0x6c, 0x82, 0xc4, 0x37, 0x71, 0x2e);
    }
    virtual KVL_PLANE_TYPE GetType() = 0;
    virtual void* GetNative() = 0;
    virtual kvl_int32 GetPixelSizeInBytes() = 0;
    /// The crop rectangle, in plane pixels.
    virtual kvl_int32 GetOffsetX() = 0;
    virtual kvl_int32 GetOffsetY() = 0;
    virtual kvl_int32 GetWidth() = 0;
    virtual kvl_int32 GetHeight() = 0;
    virtual kvl_int32 GetHPitch() = 0;  ///< row pitch in bytes
    virtual kvl_int32 GetVPitch() = 0;  ///< allocated rows
};

class KVLPlaneEx : public KVLPlane
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x037fbea1, 0xa9b0, 0x4fee, 0x9f, 0x8b, 0x49, 0x75, 0xad, 0x49, 0x0d, 0x00);
    }
    /// Must lie inside the plane's memory (KVL_INVALID_ARG otherwise).
    virtual KVL_RESULT SetCrop(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height) = 0;
    virtual KVLDevice* GetDevice() = 0;  ///< not counted
    /// Crop-sized transfers from the plane's origin, through the device's image operations.
    virtual KVL_RESULT CopyToHost(void* pDst, size_t pitch) = 0;
    virtual KVL_RESULT CopyFromHost(const void* pSrc, size_t pitch) = 0;
    /// A heap copy of the crop; Unmap writes it back when mapped for writing.
    virtual KVL_RESULT Map(bool write, void** ppData) = 0;
    virtual KVL_RESULT Unmap() = 0;
    virtual KVL_RESULT Fill(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height, const void* pColor) = 0;
    virtual KVL_RESULT Copy(KVLPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin,
                            const size_t* region) = 0;
};
}
