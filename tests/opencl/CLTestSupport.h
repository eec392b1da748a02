// Shared fixtures of the OpenCL tests: the entry table loaded through the core's loader from
// the driver layer (under its vendor name) or from the system's OpenCL, and one context and
// queue on its first GPU device.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "compute/CLWrapper.h"
#include "OrlDriver.h"
#include "TestSupport.h"

namespace cltest
{
inline std::wstring SystemOpenCL()
{
    wchar_t path[MAX_PATH];
    GetSystemDirectoryW(path, MAX_PATH);
    return std::wstring(path) + L"\\opencl.dll";
}

inline std::string PlatformText(const kvl::CLFunctionTable& cl, cl_platform_id platform, cl_platform_info param)
{
    char text[1024] = {};
    cl.clGetPlatformInfo(platform, param, sizeof(text), text, nullptr);
    return text;
}

inline std::string DeviceText(const kvl::CLFunctionTable& cl, cl_device_id device, cl_device_info param)
{
    std::string text(16384, '\0');
    cl.clGetDeviceInfo(device, param, text.size(), &text[0], nullptr);
    text.resize(strlen(text.c_str()));
    return text;
}

// Sets an environment variable of the layer for the span of a scope; the layer reads it
// when it is loaded.
class ScopedEnv
{
public:
    ScopedEnv(const wchar_t* name, const wchar_t* value) : m_name(name) { SetEnvironmentVariableW(name, value); }
    ~ScopedEnv() { SetEnvironmentVariableW(m_name.c_str(), nullptr); }

private:
    std::wstring m_name;
};

// The vendor library loaded through the core's loader, with a context and an in-order
// queue on its GPU device. Everything is released at the end, and the layer unloaded.
class LayerSession
{
public:
    LayerSession()
    {
        loader.PreInit(kvl::KVL_MEMORY_TVQ);
        if (loader.m_pCLFunctions == nullptr)
            return;
        cl = loader.m_pCLFunctions;
        cl->clGetPlatformIDs(1, &platform, nullptr);
        loader.m_clPlatform = platform;
        loader.LoadExtensions();
        cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 1, &device, nullptr);
        cl_int status = CL_SUCCESS;
        context = cl->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
        queue = cl->clCreateCommandQueue(context, device, 0, &status);
        HMODULE layer = GetModuleHandleW(L"tvq-windesktop32.dll");
        liveObjects = reinterpret_cast<OrlLayerLiveObjects_fn>(GetProcAddress(layer, "OrlLayerLiveObjects"));
        liveBlocks = reinterpret_cast<OrlLayerLiveBlocks_fn>(GetProcAddress(layer, "OrlLayerLiveBlocks"));
    }
    ~LayerSession() { Close(); }

    // Releases the queue and the context (the caller released its own objects).
    void Close()
    {
        if (cl == nullptr)
            return;
        if (queue)
            cl->clReleaseCommandQueue(queue);
        if (context)
            cl->clReleaseContext(context);
        queue = nullptr;
        context = nullptr;
    }

    // A standard function the entry table does not hold, as a program finds it: the export.
    template <class F>
    F Export(const char* name) const
    {
        return reinterpret_cast<F>(GetProcAddress(GetModuleHandleW(L"tvq-windesktop32.dll"), name));
    }
    // An extension function, as a program finds it: through the platform's lookup.
    template <class F>
    F Extension(const char* name) const
    {
        return reinterpret_cast<F>(cl->clGetExtensionFunctionAddressForPlatform(platform, name));
    }

    bool Ready() const { return cl != nullptr && context != nullptr && queue != nullptr && liveObjects != nullptr; }

    // A program built from source, or null with the build log reported.
    cl_program Build(const char* source)
    {
        cl_int status = CL_SUCCESS;
        cl_program program = cl->clCreateProgramWithSource(context, 1, &source, nullptr, &status);
        if (cl->clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS)
        {
            char log[4096] = {};
            cl->clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, sizeof(log), log, nullptr);
            ADD_FAILURE() << log;
        }
        return program;
    }

    kvl::CLDeviceLoader loader;
    const kvl::CLFunctionTable* cl = nullptr;
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    OrlLayerLiveObjects_fn liveObjects = nullptr;
    OrlLayerLiveBlocks_fn liveBlocks = nullptr;
};
}
