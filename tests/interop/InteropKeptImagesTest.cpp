// The OpenCL images made over a DirectX 11 texture are kept for the next interop while the
// texture's surface lives: later round trips create nothing, the bytes still go both ways,
// and nothing of it outlives what it views, whatever is released first (the caller's
// texture, the surface, the caller's device) or when the compute device ends first.
#include <gtest/gtest.h>

#include <d3d11.h>

#include <algorithm>
#include <string>

#include "InteropSupport.h"

using namespace interoptest;

namespace
{
// Private data that the texture releases when it is destroyed.
class DestructionSentinel : public IUnknown
{
public:
    // The sentinel is handed to the texture as private data. The texture then holds a reference to
    // it, and dropping that reference when the texture is destroyed sets the caller's flag.
    explicit DestructionSentinel(bool* pGone) : m_pGone(pGone) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** pp) override
    {
        if (iid != __uuidof(IUnknown))
            return E_NOINTERFACE;
        AddRef();
        *pp = this;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_count; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        if (--m_count == 0)
            *m_pGone = true;
        return m_count;
    }

private:
    // Points at a local of the test, so the texture must be destroyed before that local goes out
    // of scope.
    bool* m_pGone;
    // Starts at 0 because the test keeps no reference of its own: SetPrivateDataInterface takes it
    // to 1, and the texture's destruction takes it back to 0, which sets the flag.
    ULONG m_count = 0;
};

const GUID kSentinelGuid = {0x5d1c0a44, 0x3b2e, 0x4f6a, {0x9e, 0x11, 0x2c, 0x7d, 0x60, 0x8b, 0x41, 0xa3}};

// The layer's call counts, read from the copy the session holds loaded.
long Calls(const char* name)
{
    // GetModuleHandleW takes no reference, so this works only while something else keeps the layer
    // loaded.
    auto count = reinterpret_cast<OrlLayerCallCount_fn>(
        GetProcAddress(GetModuleHandleW(L"opencl.dll"), "OrlLayerCallCount"));
    // With -1 both before and after, the "created + 1" checks expect 0 and fail, so a missing
    // export cannot pass as "nothing was created".
    return count ? count(name) : -1;
}

KVLDeviceCompute* ComputeOf(KVLContext* pContext)
{
    KVLInterfacePtr<KVLContextEx> pEx;
    pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    KVLDeviceCompute* pCompute = nullptr;
    KVLDevice* pDevice = pEx->GetDevice(KVL_MEMORY_OPENCL);
    if (pDevice && pDevice->QueryInterface(KVLDeviceCompute::IID(), (void**)&pCompute) == KVL_OK)
        pCompute->Release();
    return pCompute;
}

// Three round trips over one texture, each checked in both directions. The create count may rise
// once in total, while the acquire count rises once per round, since a kept image still has to be
// acquired again before OpenCL uses it.
TEST(InteropKeptImages, LaterRoundTripsCreateNothingAndTheBytesStillGoBothWays)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    const int w = 64, h = 32;
    // Baselines, so that the checks below measure differences and do not depend on what the
    // session's start already called.
    long created = Calls("clCreateFromD3D11Texture2DKHR");
    long acquired = Calls("clEnqueueAcquireD3D11ObjectsKHR");
    {
        KVLInterfacePtr<KVLSurface> host = PaintedHost(s.pContext, KVL_SURFACE_BGRA, w, h);
        KVLInterfacePtr<KVLSurface> surface = Duplicate(host.Get(), KVL_MEMORY_DX11);
        ASSERT_TRUE(surface);
        for (int round = 0; round < 3; ++round)
        {
            SCOPED_TRACE("round " + std::to_string(round));
            ASSERT_EQ(Ex(surface.Get())->Convert(KVL_MEMORY_OPENCL), KVL_OK);
            // The surface is in OpenCL memory here, so this reads the texture's bytes through the
            // image.
            KVLInterfacePtr<KVLSurface> seen = Duplicate(surface.Get(), KVL_MEMORY_HOST);
            ASSERT_TRUE(seen);
            EXPECT_EQ(FirstDifference(host.Get(), seen.Get()), -1) << "what the texture holds, acquired again";
            // A new picture written in OpenCL reaches the texture when the view ends.
            KVLPlane* p = host->GetPlaneAt(0);
            // The round shifts the whole pattern: byte (0, 0) is 0, 71 and 142 in rounds 0, 1 and
            // 2. A picture left over from the round before therefore shows up as a difference.
            for (int y = 0; y < p->GetVPitch(); ++y)
                for (int x = 0; x < p->GetHPitch(); ++x)
                    static_cast<unsigned char*>(p->GetNative())[size_t(y) * p->GetHPitch() + x] =
                        static_cast<unsigned char>(x * 5 + y * 3 + round * 71);
            // The surface still has its OpenCL view, so this write goes into the image and not
            // through Direct3D.
            ASSERT_EQ(Ex(host.Get())->CopySurfaceRegion(surface.Get(), 0, 0, 0, 0, w, h), KVL_OK);
            ASSERT_EQ(Ex(surface.Get())->Convert(KVL_MEMORY_DX11), KVL_OK);
            KVLInterfacePtr<KVLSurface> written = Duplicate(surface.Get(), KVL_MEMORY_HOST);
            ASSERT_TRUE(written);
            EXPECT_EQ(FirstDifference(host.Get(), written.Get()), -1);
            EXPECT_EQ(Calls("clCreateFromD3D11Texture2DKHR"), created + 1) << "one image for the texture";
            // Rounds 0, 1 and 2 expect 1, 2 and 3 acquires over the baseline. The host copy made
            // after the return to DirectX 11 must therefore acquire nothing.
            EXPECT_EQ(Calls("clEnqueueAcquireD3D11ObjectsKHR"), acquired + round + 1);
            // The view has ended by now, so the one object still counted is the kept image.
            EXPECT_EQ(s.Shared(), 1u);
        }
    }
    EXPECT_EQ(s.Shared(), 0u) << "the image goes with the surface";
    s.End();
    EXPECT_EQ(s.Live(), 0u);
}

// Three textures make a round trip under each capacity, and the images still alive are counted:
// the smaller of the capacity and 3.
TEST(InteropKeptImages, TheCapacityBoundsTheTexturesKept)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    struct
    {
        kvl_int32 capacity;
        cl_uint kept;
    } rows[] = {{2, 2}, {0, 0}, {5, 3}};
    for (auto& row : rows)
    {
        SCOPED_TRACE("capacity " + std::to_string(row.capacity));
        s.pCompute->SetCacheCapacity(row.capacity);
        {
            // All three surfaces stay alive until the count is read. Otherwise a released surface
            // would take its image with it, and the count would no longer show the effect of the
            // capacity.
            KVLInterfacePtr<KVLSurface> surfaces[3];
            for (auto& surface : surfaces)
            {
                ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 32, 16, &surface), KVL_OK);
                ASSERT_EQ(Ex(surface.Get())->Convert(KVL_MEMORY_OPENCL), KVL_OK);
                ASSERT_EQ(Ex(surface.Get())->Convert(KVL_MEMORY_DX11), KVL_OK);
            }
            EXPECT_EQ(s.Shared(), row.kept);
        }
        // Each row has to end empty, so that the next capacity starts with no images kept from
        // this one.
        EXPECT_EQ(s.Shared(), 0u);
    }
    s.End();
    EXPECT_EQ(s.Live(), 0u);
}

// The caller's device, texture and surface over it, released in each of the six orders after
// a round trip, with the context alive: the texture is destroyed by the last of them.
TEST(InteropKeptImages, NothingOutlivesTheTextureTheSurfaceOrTheDeviceInAnyOrder)
{
    // The values also index released[] and are the digits shown in the trace.
    enum Item
    {
        kTexture,
        kSurface,
        kDevice
    };
    // Must start in ascending order: next_permutation returns false after the last ordering, so a
    // sorted start is what gives all six.
    int order[] = {kTexture, kSurface, kDevice};
    do
    {
        SCOPED_TRACE("order " + std::to_string(order[0]) + std::to_string(order[1]) + std::to_string(order[2]));
        // The test's own reference to the layer keeps the two counter functions callable after the
        // context has ended. FreeLibrary therefore comes after the last call to live().
        HMODULE layer = LoadLibraryW((computetest::BinFolder() + L"opencl.dll").c_str());
        ASSERT_NE(layer, nullptr);
        auto shared = reinterpret_cast<OrlLayerLiveSharedObjects_fn>(GetProcAddress(layer, "OrlLayerLiveSharedObjects"));
        auto live = reinterpret_cast<OrlLayerLiveObjects_fn>(GetProcAddress(layer, "OrlLayerLiveObjects"));
        ID3D11Device* pDevice = nullptr;
        ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                                D3D11_SDK_VERSION, &pDevice, nullptr, nullptr)));
        D3D11_TEXTURE2D_DESC desc = {48, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                     D3D11_BIND_SHADER_RESOURCE, 0, 0};
        ID3D11Texture2D* pTexture = nullptr;
        ASSERT_TRUE(SUCCEEDED(pDevice->CreateTexture2D(&desc, nullptr, &pTexture)));
        bool gone = false;
        pTexture->SetPrivateDataInterface(kSentinelGuid, new DestructionSentinel(&gone));

        // Raw pointers, because the order of the releases is what is being tested.
        KVLContext* pContext = nullptr;
        ASSERT_EQ(KVLCreateContext(&pContext), KVL_OK);
        ASSERT_EQ(pContext->InitDX11(pDevice, KVL_DX11_0), KVL_OK);
        ASSERT_EQ(pContext->InitOpenCL(nullptr), KVL_OK);
        KVLSurface* pSurface = nullptr;
        ASSERT_EQ(pContext->CreateSurfaceFromDX11Native(pTexture, &pSurface, nullptr), KVL_OK);
        ASSERT_EQ(Ex(pSurface)->Convert(KVL_MEMORY_OPENCL), KVL_OK);
        ASSERT_EQ(Ex(pSurface)->Convert(KVL_MEMORY_DX11), KVL_OK);
        EXPECT_EQ(shared(), 1u) << "the image is kept for the next round trip";

        bool released[3] = {};
        for (int item : order)
        {
            if (item == kTexture)
                pTexture->Release();
            else if (item == kSurface)
                pSurface->Release();
            else
                pDevice->Release();  // the context keeps its own reference
            released[item] = true;
            // For the order texture, device, surface the count reads 1, 1, 0 and the flag false,
            // false, true. Releasing the device changes neither.
            EXPECT_EQ(shared(), released[kSurface] ? 0u : 1u) << "the kept image goes with the surface";
            EXPECT_EQ(gone, released[kTexture] && released[kSurface])
                << "the texture lives exactly as long as the caller's reference or the surface";
        }
        pContext->Terminate();
        // Terminate has already run here, but the checks in the loop require the texture to be
        // gone as soon as both its holders are.
        EXPECT_TRUE(gone) << "the texture is destroyed once its last holder is gone";
        pContext->Release();
        EXPECT_EQ(live(), 0u);
        FreeLibrary(layer);
    } while (std::next_permutation(order, order + 3));
}

// A view kept when the compute device ends (a record of the DirectX 11 device still holding
// its texture): the device's end releases it, and the texture goes with the record.
TEST(InteropKeptImages, TheDevicesEndReleasesTheKeptImages)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    ID3D11Device* pDevice = static_cast<ID3D11Device*>(s.pContext->GetDX11Device(KVL_DX11_0));
    D3D11_TEXTURE2D_DESC desc = {32, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture2D* pTexture = nullptr;
    ASSERT_TRUE(SUCCEEDED(pDevice->CreateTexture2D(&desc, nullptr, &pTexture)));
    bool gone = false;
    pTexture->SetPrivateDataInterface(kSentinelGuid, new DestructionSentinel(&gone));

    // A bare record is used instead of a surface, because releasing a surface would drop the kept
    // image before the device's end could be tested.
    KVLSurfaceData record = {};
    ASSERT_EQ(s.pEx->GetDevice(KVL_MEMORY_DX11)->AttachSurface(KVL_SURFACE_BGRA, 32, 16, 0, pTexture, &record),
              KVL_OK);
    pTexture->Release();  // the record holds it now
    KVLSurfaceData view = {};
    KVLDevice::ResourceHolder* pHolder = nullptr;
    KVLDevice* pCompute = s.pEx->GetDevice(KVL_MEMORY_OPENCL);
    ASSERT_EQ(pCompute->InteropSurface(&record, &view, 0, &pHolder), KVL_OK);
    // Ending the view and then dropping the holder finishes this use of the image. The count of 1
    // below is what the compute device itself keeps.
    pCompute->ReleaseSurface(&view, true);
    pHolder->Release();
    EXPECT_EQ(s.Shared(), 1u);

    s.End();
    EXPECT_EQ(s.Shared(), 0u) << "the compute device's end released what it kept";
    EXPECT_EQ(s.Live(), 0u);
    EXPECT_FALSE(gone) << "the record still holds the texture";
    static_cast<IUnknown*>(record.pPlanesHandle[0])->Release();  // its device has ended
    EXPECT_TRUE(gone);
}
}

namespace
{
// A texture of another Direct3D 11 device gets no images, keeps none and writes no line: the
// caller's way through host memory serves it.
TEST(InteropKeptImages, ATextureOfAnotherDeviceIsAnsweredNotSupportedQuietly)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    ID3D11Device* pOther = nullptr;
    ASSERT_TRUE(SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                                            D3D11_SDK_VERSION, &pOther, nullptr, nullptr)));
    D3D11_TEXTURE2D_DESC desc = {32, 16, 1, 1, DXGI_FORMAT_B8G8R8A8_UNORM, {1, 0}, D3D11_USAGE_DEFAULT,
                                 D3D11_BIND_SHADER_RESOURCE, 0, 0};
    ID3D11Texture2D* pTexture = nullptr;
    ASSERT_TRUE(SUCCEEDED(pOther->CreateTexture2D(&desc, nullptr, &pTexture)));
    // Filled by hand, without AttachSurface: the record names the session's DirectX 11 device
    // although the texture belongs to pOther. It takes no reference, so the test still owns the
    // texture.
    KVLSurfaceData record = {};
    record.pPlanesHandle[0] = pTexture;
    record.pPlanesWidth[0] = 32;
    record.pPlanesHeight[0] = 16;
    record.pDevice = s.pEx->GetDevice(KVL_MEMORY_DX11);
    record.format = KVL_SURFACE_BGRA;
    KVLSurfaceData view = {};
    KVLDevice::ResourceHolder* pHolder = nullptr;
    {
        // Scoped to the one call, so that lines written by the session's start or end are not
        // counted.
        kvltest::ScopedWriter scoped(L"InteropForeign");
        EXPECT_EQ(s.pEx->GetDevice(KVL_MEMORY_OPENCL)->InteropSurface(&record, &view, 0, &pHolder),
                  KVL_NOT_SUPPORTED);
        EXPECT_EQ(scoped.writer.lines.size(), 0u);
    }
    // The refusal must leave both outputs as they were passed in, so the caller has nothing to
    // release.
    EXPECT_EQ(view.pPlanesHandle[0], nullptr);
    EXPECT_EQ(pHolder, nullptr);
    EXPECT_EQ(s.Shared(), 0u);
    pTexture->Release();
    pOther->Release();
}
}
