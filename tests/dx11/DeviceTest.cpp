// The DirectX 11 device as the context sets it up: adopting a caller's device, creating its
// own, the versions it answers for, and the device lock shared with callers.
#include <d3d10.h>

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
    info.dwOSVersionInfoSize = sizeof(info);
    GetVersionExW(&info);
    bool from62 = info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
    return from62 ? KVL_DX11_1 : KVL_DX11_0;
}

class DX11Device : public kvltest::DX11Fixture
{
};

TEST_F(DX11Device, AdoptsTheCallersDeviceWithOneReference)
{
    ASSERT_EQ(2, m_pCaller->Refs());  // the test's and the library's
    EXPECT_EQ(static_cast<void*>(static_cast<ID3D11Device*>(m_pCaller)), m_pContext->GetDX11Device(KVL_DX11_0));
    void* expected11_1 = OfferedVersion() == KVL_DX11_1 ? static_cast<ID3D11Device*>(m_pCaller) : nullptr;
    EXPECT_EQ(expected11_1, m_pContext->GetDX11Device(KVL_DX11_1));
    EXPECT_EQ(2, m_pCaller->Refs());  // the getter adds none

    ASSERT_EQ(KVL_OK, m_pContext->Terminate());
    EXPECT_EQ(1, m_pCaller->Refs());
    EXPECT_EQ(nullptr, m_pContext->GetDX11Device(KVL_DX11_0));
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->LockDX11());
}

TEST_F(DX11Device, RefusesASecondInitAndUnknownVersions)
{
    kvltest::ScopedWriter scoped(L"DX11Device");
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

TEST(DX11OwnDevice, CreatesAHardwareDeviceAndProtectsIt)
{
    KVLInterfacePtr<KVLContext> pContext;
    ASSERT_EQ(KVL_OK, KVLCreateContext(&pContext));
    kvltest::ScopedWriter scoped(L"DX11OwnDevice");
    KVLTraceSetGlobalLevel(KVL_TRACE_TRACE);
    ASSERT_EQ(KVL_OK, pContext->InitDX11(nullptr, KVL_DX11_0));
    // This platform's hardware device takes feature level 11.1: both lines, nothing failed.
    EXPECT_EQ(1u, scoped.writer.Count(L"InitDX11() created HW DX11.1 device"));
    EXPECT_EQ(1u, scoped.writer.Count(L"InitDX11() created HW DX11 device"));
    EXPECT_EQ(0u, scoped.writer.Count(L"failed"));

    ID3D11Device* pNative = static_cast<ID3D11Device*>(pContext->GetDX11Device(KVL_DX11_0));
    ASSERT_NE(nullptr, pNative);
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, pNative->GetFeatureLevel());
    ComPtr<ID3D10Multithread> pMultithread;
    ASSERT_EQ(S_OK, pNative->QueryInterface(__uuidof(ID3D10Multithread), (void**)pMultithread.GetAddressOf()));
    EXPECT_TRUE(pMultithread->GetMultithreadProtected());

    // The device's surfaces work on its own device too.
    KVLInterfacePtr<KVLSurface> pSurface;
    ASSERT_EQ(KVL_OK, pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 64, 64, &pSurface));
    ComPtr<ID3D11Device> pOwner;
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
        InterlockedExchange(&allocated, 1);
    });
    Sleep(50);
    EXPECT_EQ(0, allocated);  // waits on the device lock the caller holds
    // Re-entrant for the holder: this thread's own operations still run.
    KVLInterfacePtr<KVLSurface> pMine;
    EXPECT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_DX11, KVL_SURFACE_BGRA, 16, 16, &pMine));
    EXPECT_EQ(KVL_OK, m_pContext->UnlockDX11());
    other.join();
    EXPECT_EQ(1, allocated);
}
}
