/// @file
/// Surfaces: video frames made of planes in one memory type, described by one record the
/// surface keeps inside itself. Conversions go through interop when a device can view the
/// other's memory, otherwise through host memory.
#pragma once

#include "Data.h"
#include "Plane.h"

namespace kvl
{
class KVLSurface;

/// Told before a surface's memory goes away (release or conversion by copy). Not counted.
class KVLSurfaceObserver
{
public:
    /// The surface's memory is about to go (its planes are still valid here).
    virtual void OnSurfaceDataRelease(KVLSurface* pSurface) = 0;
};

/// A video frame: planes of one format in one memory kind, with a crop rectangle and a
/// frame tag. Made by a context's factories with one reference.
class KVLSurface : public virtual KVLData
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x3075dbe3, 0x8718, 0x4cfa, 0x86, 0xfb, 0x21, 0x14, 0xc0, 0xa5, 0xa4, 0x51);
    }
    /// The pixel format (KVL_SURFACE_UNKNOWN before memory is allocated).
    virtual KVL_SURFACE_FORMAT GetFormat() = 0;
    /// The format's number of planes.
    virtual kvl_uint32 GetPlanesCount() = 0;
    /// Not counted; null past the fourth plane.
    virtual KVLPlane* GetPlaneAt(kvl_uint32 index) = 0;
    /// Plane 0 when the format has no plane of that type.
    virtual KVLPlane* GetPlane(KVL_PLANE_TYPE type) = 0;
    /// The caller's tag (-1 at first); copied into duplicates, otherwise only stored.
    virtual kvl_int32 GetFrameTag() = 0;
    /// Stores the tag.
    virtual void SetFrameTag(kvl_int32 tag) = 0;
    /// In picture pixels; each plane gets its share.
    virtual KVL_RESULT SetCrop(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height) = 0;
    /// Registers an observer (not counted); observers are removed once told.
    virtual void AddObserver(KVLSurfaceObserver* pObserver) = 0;
    /// Removes every registration of the observer.
    virtual void RemoveObserver(KVLSurfaceObserver* pObserver) = 0;
};

/// A surface's further operations: region copies, pixel reads, conversions with or without
/// interop, and its memory record.
class KVLSurfaceEx : public KVLSurface
{
public:
    /// The identifier QueryInterface answers for this interface.
    KVL_CORE_LINK static KVLGuid IID();
    /// Crop-relative coordinates on both sides; width or height 0 means the destination's
    /// crop size. Regions outside either surface are refused with KVL_INVALID_ARG.
    virtual KVL_RESULT CopySurfaceRegion(KVLSurface* pDst, kvl_int32 dstX, kvl_int32 dstY, kvl_int32 srcX,
                                         kvl_int32 srcY, kvl_int32 width, kvl_int32 height) = 0;
    /// Every component of one pixel; *pSize is the room on entry and the count on return.
    virtual KVL_RESULT GetPixel(kvl_int32 x, kvl_int32 y, kvl_uint32* pComponentValues,
                                KVL_SURFACE_COMPONENT_ENUM* pComponentIDs, kvl_uint32* pSize) = 0;
    /// Moves the surface into memory type: as a view when interop is set and a device can share,
    /// else by copy (observers told, old memory released). KVL_NO_DEVICE without that device;
    /// a failed copy still leaves the surface on the new memory. Convert is ConvertEx(type, true).
    virtual KVL_RESULT ConvertEx(KVL_MEMORY_TYPE type, bool interop) = 0;
    /// A view in another memory without a copy; KVL_NOT_SUPPORTED when no device can share.
    virtual KVL_RESULT Interop(KVL_MEMORY_TYPE type, bool interop) = 0;
    /// The device of the memory the surface is a view of, not counted; null when not a view.
    virtual KVLDevice* GetInteropDevice() = 0;
    /// The surface's own memory record (valid while the surface lives; do not free it).
    virtual KVLSurfaceData* GetSurfaceData() = 0;
};
}
