// A second process for the binary cache of compiled programs: registers a kernel source
// file, asks the compute device for the kernel once and prints what the driver layer was
// asked to do, and how long GetKernel took:
//   source=<clCreateProgramWithSource calls> binary=<clCreateProgramWithBinary calls>
//   result=<GetKernel result> ns=<GetKernel time>
// "poison" first stores a binary the driver refuses under the source's cache key, as a
// cache left by another driver build would; "empty" stores an empty entry there. "raw" takes
// the file as a program binary and times the bare clCreateProgramWithBinary + clBuildProgram
// + clCreateKernel of it instead (a new process's first build, as GetKernel's is). A third argument is the APPDATA folder to use.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "OrlDriver.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
std::wstring BinFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, wcsrchr(path, L'\\') + 1);
}

std::vector<char> ReadFile(const wchar_t* path)
{
    std::vector<char> bytes;
    FILE* f = _wfopen(path, L"rb");
    if (!f)
        return bytes;
    char buffer[4096];
    size_t got;
    while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    fclose(f);
    return bytes;
}

// The cache key: 64-bit FNV-1a over the content, then the options.
kvl_uint64 Key(const std::vector<char>& content, const char* options)
{
    kvl_uint64 h = 0xCBF29CE484222325ull;
    for (char c : content)
        h = (h ^ uint8_t(c)) * 0x100000001B3ull;
    for (const char* p = options; *p; ++p)
        h = (h ^ uint8_t(*p)) * 0x100000001B3ull;
    return h;
}
}

int TimeRawBuild(KVLDeviceCompute* pDevice, const wchar_t* file, const char* options)
{
    std::vector<char> binary = ReadFile(file);
    const CLFunctionTable& cl = *pDevice->GetCLFunctionTable();
    cl_context context = pDevice->GetCLContext();
    cl_device_id device = pDevice->GetCLDeviceID();
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    size_t size = binary.size();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(binary.data());
    cl_int status = CL_SUCCESS;
    cl_program program = cl.clCreateProgramWithBinary(context, 1, &device, &size, &p, nullptr, &status);
    if (status == CL_SUCCESS)
        status = cl.clBuildProgram(program, 1, &device, options, nullptr, nullptr);
    cl_kernel kernel = status == CL_SUCCESS ? cl.clCreateKernel(program, "nv12_to_bgra", &status) : nullptr;
    QueryPerformanceCounter(&t1);
    printf("source=0 binary=1 result=%d ns=%.0f\n", int(status), double(t1.QuadPart - t0.QuadPart) * 1e9 / double(f.QuadPart));
    if (kernel)
        cl.clReleaseKernel(kernel);
    if (program)
        cl.clReleaseProgram(program);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
        return 2;
    bool poison = wcscmp(argv[1], L"poison") == 0;
    bool empty = wcscmp(argv[1], L"empty") == 0;  // an empty entry, as a driver reporting no binary left
    if (argc > 3)
        SetEnvironmentVariableW(L"APPDATA", argv[3]);  // before the library first opens its cache
    const wchar_t* file = argv[2];
    HMODULE layer = LoadLibraryW((BinFolder() + L"opencl.dll").c_str());
    auto calls = reinterpret_cast<OrlLayerCallCount_fn>(GetProcAddress(layer, "OrlLayerCallCount"));
    if (!calls)
        return 3;
    KVLInterfacePtr<KVLContext> context;
    if (KVLCreateContext(&context) != KVL_OK || context->InitOpenCL(nullptr) != KVL_OK)
        return 4;
    KVLInterfacePtr<KVLContextEx> ex;
    context->QueryInterface(KVLContextEx::IID(), (void**)&ex);
    KVLInterfacePtr<KVLDeviceCompute> device;
    ex->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), (void**)&device);
    const char* options = "-DHELPER=1";
    if (wcscmp(argv[1], L"raw") == 0)
        return TimeRawBuild(device, file, options);
    if (poison)
    {
        const char junk[] = "a binary of another driver build";
        device->GetProgramCacheStream()->Write(Key(ReadFile(file), options), junk, sizeof(junk));
    }
    if (empty)
        device->GetProgramCacheStream()->Write(Key(ReadFile(file), options), nullptr, 0);
    kvl_uint64 id = 0;
    KVLProgramsCompute::Get().RegisterKernelSourceFile(&id, "nv12_to_bgra", file, options);
    long source = calls("clCreateProgramWithSource"), binary = calls("clCreateProgramWithBinary");
    LARGE_INTEGER f, t0, t1;
    QueryPerformanceFrequency(&f);
    QueryPerformanceCounter(&t0);
    KVLInterfacePtr<KVLKernelCompute> kernel;
    KVL_RESULT result = device->GetKernel(id, &kernel);
    QueryPerformanceCounter(&t1);
    printf("source=%ld binary=%ld result=%d ns=%.0f\n", calls("clCreateProgramWithSource") - source,
           calls("clCreateProgramWithBinary") - binary, int(result),
           double(t1.QuadPart - t0.QuadPart) * 1e9 / double(f.QuadPart));
    kernel.Reset();
    device.Reset();
    ex.Reset();
    context->Terminate();
    return 0;
}
