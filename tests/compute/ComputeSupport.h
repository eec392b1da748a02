// Fixtures of the compute tests: a context initialised with the compute device over the
// driver layer, which the fixture keeps loaded so that its live-object count can be read
// after the device has ended.
#pragma once

#include <windows.h>

#include <string>

#include "OrlDriver.h"
#include "TestSupport.h"

namespace computetest
{
using namespace kvl;

inline std::wstring BinFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, wcsrchr(path, L'\\') + 1);
}

// Sets an environment variable for the span of a scope (the layer reads its settings when
// it is loaded).
class ScopedEnv
{
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : m_name(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedEnv() { SetEnvironmentVariableW(m_name.c_str(), nullptr); }

private:
    std::wstring m_name;
};

class ComputeSession
{
public:
    explicit ComputeSession(KVL_MEMORY_TYPE type = KVL_MEMORY_OPENCL, void* pQueue = nullptr) : type(type)
    {
        m_layer = LoadLibraryW((BinFolder() + (type == KVL_MEMORY_TVQ ? L"tvq-windesktop32.dll" : L"opencl.dll")).c_str());
        if (m_layer)
            m_live = reinterpret_cast<OrlLayerLiveObjects_fn>(GetProcAddress(m_layer, "OrlLayerLiveObjects"));
        KVLCreateContext(&pContext);
        pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
        pEx->Release();
        initResult = type == KVL_MEMORY_TVQ ? pEx->InitTVQ() : pContext->InitOpenCL(pQueue);
        KVLDevice* pDevice = pEx->GetDevice(type);
        if (pDevice && pDevice->QueryInterface(KVLDeviceCompute::IID(), (void**)&pDeviceCompute) == KVL_OK)
        {
            pDeviceCompute->Release();  // the context keeps it
            cl = pDeviceCompute->GetCLFunctionTable();
        }
    }
    ~ComputeSession()
    {
        End();
        if (m_layer)
            FreeLibrary(m_layer);
    }
    // Ends the context and its devices; the layer stays loaded.
    void End()
    {
        if (!pContext)
            return;
        pContext->Terminate();
        pContext->Release();
        pContext = nullptr;
        pDeviceCompute = nullptr;
        cl = nullptr;
    }
    bool Ready() const { return initResult == KVL_OK && pDeviceCompute && cl && m_live; }
    cl_uint Live() const { return m_live ? m_live() : 0xFFFFFFFFu; }

    KVL_MEMORY_TYPE type;
    KVLContext* pContext = nullptr;
    KVLContextEx* pEx = nullptr;
    KVLDeviceCompute* pDeviceCompute = nullptr;
    CLFunctionTable* cl = nullptr;
    KVL_RESULT initResult = KVL_FAIL;

private:
    HMODULE m_layer = nullptr;
    OrlLayerLiveObjects_fn m_live = nullptr;
};

inline KVLSurfaceEx* Ex(KVLSurface* pSurface)
{
    KVLSurfaceEx* pEx = nullptr;
    pSurface->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

// A byte that depends on the plane, row and column, so that shifted or swapped data shows.
inline unsigned char PatternByte(kvl_uint32 plane, int row, int column)
{
    return static_cast<unsigned char>(plane * 71 + row * 13 + column * 7 + (row * column) / 5);
}

// Fills every plane of a host surface (its whole allocation) with the pattern.
inline void Paint(KVLSurface* pSurface)
{
    for (kvl_uint32 i = 0; i < pSurface->GetPlanesCount(); ++i)
    {
        KVLPlane* p = pSurface->GetPlaneAt(i);
        unsigned char* base = static_cast<unsigned char*>(p->GetNative());
        for (int r = 0; r < p->GetVPitch(); ++r)
            for (int c = 0; c < p->GetHPitch(); ++c)
                base[size_t(r) * p->GetHPitch() + c] = PatternByte(i, r, c);
    }
}

// The first byte of the crop of two host surfaces that differs, or -1 when the crops match.
inline long long FirstDifference(KVLSurface* a, KVLSurface* b)
{
    long long at = 0;
    for (kvl_uint32 i = 0; i < a->GetPlanesCount(); ++i)
    {
        KVLPlane* pa = a->GetPlaneAt(i);
        KVLPlane* pb = b->GetPlaneAt(i);
        int rowBytes = pa->GetWidth() * pa->GetPixelSizeInBytes();
        for (int r = 0; r < pa->GetHeight(); ++r)
        {
            const unsigned char* ra = static_cast<unsigned char*>(pa->GetNative()) +
                                      size_t(pa->GetOffsetY() + r) * pa->GetHPitch() +
                                      size_t(pa->GetOffsetX()) * pa->GetPixelSizeInBytes();
            const unsigned char* rb = static_cast<unsigned char*>(pb->GetNative()) +
                                      size_t(pb->GetOffsetY() + r) * pb->GetHPitch() +
                                      size_t(pb->GetOffsetX()) * pb->GetPixelSizeInBytes();
            for (int c = 0; c < rowBytes; ++c, ++at)
                if (ra[c] != rb[c])
                    return at;
        }
    }
    return -1;
}

inline kvl_int64 CopyPathCount(const wchar_t* event) { return KVLDebugGetEventsCount(L"KVLCopyPath", event); }
inline kvl_int64 PlaneEvents(const wchar_t* event) { return KVLDebugGetEventsCount(L"KVLDeviceComputeImpl", event); }
}
