/// @file
/// The interface every memory kind's device implements, and the record that describes a
/// surface's memory to a device. Data objects keep only native handles and ask the device of
/// their memory type to allocate, copy, map or release them.
///
/// Ownership: handles and records a device hands out go back to the same device
/// (ReleaseBuffer, ReleaseSurface) before the device ends. A ResourceHolder must be released
/// before the surfaces it maps. Operations a device kind does not implement answer
/// KVL_NOT_SUPPORTED without a trace line: callers then try another path.
#pragma once

#include "Interface.h"
#include "MemoryType.h"
#include "SurfaceFormat.h"

namespace kvl
{
class KVLDevice;

/// A plain value, copied and swapped field by field. All zero when empty.
struct KVLSurfaceData
{
    /// Per plane, the width in plane pixels of the memory as held (host: the row pitch in
    /// plane pixels).
    kvl_int32 pPlanesWidth[4];
    kvl_int32 pPlanesHeight[4];  ///< rows
    /// Per plane, the native handle: host address of the plane's first byte, an OpenCL memory
    /// object, the Direct3D texture or surface (same for every plane), the GL texture.
    void* pPlanesHandle[4];
    KVLDevice* pDevice;         ///< owner of the memory, not counted
    KVL_SURFACE_FORMAT format;  ///< KVL_SURFACE_UNKNOWN marks an empty record
};

/// The device of one memory kind: allocates, releases, copies, maps and views the native
/// memory of data objects. Owned by its context (counted); every call takes the device lock
/// where it touches native state.
class KVLDevice : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x0f479d3d, 0xebee, 0x4cfb, 0x9b, 0x8d, 0x67, 0xbb, 0x53, 0xde, 0xe1, 0xa0);
    }

    /// Keeps a mapping or an interop view alive; its last release undoes it (a mapping opened
    /// for writing writes the host data back first).
    class ResourceHolder : public virtual KVLInterface
    {
    public:
        /// The identifier QueryInterface answers for this interface.
        static KVLGuid IID()
        {
            return KVLMakeGuid(0x22f88365, 0xe41c, 0x4071, 0xb6, 0xad, 0x34, 0x3e, 0x9b, 0xa6, 0x5a, 0xb6);
        }
    };

    /// The memory kind this device serves.
    virtual KVL_MEMORY_TYPE GetType() = 0;

    /// A new buffer handle holds one reference.
    virtual KVL_RESULT AllocBuffer(size_t size, void** ppHandle) = 0;
    /// Attached memory (supplied by the caller) is not counted by the host device.
    virtual KVL_RESULT AcquireBuffer(void* pHandle, bool attached) = 0;
    /// Drops one reference of a buffer handle; the last frees it (attached memory is never freed).
    virtual KVL_RESULT ReleaseBuffer(void* pHandle, bool attached) = 0;
    /// Copies size bytes between two buffers of this device; the caller checks the ranges.
    virtual KVL_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) = 0;
    /// Copies size bytes of a buffer into host memory; blocking waits until they are there.
    virtual KVL_RESULT CopyBufferToHost(void* pDstHost, void* pSrc, size_t srcOffset, size_t size, bool blocking) = 0;
    /// Copies size bytes of host memory into a buffer; blocking waits until the source may be reused.
    virtual KVL_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                          bool blocking) = 0;
    /// Repeats the pattern (patternSize bytes) over size bytes of the buffer from dstOffset.
    virtual KVL_RESULT FillBuffer(void* pDst, size_t dstOffset, size_t size, const void* pPattern,
                                  size_t patternSize) = 0;

    /// Sizes in picture pixels; the record's plane sizes are those of what was allocated.
    virtual KVL_RESULT CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                     KVLSurfaceData* pData) = 0;
    /// Describes memory the caller owns, without copying; the device never frees it.
    virtual KVL_RESULT AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                     kvl_int32 hPitch, void* pNative, KVLSurfaceData* pData) = 0;
    /// Gives the memory back (to the reuse cache, or freed) and zeroes the record.
    virtual KVL_RESULT ReleaseSurface(KVLSurfaceData* pData, bool attached) = 0;
    /// Describes the source's memory as this device can use it; the holder keeps the view.
    virtual KVL_RESULT InteropSurface(KVLSurfaceData* pSrc, KVLSurfaceData* pDst, kvl_int32 flag,
                                      ResourceHolder** ppHolder) = 0;
    /// Makes a region reachable in host memory. Host memory is described in place and no
    /// holder is handed out.
    virtual KVL_RESULT MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x, kvl_int32 y,
                                        kvl_int32 width, kvl_int32 height, bool read, bool write,
                                        ResourceHolder** ppHolder) = 0;
    /// Both surfaces in this device's memory, same format; picture pixels.
    virtual KVL_RESULT CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                         KVLSurfaceData* pSrc, kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width,
                                         kvl_int32 height) = 0;

    /// Single-image transfers (origin and region: three words each) on one plane's handle.
    virtual KVL_RESULT CopyImageToHost(void* pDstHost, void* pSrc, const size_t* origin, const size_t* region,
                                       size_t rowPitch, bool blocking) = 0;
    /// Copies a region of host rows (rowPitch bytes apart) into the plane image at origin.
    virtual KVL_RESULT CopyImageFromHost(void* pDst, const size_t* origin, const void* pSrcHost,
                                         const size_t* region, size_t rowPitch, bool blocking) = 0;
    /// Copies a region between two plane images of this device.
    virtual KVL_RESULT CopyImage(void* pDst, const size_t* dstOrigin, void* pSrc, const size_t* srcOrigin,
                                 const size_t* region) = 0;
    /// Sets every pixel of the region to pColor (one plane pixel's bytes).
    virtual KVL_RESULT FillImage(void* pDst, const size_t* origin, const size_t* region, const void* pColor) = 0;

    /// The device lock (re-entrant), shared with callers through the context. Unlock on a
    /// thread that holds no Lock of its own is KVL_WRONG_STATE and leaves the lock alone.
    virtual KVL_RESULT Lock() = 0;
    /// Gives the device lock back once.
    virtual KVL_RESULT Unlock() = 0;
    /// How many released surfaces the device keeps for reuse.
    virtual void SetCacheCapacity(kvl_int32 capacity) = 0;
    /// The number of released surfaces the device keeps for reuse.
    virtual kvl_int32 GetCacheCapacity() = 0;
};

/// Ordinary process memory: page-granular blocks with a counted header.
class KVLDeviceHost : public virtual KVLDevice
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xb49b56ab, 0xe8af, 0x4052, 0x90, 0x6d, 0x0c, 0xad, 0xa2, 0xa0, 0xe0, 0xee);
    }
};
}
