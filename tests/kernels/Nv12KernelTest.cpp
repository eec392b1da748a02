// The NV12 -> BGRA kernel through the converting plane setters, against the host reference.
#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
void PaintNv12(KVLSurface* p)
{
    KVLPlane* y = p->GetPlaneAt(0);
    KVLPlane* uv = p->GetPlaneAt(1);
    for (int r = 0; r < y->GetHeight(); ++r)
        for (int x = 0; x < y->GetWidth(); ++x)
            static_cast<unsigned char*>(y->GetNative())[size_t(r) * y->GetHPitch() + x] =
                static_cast<unsigned char>((x * 7 + r * 3) % 256);
    for (int r = 0; r < uv->GetHeight(); ++r)
        for (int x = 0; x < uv->GetWidth() * 2; ++x)
            static_cast<unsigned char*>(uv->GetNative())[size_t(r) * uv->GetHPitch() + x] =
                static_cast<unsigned char>((x * 11 + r * 5 + (x & 1) * 90) % 256);
}
}

TEST(Nv12Kernel, MatchesTheHostReferenceWithinOnePerChannel)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready()) << s.initResult;
    kvl_uint64 id = Register(kNv12ToBgraSource, "nv12_to_bgra");
    for (int size : {0, 1})
    {
        const int w = size ? 322 : 64, h = size ? 182 : 32;
        SCOPED_TRACE(w);
        KVLInterfacePtr<KVLSurface> host, bgra, result;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, w, h, &host), KVL_OK);
        PaintNv12(host);
        KVLInterfacePtr<KVLData> nv12;
        ASSERT_EQ(Ex(host)->Duplicate(KVL_MEMORY_OPENCL, &nv12), KVL_OK);
        KVLInterfacePtr<KVLSurface> src;
        nv12->QueryInterface(KVLSurface::IID(), (void**)&src);
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, w, h, &bgra), KVL_OK);
        KVLInterfacePtr<KVLKernelCompute> kernel;
        ASSERT_EQ(s.pDeviceCompute->GetKernel(id, &kernel), KVL_OK);
        ASSERT_EQ(kernel->SetArgPlaneY(0, src->GetPlaneAt(0)), KVL_OK);
        ASSERT_EQ(kernel->SetArgPlaneY(1, src->GetPlaneAt(1)), KVL_OK);
        ASSERT_EQ(kernel->SetArgPlaneBGRA(2, bgra->GetPlaneAt(0)), KVL_OK);
        size_t global[2] = {size_t(w), size_t(h)};
        ASSERT_EQ(kernel->ExecuteAndWait(2, nullptr, global, nullptr), KVL_OK);
        KVLInterfacePtr<KVLData> back;
        ASSERT_EQ(Ex(bgra)->Duplicate(KVL_MEMORY_HOST, &back), KVL_OK);
        back->QueryInterface(KVLSurface::IID(), (void**)&result);
        KVLPlane* y = host->GetPlaneAt(0);
        KVLPlane* uv = host->GetPlaneAt(1);
        std::vector<unsigned char> expected(size_t(w) * h * 4);
        Nv12ToBgraHost(static_cast<unsigned char*>(y->GetNative()), y->GetHPitch(),
                       static_cast<unsigned char*>(uv->GetNative()), uv->GetHPitch(), w, h, expected.data(),
                       size_t(w) * 4);
        KVLPlane* out = result->GetPlaneAt(0);
        int worst = 0;
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w * 4; ++c)
            {
                int got = static_cast<unsigned char*>(out->GetNative())[size_t(r) * out->GetHPitch() + c];
                worst = std::max(worst, abs(got - expected[size_t(r) * w * 4 + c]));
            }
        EXPECT_LE(worst, 1);
    }
}
