// A child process that, for each OpenCL entry the library resolves, runs every OpenCL use the
// library has with the driver layer leaving that one entry out (ORL_OPENCL_MISSING, read each
// time the core loads the layer):
//     entry_sweep_helper <first> <count> <folder>
// Results are not judged here: every operation may fail, none may crash or hang. Writes
// "ok <name>" after each entry and "done" at the end into <folder>\sweep<first>.txt (the
// shares run at once, so not through inherited pipes); exit code 0 once all ran.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "EntryNames.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// One program text with both kernels, which Kernels registers twice, once under each kernel name.
// `k` stores its int argument at every work-item's index; `planes` takes an image and a byte
// buffer, so the plane setters have something to bind to.
const char kSource[] =
    "__kernel void k(__global int* p, int v) { p[get_global_id(0)] = v; }\n"
    "__kernel void planes(__read_only image2d_t a, __global uchar* b) { b[0] = 1; }\n";

// Asks the object for interface T by its IID. A null `p` or a refused query leaves `out` empty, so
// with an entry missing callers can pass on whatever they got and test only the result.
template <class T>
KVLInterfacePtr<T> As(KVLInterface* p)
{
    KVLInterfacePtr<T> out;
    if (p)
        p->QueryInterface(T::IID(), (void**)&out);
    return out;
}

// Duplicates through KVLSurfaceEx, which answers with a KVLData that is then queried back to a
// surface. Any step that fails gives an empty pointer.
KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type)
{
    KVLInterfacePtr<KVLData> data;
    KVLInterfacePtr<KVLSurfaceEx> ex = As<KVLSurfaceEx>(p);
    if (ex && ex->Duplicate(type, &data) == KVL_OK)
        return As<KVLSurface>(data.Get());
    return KVLInterfacePtr<KVLSurface>();
}

void Buffers(KVLContext* pContext)
{
    KVLInterfacePtr<KVLBuffer> a, b;
    pContext->AllocBuffer(KVL_MEMORY_OPENCL, 256, &a);
    pContext->AllocBuffer(KVL_MEMORY_OPENCL, 256, &b);
    KVLInterfacePtr<KVLBufferEx> ex = As<KVLBufferEx>(a.Get());
    // Also covers a failed allocation of `a`, since As turns null into an empty pointer; `b` is
    // tested separately before the copy.
    if (!ex)
        return;
    // Four bytes of pattern for a 256-byte buffer, so it fits a whole 64 times.
    kvl_uint32 pattern = 0x01020304;
    ex->Fill(0, 256, &pattern, 4);
    if (b)
        ex->Copy(b, 0, 0, 128);
    KVLInterfacePtr<KVLData> host, back;
    if (ex->Duplicate(KVL_MEMORY_HOST, &host) == KVL_OK)
        host->Duplicate(KVL_MEMORY_OPENCL, &back);
}

void Surfaces(KVLContext* pContext, CLFunctionTable* cl, KVLDeviceCompute* pDevice)
{
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_BGRA, KVL_SURFACE_NV12})
    {
        KVLInterfacePtr<KVLSurface> host, cl1, cl2;
        pContext->AllocSurface(KVL_MEMORY_HOST, format, 64, 32, &host);
        if (!host)
            continue;
        cl1 = Duplicate(host, KVL_MEMORY_OPENCL);
        pContext->AllocSurface(KVL_MEMORY_OPENCL, format, 64, 32, &cl2);
        // The steps below need both OpenCL surfaces; without them this format is skipped and the
        // next one still gets its turn.
        if (!cl1 || !cl2)
            continue;
        As<KVLSurfaceEx>(cl1.Get())->CopySurfaceRegion(cl2, 0, 0, 0, 0, 32, 16);
        As<KVLSurfaceEx>(cl1.Get())->CopySurfaceRegion(host, 0, 0, 0, 0, 32, 16);
        KVLInterfacePtr<KVLSurface> seen = Duplicate(cl2, KVL_MEMORY_HOST);
        KVLInterfacePtr<KVLPlaneEx> pPlane = As<KVLPlaneEx>(cl2->GetPlaneAt(0));
        if (!pPlane)
            continue;
        // Sized by the plane's own pitches, because the two copies below pass GetHPitch as the row
        // pitch of this memory.
        std::vector<uint8_t> bytes(size_t(pPlane->GetHPitch()) * size_t(pPlane->GetVPitch()));
        pPlane->CopyToHost(bytes.data(), size_t(pPlane->GetHPitch()));
        pPlane->CopyFromHost(bytes.data(), size_t(pPlane->GetHPitch()));
        void* pMapped = nullptr;
        if (pPlane->Map(true, &pMapped) == KVL_OK)
            pPlane->Unmap();
        kvl_uint32 color = 0x80808080;
        pPlane->Fill(0, 0, 8, 8, &color);
        // OpenCL regions have three dimensions; a 2D image takes a depth of 1, so this is an 8 by
        // 8 block.
        size_t origin[3] = {0, 0, 0}, region[3] = {8, 8, 1};
        pPlane->Copy(cl1->GetPlaneAt(0), origin, origin, region);
        // To host memory and back, so the same surface is converted in both directions.
        As<KVLSurfaceEx>(cl2.Get())->ConvertEx(KVL_MEMORY_HOST, false);
        As<KVLSurfaceEx>(cl2.Get())->ConvertEx(KVL_MEMORY_OPENCL, false);
    }
    // A caller's image attached.
    if (cl->clCreateImage)
    {
        // Reached only when clCreateImage is in the table, as it may be the very entry left out.
        // The 64 by 16 size below has to match the one given to CreateSurfaceFromOpenCLNative.
        cl_image_format format = {CL_BGRA, CL_UNSIGNED_INT8};
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = 64;
        desc.image_height = 16;
        cl_int status = 0;
        cl_mem image = cl->clCreateImage(pDevice->GetCLContext(), CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
        if (image)
        {
            void* planes[1] = {image};
            KVLInterfacePtr<KVLSurface> attached;
            pContext->CreateSurfaceFromOpenCLNative(KVL_SURFACE_BGRA, 64, 16, planes, &attached, nullptr);
            cl->clReleaseMemObject(image);
        }
    }
}

void Kernels(KVLContext* pContext, KVLDeviceCompute* pDevice)
{
    kvl_uint64 k = 0, planes = 0;
    // The length leaves out the terminating zero that sizeof counts.
    KVLProgramsCompute::Get().RegisterKernelSource(&k, "k", sizeof(kSource) - 1, kSource, "-DSWEEP=1");
    KVLProgramsCompute::Get().RegisterKernelSource(&planes, "planes", sizeof(kSource) - 1, kSource, "-DSWEEP=1");
    KVLInterfacePtr<KVLBuffer> buffer;
    KVLInterfacePtr<KVLSurface> surface;
    pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &buffer);
    pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 16, &surface);
    KVLInterfacePtr<KVLKernelCompute> kernel;
    if (pDevice->GetKernel(k, &kernel) == KVL_OK && buffer)
    {
        kernel->SetArgBuffer(0, buffer);
        kernel->SetArgInt32(1, 7);
        // 16 work-items each write a 4-byte int, which fills the 64-byte buffer exactly; a larger
        // `n` would write past its end. `sizes` has three elements because OpenCL reports a
        // compile work-group size in three dimensions.
        size_t n = 16, sizes[3];
        kernel->GetCompileWorkgroupSize(sizes);
        pDevice->StartThreadTrace();
        kernel->ExecuteAndWait(1, nullptr, &n, nullptr);
        kernel->Enqueue(1, nullptr, &n, nullptr);
        pDevice->StopThreadTrace(1);
    }
    // Lets go of the first kernel before the pointer is reused for the second.
    kernel.Reset();
    if (pDevice->GetKernel(planes, &kernel) == KVL_OK && surface)
    {
        KVLPlane* pPlane = surface->GetPlaneAt(0);
        // The three setters all go to argument 0, each replacing the one before; they are called
        // for their own code paths, and the last one is what the run below uses.
        kernel->SetArgPlane(0, pPlane);
        kernel->SetArgPlaneBGRA(0, pPlane);
        kernel->SetArgPlaneY(0, pPlane);
        kernel->AsBuffer(1, pPlane);
        size_t global[2] = {4, 4};
        kernel->ExecuteAndWait(2, nullptr, global, nullptr);
    }
    // Done even when neither kernel could be had, so the queue calls are exercised for each entry
    // that gets this far.
    pDevice->FlushQueue();
    pDevice->FinishQueue();
}

void Interop(KVLContext* pContext)
{
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_BGRA, KVL_SURFACE_NV12})
    {
        KVLInterfacePtr<KVLSurface> surface;
        // Without a working DX11 device the allocation fails and the format is passed over.
        if (pContext->AllocSurface(KVL_MEMORY_DX11, format, 64, 32, &surface) != KVL_OK)
            continue;
        KVLInterfacePtr<KVLSurfaceEx> ex = As<KVLSurfaceEx>(surface.Get());
        if (ex->Convert(KVL_MEMORY_OPENCL) == KVL_OK)
            ex->Convert(KVL_MEMORY_DX11);
        KVLInterfacePtr<KVLSurface> copy = Duplicate(surface, KVL_MEMORY_OPENCL);
    }
}

// One full pass with a context of its own, so the library is set up anew under the current
// ORL_OPENCL_MISSING. A failed step skips only what depends on it: the result of InitDX11 is
// ignored, and TVQ is tried even when OpenCL did not start.
void Exercise()
{
    KVLInterfacePtr<KVLContext> context;
    if (KVLCreateContext(&context) != KVL_OK)
        return;
    KVLInterfacePtr<KVLContextEx> ex = As<KVLContextEx>(context.Get());
    context->InitDX11(nullptr, KVL_DX11_0);
    if (context->InitOpenCL(nullptr) == KVL_OK)
    {
        KVLInterfacePtr<KVLDeviceCompute> device = As<KVLDeviceCompute>(ex->GetDevice(KVL_MEMORY_OPENCL));
        if (device)
        {
            CLFunctionTable* cl = device->GetCLFunctionTable();
            Buffers(context);
            Surfaces(context, cl, device);
            Kernels(context, device);
            Interop(context);
            context->LockOpenCL();
            context->UnlockOpenCL();
        }
    }
    if (ex->InitTVQ() == KVL_OK)
    {
        KVLInterfacePtr<KVLSurface> surface;
        context->AllocSurface(KVL_MEMORY_TVQ, KVL_SURFACE_NV12, 64, 32, &surface);
    }
    // By now the device and the surfaces have gone out of scope, so their pointers are released
    // before the context is terminated.
    context->Terminate();
}
}

// Exit code 2 means wrong arguments, 3 that the report could not be opened.
int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
        return 2;
    size_t first = size_t(wcstoul(argv[1], nullptr, 10));
    size_t count = size_t(wcstoul(argv[2], nullptr, 10));
    // Must come before the report is opened, as its name is relative to this folder.
    SetCurrentDirectoryW(argv[3]);  // thread-trace dumps land here
    SetEnvironmentVariableW(L"APPDATA", argv[3]);  // and the program cache
    wchar_t report[64];
    _snwprintf(report, 64, L"sweep%u.txt", unsigned(first));
    FILE* out = _wfopen(report, L"wb");
    if (!out)
        return 3;
    // Stops at the end of the table too, so the last share may ask for more entries than are left.
    for (size_t i = first; i < first + count && i < kEntryNameCount; ++i)
    {
        wchar_t name[128];
        _snwprintf(name, 128, L"%hs", kEntryNames[i]);
        // _snwprintf writes no terminator when the text fills the buffer, so the last character is
        // set by hand.
        name[127] = L'\0';
        // Set before Exercise, which creates the context that loads the layer.
        SetEnvironmentVariableW(L"ORL_OPENCL_MISSING", name);
        Exercise();
        fprintf(out, "ok %s\n", kEntryNames[i]);
        // Flushed at once: after a crash or a hang the report still ends with the last entry that
        // passed, and the next one in the table is the culprit.
        fflush(out);
    }
    SetEnvironmentVariableW(L"ORL_OPENCL_MISSING", nullptr);
    fprintf(out, "done\n");
    fclose(out);
    return 0;
}
