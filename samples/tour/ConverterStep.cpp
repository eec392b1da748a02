// The video converter component: the test pattern from BGRA to NV12 and back to BGRA at
// three quarters of its size (BT.709), written as a BMP.
#include <windows.h>

#include "MediaTour.h"

using namespace kvl;

namespace
{
// Colour bars with a diagonal ramp below them.
void Paint(KVLSurface* p)
{
    // The bytes are in blue, green, red order, so the bars read white, yellow, cyan, green,
    // magenta, red.
    static const unsigned char bars[6][3] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0},
                                             {0, 255, 0},     {255, 0, 255}, {0, 0, 255}};
    KVLPlane* plane = p->GetPlaneAt(0);
    int w = plane->GetWidth(), h = plane->GetHeight();
    for (int y = 0; y < h; ++y)
    {
        // Rows are stepped by the pitch, not by width * 4, because a row may be padded; size_t
        // widens the product.
        unsigned char* row = static_cast<unsigned char*>(plane->GetNative()) + size_t(y) * plane->GetHPitch();
        for (int x = 0; x < w; ++x)
        {
            // Multiplying before dividing spreads the six bars over the width: at w = 640, x = 106
            // gives bar 0, x = 107 gives bar 1 and x = 639 gives bar 5, the last index.
            const unsigned char* c = bars[x * 6 / w];
            bool bar = y < h / 2;
            // The quotient stays below 255, so the cast loses nothing: at 640x360 the last pixel
            // gives 998 * 255 / 1000 = 254.
            row[4 * x + 0] = bar ? c[0] : static_cast<unsigned char>((x + y) * 255 / (w + h));
            row[4 * x + 1] = bar ? c[1] : static_cast<unsigned char>(y * 255 / h);
            row[4 * x + 2] = bar ? c[2] : static_cast<unsigned char>(x * 255 / w);
            row[4 * x + 3] = 255;
        }
    }
}

// One pass through a fresh converter; the output with one reference, or null.
KVLSurface* Convert(MediaTour& tour, KVLSurface* pInput, KVL_SURFACE_FORMAT format, kvl_int32 width,
                    kvl_int32 height, const wchar_t* step)
{
    KVLInterfacePtr<KVLComponent> pConverter;
    if (KVLCreateComponent(tour.pContext, L"KVLVideoConverter", &pConverter) != KVL_OK)
        return nullptr;
    // Init must come first because each assignment clears the old value before storing. Only
    // integers and a size are held here, so nothing is left to free on any return.
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignInt64(&value, format);
    pConverter->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, value);
    KVLVariantAssignSize(&value, {width, height});
    pConverter->SetProperty(KVL_VIDEO_OUTPUT_SIZE, value);
    KVLVariantAssignInt64(&value, KVL_COLOR_STANDARD_BT709);
    pConverter->SetProperty(KVL_VIDEO_COLOR_STANDARD, value);
    KVLPlane* p0 = pInput->GetPlaneAt(0);
    if (pConverter->Init(pInput->GetFormat(), p0->GetWidth(), p0->GetHeight()) != KVL_OK)
        return nullptr;
    // Timing starts after creation and Init, so the figure covers only submitting the input and
    // fetching the output.
    double start = TourNow();
    KVLData* pOutput = nullptr;
    if (pConverter->SubmitInput(pInput) != KVL_OK || pConverter->QueryOutput(&pOutput) != KVL_OK)
        return nullptr;
    double ms = TourNow() - start;
    KVLSurface* pSurface = nullptr;
    // The surface pointer is obtained before the data pointer is released, so the object stays
    // referenced throughout and the caller receives that one reference.
    pOutput->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&pSurface));
    pOutput->Release();
    // Counts pixel bytes over all planes without row padding; a 480x270 BGRA result gives 480 *
    // 270 * 4 = 518400.
    size_t bytes = 0;
    for (kvl_uint32 i = 0; i < pSurface->GetPlanesCount(); ++i)
        bytes += size_t(pSurface->GetPlaneAt(i)->GetWidth()) * pSurface->GetPlaneAt(i)->GetHeight() *
                 size_t(pSurface->GetPlaneAt(i)->GetPixelSizeInBytes());
    tour.Row(step, L"KVLVideoConverter, host (AVX2 or SSE2)", bytes, ms);
    return pSurface;
}
}

bool RunConverterMediaStep(MediaTour& tour)
{
    KVLInterfacePtr<KVLSurface> pPattern;
    if (tour.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 640, 360, &pPattern) != KVL_OK)
        return false;
    Paint(pPattern);
    KVLInterfacePtr<KVLSurface> pNv12, pBack;
    // Attach takes over the reference Convert returns, so the smart pointer releases it on every
    // path out. A null result means any failed step in Convert, not only a component that could
    // not be created.
    pNv12.Attach(Convert(tour, pPattern, KVL_SURFACE_NV12, 640, 360, L"converter: BGRA 640x360 -> NV12"));
    if (!pNv12)
    {
        wprintf(L"   the video converter component did not load\n");
        return false;
    }
    pBack.Attach(Convert(tour, pNv12, KVL_SURFACE_BGRA, 480, 270, L"converter: NV12 -> BGRA 480x270"));
    if (!pBack)
        return false;
    // An empty path is how WriteBmp's failure shows here, and it decides the step's result.
    std::wstring path = tour.WriteBmp(pBack, L"converter-nv12-to-bgra-480x270.bmp");
    wprintf(L"   wrote %ls\n", path.empty() ? L"(nothing)" : path.c_str());
    return !path.empty();
}
