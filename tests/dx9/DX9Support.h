// Fixtures of the Direct3D 9 tests: a context on the library's own 9Ex device or on a plain
// Direct3D 9 device made here, and byte access to surfaces on both sides (LockRect on the
// native, plane pointers on host surfaces) so every copy can be checked byte for byte.
#pragma once

#include <windows.h>

#include <d3d9.h>
#include <wrl/client.h>

#include <vector>

#include "TestSupport.h"

namespace kvltest
{
using Microsoft::WRL::ComPtr;

const D3DFORMAT kD3DNV12 = D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2'));

// Rows of the whole picture, tightly packed: plane after plane, each row width * pixel bytes.
typedef std::vector<unsigned char> Bytes;

// Rows a native of this format holds per picture row count (NV12: luma then chroma rows).
inline UINT NativeRows(D3DFORMAT format, UINT height) { return format == kD3DNV12 ? height * 3 / 2 : height; }
inline UINT NativeRowBytes(D3DFORMAT format, UINT width)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return width * 4;
    case D3DFMT_V8U8:
        return width * 2;
    default:
        return width;
    }
}

// A deterministic pattern, different per seed, row and column.
inline unsigned char PatternByte(int seed, UINT x, UINT y) { return (unsigned char)(seed * 37 + x * 7 + y * 13 + (x >> 3)); }

// Locks the native (lockable surfaces only) and reads or writes the picture of width x
// height at its origin (default: the whole native). NV12 chroma rows follow the luma rows of
// the whole native in memory, but count from the picture's height in the packed layout.
template <class Row>
bool AccessNative(IDirect3DSurface9* pSurface, UINT width, UINT height, DWORD flags, Row row, Bytes* pBytes)
{
    D3DSURFACE_DESC desc;
    pSurface->GetDesc(&desc);
    width = width ? width : desc.Width;
    height = height ? height : desc.Height;
    D3DLOCKED_RECT lr;
    if (FAILED(pSurface->LockRect(&lr, nullptr, flags)))
        return false;
    UINT rows = NativeRows(desc.Format, height), rowBytes = NativeRowBytes(desc.Format, width);
    pBytes->resize(size_t(rows) * rowBytes);
    for (UINT y = 0; y < rows; ++y)
    {
        UINT nativeRow = y < height ? y : desc.Height + (y - height);
        row(static_cast<unsigned char*>(lr.pBits) + size_t(nativeRow) * lr.Pitch,
            pBytes->data() + size_t(y) * rowBytes, rowBytes);
    }
    pSurface->UnlockRect();
    return true;
}

inline bool ReadNative(IDirect3DSurface9* pSurface, Bytes* pBytes, UINT width = 0, UINT height = 0)
{
    return AccessNative(pSurface, width, height, D3DLOCK_READONLY,
                        [](unsigned char* native, unsigned char* packed, UINT bytes) { memcpy(packed, native, bytes); },
                        pBytes);
}

inline Bytes Pattern(D3DFORMAT format, UINT width, UINT height, int seed);

inline bool FillNative(IDirect3DSurface9* pSurface, int seed, UINT width = 0, UINT height = 0)
{
    D3DSURFACE_DESC desc;
    pSurface->GetDesc(&desc);
    Bytes pattern = Pattern(desc.Format, width ? width : desc.Width, height ? height : desc.Height, seed);
    Bytes packed;
    return AccessNative(pSurface, width, height, 0,
                        [&](unsigned char* native, unsigned char* row, UINT bytes) {
                            memcpy(native, pattern.data() + (row - packed.data()), bytes);
                        },
                        &packed);
}

// Equal byte runs, or where they first differ.
inline testing::AssertionResult SameBytes(const Bytes& expected, const Bytes& actual)
{
    if (expected.size() != actual.size())
        return testing::AssertionFailure() << "sizes " << expected.size() << " and " << actual.size();
    for (size_t i = 0; i < expected.size(); ++i)
    {
        if (expected[i] != actual[i])
            return testing::AssertionFailure() << "first difference at byte " << i << ": expected "
                                               << int(expected[i]) << ", got " << int(actual[i]);
    }
    return testing::AssertionSuccess();
}

inline Bytes Pattern(D3DFORMAT format, UINT width, UINT height, int seed)
{
    UINT rows = NativeRows(format, height), rowBytes = NativeRowBytes(format, width);
    Bytes bytes(size_t(rows) * rowBytes);
    for (UINT y = 0; y < rows; ++y)
        for (UINT x = 0; x < rowBytes; ++x)
            bytes[size_t(y) * rowBytes + x] = PatternByte(seed, x, y);
    return bytes;
}

// A host surface's visible planes in the same packed layout.
inline Bytes ReadHost(kvl::KVLSurface* pSurface)
{
    Bytes bytes;
    for (kvl::kvl_uint32 i = 0; i < pSurface->GetPlanesCount(); ++i)
    {
        kvl::KVLPlane* p = pSurface->GetPlaneAt(i);
        size_t rowBytes = size_t(p->GetWidth()) * p->GetPixelSizeInBytes();
        const unsigned char* base = static_cast<const unsigned char*>(p->GetNative());
        for (kvl::kvl_int32 y = 0; y < p->GetHeight(); ++y)
            bytes.insert(bytes.end(), base + size_t(y) * p->GetHPitch(), base + size_t(y) * p->GetHPitch() + rowBytes);
    }
    return bytes;
}

inline void FillHost(kvl::KVLSurface* pSurface, int seed)
{
    kvl::kvl_int32 row = 0;
    for (kvl::kvl_uint32 i = 0; i < pSurface->GetPlanesCount(); ++i)
    {
        kvl::KVLPlane* p = pSurface->GetPlaneAt(i);
        size_t rowBytes = size_t(p->GetWidth()) * p->GetPixelSizeInBytes();
        unsigned char* base = static_cast<unsigned char*>(p->GetNative());
        for (kvl::kvl_int32 y = 0; y < p->GetHeight(); ++y, ++row)
            for (size_t x = 0; x < rowBytes; ++x)
                base[size_t(y) * p->GetHPitch() + x] = PatternByte(seed, UINT(x), UINT(row));
    }
}

inline IDirect3DSurface9* Native(kvl::KVLSurface* pSurface)
{
    return static_cast<IDirect3DSurface9*>(pSurface->GetPlaneAt(0)->GetNative());
}

inline kvl::kvl_int64 Events(const wchar_t* event) { return kvl::KVLDebugGetEventsCount(L"KVLDeviceDX9Impl", event); }
inline kvl::kvl_int64 CopyPath(const wchar_t* event) { return kvl::KVLDebugGetEventsCount(L"KVLCopyPath", event); }

inline ULONG RefCount(IUnknown* p)
{
    p->AddRef();
    return p->Release();
}

// A plain (not Ex) Direct3D 9 device on a hidden window of its own.
class PlainDevice
{
public:
    PlainDevice()
    {
        m_window = CreateWindowExW(0, L"STATIC", L"kvl dx9 test", WS_POPUP, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                   nullptr);
        m_pD3D.Attach(Direct3DCreate9(D3D_SDK_VERSION));
        if (!m_pD3D)
            return;
        D3DPRESENT_PARAMETERS params = Params();
        m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_window,
                             D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_SOFTWARE_VERTEXPROCESSING,
                             &params, &device);
    }
    ~PlainDevice()
    {
        device.Reset();
        m_pD3D.Reset();
        DestroyWindow(m_window);
    }
    D3DPRESENT_PARAMETERS Params() const
    {
        D3DPRESENT_PARAMETERS params = {};
        params.BackBufferWidth = 1;
        params.BackBufferHeight = 1;
        params.SwapEffect = D3DSWAPEFFECT_COPY;
        params.hDeviceWindow = m_window;
        params.Windowed = TRUE;
        return params;
    }

    ComPtr<IDirect3DDevice9> device;

private:
    HWND m_window;
    ComPtr<IDirect3D9> m_pD3D;
};

// A context whose DirectX 9 device is initialised in SetUp (own 9Ex device by default).
class DX9Fixture : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(KVL_OK, kvl::KVLCreateContext(&m_pContext));
        ASSERT_EQ(KVL_OK, m_pContext->QueryInterface(kvl::KVLContextEx::IID(), (void**)&m_pContextEx));
        m_pContextEx->Release();
        ASSERT_EQ(KVL_OK, m_pContext->InitDX9(Adopted()));
        m_pDevice = m_pContextEx->GetDevice(kvl::KVL_MEMORY_DX9);
        ASSERT_NE(nullptr, m_pDevice);
        m_pD3D = static_cast<IDirect3DDevice9*>(m_pContext->GetDX9Device(90));
        ASSERT_NE(nullptr, m_pD3D);
    }
    void TearDown() override
    {
        if (m_pContext)
            m_pContext->Release();
    }
    // The native device handed to InitDX9; null makes the library create its own.
    virtual void* Adopted() { return nullptr; }

    kvl::KVLSurfaceEx* Ex(kvl::KVLSurface* pSurface)
    {
        kvl::KVLSurfaceEx* pEx = nullptr;
        EXPECT_EQ(KVL_OK, pSurface->QueryInterface(kvl::KVLSurfaceEx::IID(), (void**)&pEx));
        pEx->Release();
        return pEx;
    }
    // The surface behind a duplicate's KVLData.
    static kvl::KVLInterfacePtr<kvl::KVLSurface> AsSurface(kvl::KVLData* pData)
    {
        kvl::KVLInterfacePtr<kvl::KVLSurface> pSurface;
        if (pData)
            pData->QueryInterface(kvl::KVLSurface::IID(), (void**)&pSurface);
        return pSurface;
    }

    kvl::KVLContext* m_pContext = nullptr;
    kvl::KVLContextEx* m_pContextEx = nullptr;
    kvl::KVLDevice* m_pDevice = nullptr;
    IDirect3DDevice9* m_pD3D = nullptr;
};

// The same on a plain Direct3D 9 device of the test's own.
class PlainDX9Fixture : public DX9Fixture
{
protected:
    void* Adopted() override { return m_plain.device.Get(); }

    PlainDevice m_plain;
};
}
