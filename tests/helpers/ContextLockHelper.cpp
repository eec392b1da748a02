// A child process for the context lock's order around a compute device's initialisation:
// one thread holds the OpenGL lock and then asks the context for its host device while
// another initialises OpenCL over the same context (which takes the OpenGL lock to find the
// GL context's device). Exit code 0 when both came through; a hang is the fault.
#include <windows.h>

#include <thread>

#include "core/Core.h"

using namespace kvl;

int main()
{
    KVLInterfacePtr<KVLContext> context;
    if (KVLCreateContext(&context) != KVL_OK)
        return 2;
    if (context->InitOpenGL(nullptr, nullptr, nullptr) != KVL_OK)
        return 3;
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    KVL_RESULT surface = KVL_FAIL, init = KVL_FAIL;
    std::thread gl([&] {
        context->LockOpenGL();
        SetEvent(held);
        Sleep(300);  // the other thread is inside InitOpenCL by now
        KVLInterfacePtr<KVLSurface> host;
        surface = context->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 16, 16, &host);
        context->UnlockOpenGL();
    });
    WaitForSingleObject(held, INFINITE);
    init = context->InitOpenCL(nullptr);
    gl.join();
    context->Terminate();
    return surface == KVL_OK && init == KVL_OK ? 0 : 4;
}
