// Library entry: builds and tears down the process-wide objects. Nothing here waits for
// another thread: the loader lock is held.
#include <windows.h>

#include "runtime/Runtime.h"

namespace __gnu_cxx
{
void __freeres();  // frees the C++ runtime's emergency exception arena
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved)
{
    switch (reason)
    {
    case DLL_PROCESS_ATTACH:
        kvl::KVLRuntime::Start();
        break;
    case DLL_PROCESS_DETACH:
        if (reserved)
            kvl::KVLRuntime::StopAtProcessExit();
        else
        {
            kvl::KVLRuntime::Stop();
            // The C++ runtime linked into this library keeps an arena for exceptions thrown
            // when memory runs out and never frees it: each load and unload would leave it
            // behind in the process heap. Only static destructors follow, and they throw nothing.
            __gnu_cxx::__freeres();
        }
        break;
    case DLL_THREAD_DETACH:
        kvl::KVLRuntime::ThreadEnded();
        break;
    default:
        break;
    }
    return TRUE;
}
