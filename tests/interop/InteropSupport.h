// Fixtures of the interop tests: a context with one graphics device (initialised first, so
// that the compute device shares with it) and the compute device over the driver layer,
// which stays loaded so that its live counts can be read after the context has ended.
#pragma once

#include <windows.h>

#include <GL/gl.h>

#include <string>

#include "../compute/ComputeSupport.h"

namespace interoptest
{
using namespace kvl;
using computetest::Ex;
using computetest::FirstDifference;
using computetest::Paint;

inline const wchar_t* KindName(KVL_MEMORY_TYPE type)
{
    return type == KVL_MEMORY_DX11 ? L"DX11" : type == KVL_MEMORY_DX9 ? L"DX9" : L"OPENGL";
}

inline kvl_int64 Count(const std::wstring& event) { return KVLDebugGetEventsCount(L"KVLCopyPath", event.c_str()); }

class InteropSession
{
public:
    explicit InteropSession(KVL_MEMORY_TYPE graphics, bool graphicsFirst = true) : graphics(graphics)
    {
        m_layer = LoadLibraryW((computetest::BinFolder() + L"opencl.dll").c_str());
        if (m_layer)
        {
            m_live = reinterpret_cast<OrlLayerLiveObjects_fn>(GetProcAddress(m_layer, "OrlLayerLiveObjects"));
            m_shared = reinterpret_cast<OrlLayerLiveSharedObjects_fn>(GetProcAddress(m_layer, "OrlLayerLiveSharedObjects"));
            copies = reinterpret_cast<OrlLayerSharingCopies_fn>(GetProcAddress(m_layer, "OrlLayerSharingCopies"));
        }
        KVLCreateContext(&pContext);
        pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
        pEx->Release();
        if (graphicsFirst)
            graphicsResult = InitGraphics();
        initResult = pContext->InitOpenCL(nullptr);
        if (!graphicsFirst)
            graphicsResult = InitGraphics();
        KVLDevice* pDevice = pEx->GetDevice(KVL_MEMORY_OPENCL);
        if (pDevice)
            pDevice->QueryInterface(KVLDeviceCompute::IID(), (void**)&pCompute);
        if (pCompute)
            pCompute->Release();
    }
    ~InteropSession()
    {
        End();
        if (m_layer)
            FreeLibrary(m_layer);
    }
    void End()
    {
        if (!pContext)
            return;
        pContext->Terminate();
        pContext->Release();
        pContext = nullptr;
        pCompute = nullptr;
    }
    bool Ready() const { return initResult == KVL_OK && graphicsResult == KVL_OK && pCompute && m_live && m_shared; }
    cl_uint Live() const { return m_live ? m_live() : 0xFFFFFFFFu; }
    cl_uint Shared() const { return m_shared ? m_shared() : 0xFFFFFFFFu; }

    KVL_MEMORY_TYPE graphics;
    KVLContext* pContext = nullptr;
    KVLContextEx* pEx = nullptr;
    KVLDeviceCompute* pCompute = nullptr;
    KVL_RESULT initResult = KVL_FAIL;
    KVL_RESULT graphicsResult = KVL_FAIL;
    OrlLayerSharingCopies_fn copies = nullptr;

private:
    KVL_RESULT InitGraphics()
    {
        if (graphics == KVL_MEMORY_DX11)
            return pContext->InitDX11(nullptr, KVL_DX11_0);
        if (graphics == KVL_MEMORY_DX9)
            return pContext->InitDX9(nullptr);
        return pContext->InitOpenGL(nullptr, nullptr, nullptr);
    }

    HMODULE m_layer = nullptr;
    OrlLayerLiveObjects_fn m_live = nullptr;
    OrlLayerLiveSharedObjects_fn m_shared = nullptr;
};

// A painted host surface and its copy in graphics memory.
inline KVLInterfacePtr<KVLSurface> PaintedHost(KVLContext* pContext, KVL_SURFACE_FORMAT format, int w, int h)
{
    KVLInterfacePtr<KVLSurface> host;
    if (pContext->AllocSurface(KVL_MEMORY_HOST, format, w, h, &host) == KVL_OK)
        Paint(host.Get());
    return host;
}

inline KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type)
{
    KVLInterfacePtr<KVLData> data;
    KVLInterfacePtr<KVLSurface> out;
    if (Ex(p)->Duplicate(type, &data) == KVL_OK)
        data->QueryInterface(KVLSurface::IID(), (void**)&out);
    return out;
}
}
