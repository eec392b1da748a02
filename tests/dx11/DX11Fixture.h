// The DirectX 11 tests' fixture: a context initialised with a caller's device (a real one,
// counted), host surfaces with patterns, and texture uploads and read-backs that use only
// the copies this platform performs reliably (CopyResource through staging), so that they
// check the library's paths without sharing them.
#pragma once

#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>
#include <wrl/client.h>

#include <vector>

#include "CallerDevice.h"
#include "TestSupport.h"

namespace kvltest
{
using Microsoft::WRL::ComPtr;

// The HRESULT is not returned: a failed creation leaves the pointer null, and the caller has to
// check it, as SetUp does with a fatal assertion.
inline ComPtr<ID3D11Device> CreateRealDevice()
{
    // The runtime tries the levels in order, so 11.1 is taken where the hardware has it and 11.0
    // is the fallback. The own-device test relies on 11.1 being reachable here.
    static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    ComPtr<ID3D11Device> pDevice;
    D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, kLevels, 2, D3D11_SDK_VERSION, &pDevice,
                      nullptr, nullptr);
    return pDevice;
}

// The byte a pattern holds at (column, row) of a plane.
inline unsigned char PatternByte(int seed, kvl::kvl_uint32 plane, int column, int row)
{
    // The cast keeps the low eight bits: seed 200, plane 1, column 10, row 5 gives 200 + 30 + 35 +
    // 50 = 315, stored as 59. One column further adds 3, one row 7, one plane 50, so a copy that
    // is off by one in either direction, or reads the other plane, yields different bytes.
    return static_cast<unsigned char>(seed + column * 3 + row * 7 + plane * 50);
}

// One plane's bytes as rows of `rowBytes`, packed.
struct PlaneBytes
{
    // Counted in bytes, not pixels: a 96 pixel wide BGRA plane has 384.
    int rowBytes = 0;
    int rows = 0;
    std::vector<unsigned char> bytes;
    // The column is a byte index too, and neither index is checked. With 384 bytes a row, At(5, 2)
    // reads bytes[773].
    unsigned char At(int column, int row) const { return bytes[size_t(row) * rowBytes + column]; }
};

class DX11Fixture : public testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before the device and the context exist, so that TearDown's comparison covers what
        // either of them creates.
        m_liveAtStart = LiveTextures();
        ComPtr<ID3D11Device> pReal = CreateRealDevice();
        ASSERT_TRUE(pReal);
        // The object starts with the test's own reference, which TearDown gives back. The
        // library's reference comes on top of it, and the tests check the sum.
        m_pCaller = new CallerDevice(pReal.Get());
        m_pCaller->GetImmediateContext(&m_pImmediate);
        ASSERT_EQ(KVL_OK, kvl::KVLCreateContext(&m_pContext));
        ASSERT_EQ(KVL_OK, m_pContext->QueryInterface(kvl::KVLContextEx::IID(), (void**)&m_pContextEx));
        // The reference from QueryInterface is returned at once. m_pContextEx then lives on
        // m_pContext's reference, and TearDown must not release it a second time.
        m_pContextEx->Release();
        ASSERT_EQ(KVL_OK, m_pContext->InitDX11(static_cast<ID3D11Device*>(m_pCaller), kvl::KVL_DX11_0));
        m_pDevice = m_pContextEx->GetDevice(kvl::KVL_MEMORY_DX11);
        ASSERT_NE(nullptr, m_pDevice);
    }
    void TearDown() override
    {
        // The texture count is read last, after the immediate context, the library's context and
        // the test's device reference are gone, so nothing they still held counts as left over.
        // Locals of the test body have been destroyed before this runs.
        m_pImmediate.Reset();
        // googletest runs TearDown even when an assertion ended SetUp early, so either pointer may
        // still be null.
        if (m_pContext)
            m_pContext->Release();
        if (m_pCaller)
            m_pCaller->Release();
        // Every texture made for the test, by the library or by the test, is gone.
        EXPECT_EQ(m_liveAtStart, LiveTextures());
    }

    // Goes through the caller's device, unlike Staging, which creates on the real one. A failed
    // creation is recorded as a non-fatal failure and gives a null pointer.
    ComPtr<ID3D11Texture2D> Texture(DXGI_FORMAT format, UINT width, UINT height, UINT arraySize = 1,
                                    UINT bind = 0, D3D11_USAGE usage = D3D11_USAGE_DEFAULT, UINT cpu = 0)
    {
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = width;
        desc.Height = height;
        // With a single mip level the subresource index equals the array slice, which is why
        // Upload and Download pass the slice straight to Map.
        desc.MipLevels = 1;
        desc.ArraySize = arraySize;
        desc.Format = format;
        desc.SampleDesc.Count = 1;
        desc.Usage = usage;
        desc.BindFlags = bind;
        desc.CPUAccessFlags = cpu;
        ComPtr<ID3D11Texture2D> pTexture;
        EXPECT_EQ(S_OK, m_pCaller->CreateTexture2D(&desc, nullptr, &pTexture));
        return pTexture;
    }

    static kvl::kvl_uint32 PlanesOf(DXGI_FORMAT format) { return format == DXGI_FORMAT_NV12 ? 2 : 1; }
    // NV12 counts as one byte: a chroma row holds width / 2 pairs of two bytes, as long as a luma
    // row. Formats not listed are taken as four bytes, so a narrower or wider one needs its own
    // case before it is uploaded or downloaded.
    static int BytesPerPixel(DXGI_FORMAT format)
    {
        switch (format)
        {
        case DXGI_FORMAT_R8G8_UNORM:
            return 2;
        case DXGI_FORMAT_R8_UNORM:
        case DXGI_FORMAT_NV12:
            return 1;
        default:
            return 4;
        }
    }

    // Writes a pattern into every slice (seed + slice) through a staging array and CopyResource
    // (a staging texture is written through its own mapping).
    void Upload(ID3D11Texture2D* pTexture, int seed)
    {
        D3D11_TEXTURE2D_DESC desc;
        pTexture->GetDesc(&desc);
        bool itself = desc.Usage == D3D11_USAGE_STAGING;
        // CopyResource needs both textures to agree in size, format, mip levels and array size, so
        // the staging texture is made from the target's own description.
        ComPtr<ID3D11Texture2D> pStaging = itself ? ComPtr<ID3D11Texture2D>(pTexture) : Staging(desc);
        for (UINT slice = 0; slice < desc.ArraySize; ++slice)
        {
            D3D11_MAPPED_SUBRESOURCE mapped;
            // A fatal assertion is possible because Upload returns void; Download returns a value
            // and has to use the EXPECT form.
            ASSERT_EQ(S_OK, m_pImmediate->Map(pStaging.Get(), slice, D3D11_MAP_WRITE, 0, &mapped));
            ForEachByte(desc, [&](kvl::kvl_uint32 plane, int column, int row, size_t offset) {
                // Rows are RowPitch apart, which may be more than the pixels need: with 256 bytes
                // of pixels and a pitch of 512, row 2 starts at byte 1024. Slice 2 of an upload
                // with seed 5 starts at value 7.
                static_cast<unsigned char*>(mapped.pData)[offset + size_t(row) * mapped.RowPitch + column] =
                    PatternByte(seed + int(slice), plane, column, row);
            }, mapped.RowPitch);
            // A mapped subresource cannot take part in a copy, so each slice is unmapped before
            // the single CopyResource that carries them all.
            m_pImmediate->Unmap(pStaging.Get(), slice);
        }
        if (!itself)
            m_pImmediate->CopyResource(pTexture, pStaging.Get());
    }

    // Reads one slice's planes back through a staging array and CopyResource.
    std::vector<PlaneBytes> Download(ID3D11Texture2D* pTexture, UINT slice = 0)
    {
        D3D11_TEXTURE2D_DESC desc;
        pTexture->GetDesc(&desc);
        bool itself = desc.Usage == D3D11_USAGE_STAGING;
        ComPtr<ID3D11Texture2D> pStaging = itself ? ComPtr<ID3D11Texture2D>(pTexture) : Staging(desc);
        // The whole array is copied although one slice is read, since CopyResource has no narrower
        // form. The read mapping below waits until the copy is finished.
        if (!itself)
            m_pImmediate->CopyResource(pStaging.Get(), pTexture);
        std::vector<PlaneBytes> planes(PlanesOf(desc.Format));
        D3D11_MAPPED_SUBRESOURCE mapped;
        EXPECT_EQ(S_OK, m_pImmediate->Map(pStaging.Get(), slice, D3D11_MAP_READ, 0, &mapped));
        if (!mapped.pData)
            return planes;
        for (kvl::kvl_uint32 i = 0; i < planes.size(); ++i)
        {
            // The buffers are sized before the walk writes into them by index. A 96 x 40 NV12
            // texture gives 96 x 40 bytes for plane 0 and 96 x 20 for plane 1.
            planes[i].rowBytes = int(desc.Width) * BytesPerPixel(desc.Format);
            planes[i].rows = i == 0 ? int(desc.Height) : int(desc.Height) / 2;
            planes[i].bytes.resize(size_t(planes[i].rowBytes) * planes[i].rows);
        }
        ForEachByte(desc, [&](kvl::kvl_uint32 plane, int column, int row, size_t offset) {
            planes[plane].bytes[size_t(row) * planes[plane].rowBytes + column] =
                static_cast<const unsigned char*>(mapped.pData)[offset + size_t(row) * mapped.RowPitch + column];
        }, mapped.RowPitch);
        m_pImmediate->Unmap(pStaging.Get(), slice);
        return planes;
    }

    // A host surface of that format with every byte of every plane patterned.
    kvl::KVLInterfacePtr<kvl::KVLSurface> HostSurface(kvl::KVL_SURFACE_FORMAT format, int width, int height, int seed)
    {
        kvl::KVLInterfacePtr<kvl::KVLSurface> pSurface;
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(kvl::KVL_MEMORY_HOST, format, width, height, &pSurface));
        // A failed allocation skips the loop and hands the null pointer to the caller.
        for (kvl::kvl_uint32 i = 0; pSurface && i < pSurface->GetPlanesCount(); ++i)
        {
            kvl::KVLPlane* p = pSurface->GetPlaneAt(i);
            unsigned char* bytes = static_cast<unsigned char*>(p->GetNative());
            // The loops run over the pitches, not the width and height, so bytes outside the
            // picture are patterned as well and a crop can be checked at its real offset.
            for (int row = 0; row < p->GetVPitch(); ++row)
                for (int column = 0; column < p->GetHPitch(); ++column)
                    bytes[row * p->GetHPitch() + column] = PatternByte(seed, i, column, row);
        }
        return pSurface;
    }

    // Counts the bytes of a host plane's crop that differ from `expected(column, row)`.
    template <class Expected>
    static int HostMismatches(kvl::KVLSurface* pSurface, kvl::kvl_uint32 plane, Expected expected)
    {
        kvl::KVLPlane* p = pSurface->GetPlaneAt(plane);
        const unsigned char* bytes = static_cast<const unsigned char*>(p->GetNative());
        // Width and horizontal offset are in pixels, the pitch in bytes. An offset of (4, 2) with
        // four-byte pixels and a pitch of 256 starts at 2 * 256 + 4 * 4 = 528, while `expected`
        // still gets (0, 0) for that byte.
        int rowBytes = p->GetWidth() * p->GetPixelSizeInBytes();
        int bad = 0;
        for (int row = 0; row < p->GetHeight(); ++row)
            for (int column = 0; column < rowBytes; ++column)
                bad += bytes[(row + p->GetOffsetY()) * p->GetHPitch() + p->GetOffsetX() * p->GetPixelSizeInBytes() +
                             column] != expected(column, row);
        return bad;
    }

    kvl::KVLContext* m_pContext = nullptr;
    // Borrowed from m_pContext; not released here.
    kvl::KVLContextEx* m_pContextEx = nullptr;
    kvl::KVLDevice* m_pDevice = nullptr;
    CallerDevice* m_pCaller = nullptr;
    ComPtr<ID3D11DeviceContext> m_pImmediate;

private:
    // The description comes by value, so the changes below stay out of the caller's copy, which
    // Upload and Download go on using.
    ComPtr<ID3D11Texture2D> Staging(D3D11_TEXTURE2D_DESC desc)
    {
        desc.Usage = D3D11_USAGE_STAGING;
        // Direct3D refuses a staging texture with bind flags, and the sharing flag of the
        // library's textures does not go with staging usage either.
        desc.BindFlags = 0;
        desc.MiscFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ | D3D11_CPU_ACCESS_WRITE;
        ComPtr<ID3D11Texture2D> pStaging;
        EXPECT_EQ(S_OK, RealDevice()->CreateTexture2D(&desc, nullptr, &pStaging));
        // Mapped once, or Wine's staging textures take no copy.
        D3D11_MAPPED_SUBRESOURCE mapped;
        for (UINT slice = 0; slice < desc.ArraySize; ++slice)
        {
            EXPECT_EQ(S_OK, m_pImmediate->Map(pStaging.Get(), slice, D3D11_MAP_WRITE, 0, &mapped));
            m_pImmediate->Unmap(pStaging.Get(), slice);
        }
        return pStaging;
    }
    ID3D11Device* RealDevice() const { return m_pCaller->Real(); }

    // Calls f(plane, byte column, row, plane offset) for every byte of a mapped slice.
    template <class F>
    static void ForEachByte(const D3D11_TEXTURE2D_DESC& desc, F f, UINT rowPitch)
    {
        int rowBytes = int(desc.Width) * BytesPerPixel(desc.Format);
        for (int row = 0; row < int(desc.Height); ++row)
            for (int column = 0; column < rowBytes; ++column)
                f(0, column, row, 0);
        if (desc.Format != DXGI_FORMAT_NV12)
            return;
        // The chroma plane follows the luma rows at the mapped pitch: pitch 128 and height 40 put
        // it at byte 5120. Rows restart at 0 for plane 1, so the callback adds this offset to its
        // own row * pitch.
        size_t offset = size_t(rowPitch) * desc.Height;
        for (int row = 0; row < int(desc.Height) / 2; ++row)
            for (int column = 0; column < rowBytes; ++column)
                f(1, column, row, offset);
    }

    LONG m_liveAtStart = 0;
};

// The counters run on across tests, so a test reads one before the action and compares the
// difference.
inline kvl::kvl_int64 Event(const wchar_t* name) { return kvl::KVLDebugGetEventsCount(L"KVLDeviceDX11Impl", name); }
inline kvl::kvl_int64 CopyPath(const wchar_t* name) { return kvl::KVLDebugGetEventsCount(L"KVLCopyPath", name); }
}
