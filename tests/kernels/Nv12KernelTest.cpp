// The NV12 -> BGRA kernel through the converting plane setters gives the video converter's
// answer (same chroma siting and interpolation), on even and odd picture sizes.
#include "KernelSupport.h"

#include "core/Component.h"

using namespace kerneltest;

namespace
{
// Paints a host NV12 picture, converts it with the OpenCL kernel, the video converter component
// and the header's host routine, and compares the first and last with the converter's output. The
// kernel works on a duplicate in OpenCL memory and its result is duplicated back, because painting
// and comparing go through plain host pointers. Rows are stepped by each plane's own pitch, which
// may be larger than the visible row.
void PaintNv12(KVLSurface* p, int w, int h)
{
    KVLPlane* y = p->GetPlaneAt(0);
    // Interleaved chroma with both dimensions rounded up: a 17 x 9 picture has (9 + 1) / 2 = 5
    // rows of (17 + 1) / 2 * 2 = 18 bytes, which is nine pairs.
    KVLPlane* uv = p->GetPlaneAt(1);
    // Luma climbs by 7 per column and 3 per row and wraps at 256: x = 36, r = 2 gives 252 + 6 =
    // 258, stored as 2.
    for (int r = 0; r < h; ++r)
        for (int x = 0; x < w; ++x)
            static_cast<unsigned char*>(y->GetNative())[size_t(r) * y->GetHPitch() + x] =
                static_cast<unsigned char>((x * 7 + r * 3) % 256);
    // Chroma that changes sharply from sample to sample, so that siting errors show.
    for (int r = 0; r < (h + 1) / 2; ++r)
        for (int x = 0; x < (w + 1) / 2 * 2; ++x)
            static_cast<unsigned char*>(uv->GetNative())[size_t(r) * uv->GetHPitch() + x] =
                static_cast<unsigned char>((x * 61 + r * 37 + (x & 1) * 90) % 256);
}

// The picture converted by the video converter component on the host.
KVLInterfacePtr<KVLSurface> ByConverter(KVLContext* pContext, KVLSurface* pHost, int w, int h)
{
    // Stays empty if the component cannot be created or gives no output, so the caller has to test
    // it before use.
    KVLInterfacePtr<KVLSurface> out;
    KVLInterfacePtr<KVLComponent> converter;
    EXPECT_EQ(KVL_OK, KVLCreateComponent(pContext, L"KVLVideoConverter", &converter));
    if (!converter)
        return out;
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignInt64(&value, KVL_SURFACE_BGRA);
    // Set before Init, so the component already knows its output format when it is initialised.
    converter->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, value);
    EXPECT_EQ(KVL_OK, converter->Init(KVL_SURFACE_NV12, w, h));
    EXPECT_EQ(KVL_OK, converter->SubmitInput(pHost));
    KVLInterfacePtr<KVLData> data;
    EXPECT_EQ(KVL_OK, converter->QueryOutput(&data));
    if (data)
        data->QueryInterface(KVLSurface::IID(), (void**)&out);
    return out;
}

// Returns the largest difference of a single byte, alpha included. Only w * 4 bytes of a row are
// compared (68 for a width of 17), so padding never counts. Both surfaces must be in host memory
// and at least w x h.
int Worst(KVLSurface* a, KVLSurface* b, int w, int h)
{
    KVLPlane* pa = a->GetPlaneAt(0);
    KVLPlane* pb = b->GetPlaneAt(0);
    int worst = 0;
    for (int r = 0; r < h; ++r)
        for (int c = 0; c < w * 4; ++c)
        {
            int x = static_cast<unsigned char*>(pa->GetNative())[size_t(r) * pa->GetHPitch() + c];
            int y = static_cast<unsigned char*>(pb->GetNative())[size_t(r) * pb->GetHPitch() + c];
            worst = std::max(worst, abs(x - y));
        }
    return worst;
}
}

TEST(Nv12Kernel, GivesTheConvertersAnswer)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready()) << s.initResult;
    kvl_uint64 id = Register(kNv12ToBgraSource, "nv12_to_bgra");
    // Two even sizes, one odd in both directions, and a single row, where one chroma row has to
    // serve the whole picture.
    const int sizes[][2] = {{64, 32}, {322, 182}, {17, 9}, {33, 1}};
    for (const auto& size : sizes)
    {
        const int w = size[0], h = size[1];
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        KVLInterfacePtr<KVLSurface> host, bgra, result;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, w, h, &host), KVL_OK);
        // Must come before Duplicate, which is what carries the picture to the kernel's side.
        PaintNv12(host, w, h);
        KVLInterfacePtr<KVLData> nv12;
        ASSERT_EQ(Ex(host)->Duplicate(KVL_MEMORY_OPENCL, &nv12), KVL_OK);
        KVLInterfacePtr<KVLSurface> src;
        nv12->QueryInterface(KVLSurface::IID(), (void**)&src);
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, w, h, &bgra), KVL_OK);
        KVLInterfacePtr<KVLKernelCompute> kernel;
        ASSERT_EQ(s.pDeviceCompute->GetKernel(id, &kernel), KVL_OK);
        ASSERT_EQ(kernel->SetArgPlaneY(0, src->GetPlaneAt(0)), KVL_OK);
        // The same setter takes the interleaved chroma plane here, despite the Y in its name.
        ASSERT_EQ(kernel->SetArgPlaneY(1, src->GetPlaneAt(1)), KVL_OK);
        ASSERT_EQ(kernel->SetArgPlaneBGRA(2, bgra->GetPlaneAt(0)), KVL_OK);
        // One work item for each pixel of the output, so odd sizes are covered without rounding.
        size_t global[2] = {size_t(w), size_t(h)};
        ASSERT_EQ(kernel->ExecuteAndWait(2, nullptr, global, nullptr), KVL_OK);
        KVLInterfacePtr<KVLData> back;
        ASSERT_EQ(Ex(bgra)->Duplicate(KVL_MEMORY_HOST, &back), KVL_OK);
        back->QueryInterface(KVLSurface::IID(), (void**)&result);

        KVLInterfacePtr<KVLSurface> converted = ByConverter(s.pContext, host, w, h);
        ASSERT_TRUE(converted);
        // A byte may be off by one, which leaves room for rounding but not for a shifted chroma
        // sample.
        EXPECT_LE(Worst(result, converted, w, h), 1);

        // The header's host form follows the same rules.
        KVLPlane* y = host->GetPlaneAt(0);
        KVLPlane* uv = host->GetPlaneAt(1);
        KVLInterfacePtr<KVLSurface> sample;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, w, h, &sample), KVL_OK);
        Nv12ToBgraHost(static_cast<unsigned char*>(y->GetNative()), y->GetHPitch(),
                       static_cast<unsigned char*>(uv->GetNative()), uv->GetHPitch(), w, h,
                       static_cast<unsigned char*>(sample->GetPlaneAt(0)->GetNative()),
                       sample->GetPlaneAt(0)->GetHPitch());
        EXPECT_LE(Worst(sample, converted, w, h), 1);
    }
}
