// Components: creating a component of an already loaded library; the video converter's
// NV12 -> BGRA at 1080p on host memory against a plain scalar loop of the same conversion
// (bilinear chroma at block centres, BT.601 video range) in this same run, the AVX2 kernels
// against the SSE2 ones; the converter on the compute device against the host converter,
// unscaled and scaled; and a DX11 frame through the converter against the same through host
// memory, with the copy paths each took.
#include <string.h>

#include <algorithm>
#include <vector>

#include <d3d11.h>

#include "BenchHarness.h"
#include "core/Core.h"
#include "support/FrameConverter.h"

using namespace kvl;

namespace
{
// Both are even, so the NV12 chroma plane is exactly 960 x 540 pairs. Every buffer, loop and
// converter input here uses this one size.
const int kWidth = 1920, kHeight = 1080;

// Limits a sum to a byte. Saturated colours go past 255: y = 235 with v = 127 gives (1044411 +
// 830199 + 2048) >> 12 = 458 for red, stored as 255.
inline uint8_t Clamp(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// The reference loop: one pixel at a time, integer arithmetic.
void PlainNv12ToBgra(const uint8_t* y, int yPitch, const uint8_t* uv, int uvPitch, uint8_t* out, int outPitch)
{
    // Size of the chroma plane in U,V pairs, needed only to hold the neighbour indices inside the
    // plane.
    const int cw = kWidth / 2, ch = kHeight / 2;
    for (int row = 0; row < kHeight; ++row)
    {
        // r0 is the chroma row that covers this luma row, r1 the next nearest: the one above for
        // an even row, below for an odd one. Row 4 takes 2 and 1, row 5 takes 2 and 3. At the
        // borders r1 falls back to r0: row 0 takes 0 and 0, row 1079 takes 539 and 539.
        int r0 = row / 2, r1 = row % 2 ? std::min(r0 + 1, ch - 1) : std::max(r0 - 1, 0);
        const uint8_t* n = uv + r0 * uvPitch;
        const uint8_t* f = uv + r1 * uvPitch;
        for (int x = 0; x < kWidth; ++x)
        {
            // The same choice across the row: the covering pair and its left or right neighbour,
            // repeated at the edges.
            int cn = x / 2, cf = x % 2 ? std::min(cn + 1, cw - 1) : std::max(cn - 1, 0);
            // The weights 9, 3, 3, 1 are the products of 3/4 and 1/4 in both directions. They add
            // up to 16, and the 8 rounds to nearest. Neutral chroma of 128 gives 2056 / 16 = 128,
            // hence u = 0. U is the even byte of each pair, V the odd one.
            int u = (9 * n[2 * cn] + 3 * n[2 * cf] + 3 * f[2 * cn] + f[2 * cf] + 8) / 16 - 128;
            int v = (9 * n[2 * cn + 1] + 3 * n[2 * cf + 1] + 3 * f[2 * cn + 1] + f[2 * cf + 1] + 8) / 16 - 128;
            // The factors are fixed point with 12 fraction bits: 4769 / 4096 is about 255 / 219.
            // Luma 235 becomes 1044411, which is 255 after rounding and shifting, and luma 16
            // becomes 0.
            int l = 4769 * (y[row * yPitch + x] - 16);
            uint8_t* p = out + row * outPitch + 4 * x;
            // Adding 2048, half of 4096, before the shift rounds to nearest. The sum can be
            // negative, as for luma below 16, and Clamp then makes it 0.
            p[0] = Clamp((l + 8263 * u + 2048) >> 12);
            p[1] = Clamp((l - 1606 * u - 3330 * v + 2048) >> 12);
            p[2] = Clamp((l + 6537 * v + 2048) >> 12);
            // NV12 carries no alpha, so each pixel is written opaque.
            p[3] = 255;
        }
    }
}

void SetInt(KVLComponent* pComponent, const wchar_t* name, kvl_int64 v)
{
    // The local struct starts out uninitialised, so it is initialised before a value is assigned
    // to it.
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignInt64(&value, v);
    pComponent->SetProperty(name, value);
}

void Paint(KVLSurface* pSurface)
{
    // GetNative() is used as a plain pointer below, so the surface must be an NV12 one in host
    // memory of at least kWidth x kHeight. Rows are stepped by each plane's own pitch, since they
    // may be padded.
    KVLPlane* pY = pSurface->GetPlaneAt(0);
    KVLPlane* pUV = pSurface->GetPlaneAt(1);
    auto* y = static_cast<uint8_t*>(pY->GetNative());
    auto* uv = static_cast<uint8_t*>(pUV->GetNative());
    // A repeating gradient that wraps at 256: x = 100, r = 10 gives 730 & 255 = 218. It also takes
    // values outside 16 to 235, so clamping is part of the measured work.
    for (int r = 0; r < kHeight; ++r)
        for (int x = 0; x < kWidth; ++x)
            y[r * pY->GetHPitch() + x] = uint8_t((x * 7 + r * 3) & 0xFF);
    // Chroma has half the rows but as many bytes in each: 960 pairs of two bytes are 1920.
    for (int r = 0; r < kHeight / 2; ++r)
        for (int x = 0; x < kWidth; ++x)
            uv[r * pUV->GetHPitch() + x] = uint8_t((x * 5 + r * 11) & 0xFF);
}

// A converter of the context into BGRA of that size, for NV12 1080p input.
KVLInterfacePtr<KVLComponent> Converter(KVLContext* pContext, int width, int height,
                                        KVL_MEMORY_TYPE output = KVL_MEMORY_UNKNOWN)
{
    // All properties are set first and Init comes last, with the fixed NV12 input format and size.
    // The returned pointer holds the component.
    KVLInterfacePtr<KVLComponent> p;
    KVLCreateComponent(pContext, L"KVLVideoConverter", &p);
    SetInt(p, KVL_VIDEO_OUTPUT_FORMAT, KVL_SURFACE_BGRA);
    // With the default the memory property is not set at all; a caller that needs the picture in a
    // certain memory names it.
    if (output != KVL_MEMORY_UNKNOWN)
        SetInt(p, KVL_VIDEO_OUTPUT_MEMORY, output);
    KVLVariantStruct value;
    KVLVariantInit(&value);
    KVLVariantAssignSize(&value, {width, height});
    p->SetProperty(KVL_VIDEO_OUTPUT_SIZE, value);
    p->Init(KVL_SURFACE_NV12, kWidth, kHeight);
    return p;
}

// Time per frame of SubmitInput + QueryOutput; false when a frame failed.
double PerFrame(KVLComponent* pConverter, KVLSurface* pInput, bool* pFailed)
{
    // PerOp passes the number of frames to run. Releasing the output is part of the time of a
    // frame.
    return bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
        {
            KVLData* pOut = nullptr;
            // QueryOutput is asked only after SubmitInput took the frame, so pOut stays null when
            // the input is refused.
            if (pConverter->SubmitInput(pInput) != KVL_OK || pConverter->QueryOutput(&pOut) != KVL_OK)
            {
                *pFailed = true;
                // The loop goes on, but the frame still counts in n, so a set flag means that the
                // time is not that of n conversions. The flag is never cleared here.
                continue;
            }
            pOut->Release();
        }
    }, 10);
}

// Two converters taking turns frame by frame (medians of each), so that a change in the
// machine's load falls on both alike.
void Alternating(KVLComponent* pA, KVLSurface* pInputA, KVLComponent* pB, KVLSurface* pInputB, double* pA_ns,
                 double* pB_ns, bool* pFailed)
{
    // Of 41 rounds the first is a warm-up and is dropped, which leaves 40 samples for each
    // converter. The median is element 20 of the sorted samples, so a few slow frames do not move
    // it.
    std::vector<double> a, b;
    for (int i = 0; i < 41; ++i)
        for (int which = 0; which < 2; ++which)
        {
            KVLComponent* p = which ? pB : pA;
            double start = bench::NowNs();
            KVLData* pOut = nullptr;
            if (p->SubmitInput(which ? pInputB : pInputA) != KVL_OK || p->QueryOutput(&pOut) != KVL_OK)
                *pFailed = true;
            else
                pOut->Release();
            // The clock is read after the output's release, so that is included for both. A failed
            // frame leaves a sample too, which keeps both vectors from being empty; the caller has
            // to look at the flag.
            if (i > 0)
                (which ? b : a).push_back(bench::NowNs() - start);
        }
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    *pA_ns = a[a.size() / 2];
    *pB_ns = b[b.size() / 2];
}

KVLSurface* SurfaceOf(KVLData* pData)
{
    // Stays null for null data or when the interface is not there. Otherwise the caller owns the
    // reference that QueryInterface added, separate from pData's own; the callers here hand it to
    // Attach.
    KVLSurface* p = nullptr;
    if (pData)
        pData->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&p));
    return p;
}

// The copy-path events counted since `before` (group KVLCopyPath), as one line.
struct PathCounts
{
    // Must equal the number of names below: Take() and Print() use the same index for a name and
    // its count.
    static constexpr int kCount = 8;
    const wchar_t* names[kCount] = {L"Interop:DX11->OPENCL",     L"InteropBack:OPENCL->DX11", L"ThroughHost:DX11->OPENCL",
                                    L"ThroughHost:OPENCL->DX11", L"ThroughHost:DX11->HOST",   L"ThroughHost:HOST->DX11",
                                    L"SameDevice:DX11->DX11",    L"InteropSource:DX11->OPENCL"};
    kvl_int64 at[kCount] = {};
    void Take()
    {
        // Stores the running totals as they stand, not a difference. A measurement therefore takes
        // one snapshot before and another after.
        for (int i = 0; i < kCount; ++i)
            at[i] = KVLDebugGetEventsCount(L"KVLCopyPath", names[i]);
    }
    void Print(const PathCounts& before, int frames) const
    {
        // Paths whose total did not change are left out. With 71 frames a difference of 142 prints
        // as x2.0.
        printf("    copy paths per frame:");
        for (int i = 0; i < kCount; ++i)
            if (at[i] != before.at[i])
                printf(" %ls x%.1f", names[i], double(at[i] - before.at[i]) / frames);
        printf("\n");
    }
};

// NV12 -> BGRA on the compute device against the host converter, 1080p and scaled to 720p;
// then a DX11 frame through the converter against the same through host memory.
void BenchComponentsOnDevice()
{
    bench::Header("components: converter on the compute device (OpenCL over the driver layer, PoCL on this CPU)");
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);
    // A missing DX11 device is only remembered: the OpenCL comparison does not need it, and just
    // the last part is skipped.
    bool dx11 = pContext->InitDX11(nullptr, KVL_DX11_0) == KVL_OK;
    if (pContext->InitOpenCL(nullptr) != KVL_OK)
    {
        printf("  no compute device: not measured\n");
        return;
    }
    KVLInterfacePtr<KVLSurface> pHostNv12;
    pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, kWidth, kHeight, &pHostNv12);
    Paint(pHostNv12);
    KVLInterfacePtr<KVLData> pData;
    KVLInterfacePtr<KVLSurface> pClNv12;
    // The upload is done once, ahead of the timing, so the device converter finds its input
    // already in OpenCL memory.
    if (pHostNv12->Duplicate(KVL_MEMORY_OPENCL, &pData) != KVL_OK)
        return;
    // Attach takes over the reference that SurfaceOf returned. A plain assignment would add
    // another and leave that one unreleased.
    pClNv12.Attach(SurfaceOf(pData));
    bool failed = false;
    for (int scaled = 0; scaled < 2; ++scaled)
    {
        int w = scaled ? 1280 : kWidth, h = scaled ? 720 : kHeight;
        // Both are set up alike; what sets them apart is the memory of the surface each is fed
        // below.
        KVLInterfacePtr<KVLComponent> pDevice = Converter(pContext, w, h), pHost = Converter(pContext, w, h);
        double device = 0, host = 0;
        Alternating(pDevice, pClNv12, pHost, pHostNv12, &device, &host, &failed);
        const char* what = scaled ? "NV12 1920x1080 -> BGRA 1280x720" : "NV12 -> BGRA 1920x1080";
        printf("  %s\n", what);
        bench::Row("    compute device, OpenCL memory in and out", device / 1e6, "ms/frame");
        bench::Row("    host converter, host memory in and out (baseline)", host / 1e6, "ms/frame");
        // The baseline's time goes first and the measured one second, so a faster device gives a
        // larger figure.
        bench::Ratio(scaled ? "scaled: compute / host converter" : "1080p: compute / host converter", host, device,
                     ">= 2x");
    }
    if (failed)
        printf("  a frame failed: the figures above are not the conversion's\n");
    if (!dx11)
    {
        printf("  no DX11 device: the DX11 figure is not measured\n");
        return;
    }
    // DX11 makes no NV12 texture of its own here: the frame is a caller's texture, as a
    // decoder's output would be.
    auto* pD3D = static_cast<ID3D11Device*>(pContext->GetDX11Device(KVL_DX11_0));
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = kWidth;
    desc.Height = kHeight;
    // One mip level, one slice, one sample. Zero would ask for a full mip chain in the first and
    // is not valid in the other two.
    desc.MipLevels = desc.ArraySize = desc.SampleDesc.Count = 1;
    desc.Format = DXGI_FORMAT_NV12;
    desc.Usage = D3D11_USAGE_DEFAULT;
    ID3D11Texture2D* pTexture = nullptr;
    KVLInterfacePtr<KVLSurface> pDxNv12;
    // The texture is wrapped only if it was created. When the wrapping fails pTexture is set and
    // must still be released, hence the check inside.
    if (FAILED(pD3D->CreateTexture2D(&desc, nullptr, &pTexture)) ||
        pContext->CreateSurfaceFromDX11Native(pTexture, &pDxNv12, nullptr) != KVL_OK)
    {
        printf("  no DX11 NV12 texture: the DX11 figure is not measured\n");
        if (pTexture)
            pTexture->Release();
        return;
    }
    // The texture is used only through pDxNv12 from here on.
    pTexture->Release();
    KVLInterfacePtr<KVLSurfaceEx> pEx;
    pHostNv12->QueryInterface(KVLSurfaceEx::IID(), reinterpret_cast<void**>(&pEx));
    // The texture was created without initial data, so the painted frame is copied in before
    // anything is timed.
    pEx->CopySurfaceRegion(pDxNv12, 0, 0, 0, 0, 0, 0);
    KVLInterfacePtr<KVLComponent> pThrough = Converter(pContext, kWidth, kHeight);
    PathCounts before, after;
    // The snapshots enclose the timed run alone, so the copy that filled the texture is not
    // counted.
    before.Take();
    double device = PerFrame(pThrough, pDxNv12, &failed);
    after.Take();
    // The same through host memory: the frame into host memory, the host converter, the
    // picture back into a DX11 texture.
    KVLInterfacePtr<KVLComponent> pHost = Converter(pContext, kWidth, kHeight, KVL_MEMORY_HOST);
    KVLInterfacePtr<KVLSurface> pDxBgra;
    // Allocated once outside the loop, so the figure holds the copy back but not an allocation of
    // the target.
    pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, kWidth, kHeight, &pDxBgra);
    PathCounts hostBefore, hostAfter;
    hostBefore.Take();
    double host = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
        {
            // Declared inside the loop, so each frame's copy and picture are released before the
            // next frame, within the measured time.
            KVLInterfacePtr<KVLData> pCopy, pOut;
            KVLInterfacePtr<KVLSurface> pOnHost, pPicture;
            if (pDxNv12->Duplicate(KVL_MEMORY_HOST, &pCopy) != KVL_OK)
            {
                failed = true;
                continue;
            }
            pOnHost.Attach(SurfaceOf(pCopy));
            if (pHost->SubmitInput(pOnHost) != KVL_OK || pHost->QueryOutput(&pOut) != KVL_OK)
            {
                failed = true;
                continue;
            }
            pPicture.Attach(SurfaceOf(pOut));
            KVLInterfacePtr<KVLSurfaceEx> pPictureEx;
            pPicture->QueryInterface(KVLSurfaceEx::IID(), reinterpret_cast<void**>(&pPictureEx));
            if (!pDxBgra || pPictureEx->CopySurfaceRegion(pDxBgra, 0, 0, 0, 0, 0, 0) != KVL_OK)
                failed = true;
        }
    }, 10);
    hostAfter.Take();
    // PerOp's 7 runs of 10 and one warm-up make 71 frames. Both measurements pass 10 to PerOp; a
    // change there or in the number of runs must be carried over here, or the counts per frame
    // come out wrong.
    int frames = 10 * 7 + 1;  // the runs and the warm-up of PerOp
    printf("  DX11 NV12 1920x1080 -> DX11 BGRA\n");
    bench::Row("    through the converter (compute device)", device / 1e6, "ms/frame");
    after.Print(before, frames);
    bench::Row("    through host memory (Duplicate, host converter, copy back)", host / 1e6, "ms/frame");
    hostAfter.Print(hostBefore, frames);
    bench::Ratio("DX11 frame: through host memory / through the converter", host, device, "reported");
    if (failed)
        printf("  a frame failed: the figures above are not the conversion's\n");
}
}

void BenchComponents()
{
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);

    bench::Header("components: KVLCreateComponent of a loaded library (create + release)");
    {
        // Loads the library before the timing starts and stays alive until the end of this block,
        // so the loop below measures creation alone.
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
    Paint(pSrc);
    // The plain loop and the frame converter read these same planes directly, so all forms convert
    // identical bytes.
    KVLPlane* pY = pSrc->GetPlaneAt(0);
    KVLPlane* pUV = pSrc->GetPlaneAt(1);
    auto* y = static_cast<uint8_t*>(pY->GetNative());
    auto* uv = static_cast<uint8_t*>(pUV->GetNative());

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

    // Packed rows of 1920 * 4 = 7680 bytes, 8294400 in all. The plain loop and the frame converter
    // both write here.
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4);
    double plain = bench::PerOp([&](int n) {
        for (int i = 0; i < n; ++i)
            PlainNv12ToBgra(y, pY->GetHPitch(), uv, pUV->GetHPitch(), out.data(), kWidth * 4);
        // Nothing else reads the result, so it is handed to Keep to count as used.
        bench::Keep(out);
    }, 10);

    // The conversion without the component around it: the whole frame, unscaled.
    KVLFrameConverter engine;
    engine.Setup(KVL_SURFACE_NV12, {0, 0, kWidth, kHeight}, KVL_SURFACE_BGRA, kWidth, kHeight,
                 KVL_COLOR_STANDARD_BT601, KVLColorAdjustment());
    // NV12 has two planes and BGRA one, so the remaining entries are null with pitch 0.
    KVLHostPicture src = {{y, uv, nullptr}, {pY->GetHPitch(), pUV->GetHPitch(), 0}};
    KVLHostPicture dst = {{out.data(), nullptr, nullptr}, {kWidth * 4, 0, 0}};
    // The three forms take turns, so that a change in the machine's load falls on each alike.
    double avx2 = 0, vector = 0, scalarKernels = 0;
    {
        // The order matters: results and samples use the same index, and index 2 is taken to be
        // the slow plain form below.
        const KVL_FRAME_KERNELS forms[3] = {KVL_FRAME_KERNELS_AVX2, KVL_FRAME_KERNELS_SSE2, KVL_FRAME_KERNELS_PLAIN};
        double* results[3] = {&avx2, &vector, &scalarKernels};
        std::vector<double> samples[3];
        for (int run = 0; run < 8; ++run)
            for (int f = 0; f < 3; ++f)
            {
                // A form that is refused gets no samples and its result stays 0, which the
                // printing below takes as not measured.
                if (!engine.UseKernels(forms[f]))
                    continue;
                // The plain kernels run 2 conversions a turn instead of 10 to keep the run short.
                // Each sample is divided by its own n, so the figures stay comparable.
                int n = f == 2 ? 2 : 10;
                double start = bench::NowNs();
                for (int i = 0; i < n; ++i)
                    engine.Convert(src, dst);
                bench::Keep(out);
                if (run > 0)  // the first round warms up
                    samples[f].push_back((bench::NowNs() - start) / n);
            }
        for (int f = 0; f < 3; ++f)
        {
            // Seven samples remain after the warm-up round, and the median is element 3.
            std::sort(samples[f].begin(), samples[f].end());
            *results[f] = samples[f].empty() ? 0.0 : samples[f][samples[f].size() / 2];
        }
    }
    bench::Row("converter component, SubmitInput + QueryOutput", component / 1e6, "ms/frame");
    if (avx2 > 0)
        bench::Row("frame converter, AVX2 kernels", avx2 / 1e6, "ms/frame");
    else
        printf("  frame converter, AVX2 kernels: this processor has no AVX2\n");
    bench::Row("frame converter, SSE2 kernels", vector / 1e6, "ms/frame");
    bench::Row("frame converter, plain kernels", scalarKernels / 1e6, "ms/frame");
    bench::Row("plain scalar loop (baseline)", plain / 1e6, "ms/frame");
    // The time is in nanoseconds per frame: 4000000 would print as 250 frames/s.
    bench::Row("converter component", 1e9 / component, "frames/s");
    bench::Ratio("converter component / plain scalar loop", plain, component, ">= 2x");
    if (avx2 > 0)
        bench::Ratio("frame converter AVX2 / SSE2 kernels", vector, avx2, ">= 1.5x");
    BenchComponentsOnDevice();
}
