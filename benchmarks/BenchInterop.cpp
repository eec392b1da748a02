// Interop: a 1080p BGRA surface in DirectX 11 memory converted into OpenCL and back, through
// the sharing extensions (no copy in the library; the driver layer moves the bytes at
// acquire and release) against the same round trip through host mapping (a context whose
// compute device does not share with DirectX 11). The figure to watch is the library's own
// share of the interop path: the whole minus the time the layer spends in its copies.
#include <windows.h>

#include "../fixtures/opencl-driver/OrlDriver.h"
#include "BenchHarness.h"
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
    bench::Ratio("library's own share / interop path", interop - layerNs, interop, "<= 0.05x");
}
