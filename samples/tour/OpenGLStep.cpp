// OpenGL memory: a context of the library's own, a BGRA test pattern uploaded into a texture,
// a region pasted inside the texture through host memory, the texture read back and written
// out, and the reuse of released textures.
#include <windows.h>

#include <GL/gl.h>

#include <stdio.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
KVLSurface* AsSurface(KVLData* p)
{
    KVLSurface* pSurface = nullptr;
    p->QueryInterface(KVLSurface::IID(), (void**)&pSurface);
    pSurface->Release();
    return pSurface;
}

// Diagonal stripes over a blue-to-red ramp.
void Paint(KVLSurface* p)
{
    KVLPlane* plane = p->GetPlaneAt(0);
    int w = plane->GetWidth(), h = plane->GetHeight();
    for (int y = 0; y < h; ++y)
    {
        unsigned char* row = static_cast<unsigned char*>(plane->GetNative()) + size_t(y) * plane->GetHPitch();
        for (int x = 0; x < w; ++x)
        {
            bool stripe = ((x + y) / 24) % 2 == 0;
            row[4 * x + 0] = static_cast<unsigned char>(255 - x * 255 / (w - 1));  // blue
            row[4 * x + 1] = stripe ? 200 : 40;
            row[4 * x + 2] = static_cast<unsigned char>(x * 255 / (w - 1));  // red
            row[4 * x + 3] = 255;
        }
    }
}

kvl_int64 Events(const wchar_t* event) { return KVLDebugGetEventsCount(L"KVLDeviceOpenGLImpl", event); }
}

bool RunOpenGLMediaStep(MediaTour& tour)
{
    double t = TourNow();
    if (tour.pContext->InitOpenGL(nullptr, nullptr, nullptr) != KVL_OK)
    {
        wprintf(L"   OpenGL: no context on this machine, step skipped\n");
        return false;
    }
    tour.Row(L"opengl: InitOpenGL, a context of its own", L"-", 0, TourNow() - t);
    KVLContextEx* pEx = nullptr;
    KVLInterfacePtr<KVLDeviceOpenGL> pDevice;
    if (tour.pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx) == KVL_OK)
    {
        pEx->GetDevice(KVL_MEMORY_OPENGL)->QueryInterface(KVLDeviceOpenGL::IID(), (void**)&pDevice);
        pEx->Release();
    }
    if (pDevice && pDevice->GetContextObject()->GetWindow())
        wprintf(L"     the desktop refused a pixel format: the context lives on a hidden window\n");
    if (tour.pContext->LockOpenGL() == KVL_OK)
    {
        wprintf(L"     renderer: %hs, %hs\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        tour.pContext->UnlockOpenGL();
    }

    const int w = 640, h = 360;
    KVLInterfacePtr<KVLSurface> host;
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &host) != KVL_OK)
        return false;
    Paint(host);
    size_t bytes = size_t(w) * h * 4;

    KVLInterfacePtr<KVLSurface> gl;
    t = TourNow();
    if (tour.pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_BGRA, w, h, &gl) != KVL_OK ||
        TourEx(host)->CopySurfaceRegion(gl, 0, 0, 0, 0, w, h) != KVL_OK)
        return false;
    tour.Row(L"opengl: upload the BGRA pattern into a texture", L"ThroughHost:HOST->OPENGL", bytes, TourNow() - t);

    // Region copies within OpenGL memory have no GL path of their own: they go through host.
    t = TourNow();
    TourEx(gl)->CopySurfaceRegion(gl, w / 2, h / 2, 0, 0, w / 3, h / 3);
    tour.Row(L"opengl: paste a corner into the middle", L"ThroughHost:OPENGL->OPENGL", size_t(w / 3) * (h / 3) * 4,
             TourNow() - t);

    KVLInterfacePtr<KVLData> back;
    t = TourNow();
    if (gl->Duplicate(KVL_MEMORY_HOST, &back) != KVL_OK)
        return false;
    tour.Row(L"opengl: read the texture back (Duplicate)", L"ThroughHost:OPENGL->HOST", bytes, TourNow() - t);
    std::wstring bmp = tour.WriteBmp(AsSurface(back), L"opengl-texture.bmp");
    wprintf(L"     the texture read back is at %ls\n", bmp.empty() ? L"(not written)" : bmp.c_str());

    // Released textures wait in a list of three for a request of their size and format.
    kvl_int64 created = Events(L"Texture:Created"), reused = Events(L"Texture:Reused");
    for (int i = 0; i < 4; ++i)
    {
        KVLInterfacePtr<KVLData> copy;
        host->Duplicate(KVL_MEMORY_OPENGL, &copy);
    }
    wprintf(L"     four duplicates in turn: %I64d texture(s) created, %I64d reused\n", Events(L"Texture:Created") - created,
            Events(L"Texture:Reused") - reused);
    tour.PrintCopyPaths();
    return true;
}
