// Surfaces in OpenCL memory over the driver layer: Duplicate of a 1080p NV12 frame between
// host and OpenCL memory against the raw image transfers of the same planes, and allocation
// served from the plane reuse list against a fresh allocation.
#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
KVLSurfaceEx* Ex(KVLSurface* p)
{
    // The reference is given back at once, so the result is borrowed: it is valid only while the
    // caller holds p, and must not be released.
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

// The planes of an OpenCL surface written from (or read into) a host surface's planes with
// one blocking transfer each: what a Duplicate is held to.
double RawTransfers(const CLFunctionTable& cl, cl_command_queue queue, KVLSurface* pCL, KVLSurface* pHost,
                    bool write, int iterations)
{
    // The transfers are blocking, so each call returns with its bytes moved and no wait on the
    // queue is needed. Both surfaces must have the same planes in the same order.
    return bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
                for (kvl_uint32 i = 0; i < pCL->GetPlanesCount(); ++i)
                {
                    KVLPlane* c = pCL->GetPlaneAt(i);
                    KVLPlane* h = pHost->GetPlaneAt(i);
                    cl_mem image = static_cast<cl_mem>(c->GetNative());
                    size_t origin[3] = {0, 0, 0};
                    // OpenCL counts the region in image elements, while this passes the bytes of a
                    // row, so it fits images with one byte per element. For luma that is 1920 * 1
                    // by 1080. The depth of a 2D image must be 1.
                    size_t region[3] = {size_t(h->GetWidth() * h->GetPixelSizeInBytes()), size_t(h->GetHeight()), 1};
                    // The row pitch is the host plane's, so padded rows are stepped over
                    // correctly. The slice pitch is 0 for a 2D image.
                    if (write)
                        cl.clEnqueueWriteImage(queue, image, CL_TRUE, origin, region, h->GetHPitch(), 0,
                                               h->GetNative(), 0, nullptr, nullptr);
                    else
                        cl.clEnqueueReadImage(queue, image, CL_TRUE, origin, region, h->GetHPitch(), 0,
                                              h->GetNative(), 0, nullptr, nullptr);
                }
        },
        iterations);
}
}

void BenchCompute()
{
    bench::Header("compute: surfaces in OpenCL memory (driver layer over PoCL)");
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);
    if (pContext->InitOpenCL(nullptr) != KVL_OK)
    {
        printf("  no OpenCL device: skipped\n");
        return;
    }
    // Both interface pointers are released right after they are obtained and then used as borrowed
    // ones, which holds only while pContext is alive.
    KVLContextEx* pEx = nullptr;
    pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    pEx->Release();
    KVLDeviceCompute* pDevice = nullptr;
    pEx->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), (void**)&pDevice);
    pDevice->Release();
    const CLFunctionTable& cl = *pDevice->GetCLFunctionTable();
    cl_command_queue queue = pDevice->GetCLCommandQueue();
    {
        // The block ends the life of these surfaces before the allocation measurements start and
        // before the context is terminated.
        KVLInterfacePtr<KVLSurface> host, target;
        pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, 1920, 1080, &host);
        pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 1920, 1080, &target);
        const int iterations = 30;
        double up = bench::PerOp(
            [&](int n) {
                for (int k = 0; k < n; ++k)
                {
                    // Goes out of scope in each round, so the figure covers allocating the copy,
                    // the transfer and the release.
                    KVLInterfacePtr<KVLData> copy;
                    Ex(host)->Duplicate(KVL_MEMORY_OPENCL, &copy);
                }
            },
            iterations);
        double rawUp = RawTransfers(cl, queue, target, host, true, iterations);
        // One copy is made untimed as the source for both read-backs, so they read the same
        // images.
        KVLInterfacePtr<KVLData> onDevice;
        Ex(host)->Duplicate(KVL_MEMORY_OPENCL, &onDevice);
        KVLInterfacePtr<KVLSurface> source;
        onDevice->QueryInterface(KVLSurface::IID(), (void**)&source);
        double down = bench::PerOp(
            [&](int n) {
                for (int k = 0; k < n; ++k)
                {
                    KVLInterfacePtr<KVLData> copy;
                    Ex(source)->Duplicate(KVL_MEMORY_HOST, &copy);
                }
            },
            iterations);
        // This overwrites the host surface, which is harmless as nothing uses its contents
        // afterwards.
        double rawDown = RawTransfers(cl, queue, source, host, false, iterations);
        bench::Row("Duplicate NV12 1920x1080 HOST->OPENCL", up);
        bench::Row("raw clEnqueueWriteImage of its planes", rawUp);
        bench::Row("Duplicate NV12 1920x1080 OPENCL->HOST", down);
        bench::Row("raw clEnqueueReadImage of its planes", rawDown);
        bench::Ratio("Duplicate HOST->OPENCL speed / raw write", rawUp, up, ">= 0.9x");
        bench::Ratio("Duplicate OPENCL->HOST speed / raw read", rawDown, down, ">= 0.9x");
    }
    {
        const int iterations = 200;
        double reused = bench::PerOp(
            [&](int n) {
                for (int k = 0; k < n; ++k)
                {
                    // Released at the end of each round, before the next request, so its images
                    // can serve the next allocation.
                    KVLInterfacePtr<KVLSurface> p;
                    pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 1920, 1080, &p);
                }
            },
            iterations);
        pDevice->SetCacheCapacity(0);  // every release gives the images back: each allocation is fresh
        // A quarter of the rounds, 50 instead of 200, since a fresh allocation is expected to take
        // far longer. The reuse figure has to be taken before the capacity is set to 0.
        double fresh = bench::PerOp(
            [&](int n) {
                for (int k = 0; k < n; ++k)
                {
                    KVLInterfacePtr<KVLSurface> p;
                    pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 1920, 1080, &p);
                }
            },
            iterations / 4);
        pDevice->SetCacheCapacity(1024);
        bench::Row("AllocSurface NV12 1920x1080 OPENCL, from the reuse list", reused);
        bench::Row("AllocSurface NV12 1920x1080 OPENCL, fresh images", fresh);
        bench::Ratio("AllocSurface reused speed / fresh", fresh, reused, ">= 10x");
    }
    // Comes last, when the surfaces of both blocks are gone.
    pContext->Terminate();
}
