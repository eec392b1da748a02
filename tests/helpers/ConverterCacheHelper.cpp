// A process of its own for the converter's kernels and the disk cache: converts one NV12
// frame in OpenCL memory with the video converter and prints what the driver layer was
// asked to make the program from, and where the output is:
//   source=<clCreateProgramWithSource calls> binary=<clCreateProgramWithBinary calls>
//   result=<SubmitInput result> memory=<output memory type>
// The argument is the APPDATA folder to use (the cache lives under it).
#include <windows.h>

#include <stdio.h>

#include <string>

#include "OrlDriver.h"
#include "core/Core.h"

using namespace kvl;

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    SetEnvironmentVariableW(L"APPDATA", argv[1]);  // before the library first opens its cache
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, wcsrchr(path, L'\\') + 1);
    HMODULE layer = LoadLibraryW((folder + L"opencl.dll").c_str());
    auto calls = reinterpret_cast<OrlLayerCallCount_fn>(GetProcAddress(layer, "OrlLayerCallCount"));
    if (!calls)
        return 3;
    KVLInterfacePtr<KVLContext> context;
    if (KVLCreateContext(&context) != KVL_OK || context->InitOpenCL(nullptr) != KVL_OK)
        return 4;
    KVL_RESULT result = KVL_FAIL;
    int memory = 0;
    long source = calls("clCreateProgramWithSource"), binary = calls("clCreateProgramWithBinary");
    {
        KVLInterfacePtr<KVLSurface> frame;
        KVLInterfacePtr<KVLComponent> converter;
        if (context->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 64, 32, &frame) != KVL_OK ||
            KVLCreateComponent(context, L"KVLVideoConverter", &converter) != KVL_OK)
            return 5;
        KVLVariantStruct value;
        KVLVariantInit(&value);
        KVLVariantAssignInt64(&value, KVL_SURFACE_BGRA);
        converter->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, value);
        converter->Init(KVL_SURFACE_NV12, 64, 32);
        result = converter->SubmitInput(frame);
        KVLInterfacePtr<KVLData> output;
        if (result == KVL_OK && converter->QueryOutput(&output) == KVL_OK)
            memory = int(output->GetMemoryType());
    }
    printf("source=%ld binary=%ld result=%d memory=%d\n", calls("clCreateProgramWithSource") - source,
           calls("clCreateProgramWithBinary") - binary, int(result), memory);
    context->Terminate();
    return 0;
}
