// Components: creating a component of an already loaded library, and the video converter's
// NV12 -> BGRA at 1080p on host memory against a plain scalar loop of the same conversion
// (bilinear chroma at block centres, BT.601 video range) in this same run.
#include <string.h>

#include <algorithm>
#include <vector>

#include "BenchHarness.h"
#include "core/Core.h"
#include "support/FrameConverter.h"

using namespace kvl;

namespace
{
const int kWidth = 1920, kHeight = 1080;

inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The reference loop: one pixel at a time, integer arithmetic.
void PlainNv12ToBgra(const uint8_t* y, int yPitch, const uint8_t* uv, int uvPitch, uint8_t* out, int outPitch)
{
    const int cw = kWidth / 2, ch = kHeight / 2;
    for (int row = 0; row < kHeight; ++row)
    {
        int r0 = row / 2, r1 = row % 2 ? std::min(r0 + 1, ch - 1) : std::max(r0 - 1, 0);
        const uint8_t* n = uv + r0 * uvPitch;
        const uint8_t* f = uv + r1 * uvPitch;
        for (int x = 0; x < kWidth; ++x)
        {
            int cn = x / 2, cf = x % 2 ? std::min(cn + 1, cw - 1) : std::max(cn - 1, 0);
            int u = (9 * n[2 * cn] + 3 * n[2 * cf] + 3 * f[2 * cn] + f[2 * cf] + 8) / 16 - 128;
            int v = (9 * n[2 * cn + 1] + 3 * n[2 * cf + 1] + 3 * f[2 * cn + 1] + f[2 * cf + 1] + 8) / 16 - 128;
            int l = 4769 * (y[row * yPitch + x] - 16);
            uint8_t* p = out + row * outPitch + 4 * x;
            p[0] = Clamp((l + 8263 * u + 2048) >> 12);
            p[1] = Clamp((l - 1606 * u - 3330 * v + 2048) >> 12);
            p[2] = Clamp((l + 6537 * v + 2048) >> 12);
            p[3] = 255;
        }
    }
}

void SetInt(KVLComponent* pComponent, const wchar_t* name, kvl_int64 v)
{
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignInt64(&value, v);
    pComponent->SetProperty(name, value);
}
}

void BenchComponents()
{
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);

    bench::Header("components: KVLCreateComponent of a loaded library (create + release)");
    {
        KVLInterfacePtr<KVLComponent> pFirst;
        if (KVLCreateComponent(pContext, L"KVLVideoConverter", &pFirst) != KVL_OK)
        {
            printf("  the converter library did not load\n");
            return;
        }
        double create = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLComponent* pComponent = nullptr;
                KVLCreateComponent(pContext, L"KVLVideoConverter", &pComponent);
                pComponent->Release();
            }
        }, 2000);
        bench::Row("KVLCreateComponent(\"KVLVideoConverter\")", create / 1000.0, "us/op");
    }

    bench::Header("components: converter NV12 -> BGRA 1920x1080, host memory");
    KVLInterfacePtr<KVLSurface> pSrc;
    pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, kWidth, kHeight, &pSrc);
    KVLPlane* pY = pSrc->GetPlaneAt(0);
    KVLPlane* pUV = pSrc->GetPlaneAt(1);
    auto* y = static_cast<uint8_t*>(pY->GetNative());
    auto* uv = static_cast<uint8_t*>(pUV->GetNative());
    for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x)
            y[r * pY->GetHPitch() + x] = uint8_t((x * 7 + r * 3) & 0xFF);
    for (int r = 0; r < kHeight / 2; ++r)
        for (int x = 0; x < kWidth; ++x)
            uv[r * pUV->GetHPitch() + x] = uint8_t((x * 5 + r * 11) & 0xFF);

    KVLInterfacePtr<KVLComponent> pConverter;
    KVLCreateComponent(pContext, L"KVLVideoConverter", &pConverter);
    SetInt(pConverter, KVL_VIDEO_OUTPUT_FORMAT, KVL_SURFACE_BGRA);
    pConverter->Init(KVL_SURFACE_NV12, kWidth, kHeight);
    double component = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
        {
            pConverter->SubmitInput(pSrc);
            KVLData* pOut = nullptr;
            pConverter->QueryOutput(&pOut);
            pOut->Release();
        }
    }, 10);

    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    double plain = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
            PlainNv12ToBgra(y, pY->GetHPitch(), uv, pUV->GetHPitch(), out.data(), kWidth * 4);
        bench::Keep(out);
    }, 10);

    KVLFrameConverter engine;
    engine.Setup(KVL_SURFACE_NV12, {0, 0, kWidth, kHeight}, KVL_SURFACE_BGRA, kWidth, kHeight,
                 KVL_COLOR_STANDARD_BT601, KVLColorAdjustment());
    KVLHostPicture src = {{y, uv, nullptr}, {pY->GetHPitch(), pUV->GetHPitch(), 0}};
    KVLHostPicture dst = {{out.data(), nullptr, nullptr}, {kWidth * 4, 0, 0}};
    auto timeKernels = [&](KVL_FRAME_KERNELS form) {
        if (!engine.UseKernels(form))
            return 0.0;
        return bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
                engine.Convert(src, dst);
            bench::Keep(out);
        }, 10);
    };
    double avx2 = timeKernels(KVL_FRAME_KERNELS_AVX2);
    double vector = timeKernels(KVL_FRAME_KERNELS_SSE2);
    double scalarKernels = timeKernels(KVL_FRAME_KERNELS_PLAIN);

    bench::Row("converter component, SubmitInput + QueryOutput", component / 1e6, "ms/frame");
    if (avx2 > 0)
        bench::Row("frame converter, AVX2 kernels", avx2 / 1e6, "ms/frame");
    else
        printf("  frame converter, AVX2 kernels: this processor has no AVX2\n");
    bench::Row("frame converter, SSE2 kernels", vector / 1e6, "ms/frame");
    bench::Row("frame converter, plain kernels", scalarKernels / 1e6, "ms/frame");
    bench::Row("plain scalar loop (baseline)", plain / 1e6, "ms/frame");
    bench::Row("converter component", 1e9 / component, "frames/s");
    bench::Ratio("converter component / plain scalar loop", plain, component, ">= 2x");
    if (avx2 > 0)
        bench::Ratio("frame converter AVX2 / SSE2 kernels", vector, avx2, ">= 1.5x");
    printf("  through OpenCL: not measured (this build has no compute device yet)\n");
}
