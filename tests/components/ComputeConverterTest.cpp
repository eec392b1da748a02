// The converter and processor on the compute device (OpenCL over the driver layer): the
// kernels give the host path's bytes (at most 1 apart) on every format pair and the
// geometries the host path takes; graphics memory comes in through interop and goes out in
// its own memory; a compute failure falls back to the host with one line; capabilities say
// what the components take and give.
#include <d3d11.h>

#include "../compute/ComputeSupport.h"
#include "ComponentsSupport.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Takes the same picture through a converter or processor component from device or graphics memory
// and again from host memory, and compares the two outputs sample by sample, so the host path is
// the measure and no stored picture is needed. A Setting describes the component, Through sets it
// up and passes one frame, OnHost brings the result into host memory and Worst gives the largest
// difference. A fallback to the host would give matching bytes as well, so the tests also count
// trace lines. The graphics tests add event counters, which are read before and after the work
// because they keep running from row to row.
const KVL_SURFACE_FORMAT kFormats[] = {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_YUV420P, KVL_SURFACE_YUY2,
                                       KVL_SURFACE_BGRA, KVL_SURFACE_RGBA, KVL_SURFACE_ARGB,    KVL_SURFACE_GRAY8};

// What Through sets on a component before Init. The tests fill it by position, so a new field
// belongs at the end or every initializer has to change.
struct Setting
{
    const wchar_t* component;
    KVL_SURFACE_FORMAT dst;  // the converter's output format (the processor keeps the input's)
    KVLRect crop;            // right 0: no "CropRect"
    // The width alone decides whether Through sets a size; a height beside a zero width has no
    // effect.
    int dstWidth, dstHeight;  // 0: the picture's
    // Zero means the property is not set, so a test cannot ask for a real contrast or saturation
    // of 0 through this struct.
    double brightness, contrast, saturation;
    KVL_MEMORY_TYPE outputMemory;  // KVL_MEMORY_UNKNOWN: not set
};

// Null data, or data without the surface interface, gives null. The reference that QueryInterface
// adds goes to the caller, which is why Through and OnHost take the result with Attach rather than
// by assignment.
KVLSurface* SurfaceOf(KVLData* pData)
{
    KVLSurface* p = nullptr;
    if (pData)
        pData->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&p));
    return p;
}

// One picture through a fresh component of the context.
KVLInterfacePtr<KVLSurface> Through(KVLContext* pContext, const Setting& s, KVL_SURFACE_FORMAT format, int width,
                                    int height, KVLSurface* pInput)
{
    KVLInterfacePtr<KVLSurface> out;
    KVLInterfacePtr<KVLComponent> c;
    EXPECT_EQ(KVL_OK, KVLCreateComponent(pContext, s.component, &c));
    // EXPECT does not stop the function, so a failed creation has to leave here; callers see an
    // empty pointer and test for it.
    if (!c)
        return out;
    KVLVariantStruct v;
    KVLVariantInit(&v);
    // Tells the two identifiers apart by letters 3 and 8: "KVLVideoConverter" has V and C there,
    // "KVLVideoProcessor" has V and P. Setting::dst is therefore ignored for the processor.
    if (s.component[3] == L'V' && s.component[8] == L'C')  // the converter
    {
        KVLVariantAssignInt64(&v, s.dst);
        c->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, v);
    }
    if (s.crop.right)
    {
        KVLVariantAssignRect(&v, s.crop);
        c->SetProperty(KVL_VIDEO_CROP, v);
    }
    if (s.dstWidth)
    {
        KVLVariantAssignSize(&v, {s.dstWidth, s.dstHeight});
        c->SetProperty(KVL_VIDEO_OUTPUT_SIZE, v);
    }
    if (s.outputMemory != KVL_MEMORY_UNKNOWN)
    {
        KVLVariantAssignInt64(&v, s.outputMemory);
        c->SetProperty(KVL_VIDEO_OUTPUT_MEMORY, v);
    }
    // Each value that is not zero goes to its own property; the others keep whatever the component
    // starts with.
    for (auto adjust : {std::make_pair(KVL_VIDEO_BRIGHTNESS, s.brightness), std::make_pair(KVL_VIDEO_CONTRAST, s.contrast),
                        std::make_pair(KVL_VIDEO_SATURATION, s.saturation)})
    {
        if (adjust.second == 0)
            continue;
        KVLVariantAssignDouble(&v, adjust.second);
        c->SetProperty(adjust.first, v);
    }
    // All properties are set by now, since Init is where the configuration is judged: an output
    // memory type the component does not take is refused here, not in SetProperty.
    EXPECT_EQ(KVL_OK, c->Init(format, width, height));
    EXPECT_EQ(KVL_OK, c->SubmitInput(pInput));
    KVLInterfacePtr<KVLData> data;
    EXPECT_EQ(KVL_OK, c->QueryOutput(&data));
    // Attach takes over the reference SurfaceOf got, so the surface outlives the data pointer that
    // is released on return.
    out.Attach(SurfaceOf(data));
    return out;
}

// The output seen as a host picture of its size.
Picture OnHost(KVLSurface* pSurface, int width, int height)
{
    // The size comes from the caller, who works it out from the setting; only the format is read
    // from the surface.
    Picture p;
    p.format = pSurface->GetFormat();
    p.width = width;
    p.height = height;
    if (pSurface->GetMemoryType() == KVL_MEMORY_HOST)
    {
        // A host surface is shared, not copied, so the Picture shows the component's own output.
        p.surface = pSurface;
        return p;
    }
    KVLInterfacePtr<KVLData> copy;
    EXPECT_EQ(KVL_OK, pSurface->Duplicate(KVL_MEMORY_HOST, &copy));
    p.surface.Attach(SurfaceOf(copy));
    return p;
}

// The largest difference of any one sample, 0 for equal pictures. Format and size are read from
// the first picture only, so the second must have the same ones or the loops would read the wrong
// samples.
int Worst(const Picture& a, const Picture& b)
{
    int worst = 0;
    for (const RefSample& s : RefLayout(a.format))
        for (int row = 0; row < a.Rows(s); ++row)
            for (int col = 0; col < a.Cols(s); ++col)
            {
                // In YUY2 two pixels share one U and one V, and V is the last byte of the group.
                // With an odd width the last group is cut before it: at width 17 column 8 gives 2
                // * 8 + 1 = 17, so that V lies past the row and is not compared.
                if (a.format == KVL_SURFACE_YUY2 && s.channel == REF_V && 2 * col + 1 >= a.width)
                    continue;
                worst = std::max(worst, abs(int(a.At(s, col, row)) - int(b.At(s, col, row))));
            }
    return worst;
}

// The fixture for the OpenCL tests. GoogleTest makes a new fixture object for each test, so no
// test sees a component or a remembered fallback of another.
class ComputeConverterTest : public testing::Test
{
protected:
    // A fatal failure in SetUp keeps the test body from running, so the tests may use the context
    // without checking it.
    void SetUp() override { ASSERT_TRUE(m_session.Ready()) << m_session.initResult; }

    KVLContext* Context() { return m_session.pContext; }

    // The same picture in host and in OpenCL memory, through the same setting: the output in
    // OpenCL memory against the host path's.
    int DeviceAgainstHost(const Setting& s, KVL_SURFACE_FORMAT format, int width, int height, const KVLRect& surfaceCrop,
                          bool smooth, const char* what)
    {
        // The picture is made larger by the crop's left and top, so that a full width by height
        // still fits behind the offset: 41x23 with an offset of 2,2 needs 43x25.
        Picture src = MakePicture(Context(), format, width + surfaceCrop.left, height + surfaceCrop.top);
        // Noise shows any misplaced sample but is only fit for simple scale factors; for the
        // others neighbouring samples must be close, or small differences in position would become
        // large ones in value.
        if (smooth)
            FillSmooth(src);
        else
            FillNoise(src, 17);
        // Here right only says that there is a crop; its value and bottom are not used, as width
        // and height give the size. {2, 2, 1, 1} means an offset of 2,2.
        if (surfaceCrop.right)
        {
            EXPECT_EQ(KVL_OK, src.surface->SetCrop(surfaceCrop.left, surfaceCrop.top, width, height));
        }
        KVLInterfacePtr<KVLData> onDevice;
        // Duplicated after the fill and the crop, so both runs start from the same content and the
        // same crop.
        EXPECT_EQ(KVL_OK, src.surface->Duplicate(KVL_MEMORY_OPENCL, &onDevice));
        // The settings used here leave the output memory open, so each output is expected in the
        // memory of its input; the two checks below hold the component to that.
        KVLInterfacePtr<KVLSurface> device(Through(Context(), s, format, width, height, SurfaceOf(onDevice)));
        KVLInterfacePtr<KVLSurface> host(Through(Context(), s, format, width, height, src.surface));
        if (!device || !host)
        {
            ADD_FAILURE() << what;
            // Larger than any difference of two bytes, so the caller's limit fails too instead of
            // taking the missing output for a match.
            return 999;
        }
        EXPECT_EQ(KVL_MEMORY_OPENCL, device->GetMemoryType()) << what;
        EXPECT_EQ(KVL_MEMORY_HOST, host->GetMemoryType()) << what;
        // The size the component should give: the asked size first, then the size of the crop,
        // then the picture's. A crop of {2, 2, 60, 30} without an asked size would give 58x28.
        int w = s.dstWidth ? s.dstWidth : s.crop.right ? s.crop.right - s.crop.left : width;
        int h = s.dstHeight ? s.dstHeight : s.crop.right ? s.crop.bottom - s.crop.top : height;
        return Worst(OnHost(device, w, h), OnHost(host, w, h));
    }

    // Owns the context that every surface and component of the test comes from.
    computetest::ComputeSession m_session;
};

// Use these constants in the tables, not the literals: GraphicsAgainstHost compares the pointer
// with kVP, not the text.
const wchar_t* const kVC = L"KVLVideoConverter";
const wchar_t* const kVP = L"KVLVideoProcessor";
}

// Every pair at the same size (odd and even), scaled both ways, and from an odd crop.
TEST_F(ComputeConverterTest, KernelsGiveTheHostAnswerOnEveryPair)
{
    // Gathers the warnings of all pairs. A fallback still gives the right bytes in OpenCL memory,
    // so the line it writes is the only sign that a kernel was not used.
    kvltest::ScopedWriter trace(L"compute pairs", KVL_TRACE_WARNING);
    for (KVL_SURFACE_FORMAT src : kFormats)
        for (KVL_SURFACE_FORMAT dst : kFormats)
        {
            std::string what = Narrow(KVLSurfaceGetFormatName(src)) + " -> " + Narrow(KVLSurfaceGetFormatName(dst));
            // No crop and no asked size, so the samples are not scaled and noise will do. 17x9
            // adds a last column and row that have no partner for the shared chroma.
            Setting same = {kVC, dst, {}, 0, 0, 0, 0, 0, KVL_MEMORY_UNKNOWN};
            EXPECT_LE(DeviceAgainstHost(same, src, 134, 34, {}, false, what.c_str()), 1) << what << " 134x34";
            EXPECT_LE(DeviceAgainstHost(same, src, 17, 9, {}, false, what.c_str()), 1) << what << " 17x9";
            // The crop is 37x21 and goes to 23x13 in a picture that itself starts at 2,2 of its
            // surface, so both offsets have to be added. The factors are not simple, hence the
            // smooth content.
            Setting down = {kVC, dst, {3, 1, 40, 22}, 23, 13, 0, 0, 0, KVL_MEMORY_UNKNOWN};
            EXPECT_LE(DeviceAgainstHost(down, src, 41, 23, {2, 2, 1, 1}, true, what.c_str()), 1) << what << " down";
            // 16x8 to 37x19 enlarges by a different factor in each direction.
            Setting up = {kVC, dst, {}, 37, 19, 0, 0, 0, KVL_MEMORY_UNKNOWN};
            EXPECT_LE(DeviceAgainstHost(up, src, 16, 8, {}, true, what.c_str()), 1) << what << " up";
        }
    EXPECT_EQ(0u, trace.writer.Count(L"converting on the host")) << "a kernel fell back to the host";
}

// The processor keeps the format, so one loop over formats is enough.
TEST_F(ComputeConverterTest, ProcessorAdjustsOnTheDeviceAsOnTheHost)
{
    for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_NV12, KVL_SURFACE_YUY2, KVL_SURFACE_BGRA, KVL_SURFACE_GRAY8})
    {
        std::string what = Narrow(KVLSurfaceGetFormatName(format));
        // Crop, scaling and all three adjustments at once: the 58x28 region goes to 45x21.
        Setting adjust = {kVP, format, {2, 2, 60, 30}, 45, 21, 12.0, 1.3, 0.6, KVL_MEMORY_UNKNOWN};
        EXPECT_LE(DeviceAgainstHost(adjust, format, 64, 32, {}, true, what.c_str()), 1) << what;
        // With nothing set the device must give the very bytes of the host, so no difference of 1
        // is allowed, and the odd size checks the edges as well.
        Setting nothing = {kVP, format, {}, 0, 0, 0, 0, 0, KVL_MEMORY_UNKNOWN};
        EXPECT_EQ(0, DeviceAgainstHost(nothing, format, 33, 17, {}, false, what.c_str())) << what << ": a copy";
    }
}

// The output memory property overrides the rule that the output follows the input: each input is
// asked for the other memory.
TEST_F(ComputeConverterTest, OutputMemoryTypeAsAsked)
{
    Picture src = MakePicture(Context(), KVL_SURFACE_NV12, 64, 32);
    FillNoise(src, 3);
    Setting toHost = {kVC, KVL_SURFACE_BGRA, {}, 0, 0, 0, 0, 0, KVL_MEMORY_HOST};
    KVLInterfacePtr<KVLData> onDevice;
    ASSERT_EQ(KVL_OK, src.surface->Duplicate(KVL_MEMORY_OPENCL, &onDevice));
    KVLInterfacePtr<KVLSurface> a(Through(Context(), toHost, KVL_SURFACE_NV12, 64, 32, SurfaceOf(onDevice)));
    ASSERT_TRUE(a);
    EXPECT_EQ(KVL_MEMORY_HOST, a->GetMemoryType());
    Setting toDevice = {kVC, KVL_SURFACE_BGRA, {}, 0, 0, 0, 0, 0, KVL_MEMORY_OPENCL};
    KVLInterfacePtr<KVLSurface> b(Through(Context(), toDevice, KVL_SURFACE_NV12, 64, 32, src.surface));
    ASSERT_TRUE(b);
    EXPECT_EQ(KVL_MEMORY_OPENCL, b->GetMemoryType());
    // The two runs differ only in where the picture comes from and goes to, so the bytes must be
    // equal, not merely close.
    EXPECT_EQ(0, Worst(OnHost(a, 64, 32), OnHost(b, 64, 32)));

    KVLInterfacePtr<KVLComponent> c;
    ASSERT_EQ(KVL_OK, KVLCreateComponent(Context(), kVC, &c));
    KVLVariantStruct v;
    KVLVariantInit(&v);
    // A memory type the components cannot give. SetProperty's result is not looked at, because the
    // refusal is expected from Init.
    KVLVariantAssignInt64(&v, KVL_MEMORY_XV);
    c->SetProperty(KVL_VIDEO_OUTPUT_MEMORY, v);
    // Opened just before Init, so only the lines of Init are counted: a refusal writes exactly
    // one.
    kvltest::ScopedWriter trace(L"memory refusal");
    EXPECT_EQ(KVL_NOT_SUPPORTED, c->Init(KVL_SURFACE_NV12, 64, 32));
    EXPECT_EQ(1u, trace.writer.lines.size());
}

namespace
{
// One way for the compute path to fail, and the name used for it in messages.
struct FaultCase
{
    const char* what;
    // Passed unchanged to OrlLayerSetFaults; it begins with the OpenCL call that is to fail.
    const char* fault;
};

// One failure comes before there is a kernel to launch, the other at the launch itself, and both
// must end in the same fallback.
const FaultCase kFaults[] = {
    {"the kernel cannot be made", "clCreateKernel:1:-46"},
    {"the device is lost at the launch", "clEnqueueNDRangeKernel:1:-5"},
};
}

// The frame is the host's, one warning line of the component says so, and the next frames
// keep to the host path without more lines.
TEST_F(ComputeConverterTest, AComputeFailureFallsBackToTheHostWithOneLine)
{
    // GetModuleHandleW finds the layer only if it is already loaded, which the session of the
    // fixture has seen to. It adds no reference, so there is no FreeLibrary to match.
    HMODULE layer = GetModuleHandleW((computetest::BinFolder() + L"opencl.dll").c_str());
    auto setFaults = reinterpret_cast<OrlLayerSetFaults_fn>(GetProcAddress(layer, "OrlLayerSetFaults"));
    ASSERT_NE(nullptr, setFaults);
    Picture src = MakePicture(Context(), KVL_SURFACE_NV12, 64, 32);
    FillNoise(src, 9);
    KVLInterfacePtr<KVLData> onDevice;
    ASSERT_EQ(KVL_OK, src.surface->Duplicate(KVL_MEMORY_OPENCL, &onDevice));
    Setting s = {kVC, KVL_SURFACE_BGRA, {}, 0, 0, 0, 0, 0, KVL_MEMORY_UNKNOWN};
    // Made from the host picture before any fault is set, so it is the plain host answer.
    KVLInterfacePtr<KVLSurface> expected(Through(Context(), s, KVL_SURFACE_NV12, 64, 32, src.surface));
    for (const FaultCase& f : kFaults)
    {
        // A new component for each fault, because a component that has fallen back stays on the
        // host and would never meet the second fault.
        KVLInterfacePtr<KVLComponent> c;
        ASSERT_EQ(KVL_OK, KVLCreateComponent(Context(), kVC, &c));
        KVLVariantStruct v;
        KVLVariantInit(&v);
        KVLVariantAssignInt64(&v, KVL_SURFACE_BGRA);
        c->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, v);
        // Init runs without a fault and before the writer opens, so the failure is met by the
        // first frame and not by the setup.
        ASSERT_EQ(KVL_OK, c->Init(KVL_SURFACE_NV12, 64, 32));
        kvltest::ScopedWriter trace(L"fallback", KVL_TRACE_WARNING);
        for (int frame = 0; frame < 2; ++frame)
        {
            // Only the first frame gets the fault. The second could use the device again, and the
            // single line counted below shows that it does not try and report anew.
            setFaults(frame == 0 ? f.fault : nullptr);
            EXPECT_EQ(KVL_OK, c->SubmitInput(SurfaceOf(onDevice))) << f.what;
            // Cleared at once, so that neither QueryOutput nor the copy to the host in OnHost runs
            // into the fault.
            setFaults(nullptr);
            KVLInterfacePtr<KVLData> data;
            ASSERT_EQ(KVL_OK, c->QueryOutput(&data)) << f.what;
            KVLInterfacePtr<KVLSurface> out(SurfaceOf(data));
            // The smart pointer took a reference of its own, so this gives back the one SurfaceOf
            // got.
            out->Release();
            // The host did the work, but the output still goes where the caller expects it, into
            // the memory of the input.
            EXPECT_EQ(KVL_MEMORY_OPENCL, out->GetMemoryType()) << f.what;
            // Both pictures come from the host path, so nothing less than equality will do.
            EXPECT_EQ(0, Worst(OnHost(out, 64, 32), OnHost(expected, 64, 32))) << f.what;
        }
        // Other scopes may write warnings about the same failure, so the component's lines are
        // picked out by scope; lines and scopes run in parallel.
        size_t own = 0;
        for (size_t i = 0; i < trace.writer.lines.size(); ++i)
            own += trace.writer.scopes[i] == L"KVLVideoFrameComponent";
        EXPECT_EQ(1u, own) << f.what;
        EXPECT_EQ(1u, trace.writer.Count(L"converting on the host")) << f.what;
    }
}

// With a compute device the components work in its memory and on the GPU.
TEST_F(ComputeConverterTest, CapabilitiesNameTheComputeMemory)
{
    for (const wchar_t* id : {kVC, kVP})
    {
        KVLInterfacePtr<KVLComponent> c;
        ASSERT_EQ(KVL_OK, KVLCreateComponent(Context(), id, &c));
        KVLInterfacePtr<KVLComponentCaps> caps;
        ASSERT_EQ(KVL_OK, c->QueryInterface(KVLComponentCaps::IID(), reinterpret_cast<void**>(&caps)));
        EXPECT_EQ(KVL_ACCEL_GPU, caps->GetAccelerationType());
        // 0 looks at the input's capabilities, 1 at the output's; both must list the same memory.
        for (int output = 0; output < 2; ++output)
        {
            KVLInterfacePtr<KVLIOCaps> io;
            ASSERT_EQ(KVL_OK, output ? caps->GetOutputAt(0, &io) : caps->GetInputAt(0, &io));
            ASSERT_EQ(6, io->GetNumOfMemoryTypes());
            for (int i = 0; i < 6; ++i)
            {
                KVL_MEMORY_TYPE t;
                bool native = false;
                ASSERT_EQ(KVL_OK, io->GetMemoryTypeAt(i, &t, &native));
                // All six types are accepted, but only host and OpenCL memory may be called
                // native; the others have to be brought over first.
                EXPECT_EQ(t == KVL_MEMORY_HOST || t == KVL_MEMORY_OPENCL, native) << KVLGetMemoryTypeName(t);
            }
        }
    }
}

namespace
{
// One row of the graphics test: the memory the picture starts in, the component, and the two
// formats.
struct GraphicsCase
{
    KVL_MEMORY_TYPE graphics;
    const wchar_t* component;
    KVL_SURFACE_FORMAT src, dst;
};

// The rows mix formats the device can view with ones it cannot, so that one or two views are
// expected: DX11 NV12 to BGRA has one, on the output side, and DX9 BGRA to GRAY8 has two.
const GraphicsCase kGraphics[] = {
    {KVL_MEMORY_DX11, kVC, KVL_SURFACE_NV12, KVL_SURFACE_BGRA}, {KVL_MEMORY_DX11, kVC, KVL_SURFACE_BGRA, KVL_SURFACE_NV12},
    {KVL_MEMORY_DX11, kVP, KVL_SURFACE_BGRA, KVL_SURFACE_BGRA}, {KVL_MEMORY_DX9, kVC, KVL_SURFACE_NV12, KVL_SURFACE_BGRA},
    {KVL_MEMORY_DX9, kVC, KVL_SURFACE_BGRA, KVL_SURFACE_GRAY8}, {KVL_MEMORY_OPENGL, kVC, KVL_SURFACE_RGBA, KVL_SURFACE_BGRA},
    {KVL_MEMORY_OPENGL, kVP, KVL_SURFACE_RGBA, KVL_SURFACE_RGBA},
};

// Anything but DX11 and DX9 is taken for OpenGL, so a new kind of memory in the table needs its
// own branch here.
KVL_RESULT InitGraphics(KVLContext* pContext, KVL_MEMORY_TYPE type)
{
    if (type == KVL_MEMORY_DX11)
        return pContext->InitDX11(nullptr, KVL_DX11_0);
    if (type == KVL_MEMORY_DX9)
        return pContext->InitDX9(nullptr);
    return pContext->InitOpenGL(nullptr, nullptr, nullptr);
}

// The count goes on across contexts and rows, so only the difference of two readings says anything
// about one run.
kvl_int64 Paths(const std::wstring& event) { return KVLDebugGetEventsCount(L"KVLCopyPath", event.c_str()); }

// What the compute device views without a copy here (the driver layer's sharing).
bool Shareable(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format)
{
    // The expected number of views is worked out from this, so it must change together with what
    // the layer can share.
    if (type == KVL_MEMORY_DX11)
        return format == KVL_SURFACE_BGRA || format == KVL_SURFACE_RGBA || format == KVL_SURFACE_GRAY8;
    if (type == KVL_MEMORY_DX9)
        return format == KVL_SURFACE_BGRA || format == KVL_SURFACE_GRAY8;
    return format == KVL_SURFACE_RGBA;
}

// The picture in graphics memory. This platform's DX11 makes no NV12 texture of its own: a
// caller's texture (as a decoder's) holds it.
KVLInterfacePtr<KVLSurface> InGraphicsMemory(KVLContext* pContext, const Picture& src, KVL_MEMORY_TYPE type)
{
    KVLInterfacePtr<KVLSurface> out;
    if (type == KVL_MEMORY_DX11 && src.format == KVL_SURFACE_NV12)
    {
        // The context must have been set up with this DX11 version, as the texture has to belong
        // to the context's own device.
        auto* pDevice = static_cast<ID3D11Device*>(pContext->GetDX11Device(KVL_DX11_0));
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = UINT(src.width);
        desc.Height = UINT(src.height);
        // A plain texture: one mip level, one slice and one sample per pixel. Left at 0, the mip
        // levels would ask for a full chain and the sample count would be invalid.
        desc.MipLevels = desc.ArraySize = desc.SampleDesc.Count = 1;
        desc.Format = DXGI_FORMAT_NV12;
        desc.Usage = D3D11_USAGE_DEFAULT;
        ID3D11Texture2D* pTexture = nullptr;
        EXPECT_EQ(S_OK, pDevice->CreateTexture2D(&desc, nullptr, &pTexture));
        if (!pTexture)
            return out;
        EXPECT_EQ(KVL_OK, pContext->CreateSurfaceFromDX11Native(pTexture, &out, nullptr));
        pTexture->Release();  // the surface holds it
        KVLSurfaceEx* pEx = computetest::Ex(src.surface);
        // The texture was created without content, so the picture is copied in through the surface
        // that wraps it.
        EXPECT_EQ(KVL_OK, pEx->CopySurfaceRegion(out, 0, 0, 0, 0, 0, 0));
        return out;
    }
    KVLInterfacePtr<KVLData> copy;
    EXPECT_EQ(KVL_OK, src.surface->Duplicate(type, &copy));
    out.Attach(SurfaceOf(copy));
    return out;
}

// The picture in graphics memory, through a component of the context; the output against
// the host path's on the same picture, and the output's memory type.
void GraphicsAgainstHost(KVLContext* pContext, const GraphicsCase& g, KVL_MEMORY_TYPE expectedMemory,
                         const std::string& what)
{
    // Both sizes are even, as the shared chroma of NV12 needs.
    const int w = 96, h = 48;
    Picture src = MakePicture(pContext, g.src, w, h);
    FillNoise(src, 29);
    KVLInterfacePtr<KVLSurface> input = InGraphicsMemory(pContext, src, g.graphics);
    // ASSERT leaves only this function, so the caller's loop goes on with its checks and its
    // release of the context.
    ASSERT_TRUE(input) << what;
    // The processor scales to 64x30. For the converter the width is 0, so Through ignores the 30
    // and the size stays 96x48.
    Setting s = {g.component, g.dst, {}, g.component == kVP ? 64 : 0, 30, 0, 0, 0, KVL_MEMORY_UNKNOWN};
    // Both sizes hang on the width, as in Through; testing the height by itself would give a wrong
    // 96x30 for the converter.
    int ow = s.dstWidth ? s.dstWidth : w, oh = s.dstWidth ? s.dstHeight : h;
    KVLInterfacePtr<KVLSurface> out(Through(pContext, s, g.src, w, h, input));
    ASSERT_TRUE(out) << what;
    EXPECT_EQ(expectedMemory, out->GetMemoryType()) << what;
    EXPECT_EQ(g.graphics, input->GetMemoryType()) << what << ": the input is back in its own memory";
    // The same setting on the host picture, so format and size match and only the path differs.
    KVLInterfacePtr<KVLSurface> host(Through(pContext, s, g.src, w, h, src.surface));
    ASSERT_TRUE(host);
    EXPECT_LE(Worst(OnHost(out, ow, oh), OnHost(host, ow, oh)), 1) << what;
}
}

// A graphics surface goes to the compute device through interop (or the copy negotiation
// where the device cannot share it) and the output comes back in the same graphics memory.
TEST(ComputeConverterGraphics, GraphicsMemoryInAndOutThroughTheComputeDevice)
{
    // A reference of the test's own, which keeps the layer in the process from one context to the
    // next until the end of the loop.
    HMODULE layer = LoadLibraryW((computetest::BinFolder() + L"opencl.dll").c_str());
    for (const GraphicsCase& g : kGraphics)
    {
        std::string what = Narrow(KVLGetMemoryTypeName(g.graphics)) + " " + Narrow(KVLSurfaceGetFormatName(g.src)) +
                           " -> " + Narrow(KVLSurfaceGetFormatName(g.dst));
        // A new context for each row, so that it holds just one graphics device beside OpenCL.
        KVLContext* pContext = nullptr;
        ASSERT_EQ(KVL_OK, KVLCreateContext(&pContext));
        if (InitGraphics(pContext, g.graphics) != KVL_OK)
        {
            // Released before the skip, because GTEST_SKIP returns from the test. The rows after
            // this one are then not run either.
            pContext->Release();
            GTEST_SKIP() << "no " << what << " device here";
        }
        ASSERT_EQ(KVL_OK, pContext->InitOpenCL(nullptr));
        std::wstring kind = KVLGetMemoryTypeName(g.graphics);
        // Both counters are read before the run, because earlier rows have already raised them.
        kvl_int64 viewed = Paths(L"Interop:" + kind + L"->OPENCL");
        kvl_int64 back = Paths(L"InteropBack:OPENCL->" + kind);
        {
            kvltest::ScopedWriter trace(L"graphics", KVL_TRACE_WARNING);
            // DX11 makes no NV12 texture of its own: that output stays in OpenCL memory.
            bool noTexture = g.graphics == KVL_MEMORY_DX11 && g.dst == KVL_SURFACE_NV12;
            // BGRA to NV12 on DX11 is the one row whose output does not return to graphics memory,
            // and it must say so in one line.
            GraphicsAgainstHost(pContext, g, noTexture ? KVL_MEMORY_OPENCL : g.graphics, what);
            EXPECT_EQ(noTexture ? 1u : 0u, trace.writer.Count(L"the output stays in OPENCL memory")) << what;
            EXPECT_EQ(0u, trace.writer.Count(L"converting on the host")) << what;
        }
        // The input and the output each through a view (counted both ways) where the device
        // can share their format, through the copy negotiation where it cannot.
        int views = Shareable(g.graphics, g.src) + Shareable(g.graphics, g.dst);
        // Each bool counts as 0 or 1. For DX11 NV12 to BGRA that is 0 + 1, so both counters must
        // have risen by exactly one; every view that is opened must also be given back.
        EXPECT_EQ(viewed + views, Paths(L"Interop:" + kind + L"->OPENCL")) << what;
        EXPECT_EQ(back + views, Paths(L"InteropBack:OPENCL->" + kind)) << what;
        pContext->Terminate();
        pContext->Release();
    }
    if (layer)
        FreeLibrary(layer);
}

// Without a compute device a graphics surface is converted on the host, into host memory.
TEST(ComputeConverterGraphics, WithoutAComputeDeviceTheHostConvertsIntoHostMemory)
{
    // InitOpenCL is deliberately not called on this context, which leaves the host as the only
    // place to convert.
    KVLContext* pContext = nullptr;
    ASSERT_EQ(KVL_OK, KVLCreateContext(&pContext));
    if (pContext->InitDX11(nullptr, KVL_DX11_0) != KVL_OK)
    {
        pContext->Release();
        GTEST_SKIP() << "no DX11 device here";
    }
    GraphicsCase g = {KVL_MEMORY_DX11, kVC, KVL_SURFACE_NV12, KVL_SURFACE_BGRA};
    GraphicsAgainstHost(pContext, g, KVL_MEMORY_HOST, "DX11 NV12 -> BGRA on the host");
    pContext->Terminate();
    pContext->Release();
}

// TVQ memory stays on the TVQ device: converted there, given back in TVQ memory.
TEST(ComputeConverterTvq, TvqMemoryIsConvertedOnItsOwnDevice)
{
    computetest::ComputeSession s(KVL_MEMORY_TVQ);
    ASSERT_TRUE(s.Ready()) << s.initResult;
    Picture src = MakePicture(s.pContext, KVL_SURFACE_NV12, 70, 22);
    FillNoise(src, 41);
    KVLInterfacePtr<KVLData> onDevice;
    ASSERT_EQ(KVL_OK, src.surface->Duplicate(KVL_MEMORY_TVQ, &onDevice));
    // 70x22 to 35x11 is exactly half, so the noise above can be used in spite of the scaling.
    Setting setting = {kVC, KVL_SURFACE_BGRA, {}, 35, 11, 0, 0, 0, KVL_MEMORY_UNKNOWN};
    kvltest::ScopedWriter trace(L"tvq", KVL_TRACE_WARNING);
    KVLInterfacePtr<KVLSurface> device(Through(s.pContext, setting, KVL_SURFACE_NV12, 70, 22, SurfaceOf(onDevice)));
    KVLInterfacePtr<KVLSurface> host(Through(s.pContext, setting, KVL_SURFACE_NV12, 70, 22, src.surface));
    ASSERT_TRUE(device && host);
    EXPECT_EQ(KVL_MEMORY_TVQ, device->GetMemoryType());
    // The output memory alone would not show a fallback, so the warning is checked too.
    EXPECT_EQ(0u, trace.writer.Count(L"converting on the host"));
    EXPECT_LE(Worst(OnHost(device, 35, 11), OnHost(host, 35, 11)), 1);
}
