// Host surfaces: region copies against memcpy of the same bytes, allocation, duplicates,
// pixel reads and the geometry functions.
#include <string.h>

#include <vector>

#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// The reference that QueryInterface adds is given back at once, so the result is borrowed: it
// stays valid only while the caller holds its own reference to the surface, and the caller must
// not release it. The surface has to support KVLSurfaceEx, since pEx is used without a check.
KVLSurfaceEx* Ex(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

// The bytes a region copy moves, row by row, as plain memcpy between two host blocks of the
// same pitches: the bandwidth the copy is held to.
double MemcpyRows(KVLSurface* pDst, KVLSurface* pSrc, int w, int h, int iterations)
{
    return bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
                for (kvl_uint32 i = 0; i < pSrc->GetPlanesCount(); ++i)
                {
                    KVLPlane* s = pSrc->GetPlaneAt(i);
                    KVLPlane* d = pDst->GetPlaneAt(i);
                    KVL_SURFACE_FORMAT f = pSrc->GetFormat();
                    // w and h are in picture pixels. Rows and bytes are worked out again for each
                    // plane, because the planes of a format such as NV12 differ in size and in
                    // bytes per pixel.
                    size_t rows = KVLSurfaceGetPlaneHeight(f, h, i);
                    size_t bytes = size_t(KVLSurfaceGetPlaneWidth(f, w, i)) * s->GetPixelSizeInBytes();
                    const unsigned char* ps = static_cast<unsigned char*>(s->GetNative());
                    unsigned char* pd = static_cast<unsigned char*>(d->GetNative());
                    // When a row fills the source pitch, the rows lie back to back and one memcpy
                    // moves the plane. That relies on both surfaces having the same pitch, which
                    // CopyCase gets by allocating them with the same format and size. Otherwise
                    // each row is copied alone and the rest of the pitch is skipped.
                    if (bytes == size_t(s->GetHPitch()))
                        memcpy(pd, ps, bytes * rows);
                    else
                        for (size_t r = 0; r < rows; ++r)
                            memcpy(pd + r * d->GetHPitch(), ps + r * s->GetHPitch(), bytes);
                }
        },
        iterations);
}

void CopyCase(KVLContext* pContext, KVL_SURFACE_FORMAT format, int width, int height, bool region)
{
    KVLInterfacePtr<KVLSurface> src, dst;
    pContext->AllocSurface(KVL_MEMORY_HOST, format, width, height, &src);
    pContext->AllocSurface(KVL_MEMORY_HOST, format, width, height, &dst);
    memset(src->GetPlaneAt(0)->GetNative(), 0x5A, size_t(src->GetPlaneAt(0)->GetHPitch()) * 16);
    // The whole allocation (rows of the full pitch) or a region of half the picture.
    int w = region ? width / 2 : src->GetPlaneAt(0)->GetHPitch() / src->GetPlaneAt(0)->GetPixelSizeInBytes();
    // Taking the padded size makes w times the pixel size equal to the pitch of plane 0, so
    // MemcpyRows can use its single memcpy there. Half of a 1920 wide picture gives rows of 960
    // pixels, shorter than the pitch, so that case goes row by row.
    int h = region ? height / 2 : src->GetPlaneAt(0)->GetVPitch();
    // A 3840x2160 frame has four times the pixels of a 1920x1080 one, so it gets a third of the
    // iterations.
    int iterations = width >= 3840 ? 20 : 60;
    double copy = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
                Ex(src)->CopySurfaceRegion(dst, 0, 0, 0, 0, w, h);
        },
        iterations);
    // The baseline runs second and on the same two surfaces, so the destination pages it writes
    // were already touched by the copy.
    double base = MemcpyRows(dst, src, w, h, iterations);
    char what[128];
    snprintf(what, sizeof(what), "host CopySurfaceRegion %ls %dx%d %s", KVLSurfaceGetFormatName(format), width, height,
             region ? "half region" : "whole frame");
    bench::Row(what, copy);
    snprintf(what, sizeof(what), "  memcpy of the same rows");
    bench::Row(what, base);
    snprintf(what, sizeof(what), "  copy speed / memcpy speed");
    // Speed is the inverse of time, so the memcpy time goes first: 2.0 ms for memcpy against 2.5
    // ms for the copy gives 0.8x.
    bench::Ratio(what, base, copy, ">= 0.9x");
}
}

void BenchMedia()
{
    bench::Header("host surfaces");
    KVLContext* pContext = nullptr;
    KVLCreateContext(&pContext);
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_NV12, KVL_SURFACE_BGRA})
        for (int size : {1080, 2160})
            for (bool region : {false, true})
                CopyCase(pContext, format, size == 1080 ? 1920 : 3840, size, region);

    double pair = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                KVLSurface* p = nullptr;
                pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, 1920, 1080, &p);
                p->Release();
            }
        },
        200);
    bench::Row("AllocSurface + Release, NV12 1920x1080 host", pair);
    // What the pair costs with no pool: the system's pages asked for and given back untouched.
    size_t pairBytes = size_t(2048) * 1088 * 3 / 2 + 48;
    double systemPair = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
                kvl_virtual_free(kvl_virtual_alloc(pairBytes));
        },
        200);
    bench::Row("  VirtualAlloc + VirtualFree of the same bytes", systemPair);
    bench::Ratio("AllocSurface + Release / VirtualAlloc + VirtualFree", pair, systemPair, "<= 1.5x");

    KVLInterfacePtr<KVLSurface> nv12;
    pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, 1920, 1080, &nv12);
    double duplicate = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                KVLData* p = nullptr;
                nv12->Duplicate(KVL_MEMORY_HOST, &p);
                p->Release();
            }
        },
        60);
    // NV12 chroma takes half as many bytes as luma, so the padded luma plane times 3 / 2 covers
    // both planes.
    size_t bytes = size_t(nv12->GetPlaneAt(0)->GetHPitch()) * nv12->GetPlaneAt(0)->GetVPitch() * 3 / 2;
    // Filling both vectors touches their pages before the timing starts, so this baseline has no
    // first-touch cost. The one with freshly allocated pages further down does.
    std::vector<unsigned char> a(bytes, 1), b(bytes, 2);
    double copyBytes = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                memcpy(b.data(), a.data(), bytes);
                bench::Keep(b[k % bytes]);
            }
        },
        60);
    bench::Row("Duplicate(HOST) of an NV12 1920x1080 host surface", duplicate);
    bench::Row("  memcpy of its bytes", copyBytes);
    bench::Ratio("Duplicate speed / memcpy speed", copyBytes, duplicate, ">= 0.8x");
    // A new surface is fresh pages from the system: its first touch is part of any duplicate.
    double freshCopy = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                void* p = kvl_virtual_alloc(bytes);
                memcpy(p, a.data(), bytes);
                bench::Keep(static_cast<unsigned char*>(p)[k % bytes]);
                kvl_virtual_free(p);
            }
        },
        60);
    bench::Row("  memcpy of its bytes into freshly allocated pages", freshCopy);
    bench::Ratio("Duplicate speed / fresh-page memcpy speed", freshCopy, duplicate, "report");

    kvl_uint32 values[4];
    KVL_SURFACE_COMPONENT_ENUM ids[4];
    double pixel = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                // The count is passed by address, so it is set again to the capacity of values and
                // ids before each call.
                kvl_uint32 count = 4;
                // The two remainders keep the point inside the picture while it moves: k = 2000
                // reads (80, 920).
                Ex(nv12)->GetPixel(k % 1920, k % 1080, values, ids, &count);
                bench::Keep(values[0]);
            }
        },
        200000);
    bench::Row("GetPixel on an NV12 host surface", pixel);

    // Being volatile, seed is read anew in each iteration, so the compiler can't work the widths
    // out ahead of time. The calls alternate between width 1919 on plane 0 and width 1920 on plane
    // 1.
    volatile int seed = 1919;
    double geometry = bench::PerOp(
        [&](int n) {
            kvl_int32 sum = 0;
            for (int k = 0; k < n; ++k)
                sum += KVLSurfaceGetPlaneWidth(KVL_SURFACE_NV12, seed + (k & 1), kvl_uint32(k & 1));
            bench::Keep(sum);
        },
        10000000);
    bench::Row("KVLSurfaceGetPlaneWidth (target <= 5 ns)", geometry);
    double pixelSize = bench::PerOp(
        [&](int n) {
            kvl_int32 sum = 0;
            // The format value runs from 1 to 8 while the plane follows the parity of k, so odd
            // format values are asked about plane 0 and even ones about plane 1.
            for (int k = 0; k < n; ++k)
                sum += KVLSurfaceGetPlanePixelSizeInBytes(KVL_SURFACE_FORMAT(1 + (k & 7)), kvl_uint32(k & 1));
            bench::Keep(sum);
        },
        10000000);
    bench::Row("KVLSurfaceGetPlanePixelSizeInBytes (target <= 5 ns)", pixelSize);
    // The surface is let go before the context. Left to its destructor, it would be released only
    // after the context's reference was given up.
    nv12.Reset();
    pContext->Release();
}
