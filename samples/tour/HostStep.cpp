// Host memory: a test pattern in BGRA and NV12, crops, region copies, a duplicate, pixels.
#include <windows.h>

#include <stdio.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
void PrintPixel(KVLSurface* p, int x, int y)
{
    kvl_uint32 values[4];
    KVL_SURFACE_COMPONENT_ENUM ids[4];
    kvl_uint32 count = 4;
    static const wchar_t* names[] = {L"?", L"Y", L"U", L"V", L"R", L"G", L"B", L"A"};
    if (TourEx(p)->GetPixel(x, y, values, ids, &count) != KVL_OK)
        return;
    wprintf(L"     %ls pixel (%d, %d):", KVLSurfaceGetFormatName(p->GetFormat()), x, y);
    for (kvl_uint32 i = 0; i < count; ++i)
        wprintf(L" %ls=%u", names[ids[i] & 7], values[i]);
    wprintf(L"\n");
}
}

bool RunHostMediaStep(MediaTour& tour)
{
    const int w = 640, h = 360;
    KVLInterfacePtr<KVLSurface> bgra, nv12;
    double t = TourNow();
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &bgra) != KVL_OK ||
        tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, w, h, &nv12) != KVL_OK)
        return false;
    PaintBars(bgra);
    PaintNv12Ramp(nv12);
    tour.Row(L"host: paint BGRA and NV12 test patterns", L"-", size_t(w) * h * 4 + size_t(w) * h * 3 / 2, TourNow() - t);

    // A region of the bars pasted over the gradient, inside host memory.
    t = TourNow();
    TourEx(bgra)->CopySurfaceRegion(bgra, w / 2, h * 3 / 4, 0, 0, w / 4, h / 8);
    tour.Row(L"host: copy a region within the BGRA frame", L"SameDevice:HOST->HOST", size_t(w / 4) * (h / 8) * 4,
             TourNow() - t);

    // A crop of the NV12 frame, duplicated: only the crop moves, and keeps its place.
    nv12->SetCrop(w / 4, h / 4, w / 2, h / 2);
    KVLInterfacePtr<KVLData> copy;
    t = TourNow();
    TourEx(nv12)->Duplicate(KVL_MEMORY_HOST, &copy);
    tour.Row(L"host: duplicate a cropped NV12 frame", L"SameDevice:HOST->HOST", size_t(w / 2) * (h / 2) * 3 / 2,
             TourNow() - t);
    nv12->SetCrop(0, 0, w, h);

    PrintPixel(bgra, 10, 10);
    PrintPixel(bgra, w - 1, h - 1);
    PrintPixel(nv12, 320, 100);
    std::wstring bmp = tour.WriteBmp(bgra, L"host-pattern.bmp");
    wprintf(L"     the BGRA frame is at %ls\n", bmp.empty() ? L"(not written)" : bmp.c_str());
    tour.PrintCopyPaths();
    return true;
}
