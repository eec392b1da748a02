// Interop: the test pattern brought into a DirectX 11 texture, converted into OpenCL
// through the sharing extensions (no copy in the library: the surface becomes a view of the
// texture), changed there, and converted back to the texture; each step's path and time.
#include <windows.h>

#include <stdio.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
// Runs one surface object through three memory states: a host pattern is duplicated into DX11,
// converted in place to OpenCL, edited there, then converted in place back. The same pTexture
// pointer is used throughout, because Convert changes the surface it is called on. AsSurface hands
// out an uncounted pointer, so the KVLData it came from must stay held while the surface is in
// use. The step succeeds only if both conversions and the edit between them do.
KVLSurface* AsSurface(KVLData* p)
{
    KVLSurface* pSurface = nullptr;
    p->QueryInterface(KVLSurface::IID(), (void**)&pSurface);
    pSurface->Release();
    return pSurface;
}
}

bool RunInteropMediaStep(MediaTour& tour)
{
    KVLContextEx* pEx = nullptr;
    tour.pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    pEx->Release();
    KVLDeviceCompute* pCompute = nullptr;
    // Unlike the kernel step, this one never initialises OpenCL: it uses the device the context
    // already has, so an earlier step must have set it up.
    KVLDevice* pDevice = pEx->GetDevice(KVL_MEMORY_OPENCL);
    if (pDevice == nullptr || pDevice->QueryInterface(KVLDeviceCompute::IID(), (void**)&pCompute) != KVL_OK)
    {
        wprintf(L"   no OpenCL device: the interop step is skipped\n");
        return false;
    }
    pCompute->Release();
    if (!pCompute->IsInteropSupported(KVL_MEMORY_DX11))
    {
        wprintf(L"   the OpenCL device does not share with DirectX 11: the interop step is skipped\n");
        return false;
    }
    const int w = 640, h = 360;
    size_t bytes = size_t(w) * h * 4;
    KVLInterfacePtr<KVLSurface> pattern;
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &pattern) != KVL_OK)
        return false;
    KVLPlane* p = pattern->GetPlaneAt(0);
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w; ++c)
        {
            unsigned char* px = static_cast<unsigned char*>(p->GetNative()) + size_t(r) * p->GetHPitch() + c * 4;
            px[0] = static_cast<unsigned char>(c * 255 / w);
            px[1] = static_cast<unsigned char>(r * 255 / h);
            // Squares of 40 pixels alternate between 200 and 40 in red; at c = 40, r = 0 the sum
            // is 1, which gives 200.
            px[2] = static_cast<unsigned char>(((c / 40 + r / 40) & 1) ? 200 : 40);
            px[3] = 255;
        }
    double t = TourNow();
    KVLInterfacePtr<KVLData> data;
    if (TourEx(pattern)->Duplicate(KVL_MEMORY_DX11, &data) != KVL_OK)
        return false;
    KVLSurface* pTexture = AsSurface(data);
    tour.Row(L"interop: pattern into a DX11 texture", L"ThroughHost:HOST->DX11", bytes, TourNow() - t);

    t = TourNow();
    KVL_RESULT in = TourEx(pTexture)->Convert(KVL_MEMORY_OPENCL);
    tour.Row(L"interop: DX11 texture viewed by OpenCL", in == KVL_OK ? L"Interop:DX11->OPENCL" : L"(failed)", bytes,
             TourNow() - t);
    // OpenCL works on the view: a band copied inside OpenCL memory.
    t = TourNow();
    // Destination comes first: rows 180 to 269 go over rows 0 to 89, so the two bands do not
    // overlap. If the view failed, its error is carried on and no copy is tried.
    KVL_RESULT band = in == KVL_OK ? TourEx(pTexture)->CopySurfaceRegion(pTexture, 0, 0, 0, h / 2, w, h / 4) : in;
    tour.Row(L"interop: band copied on the OpenCL view", L"SameDevice:OPENCL->OPENCL", bytes / 4, TourNow() - t);
    t = TourNow();
    KVL_RESULT out = TourEx(pTexture)->Convert(KVL_MEMORY_DX11);
    tour.Row(L"interop: back to the DX11 texture", out == KVL_OK ? L"InteropBack:OPENCL->DX11" : L"(failed)", bytes,
             TourNow() - t);
    KVLInterfacePtr<KVLData> back;
    if (TourEx(pTexture)->Duplicate(KVL_MEMORY_HOST, &back) == KVL_OK)
    {
        std::wstring file = tour.WriteBmp(AsSurface(back), L"interop-dx11-opencl.bmp");
        if (!file.empty())
            wprintf(L"     written: %ls\n", file.c_str());
    }
    tour.PrintCopyPaths();
    // A picture that could not be written does not fail the step.
    return in == KVL_OK && band == KVL_OK && out == KVL_OK;
}
