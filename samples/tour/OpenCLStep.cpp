// OpenCL memory: the test pattern converted into plane images on the compute device and
// back, the bytes compared, and the copy paths the round trip took.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
// Each byte is 16 + (c * 3 + r * 5 + i * 40) % 220, which stays within 16 to 235. Byte 10 of row 2
// in plane 1 is 16 + 80 = 96. The term in i makes the planes differ, so swapped planes would show
// in the comparison. Rows are found through the pitch and padding is left as it was.
void Paint(KVLSurface* p)
{
    for (kvl_uint32 i = 0; i < p->GetPlanesCount(); ++i)
    {
        KVLPlane* plane = p->GetPlaneAt(i);
        for (int r = 0; r < plane->GetHeight(); ++r)
            for (int c = 0; c < plane->GetWidth() * plane->GetPixelSizeInBytes(); ++c)
                static_cast<unsigned char*>(plane->GetNative())[size_t(r) * plane->GetHPitch() + c] =
                    static_cast<unsigned char>(16 + (c * 3 + r * 5 + i * 40) % 220);
    }
}

// Compares only the visible bytes of each row, as the two surfaces may have different pitches and
// their padding carries no picture. Plane count and sizes are taken from a alone, so both must
// share format and size, and both must be in host memory.
bool SameCrop(KVLSurface* a, KVLSurface* b)
{
    for (kvl_uint32 i = 0; i < a->GetPlanesCount(); ++i)
    {
        KVLPlane* pa = a->GetPlaneAt(i);
        KVLPlane* pb = b->GetPlaneAt(i);
        for (int r = 0; r < pa->GetHeight(); ++r)
            if (memcmp(static_cast<unsigned char*>(pa->GetNative()) + size_t(r) * pa->GetHPitch(),
                       static_cast<unsigned char*>(pb->GetNative()) + size_t(r) * pb->GetHPitch(),
                       size_t(pa->GetWidth()) * pa->GetPixelSizeInBytes()) != 0)
                return false;
    }
    return true;
}
}

// Returns true only when both formats come back unchanged; a skipped step and a failed allocation
// return false as well.
bool RunOpenCLMediaStep(MediaTour& tour)
{
    if (tour.pContext->InitOpenCL(nullptr) != KVL_OK)
    {
        wprintf(L"   no OpenCL device of the vendor platform: the OpenCL step is skipped\n");
        return false;
    }
    const int w = 640, h = 360;
    bool allSame = true;
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_BGRA, KVL_SURFACE_NV12})
    {
        KVLInterfacePtr<KVLSurface> original, moving;
        if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, format, w, h, &original) != KVL_OK ||
            tour.pContext->AllocSurface(KVL_MEMORY_HOST, format, w, h, &moving) != KVL_OK)
            return false;
        Paint(original);
        // Only the copy travels to the device and back; the original stays in host memory as the
        // reference for SameCrop.
        TourEx(original)->CopySurfaceRegion(moving, 0, 0, 0, 0, 0, 0);
        // BGRA takes 4 bytes a pixel, 921600 in all; NV12 takes a full luma plane plus half as
        // much chroma, 345600.
        size_t bytes = format == KVL_SURFACE_BGRA ? size_t(w) * h * 4 : size_t(w) * h * 3 / 2;
        double t = TourNow();
        KVL_RESULT up = TourEx(moving)->Convert(KVL_MEMORY_OPENCL);
        tour.Row(format == KVL_SURFACE_BGRA ? L"opencl: convert BGRA into plane images" : L"opencl: convert NV12 into plane images",
                 L"ThroughHost:HOST->OPENCL", bytes, TourNow() - t);
        kvl_uint32 values[4], count = 4;
        KVL_SURFACE_COMPONENT_ENUM ids[4];
        if (up == KVL_OK && TourEx(moving)->GetPixel(100, 50, values, ids, &count) == KVL_OK)
            wprintf(L"     %ls pixel (100, 50) read from OpenCL memory: %u %u %u\n", KVLSurfaceGetFormatName(format),
                    values[0], values[1], values[2]);
        t = TourNow();
        KVL_RESULT down = TourEx(moving)->Convert(KVL_MEMORY_HOST);
        tour.Row(L"opencl: convert back to host memory", L"ThroughHost:OPENCL->HOST", bytes, TourNow() - t);
        // The order matters: SameCrop reads through host pointers, so it runs only after both
        // conversions have succeeded.
        bool same = up == KVL_OK && down == KVL_OK && SameCrop(original, moving);
        wprintf(L"     %ls round trip: %ls\n", KVLSurfaceGetFormatName(format),
                same ? L"every byte came back" : L"THE BYTES DIFFER");
        // A mismatch in one format is remembered, but the other format is still tried.
        allSame = allSame && same;
    }
    tour.PrintCopyPaths();
    return allSame;
}
