// Creates one component by the identifier given and prints what happened: the trace lines
// the attempt wrote, the result, and the file of the library the component came from.
// The components tests start it from folders they lay out.
#include <windows.h>

#include <stdio.h>

#include "core/Core.h"

namespace
{
class PrintingWriter : public kvl::KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t* line) override { wprintf(L"line=%s\n", line); }
    void Flush() override {}
};
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    PrintingWriter writer;
    kvl::KVLTraceRegisterWriter(L"helper", &writer);
    kvl::KVLTraceSetWriterLevel(L"helper", kvl::KVL_TRACE_ERROR);
    kvl::KVLContext* pContext = nullptr;
    kvl::KVLCreateContext(&pContext);
    kvl::KVLComponent* pComponent = nullptr;
    KVL_RESULT result = kvl::KVLCreateComponent(pContext, argv[1], &pComponent);
    kvl::KVLTraceUnregisterWriter(L"helper");
    wprintf(L"result=%d\n", int(result));
    if (result == KVL_OK && pComponent)
    {
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           *reinterpret_cast<LPCWSTR*>(pComponent), &module);
        wchar_t path[MAX_PATH] = L"";
        GetModuleFileNameW(module, path, MAX_PATH);
        wprintf(L"module=%s\n", path);
        pComponent->Release();
    }
    pContext->Release();
    fflush(stdout);
    return 0;
}
