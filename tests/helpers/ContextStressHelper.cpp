// A child process that works one context from several threads at once: host, Direct3D 11,
// Direct3D 9, OpenGL and OpenCL surfaces allocated, copied, duplicated, converted, mapped
// (pixel reads, the device locks) and released, while other threads initialise the OpenCL
// and TVQ devices. Every round trip is checked byte by byte. The parent bounds it by a
// timeout, so a deadlock shows as a child that never ends.
// Exit code 0: every byte held; 1: a wrong byte or a failed call (printed); 2: no setup.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include "core/Core.h"

using namespace kvl;

namespace
{
const int kWidth = 48;
const int kHeight = 20;

KVLContext* g_pContext = nullptr;
KVLContextEx* g_pEx = nullptr;
DWORD g_deadline = 0;
volatile LONG g_failures = 0;
volatile LONG g_rounds = 0;

bool Running() { return GetTickCount() < g_deadline && g_failures == 0; }

void Fail(const char* kind, const char* what, KVL_RESULT r)
{
    if (InterlockedIncrement(&g_failures) == 1)
        printf("%s: %s (result %d)\n", kind, what, int(r));
    fflush(stdout);
}

KVLSurfaceEx* Ex(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    if (pEx)
        pEx->Release();  // the surface keeps it
    return pEx;
}

unsigned char Byte(unsigned seed, int row, int column) { return static_cast<unsigned char>(seed + row * 31 + column * 7); }

// The crop of plane 0 of a host surface.
void Paint(KVLSurface* p, unsigned seed)
{
    KVLPlane* plane = p->GetPlaneAt(0);
    unsigned char* base = static_cast<unsigned char*>(plane->GetNative());
    for (int r = 0; r < plane->GetHeight(); ++r)
        for (int c = 0; c < plane->GetWidth() * plane->GetPixelSizeInBytes(); ++c)
            base[size_t(r) * plane->GetHPitch() + c] = Byte(seed, r, c);
}

bool Holds(KVLSurface* p, unsigned seed)
{
    KVLPlane* plane = p->GetPlaneAt(0);
    const unsigned char* base = static_cast<const unsigned char*>(plane->GetNative());
    for (int r = 0; r < plane->GetHeight(); ++r)
        for (int c = 0; c < plane->GetWidth() * plane->GetPixelSizeInBytes(); ++c)
            if (base[size_t(r) * plane->GetHPitch() + c] != Byte(seed, r, c))
                return false;
    return true;
}

KVLSurface* Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type, KVL_RESULT* pResult)
{
    KVLData* pData = nullptr;
    *pResult = Ex(p)->Duplicate(type, &pData);
    if (*pResult != KVL_OK)
        return nullptr;
    KVLSurface* pSurface = nullptr;
    pData->QueryInterface(KVLSurface::IID(), (void**)&pSurface);
    pData->Release();
    return pSurface;
}

// One round in the memory of a device: host -> device (Duplicate), device -> host
// (CopySurfaceRegion), a pixel read on the device, the device surface converted back.
bool Round(const char* kind, KVL_MEMORY_TYPE type, unsigned seed)
{
    KVLSurface* pHost = nullptr;
    KVL_RESULT r = g_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kWidth, kHeight, &pHost);
    if (r != KVL_OK)
        return Fail(kind, "AllocSurface(HOST)", r), false;
    Paint(pHost, seed);
    bool good = false;
    KVLSurface* pDevice = Duplicate(pHost, type, &r);
    KVLSurface* pBack = nullptr;
    if (!pDevice)
        Fail(kind, "Duplicate(host -> device)", r);
    else if ((r = g_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kWidth, kHeight, &pBack)) != KVL_OK)
        Fail(kind, "AllocSurface(HOST) for the copy back", r);
    else if ((r = Ex(pDevice)->CopySurfaceRegion(pBack, 0, 0, 0, 0, 0, 0)) != KVL_OK)
        Fail(kind, "CopySurfaceRegion(device -> host)", r);
    else if (!Holds(pBack, seed))
        Fail(kind, "wrong byte after device -> host", KVL_OK);
    else
        good = true;
    if (good)
    {
        kvl_uint32 values[4] = {};
        KVL_SURFACE_COMPONENT_ENUM ids[4] = {};
        kvl_uint32 count = 4;
        good = false;
        if ((r = Ex(pDevice)->GetPixel(3, 2, values, ids, &count)) != KVL_OK)
            Fail(kind, "GetPixel on the device", r);
        else if (count != 4 || ids[0] != KVL_SURFACE_COMPONENT_R || values[0] != Byte(seed, 2, 3 * 4 + 2))
            Fail(kind, "wrong pixel read on the device", KVL_OK);  // R of BGRA pixel (3, 2)
        else if ((r = pDevice->Convert(KVL_MEMORY_HOST)) != KVL_OK)
            Fail(kind, "Convert(device -> host)", r);
        else if (!Holds(pDevice, seed))
            Fail(kind, "wrong byte after Convert", KVL_OK);
        else
            good = true;
    }
    if (pBack)
        pBack->Release();
    if (pDevice)
        pDevice->Release();
    pHost->Release();
    return good;
}

struct Worker
{
    const char* kind;
    KVL_MEMORY_TYPE type;
};

DWORD WINAPI DeviceLoop(void* pArg)
{
    const Worker* pWorker = static_cast<const Worker*>(pArg);
    unsigned seed = unsigned(pWorker->type) * 40503u;
    while (Running())
    {
        if (!g_pEx->GetDevice(pWorker->type))
        {
            Sleep(1);  // the OpenCL device is still being made
            continue;
        }
        if (!Round(pWorker->kind, pWorker->type, ++seed))
            break;
        InterlockedIncrement(&g_rounds);
    }
    return 0;
}

// The device locks from outside, with the context asked inside them, and host work.
DWORD WINAPI LockLoop(void*)
{
    unsigned seed = 7;
    while (Running())
    {
        KVL_RESULT r = g_pContext->LockDX11();
        if (r == KVL_OK)
        {
            Sleep(1);  // a caller's work under the lock: others meet it held
            g_pEx->GetDeviceHost();
            g_pContext->GetDX11Device(KVL_DX11_0);
            r = g_pContext->UnlockDX11();
        }
        if (r != KVL_OK)
            return Fail("locks", "LockDX11/UnlockDX11", r), 0;
        if ((r = g_pContext->LockOpenGL()) == KVL_OK)
            r = g_pContext->UnlockOpenGL();
        if (r != KVL_OK)
            return Fail("locks", "LockOpenGL/UnlockOpenGL", r), 0;
        if ((r = g_pContext->LockDX9()) == KVL_OK)
            r = g_pContext->UnlockDX9();
        if (r != KVL_OK)
            return Fail("locks", "LockDX9/UnlockDX9", r), 0;
        if (++seed % 16 == 0 && !Round("host", KVL_MEMORY_HOST, seed))
            return 0;
    }
    return 0;
}

DWORD WINAPI InitLoop(void*)
{
    Sleep(100);  // the copies are under way
    KVL_RESULT r = g_pContext->InitOpenCL(nullptr);
    if (r != KVL_OK)
        Fail("init", "InitOpenCL", r);
    // TVQ may be missing here; a second OpenCL init is refused and keeps the first device.
    g_pEx->InitTVQ();
    if ((r = g_pContext->InitOpenCL(nullptr)) != KVL_ALREADY_INITIALIZED)
        Fail("init", "a second InitOpenCL", r);
    return 0;
}
}

int main(int argc, char** argv)
{
    DWORD milliseconds = argc > 1 ? DWORD(atoi(argv[1])) : 2000;
    if (KVLCreateContext(&g_pContext) != KVL_OK ||
        g_pContext->QueryInterface(KVLContextEx::IID(), (void**)&g_pEx) != KVL_OK)
        return printf("no context\n"), 2;
    g_pEx->Release();
    KVL_RESULT dx11 = g_pContext->InitDX11(nullptr, KVL_DX11_0);
    KVL_RESULT dx9 = g_pContext->InitDX9(nullptr);
    KVL_RESULT gl = g_pContext->InitOpenGL(nullptr, nullptr, nullptr);
    if (dx11 != KVL_OK || dx9 != KVL_OK || gl != KVL_OK)
        return printf("graphics devices: DX11 %d, DX9 %d, OpenGL %d\n", int(dx11), int(dx9), int(gl)), 2;

    static const Worker kWorkers[] = {{"DX11", KVL_MEMORY_DX11},     {"DX11", KVL_MEMORY_DX11}, {"DX11", KVL_MEMORY_DX11},
                                      {"DX9", KVL_MEMORY_DX9},
                                      {"OpenGL", KVL_MEMORY_OPENGL}, {"OpenCL", KVL_MEMORY_OPENCL}};
    g_deadline = GetTickCount() + milliseconds;
    HANDLE threads[10];
    int count = 0;
    for (const Worker& worker : kWorkers)
        threads[count++] = CreateThread(nullptr, 0, DeviceLoop, const_cast<Worker*>(&worker), 0, nullptr);
    threads[count++] = CreateThread(nullptr, 0, LockLoop, nullptr, 0, nullptr);
    threads[count++] = CreateThread(nullptr, 0, LockLoop, nullptr, 0, nullptr);
    threads[count++] = CreateThread(nullptr, 0, InitLoop, nullptr, 0, nullptr);
    WaitForMultipleObjects(DWORD(count), threads, TRUE, INFINITE);
    for (int i = 0; i < count; ++i)
        CloseHandle(threads[i]);
    if (g_failures == 0 && !g_pEx->GetDevice(KVL_MEMORY_OPENCL))
        Fail("init", "no OpenCL device at the end", KVL_OK);
    g_pContext->Terminate();
    g_pContext->Release();
    printf("%ld rounds\n", long(g_rounds));
    return g_failures == 0 ? 0 : 1;
}
