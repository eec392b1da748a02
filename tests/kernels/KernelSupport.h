// Fixtures of the kernel tests: a compute session over the driver layer with the layer's
// call counts and run-time faults, the NV12 -> BGRA kernel and its host reference, and a
// cache folder of the test program's own (APPDATA is pointed at a fresh folder before the
// library first opens its cache).
#pragma once

#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "ComputeSupport.h"
#include "Nv12Kernel.h"

namespace kerneltest
{
using namespace kvl;
using namespace computetest;

// The layer's test hooks (the layer is loaded by the session and stays loaded).
struct Layer
{
    Layer()
    {
        HMODULE m = GetModuleHandleW((BinFolder() + L"opencl.dll").c_str());
        if (!m)
            m = LoadLibraryW((BinFolder() + L"opencl.dll").c_str());
        calls = reinterpret_cast<OrlLayerCallCount_fn>(GetProcAddress(m, "OrlLayerCallCount"));
        faults = reinterpret_cast<OrlLayerSetFaults_fn>(GetProcAddress(m, "OrlLayerSetFaults"));
        live = reinterpret_cast<OrlLayerLiveObjects_fn>(GetProcAddress(m, "OrlLayerLiveObjects"));
    }
    long Calls(const char* name) const { return calls ? calls(name) : -1; }
    cl_uint Live() const { return live ? live() : 0xFFFFFFFFu; }
    OrlLayerCallCount_fn calls = nullptr;
    OrlLayerSetFaults_fn faults = nullptr;
    OrlLayerLiveObjects_fn live = nullptr;
};

// Faults from now until the end of the scope.
class ScopedFaults
{
public:
    ScopedFaults(const Layer& layer, const char* text) : m_layer(layer) { m_layer.faults(text); }
    ~ScopedFaults() { m_layer.faults(nullptr); }

private:
    const Layer& m_layer;
};

// A source text no earlier run compiled (the cache key differs), so that it compiles here.
inline std::string FreshSource(const char* body)
{
    static LONG counter = 0;
    char head[96];
    _snprintf(head, sizeof(head), "// %lu.%lu.%ld\n", GetCurrentProcessId(), GetTickCount(),
              InterlockedIncrement(&counter));
    return std::string(head) + body;
}

inline kvl_uint64 Register(const std::string& source, const char* name, const char* options = nullptr)
{
    kvl_uint64 id = ~0ull;
    KVLProgramsCompute::Get().RegisterKernelSource(&id, name, source.size(), source.data(), options);
    return id;
}

inline void WriteFile(const std::wstring& path, const std::string& text)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

}
