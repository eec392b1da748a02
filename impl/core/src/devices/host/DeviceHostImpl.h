// The device of ordinary process memory. Buffers are page-granular blocks:
//   [0] count (atomic)  [4] data size  [8] block address  [12] 20 zero bytes
//   [32] data ... [32 + size] 16-byte fence
// and a handle is the address of the data. A surface is one buffer with its planes one after
// the other. Copies and maps take no lock; buffer counts change atomically.
#pragma once

#include "devices/DeviceImpl.h"
#include "media/SurfaceRegion.h"

namespace kvl
{
class KVLDeviceHostImpl : public KVLDeviceImpl_T<KVLDeviceHost>
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceHostImpl"; }
    static const size_t kHeaderSize = 32;
    static const size_t kFenceSize = 16;

    // One reference for the caller (the context); never fails but for memory.
    static KVL_RESULT Create(KVLContextEx* pContext, KVLDevice** ppDevice);

    explicit KVLDeviceHostImpl(KVLContextEx* pContext);

    KVL_RESULT AllocBuffer(size_t size, void** ppHandle) override;
    KVL_RESULT AcquireBuffer(void* pHandle, bool attached) override;
    KVL_RESULT ReleaseBuffer(void* pHandle, bool attached) override;
    KVL_RESULT CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size) override;
    KVL_RESULT CopyBufferToHost(void* pDstHost, void* pSrc, size_t srcOffset, size_t size, bool blocking) override;
    KVL_RESULT CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                  bool blocking) override;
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

    // A new surface whose bytes read zero except inside the rectangle (picture pixels), which
    // holds whatever the block held: for a caller that writes the rectangle at once, so that
    // the new memory is written once rather than zeroed and written again. With
    // pMarginsPending, a reused block is not zeroed here (*pMarginsPending true): the caller
    // writes the rectangle with CopyZeroingAround, or zeroes with ZeroAround, before anyone
    // can read the surface.
    KVL_RESULT CreateSurfaceAround(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, kvl_int32 x,
                                   kvl_int32 y, kvl_int32 w, kvl_int32 h, KVLSurfaceData* pData,
                                   bool* pMarginsPending = nullptr);
    // Zeroes a surface of this device outside the rectangle.
    void ZeroAround(const KVLSurfaceData& data, kvl_int32 x, kvl_int32 y, kvl_int32 w, kvl_int32 h);
    // A region copy from host memory (src: any host record, a mapping included) into a
    // surface of this device that also zeroes every byte of the destination outside the
    // region, in the same pass.
    KVL_RESULT CopyZeroingAround(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY, const KVLSurfaceData& src,
                                 kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height);

    // A new surface that may hold an earlier block's bytes (*pZeroPending true): the caller
    // zeroes it with ZeroSurface before anyone can read it. Alloc and Release of a surface
    // nobody reads then cost no pass over the memory.
    KVL_RESULT CreateSurfaceUnzeroed(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                     KVLSurfaceData* pData, bool* pZeroPending);
    // Zeroes every byte of a surface this device made.
    void ZeroSurface(const KVLSurfaceData& data);

private:
    // The checks every region copy makes: one format, both rectangles inside their records.
    KVL_RESULT CheckCopy(const KVLSurfaceData& dst, kvl_int32 dstX, kvl_int32 dstY, const KVLSurfaceData& src,
                         kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height);
    // zeroed false: a reused block's data is left as it was (the caller writes every byte).
    KVL_RESULT AllocBlock(size_t size, bool zeroed, void** ppHandle, bool* pFresh);
    KVL_RESULT CreateSurfaceBlock(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, bool zeroed,
                                  KVLSurfaceData* pData, bool* pFresh);
};
}
