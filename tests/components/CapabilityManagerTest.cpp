// The capability manager: its state rules, and the capability queries against our
// component libraries (the converter and processor describe what they really do, the codec
// fixtures that nothing is present).
#include <d3d9.h>

#include "ComponentsSupport.h"
#include "components/CapabilityManagerImpl.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Gives each test a manager of its own. TearDown checks for null because a creation may have
// failed, and because a test may release the manager early and clear the pointer.
class CapsManagerTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KVL_OK, KVLCreateCapsManager(&m_pManager)); }
    void TearDown() override
    {
        if (m_pManager)
            m_pManager->Release();
    }

    // What a converter or processor reports for its input or output.
    void ExpectFrameIO(KVLIOCaps* pIO)
    {
        // A failed ASSERT in this helper leaves only the helper; the calling test goes on with its
        // next line.
        ASSERT_NE(nullptr, pIO);
        const KVL_SURFACE_FORMAT formats[] = {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_YUV420P,
                                              KVL_SURFACE_YUY2, KVL_SURFACE_BGRA, KVL_SURFACE_RGBA,
                                              KVL_SURFACE_ARGB, KVL_SURFACE_GRAY8};
        // The count is asserted before the loop so that no index below goes past the end. The
        // order of the entries is part of what is checked.
        ASSERT_EQ(8, pIO->GetNumOfFormats());
        for (int i = 0; i < 8; ++i)
        {
            KVL_SURFACE_FORMAT f;
            // Starting from false means the check below passes only if GetFormatAt really wrote
            // true.
            bool native = false;
            EXPECT_EQ(KVL_OK, pIO->GetFormatAt(i, &f, &native));
            EXPECT_EQ(formats[i], f);
            EXPECT_TRUE(native);
        }
        // The private context has no device: host memory is worked in, the rest comes and
        // goes through copies.
        const KVL_MEMORY_TYPE types[] = {KVL_MEMORY_HOST, KVL_MEMORY_OPENCL, KVL_MEMORY_TVQ,
                                         KVL_MEMORY_DX11, KVL_MEMORY_DX9,    KVL_MEMORY_OPENGL};
        ASSERT_EQ(6, pIO->GetNumOfMemoryTypes());
        for (int i = 0; i < 6; ++i)
        {
            KVL_MEMORY_TYPE t;
            bool native = false;
            EXPECT_EQ(KVL_OK, pIO->GetMemoryTypeAt(i, &t, &native));
            EXPECT_EQ(types[i], t);
            EXPECT_EQ(i == 0, native);
        }
        kvl_int32 lo, hi;
        pIO->GetWidthRange(&lo, &hi);
        EXPECT_EQ(1, lo);
        EXPECT_EQ(16384, hi);
    }

    // Holds the one reference that KVLCreateCapsManager hands out.
    KVLCapabilityManager* m_pManager = nullptr;
};
}

TEST(CapsManager, NullOutPointerFails)
{
    // The writer has to be in place before the call, since the test also expects exactly one trace
    // line naming the null parameter.
    kvltest::ScopedWriter trace(L"CapsNull");
    EXPECT_EQ(KVL_INVALID_POINTER, KVLCreateCapsManager(nullptr));
    EXPECT_EQ(trace.writer.Count(L"ppManager"), 1u);
}

TEST_F(CapsManagerTest, FreshManagerStateRules)
{
    // A new manager carries a single reference, the fixture's. The cast reaches the implementation
    // class for its counter.
    EXPECT_EQ(1, static_cast<KVLCapabilityManagerImpl*>(m_pManager)->RefCount());
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pManager->Terminate());
    int dummy = 0;
    // Null and a valid address must give the same answer, which shows that the refusal does not
    // depend on the argument.
    for (void* p : {static_cast<void*>(nullptr), static_cast<void*>(&dummy)})
    {
        EXPECT_EQ(KVL_NOT_SUPPORTED, m_pManager->InitReserved1(p));
        EXPECT_EQ(KVL_NOT_SUPPORTED, m_pManager->InitReserved2(p));
    }
    void* p = nullptr;
    EXPECT_EQ(KVL_OK, m_pManager->QueryInterface(KVLCapabilityManager::IID(), &p));
    EXPECT_EQ(m_pManager, p);
    // A successful QueryInterface adds a reference. It is given back here through m_pManager,
    // which is the same object as p, and the fixture's own reference remains for TearDown.
    m_pManager->Release();
}

// The context's DirectX 9 initialisation decides; a second call does not reach it.
TEST_F(CapsManagerTest, InitDX9OnceThenAlreadyInitialized)
{
    // The skip comes before the window and the device are created, so leaving at that point has
    // nothing to clean up.
    IDirect3D9* pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!pD3D)
        GTEST_SKIP() << "no Direct3D 9 here (no display)";
    HWND window = CreateWindowW(L"STATIC", L"caps", WS_OVERLAPPEDWINDOW, 0, 0, 64, 64, nullptr, nullptr, nullptr,
                                nullptr);
    D3DPRESENT_PARAMETERS pp = {};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    IDirect3DDevice9* pDevice = nullptr;
    HRESULT hr = pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED, &pp, &pDevice);
    // When no device could be created, the manager is not called at all here. The other branch
    // then makes the first InitDX9 call, with a null device.
    KVL_RESULT first = SUCCEEDED(hr) ? m_pManager->InitDX9(pDevice) : KVL_NO_DEVICE;
    if (first == KVL_OK)
    {
        EXPECT_EQ(KVL_ALREADY_INITIALIZED, m_pManager->InitDX9(pDevice));
        // Terminate takes the manager back to its uninitialised state, so a second one fails just
        // as on a fresh manager.
        EXPECT_EQ(KVL_OK, m_pManager->Terminate());
        EXPECT_EQ(KVL_NOT_INITIALIZED, m_pManager->Terminate());
    }
    else
    {
        // Without a DirectX 9 device the context's failure comes back and nothing changes.
        EXPECT_NE(KVL_ALREADY_INITIALIZED, m_pManager->InitDX9(pDevice));
        // A failed InitDX9 must not count as an initialisation, so there is still nothing to
        // terminate.
        EXPECT_EQ(KVL_NOT_INITIALIZED, m_pManager->Terminate());
    }
    // The device goes first, then the object that made it, and the window last because the device
    // was created to present into it.
    if (pDevice)
        pDevice->Release();
    pD3D->Release();
    DestroyWindow(window);
}

TEST_F(CapsManagerTest, UnknownIdentifierLeavesTheOutPointer)
{
    // A made-up address that is never dereferenced. Finding it unchanged at the end proves that
    // the failing calls wrote nothing, not even null. An identifier in lower case is refused just
    // like an unknown one.
    KVLCaps* pCaps = reinterpret_cast<KVLCaps*>(0x5678);
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pManager->GetComponentCaps(L"kvlvideoconverter", &pCaps));
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pManager->GetComponentCapsWithContext(L"NoSuchComponent", &pCaps));
    EXPECT_EQ(reinterpret_cast<KVLCaps*>(0x5678), pCaps);
}

TEST_F(CapsManagerTest, ConverterCapsTellWhatTheConverterDoes)
{
    KVLInterfacePtr<KVLCaps> pCaps;
    ASSERT_EQ(KVL_OK, m_pManager->GetConverterCaps(&pCaps));
    // The description outlives the manager and the component.
    m_pManager->Release();
    // Clearing the pointer keeps TearDown from releasing the manager a second time.
    m_pManager = nullptr;
    EXPECT_EQ(KVL_ACCEL_SOFTWARE, pCaps->GetAccelerationType());
    ASSERT_EQ(1, pCaps->GetNumOfInputs());
    ASSERT_EQ(1, pCaps->GetNumOfOutputs());
    KVLInterfacePtr<KVLIOCaps> pInput, pOutput;
    ASSERT_EQ(KVL_OK, pCaps->GetInputAt(0, &pInput));
    ASSERT_EQ(KVL_OK, pCaps->GetOutputAt(0, &pOutput));
    // There is one input, so index 1 is the first invalid one. The call must report that and leave
    // the pointer null.
    KVLIOCaps* pNone = nullptr;
    EXPECT_EQ(KVL_INVALID_ARG, pCaps->GetInputAt(1, &pNone));
    EXPECT_EQ(nullptr, pNone);
    ExpectFrameIO(pInput);
    ExpectFrameIO(pOutput);
    KVLInterfacePtr<KVLConverterCaps> pConverter;
    ASSERT_EQ(KVL_OK, pCaps->QueryInterface(KVLConverterCaps::IID(), reinterpret_cast<void**>(&pConverter)));
    EXPECT_TRUE(pConverter->IsScalingSupported());
    EXPECT_TRUE(pConverter->IsColorStandardSupported(KVL_COLOR_STANDARD_BT709));
    // The description answers only for its own kind: one obtained for the converter refuses the
    // processor's interface.
    void* p = nullptr;
    EXPECT_EQ(KVL_NO_INTERFACE, pCaps->QueryInterface(KVLProcessorCaps::IID(), &p));
}

TEST_F(CapsManagerTest, ProcessorCapsListItsOperations)
{
    KVLInterfacePtr<KVLCaps> pCaps;
    ASSERT_EQ(KVL_OK, static_cast<KVLCapabilityManagerImpl*>(m_pManager)->GetProcessorCaps(&pCaps));
    KVLInterfacePtr<KVLProcessorCaps> pProcessor;
    ASSERT_EQ(KVL_OK, pCaps->QueryInterface(KVLProcessorCaps::IID(), reinterpret_cast<void**>(&pProcessor)));
    for (KVL_VIDEO_PROCESSOR_OPERATION op : {KVL_VIDEO_PROCESSOR_CROP, KVL_VIDEO_PROCESSOR_SCALE,
                                             KVL_VIDEO_PROCESSOR_BRIGHTNESS, KVL_VIDEO_PROCESSOR_CONTRAST,
                                             KVL_VIDEO_PROCESSOR_SATURATION})
        EXPECT_TRUE(pProcessor->IsOperationSupported(op));
    // One refused operation shows that the query tells operations apart and does not simply agree
    // to everything.
    EXPECT_FALSE(pProcessor->IsOperationSupported(KVL_VIDEO_PROCESSOR_DEINTERLACE));
    KVLInterfacePtr<KVLIOCaps> pInput;
    ASSERT_EQ(KVL_OK, pCaps->GetInputAt(0, &pInput));
    ExpectFrameIO(pInput);
}

// The decoders, encoders and the parser load and say that nothing is present here; the
// processor does not answer the converter's identifier.
TEST_F(CapsManagerTest, ComponentCapsOfEveryKind)
{
    for (const wchar_t* id : {L"KVLVideoEncoderTXE_AVC", L"KVLVideoDecoderRXD_MPEG2", L"KVLVideoStreamParser"})
    {
        // Both entry points must give the same result. The smart pointer is declared inside the
        // loop, so each description is released before the next query.
        for (bool withContext : {false, true})
        {
            KVLInterfacePtr<KVLCaps> pCaps;
            KVL_RESULT r = withContext ? m_pManager->GetComponentCapsWithContext(id, &pCaps)
                                       : m_pManager->GetComponentCaps(id, &pCaps);
            ASSERT_EQ(KVL_OK, r) << Narrow(id);
            EXPECT_EQ(KVL_ACCEL_NOT_PRESENT, pCaps->GetAccelerationType());
            EXPECT_EQ(0, pCaps->GetNumOfInputs());
            EXPECT_EQ(0, pCaps->GetNumOfOutputs());
        }
    }
    // The processor is the contrast to the loop above: its library reports a working software
    // implementation.
    KVLInterfacePtr<KVLCaps> pCaps;
    ASSERT_EQ(KVL_OK, m_pManager->GetComponentCapsWithContext(L"KVLVideoProcessor", &pCaps));
    EXPECT_EQ(KVL_ACCEL_SOFTWARE, pCaps->GetAccelerationType());
}
