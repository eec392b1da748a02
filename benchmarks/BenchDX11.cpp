// DirectX 11 memory: moving 1080p frames between host and DX11 through the library against
// the raw Direct3D 11 calls that move the same bytes, and allocation from the reuse list.
#include <d3d11.h>
#include <string.h>

#include <vector>

#include "BenchHarness.h"
#include "BenchPairs.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// The raw copies below also tell the two formats apart by comparing their row count with kH.
const int kW = 1920, kH = 1080;

// The raw Direct3D side. The function that fills it also releases the three pointers; there is no
// destructor to do so.
struct Native
{
    ID3D11Device* pDevice = nullptr;
    ID3D11DeviceContext* pContext = nullptr;
    ID3D11Query* pQuery = nullptr;

    // Waits until the GPU has done what was queued, so each figure covers the whole move.
    void Finish()
    {
        // The event is signalled once all work queued before it is done. GetData without flags
        // also flushes the queue, so the wait can end. S_FALSE means not yet; any other result, an
        // error too, leaves the loop.
        pContext->End(pQuery);
        while (pContext->GetData(pQuery, nullptr, 0, 0) == S_FALSE)
        {
        }
    }
    ID3D11Texture2D* Texture(DXGI_FORMAT format, D3D11_USAGE usage, UINT cpu, UINT bind)
    {
        // Zeroed first, so the fields not set below, such as the sample quality and the misc
        // flags, are 0.
        D3D11_TEXTURE2D_DESC d = {};
        d.Width = kW;
        d.Height = kH;
        d.MipLevels = 1;
        d.ArraySize = 1;
        d.Format = format;
        d.SampleDesc.Count = 1;
        d.Usage = usage;
        d.CPUAccessFlags = cpu;
        d.BindFlags = bind;
        ID3D11Texture2D* p = nullptr;
        pDevice->CreateTexture2D(&d, nullptr, &p);
        if (p && usage == D3D11_USAGE_STAGING)
        {
            D3D11_MAPPED_SUBRESOURCE m;  // gives Wine's staging texture its memory
            pContext->Map(p, 0, D3D11_MAP_WRITE, 0, &m);
            pContext->Unmap(p, 0);
        }
        // The caller owns the texture, or gets null when it could not be created.
        return p;
    }
};

// Rows of `rowBytes` between a packed host frame and a mapping of `pitch`.
void CopyRows(unsigned char* pDst, size_t dstPitch, const unsigned char* pSrc, size_t srcPitch, size_t rowBytes,
              int rows)
{
    // Row by row, because a mapping's pitch can be larger than the packed row; a single memcpy
    // would then shift every row after the first. Padding bytes are not touched.
    for (int r = 0; r < rows; ++r)
        memcpy(pDst + r * dstPitch, pSrc + r * srcPitch, rowBytes);
}

// Raw upload: Map(WRITE) staging + copy in + Unmap + CopyResource into the default texture.
double RawUpload(Native& n, ID3D11Texture2D* pStaging, ID3D11Texture2D* pDefault, const unsigned char* pFrame,
                 int rows)
{
    return bench::PerOp(
        [&](int iterations) {
            for (int i = 0; i < iterations; ++i)
            {
                D3D11_MAPPED_SUBRESOURCE m;
                n.pContext->Map(pStaging, 0, D3D11_MAP_WRITE, 0, &m);
                // The row count selects the format: 1080 rows are BGRA with 4 * 1920 = 7680 bytes
                // each, any other count is taken as one byte per pixel. NV12 comes with 1620 rows
                // of 1920 bytes.
                CopyRows(static_cast<unsigned char*>(m.pData), m.RowPitch, pFrame, kW * (rows == kH ? 4 : 1),
                         kW * (rows == kH ? 4 : 1), rows);
                n.pContext->Unmap(pStaging, 0);
                // Both textures must have the same format and size, as CopyResource does not
                // convert or scale.
                n.pContext->CopyResource(pDefault, pStaging);
                // The copy is only queued until here. Waiting puts it into the measured time and
                // leaves the staging texture idle for the next Map.
                n.Finish();
            }
        },
        20);
}

// Raw read-back: CopyResource into staging + Map(READ) + copy out + Unmap.
std::function<void(int)> RawDownloadBody(Native& n, ID3D11Texture2D* pStaging, ID3D11Texture2D* pDefault,
                                         unsigned char* pFrame, int rows)
{
    // Returned as a function so that PerOp and Alternate can run the same body. It keeps a
    // reference to n and bare pointers to the rest, so all of them must outlive it.
    return [&n, pStaging, pDefault, pFrame, rows](int iterations) {
        for (int i = 0; i < iterations; ++i)
        {
            n.pContext->CopyResource(pStaging, pDefault);
            D3D11_MAPPED_SUBRESOURCE m;
            // Map for reading blocks until the queued copy into the staging texture is done, so no
            // Finish() is needed.
            n.pContext->Map(pStaging, 0, D3D11_MAP_READ, 0, &m);
            size_t row = kW * (rows == kH ? 4 : 1);
            CopyRows(pFrame, row, static_cast<const unsigned char*>(m.pData), m.RowPitch, row, rows);
            n.pContext->Unmap(pStaging, 0);
        }
    };
}

double RawDownload(Native& n, ID3D11Texture2D* pStaging, ID3D11Texture2D* pDefault, unsigned char* pFrame, int rows)
{
    return bench::PerOp(RawDownloadBody(n, pStaging, pDefault, pFrame, rows), 20);
}

// Duplicates; into DX11 memory each waits for the device (the upload is queued work), while a
// read-back is done when the call returns, as the raw one.
std::function<void(int)> DuplicateBody(KVLSurface* pSurface, KVL_MEMORY_TYPE type, Native& n)
{
    // Holds n by reference and the surface as a bare pointer; both must stay alive as long as the
    // function is used.
    return [pSurface, type, &n](int iterations) {
        for (int i = 0; i < iterations; ++i)
        {
            KVLData* pCopy = nullptr;
            pSurface->Duplicate(type, &pCopy);
            if (type != KVL_MEMORY_HOST)
                n.Finish();
            // A failed Duplicate leaves the pointer null and the loop goes on. Releasing the copy
            // belongs to the measured time.
            if (pCopy)
                pCopy->Release();
        }
    };
}

double Duplicates(KVLSurface* pSurface, KVL_MEMORY_TYPE type, Native& n)
{
    return bench::PerOp(DuplicateBody(pSurface, type, n), 20);
}

double Copies(KVLSurface* pSrc, KVLSurface* pDst, Native& n)
{
    // The interface is fetched once outside the timing and released after it. Unlike Duplicates,
    // the target exists beforehand, so no allocation is in the figure.
    KVLSurfaceEx* pEx = nullptr;
    pSrc->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    double ns = bench::PerOp(
        [&](int iterations) {
            for (int i = 0; i < iterations; ++i)
            {
                pEx->CopySurfaceRegion(pDst, 0, 0, 0, 0, kW, kH);
                // Waits in both directions. After a copy into host memory this adds an event query
                // that the raw read-back does not have.
                n.Finish();
            }
        },
        20);
    pEx->Release();
    return ns;
}

// AllocSurface, a first use (a 16 x 16 copy into the texture: Wine allocates a texture's
// memory only then), Release.
double Allocations(KVLContext* pContext, Native& n, ID3D11Texture2D* pSmall, int iterations)
{
    // Right, bottom and back are exclusive, so this is 16 x 16 pixels of one slice.
    D3D11_BOX box = {0, 0, 0, 16, 16, 1};
    return bench::PerOp(
        [&](int count) {
            for (int i = 0; i < count; ++i)
            {
                KVLSurface* p = nullptr;
                pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, kW, kH, &p);
                if (!p)
                    continue;
                // The texture still belongs to the surface and is not released here.
                ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(p->GetPlaneAt(0)->GetNative());
                n.pContext->CopySubresourceRegion(pTexture, 0, 0, 0, 0, pSmall, 0, &box);
                // The copy is finished before the surface is released, so no queued work still
                // writes to a texture that may be handed out again.
                n.Finish();
                p->Release();
            }
        },
        iterations);
}
}

void BenchDX11()
{
    bench::Header("dx11: 1080p frames between host and DirectX 11 memory");
    Native n;
    // In order of preference: the device is created at the first level of the list that is
    // supported.
    static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    if (FAILED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels, 2, D3D11_SDK_VERSION,
                                 &n.pDevice, nullptr, &n.pContext)))
    {
        printf("  no Direct3D 11 device\n");
        return;
    }
    D3D11_QUERY_DESC queryDesc = {D3D11_QUERY_EVENT, 0};
    n.pDevice->CreateQuery(&queryDesc, &n.pQuery);
    KVLContext* pContext = nullptr;
    KVLCreateContext(&pContext);
    // The library works on the same device as the raw calls, so its textures can be used by both,
    // and n can wait for its queued work.
    pContext->InitDX11(n.pDevice, KVL_DX11_0);

    const UINT rw = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
    // 8294400 bytes for BGRA and 3110400 for NV12, whose chroma adds half the luma size. The fill
    // is arbitrary, since only the time of moving it counts.
    std::vector<unsigned char> bgra(size_t(kW) * kH * 4, 0x5A), nv12(size_t(kW) * kH * 3 / 2, 0x3C);

    // BGRA: a host frame of exactly 1920 x 1080 (as a decoder hands it over), and back.
    KVLSurface* pHostBgra = nullptr;
    pContext->CreateSurfaceFromHostNative(KVL_SURFACE_BGRA, kW, kH, kW * 4, kH, bgra.data(), &pHostBgra, nullptr);
    KVLSurface* pDX11Bgra = nullptr;
    pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, kW, kH, &pDX11Bgra);
    KVLSurface* pPaddedHost = nullptr;  // AllocSurface pads rows to 2048 and 1088: not a whole overwrite
    pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kW, kH, &pPaddedHost);
    double upBgra = Duplicates(pHostBgra, KVL_MEMORY_DX11, n);
    double upPadded = Duplicates(pPaddedHost, KVL_MEMORY_DX11, n);
    double downBgra = Duplicates(pDX11Bgra, KVL_MEMORY_HOST, n);
    double downBgraCopy = Copies(pDX11Bgra, pHostBgra, n);
    ID3D11Texture2D* pStaging = n.Texture(DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_STAGING, rw, 0);
    ID3D11Texture2D* pDefault = n.Texture(DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_USAGE_DEFAULT, 0,
                                          D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET);
    // A staging texture cannot be bound to the pipeline but can be mapped, so the bytes go through
    // it into the default texture.
    double rawUpBgra = RawUpload(n, pStaging, pDefault, bgra.data(), kH);
    // The read-back baseline reads the library's own texture, in the same state.
    ID3D11Texture2D* pLibraryTexture = static_cast<ID3D11Texture2D*>(pDX11Bgra->GetPlaneAt(0)->GetNative());
    // The bytes land in the same host frame that the uploads were read from; its contents no
    // longer matter by now.
    double rawDownBgra = RawDownload(n, pStaging, pLibraryTexture, bgra.data(), kH);
    // The target figures, measured in alternation with their baselines.
    bench::Pair downBgraPair = bench::Alternate(RawDownloadBody(n, pStaging, pLibraryTexture, bgra.data(), kH),
                                                DuplicateBody(pDX11Bgra, KVL_MEMORY_HOST, n), 10);
    pStaging->Release();
    pDefault->Release();

    // NV12: this platform makes no NV12 surface of its own, so into and out of a caller's
    // default texture.
    ID3D11Texture2D* pNv12 = n.Texture(DXGI_FORMAT_NV12, D3D11_USAGE_DEFAULT, 0, 0);
    KVLSurface* pDX11Nv12 = nullptr;
    // The library's surface stands on the same texture that the raw calls use, so both sides move
    // data into and out of one texture.
    pContext->CreateSurfaceFromDX11Native(pNv12, &pDX11Nv12, nullptr);
    KVLSurface* pHostNv12 = nullptr;
    pContext->CreateSurfaceFromHostNative(KVL_SURFACE_NV12, kW, kH, kW, kH, nv12.data(), &pHostNv12, nullptr);
    // A copy rather than a Duplicate, because the target is an existing texture and not one that
    // the library allocates.
    double upNv12 = Copies(pHostNv12, pDX11Nv12, n);
    double downNv12 = Duplicates(pDX11Nv12, KVL_MEMORY_HOST, n);
    double downNv12Copy = Copies(pDX11Nv12, pHostNv12, n);
    ID3D11Texture2D* pNv12Staging = n.Texture(DXGI_FORMAT_NV12, D3D11_USAGE_STAGING, rw, 0);
    // 1080 * 3 / 2 = 1620 rows: the mapping of an NV12 texture holds the 540 chroma rows right
    // after the luma, at the same pitch.
    double rawUpNv12 = RawUpload(n, pNv12Staging, pNv12, nv12.data(), kH * 3 / 2);
    double rawDownNv12 = RawDownload(n, pNv12Staging, pNv12, nv12.data(), kH * 3 / 2);
    bench::Pair downNv12Pair = bench::Alternate(RawDownloadBody(n, pNv12Staging, pNv12, nv12.data(), kH * 3 / 2),
                                                DuplicateBody(pDX11Nv12, KVL_MEMORY_HOST, n), 10);
    pNv12Staging->Release();

    // Allocation: from the reuse list, and fresh (no list) with a first use that makes the
    // driver allocate.
    D3D11_TEXTURE2D_DESC smallDesc = {16, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT, 0, 0, 0};
    // Source of the small first-use copies. It has no initial data, as its contents do not matter.
    ID3D11Texture2D* pSmall = nullptr;
    n.pDevice->CreateTexture2D(&smallDesc, nullptr, &pSmall);
    // Measured first, while the device still keeps released textures; the capacity is set to 0
    // only afterwards.
    double reused = Allocations(pContext, n, pSmall, 500);
    KVLDevice* pDevice = nullptr;
    KVLContextEx* pEx = nullptr;
    pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    pDevice = pEx->GetDevice(KVL_MEMORY_DX11);
    pDevice->SetCacheCapacity(0);
    // 50 rounds instead of 500, because each one now makes the driver create a texture.
    double fresh = Allocations(pContext, n, pSmall, 50);
    pSmall->Release();
    // Turns the reuse list on again after the fresh measurement.
    pDevice->SetCacheCapacity(4);
    pEx->Release();

    // All figures are printed after the last measurement, so console output does not fall between
    // the runs.
    bench::Row("Duplicate host -> DX11, BGRA 1920x1080 frame", upBgra);
    bench::Row("Duplicate host -> DX11, BGRA AllocSurface'd (rows padded)", upPadded);
    bench::Row("raw: Map staging + copy + Unmap + CopyResource, BGRA", rawUpBgra);
    bench::Row("Duplicate DX11 -> host, BGRA", downBgra);
    bench::Row("CopySurfaceRegion DX11 -> host 1920x1080 frame, BGRA", downBgraCopy);
    bench::Row("raw: CopyResource to staging + Map + copy out, BGRA", rawDownBgra);
    bench::Row("CopySurfaceRegion host -> caller's DX11 texture, NV12", upNv12);
    bench::Row("raw: Map staging + copy + Unmap + CopyResource, NV12", rawUpNv12);
    bench::Row("Duplicate DX11 -> host, NV12 (caller's texture)", downNv12);
    bench::Row("CopySurfaceRegion DX11 -> host 1920x1080 frame, NV12", downNv12Copy);
    bench::Row("raw: CopyResource to staging + Map + copy out, NV12", rawDownNv12);
    bench::Row("AllocSurface + first use + Release, 1080p, reuse list", reused);
    bench::Row("AllocSurface + first use + Release, 1080p, fresh", fresh);
    // The baseline's time is passed before the library's, so 1.0 means equal speed and a larger
    // value means that the library is faster.
    bench::Ratio("raw upload / Duplicate host -> DX11, BGRA", rawUpBgra, upBgra, ">= 0.9x");
    bench::Ratio("raw upload / copy host -> DX11, NV12", rawUpNv12, upNv12, ">= 0.9x");
    bench::Row("Duplicate DX11 -> host, BGRA, in alternation", downBgraPair.subjectNs);
    bench::Row("  raw staging copy, in alternation", downBgraPair.baselineNs);
    // The pair already holds a finished ratio, so it is passed with 1.0 as the divisor.
    bench::Ratio("Duplicate DX11 -> host, BGRA 1080p / raw staging copy", downBgraPair.ratio, 1.0, ">= 0.9x");
    bench::Row("Duplicate DX11 -> host, NV12, in alternation", downNv12Pair.subjectNs);
    bench::Row("  raw staging copy, in alternation", downNv12Pair.baselineNs);
    bench::Ratio("Duplicate DX11 -> host, NV12 (caller's texture) / raw", downNv12Pair.ratio, 1.0, ">= 0.9x");
    bench::Ratio("raw download / copy DX11 -> host frame, BGRA", rawDownBgra, downBgraCopy, ">= 0.9x");
    bench::Ratio("raw download / copy DX11 -> host frame, NV12", rawDownNv12, downNv12Copy, ">= 0.9x");
    bench::Ratio("fresh / reused AllocSurface", fresh, reused, ">= 10x");

    // Surfaces go before the texture one of them wraps and before the context; the raw device
    // objects are released last.
    pHostNv12->Release();
    pDX11Nv12->Release();
    pNv12->Release();
    pPaddedHost->Release();
    pDX11Bgra->Release();
    pHostBgra->Release();
    pContext->Release();
    n.pQuery->Release();
    n.pContext->Release();
    n.pDevice->Release();
}
