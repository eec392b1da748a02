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

// A compute session, the driver layer's controls and a fresh source of the given kernels:
// Kernel(name) is a kernel object of it, Surface() a 64 x 16 surface.
class KernelFixture : public ::testing::Test
{
protected:
    explicit KernelFixture(const char* kernels) : m_kernels(kernels) {}
    void SetUp() override
    {
        ASSERT_TRUE(s.Ready()) << s.initResult;
        source = FreshSource(m_kernels);
    }
    KVLInterfacePtr<KVLKernelCompute> Kernel(const char* name)
    {
        KVLInterfacePtr<KVLKernelCompute> k;
        EXPECT_EQ(s.pDeviceCompute->GetKernel(Register(source, name), &k), KVL_OK);
        return k;
    }
    KVLInterfacePtr<KVLSurface> Surface(KVL_MEMORY_TYPE memory = KVL_MEMORY_OPENCL,
                                        KVL_SURFACE_FORMAT format = KVL_SURFACE_BGRA)
    {
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(s.pContext->AllocSurface(memory, format, 64, 16, &p), KVL_OK);
        return p;
    }

    ComputeSession s;
    Layer layer;
    std::string source;

private:
    const char* m_kernels;
};

inline void WriteFile(const std::wstring& path, const std::string& text)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
}

}
