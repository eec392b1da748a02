// Direct3D 11 memory: the test pattern uploaded into a texture, a region copied inside DX11
// memory (a band of the bars over the gradient), read back and written out, with the copy
// paths taken.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type)
{
    KVLInterfacePtr<KVLData> pData;
    KVLInterfacePtr<KVLSurface> pSurface;
    if (p->Duplicate(type, &pData) == KVL_OK)
        pData->QueryInterface(KVLSurface::IID(), (void**)&pSurface);
    return pSurface;
}
}

bool RunDX11MediaStep(MediaTour& tour)
{
    wprintf(L"   -- DirectX 11\n");
    double t = TourNow();
    if (tour.pContext->InitDX11(nullptr, KVL_DX11_0) != KVL_OK)
    {
        wprintf(L"   no Direct3D 11 device here\n");
        return false;
    }
    tour.Row(L"InitDX11: a hardware device of our own", L"", 0, TourNow() - t);
    const int w = 640, h = 360;
    KVLInterfacePtr<KVLSurface> pHost;
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &pHost) != KVL_OK)
        return false;
    PaintBars(pHost);
    size_t bytes = size_t(w) * h * 4;

    t = TourNow();
    KVLInterfacePtr<KVLSurface> pTexture = Duplicate(pHost, KVL_MEMORY_DX11);
    if (!pTexture)
        return false;
    tour.Row(L"upload the pattern into a DX11 texture", L"ThroughHost:HOST->DX11", bytes, TourNow() - t);

    // A second texture of the same picture, whose lower third (the gradient) then gets the
    // bars' middle band from the first: both copies stay inside DX11 memory.
    t = TourNow();
    KVLInterfacePtr<KVLSurface> pSecond = Duplicate(pTexture, KVL_MEMORY_DX11);
    if (!pSecond)
        return false;
    tour.Row(L"duplicate the texture inside DX11 memory", L"SameDevice:DX11->DX11", bytes, TourNow() - t);
    KVLSurfaceEx* pEx = nullptr;
    pTexture->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    t = TourNow();
    KVL_RESULT r = pEx->CopySurfaceRegion(pSecond, 0, h * 2 / 3, 0, h / 4, w, h / 3);
    pEx->Release();
    if (r != KVL_OK)
        return false;
    tour.Row(L"copy a 640x120 band between the textures", L"SameDevice:DX11->DX11", size_t(w) * (h / 3) * 4,
             TourNow() - t);

    t = TourNow();
    KVLInterfacePtr<KVLSurface> pBack = Duplicate(pSecond, KVL_MEMORY_HOST);
    if (!pBack)
        return false;
    tour.Row(L"read the texture back", L"ThroughHost:DX11->HOST", bytes, TourNow() - t);
    std::wstring written = tour.WriteBmp(pBack, L"dx11-band-copy.bmp");
    if (!written.empty())
        wprintf(L"     wrote %ls\n", written.c_str());
    tour.PrintCopyPaths();
    return true;
}
