// Interop: a 1080p BGRA surface in DirectX 11 memory converted into OpenCL and back, through
// the sharing extensions (no copy in the library; the driver layer moves the bytes at
// acquire and release) against the same round trip through host mapping (a context whose
// compute device does not share with DirectX 11). The figure to watch is the library's own
// share of the interop path: the whole minus the time the layer spends in its copies.
#include <windows.h>

#include <d3d11.h>

#include "../fixtures/opencl-driver/OrlDriver.h"
#include "BenchHarness.h"
#include "BenchPairs.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
KVLSurfaceEx* Ex(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

cl_ulong LayerCopyNs()
{
    // Looked up each time: the layer is unloaded with the last compute device.
    OrlLayerSharingCopies_fn copies = reinterpret_cast<OrlLayerSharingCopies_fn>(
        GetProcAddress(GetModuleHandleW(L"opencl.dll"), "OrlLayerSharingCopies"));
    cl_ulong ns = 0;
    if (copies)
        copies(&ns, nullptr);
    return ns;
}

// Median ns of one DX11 -> OpenCL -> DX11 round trip on a context; 0 when it cannot run.
double RoundTrip(bool shareDX11, double* pLayerNs)
{
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);
    bool ok = shareDX11 ? pContext->InitDX11(nullptr, KVL_DX11_0) == KVL_OK && pContext->InitOpenCL(nullptr) == KVL_OK
                        : pContext->InitOpenCL(nullptr) == KVL_OK && pContext->InitDX11(nullptr, KVL_DX11_0) == KVL_OK;
    double result = 0;
    if (ok)
    {
        KVLInterfacePtr<KVLSurface> surface;
        pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 1920, 1080, &surface);
        const int iterations = 10;
        auto once = [&] {
            Ex(surface.Get())->Convert(KVL_MEMORY_OPENCL);
            Ex(surface.Get())->Convert(KVL_MEMORY_DX11);
        };
        once();  // first use allocates the texture's memory and the layer's staging texture
        cl_ulong layerBefore = LayerCopyNs();
        int runs = 0;
        result = bench::PerOp(
            [&](int n) {
                ++runs;
                for (int k = 0; k < n; ++k)
                    once();
            },
            iterations);
        if (pLayerNs)
            *pLayerNs = double(LayerCopyNs() - layerBefore) / double(runs * iterations);
        surface.Reset();
    }
    pContext->Terminate();
    return result;
}

// The layer's switch under which acquire and release move no bytes, as a driver whose images
// are the textures' own memory; null where the layer has none.
typedef void (*SetZeroCopy)(int on);
SetZeroCopy ZeroCopySwitch()
{
    HMODULE layer = GetModuleHandleW(L"opencl.dll");
    return layer ? reinterpret_cast<SetZeroCopy>(GetProcAddress(layer, "OrlLayerSetZeroCopy")) : nullptr;
}

// With the zero-copy switch: what the library itself adds to a DX11 -> OpenCL -> DX11 Convert
// round trip, against the OpenCL calls a program makes for the same view (create from the
// texture, acquire, release and wait for it, release the image); with the images made for
// the texture per round trip (compute device keeping nothing) and kept (the default).
void OwnCost()
{
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);
    if (pContext->InitDX11(nullptr, KVL_DX11_0) != KVL_OK || pContext->InitOpenCL(nullptr) != KVL_OK)
        return;
    SetZeroCopy zeroCopy = ZeroCopySwitch();
    KVLInterfacePtr<KVLContextEx> pEx;
    pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    KVLInterfacePtr<KVLDeviceCompute> pCompute;
    pEx->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), (void**)&pCompute);
    const CLFunctionTable* pCL = pCompute ? pCompute->GetCLFunctionTable() : nullptr;
    if (!zeroCopy || !pCL || !pCL->clCreateFromD3D11Texture2DKHR)
    {
        printf("  the layer has no zero-copy switch or no Direct3D 11 sharing: skipped\n");
        return;
    }
    zeroCopy(1);
    {
        KVLInterfacePtr<KVLSurface> surface;
        pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 1920, 1080, &surface);
        // The raw calls view a texture of their own: one image per texture part at a time.
        ID3D11Texture2D* pLibrary = static_cast<ID3D11Texture2D*>(surface->GetPlaneAt(0)->GetNative());
        D3D11_TEXTURE2D_DESC desc;
        pLibrary->GetDesc(&desc);
        ID3D11Texture2D* pRawTexture = nullptr;
        static_cast<ID3D11Device*>(pContext->GetDX11Device(KVL_DX11_0))->CreateTexture2D(&desc, nullptr, &pRawTexture);
        cl_context clContext = pCompute->GetCLContext();
        cl_command_queue queue = pCompute->GetCLCommandQueue();
        auto raw = [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                cl_int status = CL_SUCCESS;
                cl_mem image = pCL->clCreateFromD3D11Texture2DKHR(clContext, CL_MEM_READ_WRITE, pRawTexture, 0, &status);
                pCL->clEnqueueAcquireD3D11ObjectsKHR(queue, 1, &image, 0, nullptr, nullptr);
                cl_event done = nullptr;
                pCL->clEnqueueReleaseD3D11ObjectsKHR(queue, 1, &image, 0, nullptr, &done);
                if (done)
                {
                    pCL->clWaitForEvents(1, &done);
                    pCL->clReleaseEvent(done);
                }
                pCL->clReleaseMemObject(image);
            }
        };
        auto library = [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                Ex(surface.Get())->Convert(KVL_MEMORY_OPENCL);
                Ex(surface.Get())->Convert(KVL_MEMORY_DX11);
            }
        };
        kvl_int32 capacity = pCompute->GetCacheCapacity();
        kvl_int64 interop = KVLDebugGetEventsCount(L"KVLCopyPath", L"Interop:DX11->OPENCL");
        cl_ulong bytesBefore = 0, bytesAfter = 0, ns = 0;
        OrlLayerSharingCopies_fn copies = reinterpret_cast<OrlLayerSharingCopies_fn>(
            GetProcAddress(GetModuleHandleW(L"opencl.dll"), "OrlLayerSharingCopies"));
        if (copies)
            copies(&ns, &bytesBefore);
        pCompute->SetCacheCapacity(0);
        bench::Pair made = bench::Alternate(raw, library, 200);
        pCompute->SetCacheCapacity(capacity);
        bench::Pair kept = bench::Alternate(raw, library, 200);
        if (copies)
            copies(&ns, &bytesAfter);
        bool viaInterop = KVLDebugGetEventsCount(L"KVLCopyPath", L"Interop:DX11->OPENCL") > interop;
        printf("  zero-copy switch on: %s; the round trips took the path %s\n",
               bytesAfter == bytesBefore ? "no bytes moved" : "BYTES MOVED", viaInterop ? "Interop" : "other");
        bench::Row("Convert round trip, images made per round trip", made.subjectNs);
        bench::Row("  raw: create from texture, acquire, release + wait, release", made.baselineNs);
        bench::Ratio("library round trip / raw OpenCL calls (time)", 1.0, made.ratio, "<= 1.1x");
        bench::Row("Convert round trip, images kept for the texture", kept.subjectNs);
        bench::Row("  raw create-per-frame sequence, in alternation", kept.baselineNs);
        bench::Ratio("raw create-per-frame / kept images round trip (speed)", kept.ratio, 1.0, ">= 2x");
        pRawTexture->Release();
    }
    zeroCopy(0);
    pContext->Terminate();
}
}

void BenchInterop()
{
    bench::Header("interop: DX11 -> OpenCL -> DX11 Convert of a 1920x1080 BGRA surface (driver layer over PoCL)");
    double layerNs = 0;
    double interop = RoundTrip(true, &layerNs);
    double host = RoundTrip(false, nullptr);
    if (interop == 0 || host == 0)
    {
        printf("  no DX11 or OpenCL device: skipped\n");
        return;
    }
    bench::Row("Convert round trip through interop", interop);
    bench::Row("  of which the layer: image blocks and copies at acquire/release", layerNs);
    bench::Row("  the rest (interop minus the layer's block and copy time)", interop - layerNs);
    bench::Row("Convert round trip through host mapping (fallback)", host);
    bench::Ratio("interop speed / host mapping", host, interop, "report");
    bench::Ratio("library's own share / interop path", interop - layerNs, interop, "report");
    OwnCost();
}
