/// @file
/// Planes: counted views of one plane of a surface's memory. A plane reads its surface's
/// record on every call, so it follows the surface when the surface changes memory; it must
/// not be used after its surface is gone.
#pragma once

#include "Device.h"

namespace kvl
{
/// One plane of a surface: its memory handle, pixel size, crop rectangle and pitches. Owned
/// by its surface (valid while the surface lives).
class KVLPlane : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xbede1aa6, 0xd8fa, 0x4625, 0x94, 0x65, 0x6c, 0x82, 0xc4, 0x37, 0x71, 0x2e);
    }
    /// What the plane holds (Y, UV, U, V or packed pixels).
    virtual KVL_PLANE_TYPE GetType() = 0;
    /// The native handle: the first byte's address in host memory (crop not applied), the
    /// memory object or texture elsewhere.
    virtual void* GetNative() = 0;
    /// Bytes of one plane pixel.
    virtual kvl_int32 GetPixelSizeInBytes() = 0;
    ///@{

    /// The crop rectangle, in plane pixels.
    virtual kvl_int32 GetOffsetX() = 0;
    virtual kvl_int32 GetOffsetY() = 0;
    virtual kvl_int32 GetWidth() = 0;
    virtual kvl_int32 GetHeight() = 0;
    ///@}
    virtual kvl_int32 GetHPitch() = 0;  ///< row pitch in bytes
    virtual kvl_int32 GetVPitch() = 0;  ///< allocated rows
};

/// A plane's further operations: crop, host transfers, mapping, fills and copies.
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
    ///@{

    /// Crop-sized transfers from the plane's origin, through the device's image operations.
    virtual KVL_RESULT CopyToHost(void* pDst, size_t pitch) = 0;
    virtual KVL_RESULT CopyFromHost(const void* pSrc, size_t pitch) = 0;
    ///@}
    /// A heap copy of the crop; Unmap writes it back when mapped for writing.
    virtual KVL_RESULT Map(bool write, void** ppData) = 0;
    /// Ends a Map: writes the copy back when it was mapped for writing, then frees it.
    virtual KVL_RESULT Unmap() = 0;
    /// Sets every pixel of the rectangle (plane pixels) to pColor, one plane pixel's bytes.
    virtual KVL_RESULT Fill(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height, const void* pColor) = 0;
    /// Copies a region (three words: width, height, 1) between two planes of one device.
    virtual KVL_RESULT Copy(KVLPlane* pDst, const size_t* dstOrigin, const size_t* srcOrigin,
                            const size_t* region) = 0;
};
}
