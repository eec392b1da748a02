// The media half of the tour: a test pattern through the memory kinds this machine offers,
// each picture written as a BMP into one folder, with a table of every step.
#include "MediaTour.h"

#include <windows.h>

#include <stdio.h>

#include <vector>

using namespace kvl;

namespace
{
// Drives the media steps with one shared context and output folder, and supplies the timing, test
// patterns, table rows and BMP writer they use. Steps name the expected path in each row by hand,
// while PrintCopyPaths shows what the library counted. It does so by asking for every combination
// of the path names and memory types listed here and subtracting the counts saved at its previous
// call. A step that prints the table at its end therefore sees the copies made since the table
// before it.
const wchar_t* const kPaths[] = {L"SameDevice", L"InteropDestination", L"InteropSource",
                                 L"ThroughHost", L"Interop",           L"InteropBack"};
const KVL_MEMORY_TYPE kTypes[] = {KVL_MEMORY_HOST,   KVL_MEMORY_DX9,    KVL_MEMORY_DX11,
                                  KVL_MEMORY_OPENCL, KVL_MEMORY_OPENGL, KVL_MEMORY_TVQ};
// Counts from the previous table, held by position in the path, from, to loops. Empty until the
// first call, when each earlier count is taken as 0.
std::vector<kvl_int64> g_lastCounts;
}

double TourNow()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    // Ticks are scaled as doubles, so fractions of a millisecond survive: 25,000 ticks at 10 MHz
    // give 2.5. Only differences between two calls are meaningful.
    return double(t.QuadPart) * 1000.0 / double(f.QuadPart);
}

// Callers must not release the result or put it in an owning pointer, since its reference is
// already given back here.
KVLSurfaceEx* TourEx(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

// Eight colour bars over the top two thirds, a grey gradient below.
void PaintBars(KVLSurface* p)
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
            // Multiplying before dividing spreads the eight bars evenly: at width 640 each is 80
            // pixels, and x = 639 gives index 7. The table entries are in B, G, R order.
            const unsigned char* c = bars[x * 8 / w];
            // Dividing by w - 1 lets the last column reach the full 255.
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
void PaintNv12Ramp(KVLSurface* p)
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
            // The UV plane's width counts pairs, hence two bytes per x.
            unsigned char* c = static_cast<unsigned char*>(uv->GetNative()) + size_t(r) * uv->GetHPitch() + 2 * x;
            // U rises while V falls, so their sum stays 256; with 180 chroma rows the last row has
            // U = 238 and V = 18.
            c[0] = static_cast<unsigned char>(16 + r * 224 / uv->GetHeight());
            c[1] = static_cast<unsigned char>(240 - r * 224 / uv->GetHeight());
        }
}

void MediaTour::Row(const wchar_t* step, const wchar_t* path, size_t bytes, double milliseconds) const
{
    // The column widths match the heading printed in RunMediaTour; change both together.
    wprintf(L"   %-44ls %-34ls %10Iu %9.3f\n", step, path, bytes, milliseconds);
}

void MediaTour::PrintCopyPaths()
{
    std::vector<kvl_int64> counts;
    wprintf(L"   copy paths counted since the last table:");
    bool any = false;
    size_t index = 0;
    for (const wchar_t* path : kPaths)
        for (KVL_MEMORY_TYPE from : kTypes)
            for (KVL_MEMORY_TYPE to : kTypes)
            {
                wchar_t event[64];
                _snwprintf(event, 64, L"%ls:%ls->%ls", path, KVLGetMemoryTypeName(from), KVLGetMemoryTypeName(to));
                kvl_int64 n = KVLDebugGetEventsCount(L"KVLCopyPath", event);
                // The index is path * 36 + from * 6 + to, so ThroughHost:HOST->DX11 sits at 3 * 36
                // + 0 + 2 = 110. This holds only while the lists and the loop order stay the same
                // between calls.
                kvl_int64 last = index < g_lastCounts.size() ? g_lastCounts[index] : 0;
                if (n > last)
                {
                    wprintf(L"\n     %-40ls %I64d", event, n - last);
                    any = true;
                }
                // Unchanged counts are stored too, or later positions would shift.
                counts.push_back(n);
                ++index;
            }
    wprintf(any ? L"\n" : L" none\n");
    g_lastCounts = counts;
}

std::wstring MediaTour::WriteBmp(KVLSurface* pSurface, const wchar_t* name) const
{
    // Pixels are read straight through GetNative as four bytes each, so null, other formats and
    // device memory are turned away with an empty path.
    if (!pSurface || pSurface->GetFormat() != KVL_SURFACE_BGRA || pSurface->GetMemoryType() != KVL_MEMORY_HOST)
        return std::wstring();
    KVLPlane* p = pSurface->GetPlaneAt(0);
    int w = p->GetWidth(), h = p->GetHeight();
    BITMAPFILEHEADER file = {};
    BITMAPINFOHEADER info = {};
    info.biSize = sizeof(info);
    info.biWidth = w;
    info.biHeight = -h;  // top-down rows
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    file.bfType = 0x4D42;
    file.bfOffBits = sizeof(file) + sizeof(info);
    // The headers take 14 + 40 = 54 bytes, so a 640 by 360 picture makes a file of 921,654 bytes.
    file.bfSize = file.bfOffBits + DWORD(w) * h * 4;
    std::wstring path = outputFolder + name;
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f)
        return std::wstring();
    fwrite(&file, sizeof(file), 1, f);
    fwrite(&info, sizeof(info), 1, f);
    const unsigned char* base = static_cast<const unsigned char*>(p->GetNative());
    // Writes row by row to leave out pitch padding and start at the plane's offset. BMP rows must
    // be multiples of four bytes, which 32-bit pixels always meet.
    for (int y = 0; y < h; ++y)
        fwrite(base + size_t(p->GetOffsetY() + y) * p->GetHPitch() + size_t(p->GetOffsetX()) * 4, 4, w, f);
    fclose(f);
    return path;
}

void RunMediaTour(const wchar_t* clip)
{
    wprintf(L"\n7. Media: surfaces in every memory kind this machine offers\n");
    MediaTour tour;
    if (KVLCreateContext(&tour.pContext) != KVL_OK)
    {
        wprintf(L"   no context\n");
        return;
    }
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    tour.outputFolder = std::wstring(temp) + L"kvl_tour\\pictures\\";
    // The parent folder is made before the one inside it.
    kvl_make_dir((std::wstring(temp) + L"kvl_tour").c_str());
    kvl_make_dir(tour.outputFolder.c_str());
    wprintf(L"   pictures go to %ls\n", tour.outputFolder.c_str());
    wprintf(L"   %-44ls %-34ls %10ls %9ls\n", L"step", L"path", L"bytes", L"ms");
    // Results are ignored, so a step that cannot run does not stop the rest. The interop step
    // relies on an OpenCL device already in the context, so it has to come after the OpenCL step.
    RunHostMediaStep(tour);
    RunDX11MediaStep(tour);
    RunDX9MediaStep(tour);
    RunOpenGLMediaStep(tour);
    RunOpenCLMediaStep(tour);
    RunInteropMediaStep(tour);
    RunKernelMediaStep(tour);
    RunConverterMediaStep(tour);
    fflush(stdout);
    RunConvertToolStep(tour, clip);
    // MediaTour holds the context as a plain pointer and does not release it itself, so this comes
    // after the last step.
    tour.pContext->Release();
}
