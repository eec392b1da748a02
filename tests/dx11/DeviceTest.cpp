// The DirectX 11 device as the context sets it up: adopting a caller's device, creating its
// own, the versions it answers for, and the device lock shared with callers.
#include <d3d10.h>
#include <d3d9.h>

#include <thread>

#include "DX11Fixture.h"

using namespace kvl;
using kvltest::ComPtr;

namespace
{
// What the platform offers by the Windows version rule.
KVL_DX_VERSION OfferedVersion()
{
    OSVERSIONINFOW info = {};
    // GetVersionExW fails unless the structure's size is filled in first.
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExW(&info);
    // Version 6.1 gives DX11.0; 6.2 and 10.0 give DX11.1. The major number is compared on its own
    // first, or 10.0 would fail the test on the minor number.
    bool from62 = info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
    return from62 ? KVL_DX11_1 : KVL_DX11_0;
}

class DX11Device : public kvltest::DX11Fixture
{
};

TEST_F(DX11Device, AdoptsTheCallersDeviceWithOneReference)
{
    ASSERT_EQ(2, m_pCaller->Refs());  // the test's and the library's
    // The pointer is converted to ID3D11Device before void, because the same object may have
    // another address when seen as CallerDevice.
    EXPECT_EQ(static_cast<void*>(static_cast<ID3D11Device*>(m_pCaller)), m_pContext->GetDX11Device(KVL_DX11_0));
    void* expected11_1 = OfferedVersion() == KVL_DX11_1 ? static_cast<ID3D11Device*>(m_pCaller) : nullptr;
    EXPECT_EQ(expected11_1, m_pContext->GetDX11Device(KVL_DX11_1));
    EXPECT_EQ(2, m_pCaller->Refs());  // the getter adds none

    // Gives up the library's reference while the context object itself lives on, so the getter and
    // the lock can still be asked and must answer that there is no device.
    ASSERT_EQ(KVL_OK, m_pContext->Terminate());
    EXPECT_EQ(1, m_pCaller->Refs());
    EXPECT_EQ(nullptr, m_pContext->GetDX11Device(KVL_DX11_0));
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->LockDX11());
}

TEST_F(DX11Device, RefusesASecondInitAndUnknownVersions)
{
    kvltest::ScopedWriter scoped(L"DX11Device");
    // The refused call gets the very device already in use, so a stray reference would show in the
    // count at the end.
    EXPECT_EQ(KVL_ALREADY_INITIALIZED, m_pContext->InitDX11(static_cast<ID3D11Device*>(m_pCaller), KVL_DX11_0));
    EXPECT_EQ(1u, scoped.writer.Count(L"Assertion failed:m_pDeviceDX11 == NULL"));
    EXPECT_EQ(nullptr, m_pContext->GetDX11Device(KVL_DX_VERSION(100)));
    EXPECT_EQ(1u, scoped.writer.Count(
                      L"Assertion failed:dxVersionRequired == KVL_DX11_0 || dxVersionRequired == KVL_DX11_1"));
    EXPECT_EQ(2, m_pCaller->Refs());
}

TEST_F(DX11Device, ANewContextAsksForTheVersionItNeeds)
{
    KVLInterfacePtr<KVLContext> pOther;
    ASSERT_EQ(KVL_OK, KVLCreateContext(&pOther));
    kvltest::ScopedWriter scoped(L"DX11Device");
    // The fixture's context has adopted the same device for DX11.0; here a second context shares
    // it and asks for more. It is released at the end of the test, before TearDown counts.
    KVL_RESULT r = pOther->InitDX11(static_cast<ID3D11Device*>(m_pCaller), KVL_DX11_1);
    if (OfferedVersion() == KVL_DX11_1)
    {
        EXPECT_EQ(KVL_OK, r);
        EXPECT_EQ(static_cast<ID3D11Device*>(m_pCaller), pOther->GetDX11Device(KVL_DX11_1));
        return;
    }
    // Too low a version: refused, and the context keeps nothing.
    EXPECT_EQ(KVL_NOT_SUPPORTED, r);
    EXPECT_EQ(1u, scoped.writer.Count(L"pDeviceDX11->Init(pDX11Device, dxVersionRequired)"));
    EXPECT_EQ(nullptr, pOther->GetDX11Device(KVL_DX11_0));
    EXPECT_EQ(2, m_pCaller->Refs());
}

// Does not use the fixture, since a null native makes the library create the device itself.
TEST(DX11OwnDevice, CreatesAHardwareDeviceAndProtectsIt)
{
    KVLInterfacePtr<KVLContext> pContext;
    ASSERT_EQ(KVL_OK, KVLCreateContext(&pContext));
    kvltest::ScopedWriter scoped(L"DX11OwnDevice");
    // Raised before InitDX11, because the lines counted below are written during that call.
    KVLTraceSetGlobalLevel(KVL_TRACE_TRACE);
    ASSERT_EQ(KVL_OK, pContext->InitDX11(nullptr, KVL_DX11_0));
    // This platform's hardware device takes feature level 11.1: both lines, nothing failed.
    EXPECT_EQ(1u, scoped.writer.Count(L"InitDX11() created HW DX11.1 device"));
    // Neither text is contained in the other, so each count stands for its own line.
    EXPECT_EQ(1u, scoped.writer.Count(L"InitDX11() created HW DX11 device"));
    EXPECT_EQ(0u, scoped.writer.Count(L"failed"));

    // The getter adds no reference, so this stays a raw pointer and is valid as long as the
    // context keeps the device.
    ID3D11Device* pNative = static_cast<ID3D11Device*>(pContext->GetDX11Device(KVL_DX11_0));
    ASSERT_NE(nullptr, pNative);
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, pNative->GetFeatureLevel());
    ComPtr<ID3D10Multithread> pMultithread;
    // Multithread protection makes the runtime serialise calls into the immediate context, which
    // is not thread-safe by itself.
    ASSERT_EQ(S_OK, pNative->QueryInterface(__uuidof(ID3D10Multithread), (void**)pMultithread.GetAddressOf()));
    EXPECT_TRUE(pMultithread->GetMultithreadProtected());

    // The device's surfaces work on its own device too.
    KVLInterfacePtr<KVLSurface> pSurface;
    ASSERT_EQ(KVL_OK, pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 64, 64, &pSurface));
    ComPtr<ID3D11Device> pOwner;
    // GetDevice does add a reference, so its result goes into a ComPtr.
    static_cast<ID3D11Texture2D*>(pSurface->GetPlaneAt(0)->GetNative())->GetDevice(&pOwner);
    EXPECT_EQ(pNative, pOwner.Get());
}

TEST_F(DX11Device, LockDX11HoldsTheDevicesOperations)
{
    ASSERT_EQ(KVL_OK, m_pContext->LockDX11());
    volatile LONG allocated = 0;
    std::thread other([&] {
        KVLInterfacePtr<KVLSurface> pSurface;
        EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 16, 16, &pSurface));
        // Set after AllocSurface has returned, so a zero seen by the first thread means that the
        // allocation is not finished.
        InterlockedExchange(&allocated, 1);
    });
    Sleep(50);
    EXPECT_EQ(0, allocated);  // waits on the device lock the caller holds
    // Re-entrant for the holder: this thread's own operations still run.
    KVLInterfacePtr<KVLSurface> pMine;
    // A non-fatal check on purpose: leaving the test here would destroy a thread that is still
    // joinable, which ends the process.
    EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 16, 16, &pMine));
    // Must come before the join: the other thread needs the lock to finish, and joining first
    // would wait forever. The join in turn keeps `allocated` and the context alive for the thread.
    EXPECT_EQ(KVL_OK, m_pContext->UnlockDX11());
    other.join();
    EXPECT_EQ(1, allocated);
}

// The native is asked for ID3D11Device: another COM object (a Direct3D 9 device, a texture)
// is refused with a line and leaves no device behind.
TEST_F(DX11Device, InitRefusesANativeThatIsNoDirect3D11Device)
{
    ComPtr<IDirect3D9Ex> pD3D9;
    ASSERT_EQ(S_OK, Direct3DCreate9Ex(D3D_SDK_VERSION, &pD3D9));
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_UNKNOWN;
    pp.hDeviceWindow = GetDesktopWindow();
    ComPtr<IDirect3DDevice9Ex> pDevice9;
    // The result is kept for the message in the loop: without a Direct3D 9 device that case fails
    // there, and the texture case still runs.
    HRESULT hr = pD3D9->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, GetDesktopWindow(),
                                       D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, nullptr,
                                       &pDevice9);
    ComPtr<ID3D11Texture2D> pTexture = Texture(DXGI_FORMAT_B8G8R8A8_UNORM, 16, 16);
    // Both are valid COM objects, so a null check is not enough to refuse them; the interface has
    // to be asked for.
    IUnknown* natives[] = {pDevice9.Get(), pTexture.Get()};
    for (IUnknown* pNative : natives)
    {
        if (!pNative)
        {
            ADD_FAILURE() << "no Direct3D 9 device (" << std::hex << hr << ")";
            continue;
        }
        KVLInterfacePtr<KVLContext> pOther;
        ASSERT_EQ(KVL_OK, KVLCreateContext(&pOther));
        kvltest::ScopedWriter scoped(L"DX11Device");
        // Fatal, because a context that had kept the object would call it through the wrong
        // interface in the lines below.
        ASSERT_EQ(KVL_INVALID_ARG, pOther->InitDX11(pNative, KVL_DX11_0)) << "kept, it would be called as one";
        EXPECT_EQ(1u, scoped.writer.Count(L"InitDX11() - the native object is not a Direct3D 11 device"));
        EXPECT_EQ(nullptr, pOther->GetDX11Device(KVL_DX11_0));
        KVLInterfacePtr<KVLSurface> pSurface;
        EXPECT_EQ(KVL_NO_DEVICE, pOther->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 16, 16, &pSurface));
    }
}

// Only a required version above the offered one is not supported; any other is met.
TEST_F(DX11Device, InitAnswersNotSupportedOnlyForAVersionAboveTheOffered)
{
    struct Case
    {
        KVL_DX_VERSION required;
        KVL_RESULT expected;
    };
    // The values need not be named versions: 0 and 100 are accepted here although GetDX11Device
    // refuses 100. The last case is the boundary, a requirement equal to what is offered.
    const Case cases[] = {{KVL_DX_VERSION(200), KVL_NOT_SUPPORTED}, {KVL_DX_VERSION(112), KVL_NOT_SUPPORTED},
                          {KVL_DX_VERSION(100), KVL_OK},            {KVL_DX_VERSION(0), KVL_OK},
                          {OfferedVersion(), KVL_OK}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(int(c.required));
        KVLInterfacePtr<KVLContext> pOther;
        ASSERT_EQ(KVL_OK, KVLCreateContext(&pOther));
        EXPECT_EQ(c.expected, pOther->InitDX11(static_cast<ID3D11Device*>(m_pCaller), c.required));
        void* expected = c.expected == KVL_OK ? static_cast<ID3D11Device*>(m_pCaller) : nullptr;
        // Asked for DX11.0, which is answered on both kinds of platform, so a null can only come
        // from the refused init.
        EXPECT_EQ(expected, pOther->GetDX11Device(KVL_DX11_0));
    }
}
}
