// A child process that measures what repeated use leaves in the C runtime's heap, which the
// library and the program share. It loads the library by name (no import library, so
// FreeLibrary really unloads it). Modes:
//   core    each cycle loads the library, makes a context and a surface, ends them, unloads it
//   opencl  the library stays; each cycle makes a context that initialises OpenCL (loading
//           the OpenCL driver) and ends it (unloading the driver)
// Prints "growth=<bytes per cycle>" between cycle 5 and cycle 25; exit code 0 when every
// cycle's calls succeeded.
#include <windows.h>

#include <malloc.h>
#include <stdio.h>
#include <string.h>

#include "core/Core.h"

using namespace kvl;

namespace
{
typedef KVL_RESULT (*CreateContextFn)(KVLContext**);

size_t HeapInUse()
{
    _HEAPINFO info = {};
    size_t used = 0;
    while (_heapwalk(&info) == _HEAPOK)
        if (info._useflag == _USEDENTRY)
            used += info._size;
    return used;
}

bool UseContext(HMODULE library, bool openCL)
{
    auto create = reinterpret_cast<CreateContextFn>(GetProcAddress(library, "KVLCreateContext"));
    KVLContext* pContext = nullptr;
    if (!create || create(&pContext) != KVL_OK)
        return false;
    bool ok = true;
    if (openCL)
        ok = pContext->InitOpenCL(nullptr) == KVL_OK;
    KVLSurface* pSurface = nullptr;
    ok = ok && pContext->AllocSurface(openCL ? KVL_MEMORY_OPENCL : KVL_MEMORY_HOST, KVL_SURFACE_NV12, 64, 32,
                                      &pSurface) == KVL_OK;
    if (pSurface)
        pSurface->Release();
    ok = pContext->Terminate() == KVL_OK && ok;
    pContext->Release();
    return ok;
}
}

int main(int argc, char** argv)
{
    bool openCL = argc > 1 && strcmp(argv[1], "opencl") == 0;
    HMODULE kept = openCL ? LoadLibraryW(L"kvl-core-windesktop32.dll") : nullptr;
    size_t before = 0;
    for (int cycle = 1; cycle <= 25; ++cycle)
    {
        HMODULE library = kept ? kept : LoadLibraryW(L"kvl-core-windesktop32.dll");
        if (!library || !UseContext(library, openCL))
        {
            printf("cycle %d failed\n", cycle);
            return 1;
        }
        if (!kept)
            FreeLibrary(library);
        if (cycle == 5)
            before = HeapInUse();
    }
    printf("growth=%ld\n", long((HeapInUse() - before) / 20));
    return 0;
}
