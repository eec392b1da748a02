// Direct3D 9 memory: the pattern up to the library's own 9Ex device, a region copy on the
// device, an NV12 frame through it, and the frame back to host memory as a picture.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type)
{
    KVLInterfacePtr<KVLData> copy;
    KVLInterfacePtr<KVLSurface> surface;
    if (p->Duplicate(type, &copy) == KVL_OK)
        copy->QueryInterface(KVLSurface::IID(), (void**)&surface);
    return surface;
}

// Four quadrants of colour with a white frame: the region copy below shows up in the picture.
void Paint(KVLSurface* p)
{
    static const unsigned char colours[4][3] = {{40, 40, 220}, {40, 200, 40}, {220, 60, 40}, {30, 200, 230}};
    KVLPlane* plane = p->GetPlaneAt(0);
    int w = plane->GetWidth(), h = plane->GetHeight();
    for (int y = 0; y < h; ++y)
    {
        unsigned char* row = static_cast<unsigned char*>(plane->GetNative()) + size_t(y) * plane->GetHPitch();
        for (int x = 0; x < w; ++x)
        {
            bool edge = x < 4 || y < 4 || x >= w - 4 || y >= h - 4;
            const unsigned char* c = colours[(y * 2 / h) * 2 + x * 2 / w];
            for (int k = 0; k < 3; ++k)
                row[4 * x + k] = edge ? 255 : c[k];
            row[4 * x + 3] = 255;
        }
    }
}
}

bool RunDX9MediaStep(MediaTour& tour)
{
    const int w = 640, h = 360;
    double t = TourNow();
    if (tour.pContext->InitDX9(nullptr) != KVL_OK)
    {
        tour.Row(L"dx9: no Direct3D 9Ex device here", L"-", 0, TourNow() - t);
        return false;
    }
    tour.Row(L"dx9: own 9Ex device on the desktop window", L"-", 0, TourNow() - t);

    KVLInterfacePtr<KVLSurface> host;
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &host) != KVL_OK)
        return false;
    Paint(host);
    t = TourNow();
    KVLInterfacePtr<KVLSurface> dx9 = Duplicate(host, KVL_MEMORY_DX9);
    if (!dx9)
        return false;
    tour.Row(L"dx9: BGRA frame up (LockRect of the surface)", L"ThroughHost:HOST->DX9", size_t(w) * h * 4,
             TourNow() - t);

    // The top-left quadrant over the bottom-right one, on the device.
    t = TourNow();
    KVLInterfacePtr<KVLSurface> copy;
    tour.pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, w, h, &copy);
    TourEx(dx9)->CopySurfaceRegion(copy, 0, 0, 0, 0, w, h);
    TourEx(dx9)->CopySurfaceRegion(copy, w / 2, h / 2, 0, 0, w / 2, h / 2);
    tour.Row(L"dx9: whole copy + a quadrant (StretchRect)", L"SameDevice:DX9->DX9", size_t(w) * h * 5,
             TourNow() - t);

    t = TourNow();
    KVLInterfacePtr<KVLSurface> back = Duplicate(copy, KVL_MEMORY_HOST);
    tour.Row(L"dx9: BGRA frame down (into a new host frame)", L"ThroughHost:DX9->HOST", size_t(w) * h * 4,
             TourNow() - t);

    // NV12 between two Direct3D 9 surfaces: StretchRect copies nothing for NV12 under some
    // runtimes, so the device sends it through host memory there.
    KVLInterfacePtr<KVLSurface> nv12, nv12Copy;
    t = TourNow();
    if (tour.pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_NV12, w, h, &nv12) == KVL_OK)
    {
        nv12Copy = Duplicate(nv12, KVL_MEMORY_DX9);
        tour.Row(L"dx9: NV12 frame duplicated on the device kind", L"(see the counts)", size_t(w) * h * 3 / 2,
                 TourNow() - t);
    }
    std::wstring bmp = back ? tour.WriteBmp(back, L"dx9-quadrants.bmp") : std::wstring();
    wprintf(L"     the frame back from Direct3D 9 is at %ls\n", bmp.empty() ? L"(not written)" : bmp.c_str());
    tour.PrintCopyPaths();
    return true;
}
