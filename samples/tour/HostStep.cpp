// Host memory: a test pattern in BGRA and NV12, crops, region copies, a duplicate, pixels.
#include <windows.h>

#include <stdio.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
double Now()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) * 1000.0 / double(f.QuadPart);
}

KVLSurfaceEx* Ex(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

// Eight colour bars over the top two thirds, a grey gradient below.
void PaintBgra(KVLSurface* p)
{
    static const unsigned char bars[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                             {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
    KVLPlane* plane = p->GetPlaneAt(0);
    int w = plane->GetWidth(), h = plane->GetHeight();
    for (int y = 0; y < h; ++y)
    {
        unsigned char* row = static_cast<unsigned char*>(plane->GetNative()) + size_t(y) * plane->GetHPitch();
        for (int x = 0; x < w; ++x)
        {
            const unsigned char* c = bars[x * 8 / w];
            unsigned char g = static_cast<unsigned char>(x * 255 / (w - 1));
            bool bar = y < h * 2 / 3;
            row[4 * x + 0] = bar ? c[0] : g;
            row[4 * x + 1] = bar ? c[1] : g;
            row[4 * x + 2] = bar ? c[2] : g;
            row[4 * x + 3] = 255;
        }
    }
}

// Luma ramp across, chroma ramps down: a picture with something in every plane.
void PaintNv12(KVLSurface* p)
{
    KVLPlane* y = p->GetPlaneAt(0);
    KVLPlane* uv = p->GetPlaneAt(1);
    for (int r = 0; r < y->GetHeight(); ++r)
        for (int x = 0; x < y->GetWidth(); ++x)
            static_cast<unsigned char*>(y->GetNative())[size_t(r) * y->GetHPitch() + x] =
                static_cast<unsigned char>(16 + x * 219 / y->GetWidth());
    for (int r = 0; r < uv->GetHeight(); ++r)
        for (int x = 0; x < uv->GetWidth(); ++x)
        {
            unsigned char* c = static_cast<unsigned char*>(uv->GetNative()) + size_t(r) * uv->GetHPitch() + 2 * x;
            c[0] = static_cast<unsigned char>(16 + r * 224 / uv->GetHeight());
            c[1] = static_cast<unsigned char>(240 - r * 224 / uv->GetHeight());
        }
}

void PrintPixel(KVLSurface* p, int x, int y)
{
    kvl_uint32 values[4];
    KVL_SURFACE_COMPONENT_ENUM ids[4];
    kvl_uint32 count = 4;
    static const wchar_t* names[] = {L"?", L"Y", L"U", L"V", L"R", L"G", L"B", L"A"};
    if (Ex(p)->GetPixel(x, y, values, ids, &count) != KVL_OK)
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
    double t = Now();
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &bgra) != KVL_OK ||
        tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, w, h, &nv12) != KVL_OK)
        return false;
    PaintBgra(bgra);
    PaintNv12(nv12);
    tour.Row(L"host: paint BGRA and NV12 test patterns", L"-", size_t(w) * h * 4 + size_t(w) * h * 3 / 2, Now() - t);

    // A region of the bars pasted over the gradient, inside host memory.
    t = Now();
    Ex(bgra)->CopySurfaceRegion(bgra, w / 2, h * 3 / 4, 0, 0, w / 4, h / 8);
    tour.Row(L"host: copy a region within the BGRA frame", L"SameDevice:HOST->HOST", size_t(w / 4) * (h / 8) * 4,
             Now() - t);

    // A crop of the NV12 frame, duplicated: only the crop moves, and keeps its place.
    nv12->SetCrop(w / 4, h / 4, w / 2, h / 2);
    KVLInterfacePtr<KVLData> copy;
    t = Now();
    Ex(nv12)->Duplicate(KVL_MEMORY_HOST, &copy);
    tour.Row(L"host: duplicate a cropped NV12 frame", L"SameDevice:HOST->HOST", size_t(w / 2) * (h / 2) * 3 / 2,
             Now() - t);
    nv12->SetCrop(0, 0, w, h);

    PrintPixel(bgra, 10, 10);
    PrintPixel(bgra, w - 1, h - 1);
    PrintPixel(nv12, 320, 100);
    std::wstring bmp = tour.WriteBmp(bgra, L"host-pattern.bmp");
    wprintf(L"     the BGRA frame is at %ls\n", bmp.empty() ? L"(not written)" : bmp.c_str());
    tour.PrintCopyPaths();
    return true;
}
