// An OpenCL kernel of the program registry: the NV12 test pattern converted to BGRA on the
// compute device (BT.601, limited range), beside the same conversion made on the host and by
// the video converter component on OpenCL memory (its own kernels); all three give the same
// answer, and the pictures are written as BMP files.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>

#include "MediaTour.h"
#include "Nv12Kernel.h"
#include "core/Component.h"

using namespace kvl;

namespace
{
// Converts one NV12 picture to BGRA three ways and compares the results byte by byte. The host
// conversion is the reference; the registered kernel and the video converter component both read
// the same OpenCL copy of the source. Their outputs are then converted in place to host memory,
// since the comparison and the BMP writer read pixels through plain pointers. The step passes when
// neither output strays from the reference by more than one level in a channel.
KVLDeviceCompute* ComputeDevice(KVLContext* pContext)
{
    KVLInterfacePtr<KVLContextEx> pEx;
    pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    // Initialises OpenCL only when the context has no such device yet, so a device set up by an
    // earlier step is reused.
    if (!pEx->GetDevice(KVL_MEMORY_OPENCL) && pContext->InitOpenCL(nullptr) != KVL_OK)
        return nullptr;
    KVLDeviceCompute* pDevice = nullptr;
    if (pEx->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), (void**)&pDevice) != KVL_OK)
        return nullptr;
    pDevice->Release();  // the context keeps it
    return pDevice;
}

// Walks w * 4 bytes of each row, alpha included, and steps each plane by its own pitch, so
// differing row padding does not matter. Both planes must be 8-bit BGRA in host memory and at
// least w by h. Returns 0 for identical pictures.
int LargestDifference(KVLPlane* a, KVLPlane* b, int w, int h)
{
    int worst = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w * 4; ++c)
            worst = std::max(worst, abs(int(static_cast<unsigned char*>(a->GetNative())[size_t(r) * a->GetHPitch() + c]) -
                                        int(static_cast<unsigned char*>(b->GetNative())[size_t(r) * b->GetHPitch() + c])));
    return worst;
}

// The video converter on the OpenCL frame: its output stays in OpenCL memory. Null on failure.
KVLSurface* ByConverter(MediaTour& tour, KVLSurface* pSource, int w, int h)
{
    KVLInterfacePtr<KVLComponent> pConverter;
    if (KVLCreateComponent(tour.pContext, L"KVLVideoConverter", &pConverter) != KVL_OK)
        return nullptr;
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignInt64(&value, KVL_SURFACE_BGRA);
    // The output format is set before Init, which is given only the input format and size.
    pConverter->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, value);
    if (pConverter->Init(KVL_SURFACE_NV12, w, h) != KVL_OK)
        return nullptr;
    KVLData* pOutput = nullptr;
    double t = TourNow();
    if (pConverter->SubmitInput(pSource) != KVL_OK || pConverter->QueryOutput(&pOutput) != KVL_OK)
        return nullptr;
    double ms = TourNow() - t;
    KVLSurface* pSurface = nullptr;
    // QueryInterface takes a reference of its own, so the surface outlives the release of pOutput
    // below. That reference passes to the caller, who must release it.
    pOutput->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&pSurface));
    pOutput->Release();
    // The path column is built from the memory type the output really has, so a result outside
    // OpenCL memory would show in the table.
    std::wstring where = std::wstring(L"KVLVideoConverter -> ") + KVLGetMemoryTypeName(pSurface->GetMemoryType());
    tour.Row(L"converter: NV12 -> BGRA on the compute device", where.c_str(), size_t(w) * h * 4, ms);
    return pSurface;
}
}

bool RunKernelMediaStep(MediaTour& tour)
{
    KVLDeviceCompute* pDevice = ComputeDevice(tour.pContext);
    if (!pDevice)
    {
        wprintf(L"   no OpenCL device of the vendor platform: the kernel step is skipped\n");
        return false;
    }
    const int w = 640, h = 360;
    KVLInterfacePtr<KVLSurface> nv12, hostBgra, clBgra;
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, w, h, &nv12) != KVL_OK ||
        tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &hostBgra) != KVL_OK ||
        tour.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, w, h, &clBgra) != KVL_OK)
        return false;
    PaintNv12Ramp(nv12);
    double t = TourNow();
    KVLPlane* y = nv12->GetPlaneAt(0);
    KVLPlane* uv = nv12->GetPlaneAt(1);
    KVLPlane* out = hostBgra->GetPlaneAt(0);
    // Pitches are passed in bytes and kept apart from the width, because rows may be padded.
    Nv12ToBgraHost(static_cast<unsigned char*>(y->GetNative()), y->GetHPitch(),
                   static_cast<unsigned char*>(uv->GetNative()), uv->GetHPitch(), w, h,
                   static_cast<unsigned char*>(out->GetNative()), out->GetHPitch());
    tour.Row(L"kernel: NV12 -> BGRA on the host (reference)", L"-", size_t(w) * h * 4, TourNow() - t);

    kvl_uint64 id = 0;
    KVLInterfacePtr<KVLKernelCompute> kernel;
    t = TourNow();
    // The size leaves out the terminating zero of the source array. The call fills id, which
    // GetKernel needs next.
    KVL_RESULT result = KVLProgramsCompute::Get().RegisterKernelSource(&id, "nv12_to_bgra", sizeof(kNv12ToBgraSource) - 1,
                                                                       kNv12ToBgraSource, nullptr);
    if (result == KVL_OK)
        result = pDevice->GetKernel(id, &kernel);
    tour.Row(L"kernel: GetKernel (disk cache or compile)", L"-", 0, TourNow() - t);
    KVLInterfacePtr<KVLData> clNv12;
    // The upload to OpenCL falls between two timers, so neither the GetKernel row nor the
    // conversion row includes it.
    if (result != KVL_OK || TourEx(nv12)->Duplicate(KVL_MEMORY_OPENCL, &clNv12) != KVL_OK)
        return false;
    KVLInterfacePtr<KVLSurface> source;
    clNv12->QueryInterface(KVLSurface::IID(), (void**)&source);
    t = TourNow();
    kernel->SetArgPlaneY(0, source->GetPlaneAt(0));
    kernel->SetArgPlaneY(1, source->GetPlaneAt(1));  // the UV plane seen as bytes: U, V, U, V...
    kernel->SetArgPlaneBGRA(2, clBgra->GetPlaneAt(0));
    // The kernel takes the picture size from the global size and derives its last chroma position
    // from it: 640 by 360 gives 319 and 179. A rounded-up size would move the edge clamping.
    size_t global[2] = {size_t(w), size_t(h)};
    // Waiting here makes the measured time cover the run itself, and the output is complete before
    // it is converted to host memory.
    result = kernel->ExecuteAndWait(2, nullptr, global, nullptr);
    tour.Row(L"kernel: NV12 -> BGRA on the compute device", L"kernel nv12_to_bgra", size_t(w) * h * 4, TourNow() - t);
    if (result != KVL_OK || TourEx(clBgra)->Convert(KVL_MEMORY_HOST) != KVL_OK)
        return false;
    KVLInterfacePtr<KVLSurface> converted;
    // Attach takes over the reference ByConverter returns without adding another.
    converted.Attach(ByConverter(tour, source, w, h));
    // The memory type is checked before Convert changes it; an output that is not in OpenCL memory
    // fails the step even if its pixels are right.
    if (!converted || converted->GetMemoryType() != KVL_MEMORY_OPENCL || TourEx(converted)->Convert(KVL_MEMORY_HOST) != KVL_OK)
    {
        wprintf(L"   the video converter did not convert the OpenCL frame\n");
        return false;
    }
    int worst = LargestDifference(clBgra->GetPlaneAt(0), out, w, h);
    int converter = LargestDifference(converted->GetPlaneAt(0), out, w, h);
    std::wstring hostBmp = tour.WriteBmp(hostBgra, L"kernel-nv12-to-bgra-host.bmp");
    std::wstring clBmp = tour.WriteBmp(clBgra, L"kernel-nv12-to-bgra-opencl.bmp");
    std::wstring vcBmp = tour.WriteBmp(converted, L"converter-nv12-to-bgra-opencl.bmp");
    wprintf(L"     largest difference per channel, kernel against host: %d\n", worst);
    wprintf(L"     largest difference per channel, converter on OpenCL against host: %d\n", converter);
    wprintf(L"     the host's conversion is at %ls\n", hostBmp.empty() ? L"(not written)" : hostBmp.c_str());
    wprintf(L"     the kernel's conversion is at %ls\n", clBmp.empty() ? L"(not written)" : clBmp.c_str());
    wprintf(L"     the converter's conversion is at %ls\n", vcBmp.empty() ? L"(not written)" : vcBmp.c_str());
    tour.PrintCopyPaths();
    // One level of difference is accepted: a worst of 1 passes and 2 fails. The pictures and
    // figures are already out by then, so a failed comparison can still be looked into.
    return worst <= 1 && converter <= 1;
}
