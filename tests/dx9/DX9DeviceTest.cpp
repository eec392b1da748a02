// The Direct3D 9 device through the context: its own 9Ex device, an adopted plain device,
// the native getters, the lock operations, and what is refused.
#include <float.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "DX9Support.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Creates the context but no device, so each test decides what InitDX9 receives and can also call
// the context before it.
class DX9Context : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KVL_OK, KVLCreateContext(&m_pContext)); }
    void TearDown() override { m_pContext->Release(); }
    KVLContext* m_pContext = nullptr;
};

TEST_F(DX9Context, OwnDeviceIsNineExAndKeepsTheThreadsFloatingPointPrecision)
{
    // A zero mask makes _controlfp a pure read. Direct3D 9 switches the calling thread's x87 unit
    // to single precision unless the device is created with D3DCREATE_FPU_PRESERVE.
    unsigned int before = _controlfp(0, 0);
    ASSERT_EQ(KVL_OK, m_pContext->InitDX9(nullptr));
    EXPECT_EQ(before & _MCW_PC, _controlfp(0, 0) & _MCW_PC) << "device creation must not lower x87 precision";

    // The getter returns void*, so the cast must name the very interface the number selects: 90
    // for the plain one, 91 for the Ex one. Other numbers give null.
    IDirect3DDevice9* p9 = static_cast<IDirect3DDevice9*>(m_pContext->GetDX9Device(90));
    IDirect3DDevice9Ex* p9Ex = static_cast<IDirect3DDevice9Ex*>(m_pContext->GetDX9Device(91));
    ASSERT_NE(nullptr, p9);
    ASSERT_NE(nullptr, p9Ex);
    EXPECT_EQ(nullptr, m_pContext->GetDX9Device(92));
    EXPECT_EQ(nullptr, m_pContext->GetDX9Device(0));
    // The getters hand out no reference: the count is the same after asking again.
    ULONG count = RefCount(p9);
    m_pContext->GetDX9Device(90);
    m_pContext->GetDX9Device(91);
    EXPECT_EQ(count, RefCount(p9));

    D3DDEVICE_CREATION_PARAMETERS creation = {};
    ASSERT_EQ(S_OK, p9->GetCreationParameters(&creation));
    EXPECT_EQ(GetDesktopWindow(), creation.hFocusWindow);
    EXPECT_EQ(DWORD(D3DDEVTYPE_HAL), DWORD(creation.DeviceType));
    // The mask 0x806 is these three flags together. It leaves out the vertex processing flags,
    // which are not checked here.
    EXPECT_EQ(DWORD(D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_NOWINDOWCHANGES),
              creation.BehaviorFlags & 0x806u);
}

TEST_F(DX9Context, SecondInitIsRefusedAndKeepsTheFirstDevice)
{
    ASSERT_EQ(KVL_OK, m_pContext->InitDX9(nullptr));
    void* first = m_pContext->GetDX9Device(90);
    ScopedWriter scoped(L"DX9Context");
    EXPECT_EQ(KVL_ALREADY_INITIALIZED, m_pContext->InitDX9(nullptr));
    // The logged line carries the text of the condition that failed, so rewording that condition
    // in the library breaks this test.
    EXPECT_EQ(1u, scoped.writer.Count(L"m_pDeviceDX9 == NULL"));
    EXPECT_EQ(first, m_pContext->GetDX9Device(90));
}

TEST_F(DX9Context, AdoptedPlainDeviceIsHeldWithOneReferenceUntilTerminate)
{
    PlainDevice plain;
    ASSERT_TRUE(plain.device);
    ULONG before = RefCount(plain.device.Get());
    ASSERT_EQ(KVL_OK, m_pContext->InitDX9(plain.device.Get()));
    EXPECT_EQ(before + 1, RefCount(plain.device.Get()));
    EXPECT_EQ(plain.device.Get(), m_pContext->GetDX9Device(90));
    EXPECT_EQ(nullptr, m_pContext->GetDX9Device(91)) << "a plain device has no 9Ex interface";
    // Terminate drops the device but not the context, which still answers the getter below and is
    // released in TearDown.
    EXPECT_EQ(KVL_OK, m_pContext->Terminate());
    EXPECT_EQ(before, RefCount(plain.device.Get()));
    EXPECT_EQ(nullptr, m_pContext->GetDX9Device(90));
}

TEST_F(DX9Context, AnObjectThatIsNotADeviceIsRefusedAndNothingIsStored)
{
    ComPtr<IDirect3D9> pD3D;
    // Direct3DCreate9 returns an object that already carries a reference. Attach takes that one
    // over without adding another.
    pD3D.Attach(Direct3DCreate9(D3D_SDK_VERSION));
    ASSERT_TRUE(pD3D);
    ULONG before = RefCount(pD3D.Get());
    ScopedWriter scoped(L"DX9Context");
    // A live COM object of the wrong kind: it can be asked for interfaces but has no device to
    // give. Two lines follow, one with the reason and one with the call that failed.
    EXPECT_EQ(KVL_INVALID_ARG, m_pContext->InitDX9(pD3D.Get()));
    EXPECT_EQ(1u, scoped.writer.Count(L"not a Direct3D 9 device"));
    EXPECT_EQ(1u, scoped.writer.Count(L"pDeviceDX9->Init(pDX9Device)"));
    EXPECT_EQ(nullptr, m_pContext->GetDX9Device(90));
    EXPECT_EQ(before, RefCount(pD3D.Get()));
    // Nothing was stored, so a later initialisation works.
    EXPECT_EQ(KVL_OK, m_pContext->InitDX9(nullptr));
}

TEST_F(DX9Context, LockOperationsNeedTheDeviceAndTakeItsLock)
{
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->LockDX9());
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pContext->UnlockDX9());
    EXPECT_EQ(nullptr, m_pContext->GetDX9Device(90));
    ASSERT_EQ(KVL_OK, m_pContext->InitDX9(nullptr));
    ASSERT_EQ(KVL_OK, m_pContext->LockDX9());
    // Another thread cannot enter while this one holds the device lock.
    std::atomic<int> entered(0);
    // A second thread is needed because the claim is about exclusion between threads. It blocks
    // inside LockDX9 until the main thread unlocks.
    std::thread other([&] {
        m_pContext->LockDX9();
        entered = 1;
        m_pContext->UnlockDX9();
    });
    // Gives the other thread time to reach the lock. If it starts late, entered is still 0, so a
    // slow machine cannot cause a false failure.
    Sleep(100);
    EXPECT_EQ(0, entered.load());
    // Must come before join: the other thread waits for this lock, and joining first would hang
    // both.
    EXPECT_EQ(KVL_OK, m_pContext->UnlockDX9());
    other.join();
    EXPECT_EQ(1, entered.load());
}

class DX9Device : public DX9Fixture
{
};

TEST_F(DX9Device, IsTheDX9KindWithCapacityTenAndTheBaseAnswersElsewhere)
{
    EXPECT_EQ(KVL_MEMORY_DX9, m_pDevice->GetType());
    EXPECT_EQ(10, m_pDevice->GetCacheCapacity());
    KVLInterfacePtr<KVLDeviceDX9> pDX9;
    ASSERT_EQ(KVL_OK, m_pDevice->QueryInterface(KVLDeviceDX9::IID(), (void**)&pDX9));
    EXPECT_EQ(m_pD3D, pDX9->GetDX9Device(90));
    ScopedWriter scoped(L"DX9Device");
    void* handle = nullptr;
    // Operations this device does not offer answer KVL_NOT_SUPPORTED without a log line, even for
    // null arguments.
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->AllocBuffer(16, &handle));
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pDevice->InteropSurface(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(0u, scoped.writer.lines.size());
}
}
