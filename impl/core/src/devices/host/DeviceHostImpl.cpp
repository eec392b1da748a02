/*
 * Hands out reference-counted blocks of process memory and lays picture planes out in them.
 * Buffers and surfaces both go through AllocBlock, which takes a block from KVLHostBlockPool or
 * else from the system and returns the address just past a 32-byte header. ReleaseBuffer steps
 * back to that header and gives the block up when the count reaches zero. A pooled block still has
 * its old bytes, so the unzeroed creation paths report whether clearing is owed, and ZeroSurface,
 * ZeroAround or CopyZeroingAround does it. Attached memory has no header and must be released as
 * attached.
 */
#include "devices/host/DeviceHostImpl.h"

#include "devices/host/HostBlockPool.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

#include "core/Check.h"
#include "core/Debug.h"
#include "core/System.h"

namespace kvl
{
namespace
{
const wchar_t kGroup[] = L"KVLDeviceHostImpl";
// AllocBlock stamps these 16 bytes directly behind the data, at data + size, so a block is 48
// bytes longer than the size asked for.
const unsigned char kFence[KVLDeviceHostImpl::kFenceSize] = {'k', 'v', 'l', '-', 'h', 'o', 's', 't',
                                                              '-', 'f', 'e', 'n', 'c', 'e', 0xFE, 0xED};

// Sits directly in front of the data. With 4-byte pointers the fields add up to 4 + 4 + 4 + 20 =
// 32 bytes; with 8-byte pointers the struct would grow to 40 and the assertion below would stop
// the build.
struct BlockHeader
{
    kvl_int32 count;
    // The data size alone; ReleaseBuffer adds header and fence again to get the block's length.
    kvl_uint32 size;
    void* pBlock;
    unsigned char zero[20];
};
static_assert(sizeof(BlockHeader) == KVLDeviceHostImpl::kHeaderSize, "header layout");

// Valid only for a handle that AllocBlock returned. Attached memory, or a plane address inside a
// surface, has no header in front of it, and the result would point into unrelated bytes.
BlockHeader* HeaderOf(const void* pHandle)
{
    return reinterpret_cast<BlockHeader*>(static_cast<unsigned char*>(const_cast<void*>(pHandle)) -
                                          KVLDeviceHostImpl::kHeaderSize);
}

// Plane i's row pitch in bytes.
inline size_t PitchOf(const KVLSurfaceData& data, kvl_uint32 plane)
{
    // pPlanesWidth is the stored width with its padding, not the picture's: a 1920-pixel picture
    // stored 2048 wide with 4-byte pixels has a pitch of 8192 bytes.
    return size_t(data.pPlanesWidth[plane]) * size_t(KVLSurfaceGetPlanePixelSizeInBytes(data.format, plane));
}

// Address of picture pixel (x, y) in plane i of a host record.
inline unsigned char* PixelAt(const KVLSurfaceData& data, kvl_uint32 plane, kvl_int32 x, kvl_int32 y)
{
    size_t pixel = size_t(KVLSurfaceGetPlanePixelSizeInBytes(data.format, plane));
    // x and y go through the same helpers that scale a plane's width and height, so one picture
    // position finds its place in planes of different resolution.
    return static_cast<unsigned char*>(data.pPlanesHandle[plane]) +
           size_t(KVLSurfaceGetPlaneHeight(data.format, y, plane)) * PitchOf(data, plane) +
           size_t(KVLSurfaceGetPlaneWidth(data.format, x, plane)) * pixel;
}

// The margins around a new surface's crop are a few bytes of every row of a large block:
// cleared through the cache, each of their lines is read in first and then pushes a line the
// crop's copy would use out. Streaming stores write them to memory directly.
const bool g_streamingStores = __builtin_cpu_supports("sse2");

// Short spans (a margin's share of a cache line) without a call into the C runtime.
inline void StoreZero(unsigned char* p, size_t bytes)
{
    // The instruction advances the pointer and counts down in its registers, hence the in-out
    // operands; a count of 0 writes nothing, so callers may pass empty margins.
    asm volatile("rep stosb" : "+D"(p), "+c"(bytes) : "a"(0) : "memory");
}

// Clears up to the next 64-byte boundary through the cache, streams whole lines, then clears the
// rest. It does not fence: callers clear many spans and call StreamFence once after the last. The
// target attribute lets this one function use SSE2 in a build for older processors, which is why
// g_streamingStores must be tested before the call.
__attribute__((target("sse2"), force_align_arg_pointer)) void StreamZero(unsigned char* p, size_t bytes)
{
    // Only whole cache lines are streamed: a line the crop shares is written through the
    // cache, or its streamed half would go to memory and the copy would fetch it back.
    size_t head = (64 - (uintptr_t(p) & 63)) & 63;
    if (head >= bytes)
    {
        StoreZero(p, bytes);
        return;
    }
    StoreZero(p, head);
    p += head;
    bytes -= head;
    const __m128i zero = _mm_setzero_si128();
    for (; bytes >= 64; bytes -= 64, p += 64)
    {
        // The streaming store faults on an address that is not 16-byte aligned; the head clearing
        // has put p on a 64-byte boundary.
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), zero);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 16), zero);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 32), zero);
        _mm_stream_si128(reinterpret_cast<__m128i*>(p + 48), zero);
    }
    StoreZero(p, bytes);
}

// Orders the streamed stores before whatever the thread writes or hands out next.
__attribute__((target("sse2"))) void StreamFence() { _mm_sfence(); }

void ZeroBytes(unsigned char* p, size_t bytes)
{
    // From 128 bytes on, StreamZero has at least one whole line to stream: its head takes at most
    // 63 bytes, which leaves 65 or more.
    if (bytes < 128)
        StoreZero(p, bytes);
    else if (g_streamingStores)
        StreamZero(p, bytes);
    else
        memset(p, 0, bytes);
}

// Frame rows move with the string instructions: the C runtime's memcpy (Wine's msvcrt here)
// takes twice as long over rows of a few kilobytes, while fast string moves are in every
// processor the system runs on. Short rows stay with memcpy.
void MoveBytes(unsigned char* pDst, const unsigned char* pSrc, size_t bytes)
{
    if (bytes < 256)
    {
        memcpy(pDst, pSrc, bytes);
        return;
    }
    // 1027 bytes move as 256 words and a tail of 3. The first instruction leaves both pointers
    // just past the words, and the second carries on from there, so the two must stay in this
    // order.
    size_t words = bytes / 4, tail = bytes % 4;
    asm volatile("rep movsl" : "+D"(pDst), "+S"(pSrc), "+c"(words) : : "memory");
    asm volatile("rep movsb" : "+D"(pDst), "+S"(pSrc), "+c"(tail) : : "memory");
}

void CopyRows(unsigned char* pDst, size_t dstPitch, const unsigned char* pSrc, size_t srcPitch, size_t rowBytes,
              size_t rows)
{
    // Without padding on either side the rows are contiguous and go as one run. If just one side
    // is padded, a single run would shift the rows, so both pitches have to match.
    if (rowBytes == dstPitch && rowBytes == srcPitch)
    {
        MoveBytes(pDst, pSrc, rowBytes * rows);
        return;
    }
    for (size_t row = 0; row < rows; ++row, pDst += dstPitch, pSrc += srcPitch)
        MoveBytes(pDst, pSrc, rowBytes);
}

// A rectangle of picture pixels in one plane of a host record: rows [top, bottom), bytes
// [left, right) of each row, as PixelAt places them.
struct PlaneSpan
{
    unsigned char* pPlane;
    size_t pitch;
    size_t left;
    size_t right;
    size_t top;
    size_t bottom;
    size_t rows;  // the plane's height
};

// The rectangle must lie inside the record, or the unsigned subtractions made with the result
// would wrap. For a 1920x1080 crop at (0, 0) in a 2048x1088 plane of 4-byte pixels: left 0, right
// 7680, pitch 8192, top 0, bottom 1080, rows 1088.
PlaneSpan SpanOf(const KVLSurfaceData& data, kvl_uint32 i, kvl_int32 x, kvl_int32 y, kvl_int32 w, kvl_int32 h)
{
    KVL_SURFACE_FORMAT format = data.format;
    size_t pixel = size_t(KVLSurfaceGetPlanePixelSizeInBytes(format, i));
    PlaneSpan span;
    span.pPlane = static_cast<unsigned char*>(data.pPlanesHandle[i]);
    span.pitch = PitchOf(data, i);
    span.left = size_t(KVLSurfaceGetPlaneWidth(format, x, i)) * pixel;
    span.right = span.left + size_t(KVLSurfaceGetPlaneWidth(format, w, i)) * pixel;
    span.top = size_t(KVLSurfaceGetPlaneHeight(format, y, i));
    span.bottom = span.top + size_t(KVLSurfaceGetPlaneHeight(format, h, i));
    span.rows = size_t(data.pPlanesHeight[i]);
    return span;
}

// The rows above and below a span, whole.
void ZeroAboveAndBelow(const PlaneSpan& span)
{
    // A crop that starts at row 0 makes this length 0. With bottom 1080, rows 1088 and pitch 8192,
    // the second call clears 8 rows, or 65536 bytes.
    ZeroBytes(span.pPlane, span.top * span.pitch);
    ZeroBytes(span.pPlane + span.bottom * span.pitch, (span.rows - span.bottom) * span.pitch);
}
}

KVL_RESULT KVLDeviceHostImpl::Create(KVLContextEx* pContext, KVLDevice** ppDevice)
{
    // Tested before the allocation, so a null ppDevice leaves no device behind.
    KVL_RETURN_IF_INVALID_POINTER(ppDevice);
    KVLDeviceHostImpl* pDevice = new (std::nothrow) KVLDeviceHostImpl(pContext);
    KVL_RETURN_IF_FALSE(pDevice != nullptr, KVL_OUT_OF_MEMORY);
    pDevice->Acquire();
    *ppDevice = pDevice;
    return KVL_OK;
}

KVLDeviceHostImpl::KVLDeviceHostImpl(KVLContextEx* pContext) : KVLDeviceImpl_T(KVL_MEMORY_HOST, 0, pContext) {}

// The zeroed form of AllocBlock: its data reads zero whether the block is reused or new, so the
// fresh flag is dropped.
KVL_RESULT KVLDeviceHostImpl::AllocBuffer(size_t size, void** ppHandle)
{
    KVL_RETURN_IF_FALSE(size != 0, KVL_INVALID_ARG, L"Alloc() - size cannot be 0");
    KVL_RETURN_IF_FALSE(ppHandle != 0, KVL_INVALID_ARG, L"Alloc() - ppBuffer cannot be 0");
    bool fresh = false;
    return AllocBlock(size, true, ppHandle, &fresh);
}

// Takes a block from the pool or the system, fills in header and fence, and returns the data
// address with a count of one. *pFresh tells whether the block missed the pool; with zeroed false
// and *pFresh false, the data still has its previous owner's bytes, and the caller has to
// overwrite or clear them.
KVL_RESULT KVLDeviceHostImpl::AllocBlock(size_t size, bool zeroed, void** ppHandle, bool* pFresh)
{
    KVL_RETURN_IF_FALSE(size != 0, KVL_INVALID_ARG, L"Alloc() - size cannot be 0");
    // The header keeps the size in 32 bits, and size + header + fence must not wrap.
    KVL_RETURN_IF_FALSE(size <= 0xFFFFFFFFu - kHeaderSize - kFenceSize, KVL_OUT_OF_MEMORY,
                        L"AllocBuffer() - size %Iu too large", size);
    // Must be the same sum that ReleaseBuffer passes to Put, since the pool matches exact lengths.
    // 8,912,896 data bytes need a block of 8,912,944.
    size_t blockBytes = size + kHeaderSize + kFenceSize;
    void* pBlock = KVLHostBlockPool::Take(blockBytes);
    *pFresh = pBlock == nullptr;
    if (pBlock)
    {
        // The header is cleared in both cases; with zeroed false the data is left alone, which
        // saves the pass over a large frame.
        memset(pBlock, 0, zeroed ? blockBytes : kHeaderSize);  // as fresh pages are
    }
    else
    {
        // A block larger than the pool keeps goes where the kept blocks would otherwise split
        // the free address space: they go back first. Any other block tries the system first.
        if (blockBytes > KVLHostBlockPool::kMaximumBytes)
            KVLHostBlockPool::Drain();
        pBlock = kvl_virtual_alloc(blockBytes);
        if (!pBlock)
        {
            // The kept blocks may be what stands in the way: they go back before the answer.
            KVLHostBlockPool::Drain();
            pBlock = kvl_virtual_alloc(blockBytes);
        }
    }
    if (!pBlock)
        KVL_RETURN_IF_FALSE(0, KVL_OUT_OF_MEMORY, L"AllocBuffer() - no memory for %Iu bytes", size);
    KVLDebugHitEvent(kGroup, L"Buffer:Created");

    BlockHeader* pHeader = static_cast<BlockHeader*>(pBlock);
    // Starts at 0 because AcquireBuffer below raises it to the caller's one reference.
    pHeader->count = 0;
    pHeader->size = kvl_uint32(size);
    pHeader->pBlock = pBlock;
    unsigned char* pData = static_cast<unsigned char*>(pBlock) + kHeaderSize;
    // Written for reused blocks as well: the clearing above may have wiped the earlier fence.
    memcpy(pData + size, kFence, kFenceSize);
    *ppHandle = pData;
    AcquireBuffer(pData, false);
    return KVL_OK;
}

// Adds one reference to a block from AllocBlock. Attached memory is not counted, as there is no
// header to count in, and even its handle goes unchecked.
KVL_RESULT KVLDeviceHostImpl::AcquireBuffer(void* pHandle, bool attached)
{
    if (attached)
        return KVL_OK;
    KVL_RETURN_IF_INVALID_POINTER(pHandle);
    __atomic_add_fetch(&HeaderOf(pHandle)->count, 1, __ATOMIC_ACQ_REL);
    return KVL_OK;
}

// Drops one reference; the thread that brings the count to 0 gives the block up. The
// acquire-release order makes what other threads wrote before their own release visible here,
// before the block can be reused.
KVL_RESULT KVLDeviceHostImpl::ReleaseBuffer(void* pHandle, bool attached)
{
    if (attached)
        return KVL_OK;
    KVL_RETURN_IF_INVALID_POINTER(pHandle);
    BlockHeader* pHeader = HeaderOf(pHandle);
    if (__atomic_sub_fetch(&pHeader->count, 1, __ATOMIC_ACQ_REL) != 0)
        return KVL_OK;
    size_t blockBytes = size_t(pHeader->size) + kHeaderSize + kFenceSize;
    // Read before Put: once the pool has the block, another thread may take it and rewrite this
    // header.
    void* pBlock = pHeader->pBlock;
    // The pool refuses blocks that are too small or too large, or that come when it is full; those
    // remain ours and go back to the system.
    if (!KVLHostBlockPool::Put(pBlock, blockBytes))
        kvl_virtual_free(pBlock);
    KVLDebugHitEvent(kGroup, L"Buffer:Released");
    return KVL_OK;
}

// The offsets and size are not checked against the block headers, because either side may be plain
// host memory. The caller keeps both ranges inside their buffers, and they must not overlap, as
// memcpy requires.
KVL_RESULT KVLDeviceHostImpl::CopyBuffer(void* pDst, size_t dstOffset, void* pSrc, size_t srcOffset, size_t size)
{
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    memcpy(static_cast<unsigned char*>(pDst) + dstOffset, static_cast<const unsigned char*>(pSrc) + srcOffset, size);
    return KVL_OK;
}

KVL_RESULT KVLDeviceHostImpl::CopyBufferToHost(void* pDstHost, void* pSrc, size_t srcOffset, size_t size, bool)
{
    // Both sides are process memory, so the transfer is an ordinary copy that has finished on
    // return; the blocking flag changes nothing.
    return CopyBuffer(pDstHost, 0, pSrc, srcOffset, size);
}

KVL_RESULT KVLDeviceHostImpl::CopyBufferFromHost(void* pDst, size_t dstOffset, const void* pSrcHost, size_t size,
                                                 bool)
{
    return CopyBuffer(pDst, dstOffset, const_cast<void*>(pSrcHost), 0, size);
}

KVL_RESULT KVLDeviceHostImpl::CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                            KVLSurfaceData* pData)
{
    bool fresh = false;
    return CreateSurfaceBlock(format, width, height, true, pData, &fresh);
}

// Computes the plane sizes in 64 bits, allocates one block for all of them and fills the record,
// which is written to *pData only on success. With zeroed true pFresh is left untouched; otherwise
// AllocBlock sets it.
KVL_RESULT KVLDeviceHostImpl::CreateSurfaceBlock(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                                 bool zeroed, KVLSurfaceData* pData, bool* pFresh)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG, L"CreateSurface() - size %dx%d", width, height);
    // Width is rounded up to a multiple of 256 and height to a multiple of 16: 1920x1080 becomes
    // 2048x1088, since 1920 + 255 = 2175 is cut to 2048 and 1080 + 15 = 1095 to 1088. The sum is
    // made in 64 bits so that a width near the 32-bit limit does not wrap.
    kvl_int64 alignedWidth = (kvl_int64(width) + 255) & ~kvl_int64(255);
    kvl_int64 alignedHeight = (kvl_int64(height) + 15) & ~kvl_int64(15);
    KVL_RETURN_IF_FALSE(alignedWidth <= 0x7FFFFFFF && alignedHeight <= 0x7FFFFFFF, KVL_OUT_OF_MEMORY,
                        L"CreateSurface() - size %dx%d too large", width, height);

    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    // Room for four planes; a format with more would write past the array.
    kvl_uint64 planeBytes[4] = {};
    kvl_uint64 total = 0;
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        // The factors are widened before they are multiplied: 65536x65536 with 4 bytes a pixel is
        // 2^34, which in 32 bits would come out as 0 and pass the limit below.
        planeBytes[i] = kvl_uint64(KVLSurfaceGetPlaneWidth(format, kvl_int32(alignedWidth), i)) *
                        kvl_uint64(KVLSurfaceGetPlanePixelSizeInBytes(format, i)) *
                        kvl_uint64(KVLSurfaceGetPlaneHeight(format, kvl_int32(alignedHeight), i));
        total += planeBytes[i];
    }
    // The limit AllocBlock uses, applied while the total still has 64 bits; the size_t made from
    // it below may have only 32.
    KVL_RETURN_IF_FALSE(total <= 0xFFFFFFFFu - kHeaderSize - kFenceSize, KVL_OUT_OF_MEMORY,
                        L"CreateSurface() - %dx%d needs more than 4 GiB", width, height);

    void* pMem = nullptr;
    size_t totalSize = size_t(total);
    if (zeroed)
        KVL_RETURN_IF_FAILED(AllocBuffer(totalSize, (void**)&pMem));
    else
        KVL_RETURN_IF_FAILED(AllocBlock(totalSize, false, (void**)&pMem, pFresh));

    KVLSurfaceData data = {};
    size_t offset = 0;
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        // Planes follow one another without gaps, so plane 0's handle is also the block's data
        // address. ReleaseSurface and ZeroSurface depend on that to reach the header.
        data.pPlanesHandle[i] = static_cast<unsigned char*>(pMem) + offset;
        data.pPlanesWidth[i] = KVLSurfaceGetPlaneWidth(format, kvl_int32(alignedWidth), i);
        data.pPlanesHeight[i] = KVLSurfaceGetPlaneHeight(format, kvl_int32(alignedHeight), i);
        offset += size_t(planeBytes[i]);
    }
    data.pDevice = this;
    data.format = format;
    *pData = data;
    return KVL_OK;
}

KVL_RESULT KVLDeviceHostImpl::CreateSurfaceUnzeroed(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                                     KVLSurfaceData* pData, bool* pZeroPending)
{
    KVL_RETURN_IF_INVALID_POINTER(pZeroPending);
    bool fresh = false;
    KVL_RETURN_IF_FAILED(CreateSurfaceBlock(format, width, height, false, pData, &fresh));
    *pZeroPending = !fresh;  // fresh pages read zero already
    return KVL_OK;
}

void KVLDeviceHostImpl::ZeroSurface(const KVLSurfaceData& data)
{
    if (KVLSurfaceGetNumberOfPlanes(data.format) == 0 || !data.pPlanesHandle[0])
        return;
    // The size comes from the header, so one call covers all planes and their padding. The record
    // must therefore be one this device allocated: neither an attached surface nor a mapping moved
    // to an inner pixel has a header before plane 0.
    memset(data.pPlanesHandle[0], 0, HeaderOf(data.pPlanesHandle[0])->size);
}

KVL_RESULT KVLDeviceHostImpl::CreateSurfaceAround(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                                  kvl_int32 x, kvl_int32 y, kvl_int32 w, kvl_int32 h,
                                                  KVLSurfaceData* pData, bool* pMarginsPending)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVLSurfaceData data = {};
    bool fresh = false;
    KVL_RETURN_IF_FAILED(CreateSurfaceBlock(format, width, height, false, &data, &fresh));
    // The region is checked against the finished record, so the block exists by now and has to be
    // released on refusal; *pData is not written in that case.
    if (!KVLSurfaceRegionInside(data, x, y, w, h))
    {
        ReleaseSurface(&data, false);
        KVL_RETURN_IF_FALSE(0, KVL_INVALID_ARG, L"CreateSurfaceAround() - region (%d, %d) %dx%d outside %dx%d", x, y,
                            w, h, width, height);
    }
    // Fresh pages read zero already; a reused block is zeroed around the rectangle only, now
    // or by the caller's copy.
    if (pMarginsPending)
        *pMarginsPending = !fresh;
    else if (!fresh)
        ZeroAround(data, x, y, w, h);
    *pData = data;
    return KVL_OK;
}

// Clears whole rows above and below the rectangle, then the left and right margins of the rows it
// crosses, plane by plane. A 1920-pixel crop at x = 0 in a row of 2048 four-byte pixels leaves
// 8192 - 7680 = 512 bytes to clear per row.
void KVLDeviceHostImpl::ZeroAround(const KVLSurfaceData& data, kvl_int32 x, kvl_int32 y, kvl_int32 w, kvl_int32 h)
{
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(data.format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        PlaneSpan span = SpanOf(data, i, x, y, w, h);
        ZeroAboveAndBelow(span);
        for (size_t row = span.top; row < span.bottom; ++row)
        {
            ZeroBytes(span.pPlane + row * span.pitch, span.left);
            ZeroBytes(span.pPlane + row * span.pitch + span.right, span.pitch - span.right);
        }
    }
    // One fence for all spans: without it, another thread could be handed the surface and read old
    // bytes before the streamed zeros arrive.
    if (planes > 0 && g_streamingStores)
        StreamFence();
}

// Compares the formats first, because the same pixel coordinates mean the same bytes per plane
// only when the formats agree. The callers turn down empty regions themselves.
KVL_RESULT KVLDeviceHostImpl::CheckCopy(const KVLSurfaceData& dst, kvl_int32 dstX, kvl_int32 dstY,
                                        const KVLSurfaceData& src, kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width,
                                        kvl_int32 height)
{
    KVL_RETURN_IF_FALSE(dst.format == src.format, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(src, srcX, srcY, width, height), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - source region (%d, %d) %dx%d outside the surface", srcX, srcY,
                        width, height);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(dst, dstX, dstY, width, height), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - destination region (%d, %d) %dx%d outside the surface", dstX, dstY,
                        width, height);
    return KVL_OK;
}

// Writes every byte of each destination plane once, from the copy or as zero, so it settles the
// clearing that CreateSurfaceAround left pending. All checks come before the first write.
KVL_RESULT KVLDeviceHostImpl::CopyZeroingAround(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                                const KVLSurfaceData& src, kvl_int32 srcX, kvl_int32 srcY,
                                                kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG);
    KVL_RETURN_IF_FAILED(CheckCopy(*pDst, dstX, dstY, src, srcX, srcY, width, height));
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(pDst->format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        PlaneSpan span = SpanOf(*pDst, i, dstX, dstY, width, height);
        ZeroAboveAndBelow(span);
        size_t srcPitch = PitchOf(src, i);
        const unsigned char* pSrc = PixelAt(src, i, srcX, srcY);
        // Each row's margins are cleared as the row is written: one pass through the memory
        // in address order.
        for (size_t row = span.top; row < span.bottom; ++row, pSrc += srcPitch)
        {
            unsigned char* pRow = span.pPlane + row * span.pitch;
            // Margins inside the rows are cleared through the cache, as they share lines with the
            // pixels being copied. On an unpadded side the length is 0.
            StoreZero(pRow, span.left);
            MoveBytes(pRow + span.left, pSrc, span.right - span.left);
            StoreZero(pRow + span.right, span.pitch - span.right);
        }
    }
    // The rows above and below may have been streamed, so the fence is needed here although the
    // row loop itself does not stream.
    if (planes > 0 && g_streamingStores)
        StreamFence();
    return KVL_OK;
}

// Describes the caller's memory in place, without copying it or taking ownership. Height is used
// as given, not rounded up as for new surfaces, since nothing past the caller's last row may be
// touched. Release such a surface with attached true: no header precedes pNative.
KVL_RESULT KVLDeviceHostImpl::AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                            kvl_int32 hPitch, void* pNative, KVLSurfaceData* pData)
{
    KVL_RETURN_IF_INVALID_POINTER(pNative);
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && hPitch >= 0, KVL_INVALID_ARG,
                        L"AttachSurface() - size %dx%d, pitch %d", width, height, hPitch);
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    // A pitch of 0 means rows without padding: width 1920 with 4-byte pixels gives 7680.
    if (hPitch == 0 && planes > 0)
        hPitch = KVLSurfaceGetPlaneWidth(format, width, 0) * KVLSurfaceGetPlanePixelSizeInBytes(format, 0);

    // The planes' offsets in 64 bits: memory that would end past the address space is refused,
    // not laid out over a wrapped offset.
    KVLSurfaceData data = {};
    kvl_uint64 offset = 0;
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        kvl_int32 planePitch = KVLSurfaceGetPlaneHPitch(format, hPitch, i);
        data.pPlanesHandle[i] = static_cast<unsigned char*>(pNative) + size_t(offset);
        // PitchOf rebuilds the row step from this width, so the pitch is stored as a pixel count:
        // 8192 bytes at 4 bytes a pixel make a width of 2048.
        data.pPlanesWidth[i] = planePitch / KVLSurfaceGetPlanePixelSizeInBytes(format, i);
        data.pPlanesHeight[i] = KVLSurfaceGetPlaneHeight(format, height, i);
        offset += kvl_uint64(data.pPlanesHeight[i]) * kvl_uint64(planePitch);
        // Checked after every plane, so the next plane's address is formed from an offset already
        // known to fit.
        KVL_RETURN_IF_FALSE(offset <= kvl_uint64(~uintptr_t(0) - reinterpret_cast<uintptr_t>(pNative)), KVL_INVALID_ARG,
                            L"AttachSurface() - %dx%d at pitch %d needs %I64u bytes past %p", width, height, hPitch,
                            offset, pNative);
    }
    data.pDevice = this;
    data.format = format;
    *pData = data;
    return KVL_OK;
}

// Drops the one reference that covers all planes, then resets the record, so that a stale handle
// cannot be used through it.
KVL_RESULT KVLDeviceHostImpl::ReleaseSurface(KVLSurfaceData* pData, bool attached)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    if (KVLSurfaceGetNumberOfPlanes(pData->format) > 0 && !attached)
        ReleaseBuffer(pData->pPlanesHandle[0], false);
    *pData = KVLSurfaceData();
    return KVL_OK;
}

// Needs no copy, because the surface already is host memory: the record returned points into it,
// and writes through it are immediate. No reference is taken and the holder pointer is not set, so
// the mapping lasts only as long as the source surface.
KVL_RESULT KVLDeviceHostImpl::MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x,
                                               kvl_int32 y, kvl_int32 width, kvl_int32 height, bool, bool,
                                               ResourceHolder**)
{
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_INVALID_POINTER(pHost);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pSrc, x, y, width, height), KVL_INVALID_ARG,
                        L"MapSurfaceToHost() - region (%d, %d) %dx%d outside the surface", x, y, width, height);
    KVLSurfaceData host = *pSrc;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(pSrc->format);
    for (kvl_uint32 i = 0; i < planes; ++i)
        host.pPlanesHandle[i] = PixelAt(*pSrc, i, x, y);
    host.pDevice = this;
    *pHost = host;
    return KVL_OK;
}

// Copies plane by plane, with the region scaled to each plane's resolution. The two regions must
// not share memory, since rows are moved forward without regard to overlap.
KVL_RESULT KVLDeviceHostImpl::CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                                KVLSurfaceData* pSrc, kvl_int32 srcX, kvl_int32 srcY,
                                                kvl_int32 width, kvl_int32 height)
{
    if (width == 0 || height == 0)
        return KVL_INVALID_ARG;
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_FAILED(CheckCopy(*pDst, dstX, dstY, *pSrc, srcX, srcY, width, height));
    KVL_SURFACE_FORMAT format = pDst->format;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        size_t rows = size_t(KVLSurfaceGetPlaneHeight(format, height, i));
        size_t rowBytes =
            size_t(KVLSurfaceGetPlaneWidth(format, width, i)) * size_t(KVLSurfaceGetPlanePixelSizeInBytes(format, i));
        // Each side steps by its own pitch, so an attached surface with tight rows can be copied
        // into a padded one.
        CopyRows(PixelAt(*pDst, i, dstX, dstY), PitchOf(*pDst, i), PixelAt(*pSrc, i, srcX, srcY), PitchOf(*pSrc, i),
                 rowBytes, rows);
    }
    return KVL_OK;
}
}
