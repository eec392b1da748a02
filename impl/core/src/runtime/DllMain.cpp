// Library entry: builds and tears down the process-wide objects. Nothing here waits for
// another thread: the loader lock is held.
#include <windows.h>

#include "runtime/Runtime.h"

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
            kvl::KVLRuntime::Stop();
        break;
    case DLL_THREAD_DETACH:
        kvl::KVLRuntime::ThreadEnded();
        break;
    default:
        break;
    }
    return TRUE;
}
