// The converter and processor components through the factory: a surface in, a converted
// surface out, time stamps kept, and every refusal with its code.
#include "ComponentsSupport.h"

using namespace kvl;
using namespace kvltest;

namespace
{
class VideoComponentTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KVL_OK, KVLCreateContext(&m_pContext)); }
    // The component goes before the context it was created with. As a member it would otherwise be
    // let go only after this function, when the context has been released.
    void TearDown() override
    {
        m_pComponent.Reset();
        m_pContext->Release();
    }

    // Some tests call this several times, and each call puts a fresh component in the same
    // pointer, so no property or state carries over. A failed ASSERT ends only this helper, and
    // the test goes on.
    void Create(const wchar_t* id) { ASSERT_EQ(KVL_OK, KVLCreateComponent(m_pContext, id, &m_pComponent)); }
    // Expects the property to be accepted whatever the number. Values that make no sense are
    // refused later, by Init, and the refusal tests count on that.
    void SetInt(const wchar_t* name, kvl_int64 v)
    {
        KVLVariantStruct value;
        KVLVariantInit(&value);
        KVLVariantAssignInt64(&value, v);
        EXPECT_EQ(KVL_OK, m_pComponent->SetProperty(name, value));
    }
    void SetDouble(const wchar_t* name, double v)
    {
        KVLVariantStruct value;
        KVLVariantInit(&value);
        KVLVariantAssignDouble(&value, v);
        EXPECT_EQ(KVL_OK, m_pComponent->SetProperty(name, value));
    }
    void SetSize(const wchar_t* name, kvl_int32 w, kvl_int32 h)
    {
        KVLVariantStruct value;
        KVLVariantInit(&value);
        KVLVariantAssignSize(&value, {w, h});
        EXPECT_EQ(KVL_OK, m_pComponent->SetProperty(name, value));
    }
    // Submits one picture and takes the output back as a picture.
    Picture Through(const Picture& src)
    {
        // Needs a component that has been initialized and has no input waiting. The surface stays
        // empty when no output comes.
        Picture out;
        EXPECT_EQ(KVL_OK, m_pComponent->SubmitInput(src.surface));
        KVLInterfacePtr<KVLData> pData;
        EXPECT_EQ(KVL_OK, m_pComponent->QueryOutput(&pData));
        if (!pData)
            return out;
        EXPECT_EQ(KVL_OK, pData->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&out.surface)));
        out.format = out.surface->GetFormat();
        // The size is read from the first plane and not from what the test asked for, so callers
        // can check the size the component chose.
        out.width = out.surface->GetPlaneAt(0)->GetWidth();
        out.height = out.surface->GetPlaneAt(0)->GetHeight();
        return out;
    }

    KVLContext* m_pContext = nullptr;
    KVLInterfacePtr<KVLComponent> m_pComponent;
};
}

TEST_F(VideoComponentTest, ConverterConvertsTheInputsCropAndKeepsTimes)
{
    Create(L"KVLVideoConverter");
    // Format, size and color standard are set before Init, which is where the component takes them
    // up.
    SetInt(KVL_VIDEO_OUTPUT_FORMAT, KVL_SURFACE_BGRA);
    SetSize(KVL_VIDEO_OUTPUT_SIZE, 48, 30);
    SetInt(KVL_VIDEO_COLOR_STANDARD, KVL_COLOR_STANDARD_BT709);
    // Init names the size of the crop, 64x40, and not that of the 80x50 surface that carries it.
    ASSERT_EQ(KVL_OK, m_pComponent->Init(KVL_SURFACE_NV12, 64, 40));
    Picture src = MakePicture(m_pContext, KVL_SURFACE_NV12, 80, 50);
    FillSmooth(src);
    // The crop ends at 68 and 46, inside the surface. The smooth fill covers the whole surface, so
    // reading from the corner instead of (4,6) would give other values.
    ASSERT_EQ(KVL_OK, src.surface->SetCrop(4, 6, 64, 40));
    src.surface->SetPts(1234);
    src.surface->SetDuration(40);
    Picture out = Through(src);
    ASSERT_TRUE(out.surface);
    EXPECT_EQ(KVL_SURFACE_BGRA, out.format);
    EXPECT_EQ(48, out.width);
    EXPECT_EQ(30, out.height);
    EXPECT_EQ(1234, out.surface->GetPts());
    EXPECT_EQ(40, out.surface->GetDuration());
    RefSettings r;
    // The reference reads the same 64x40 region and scales it to 48x30, each side by three
    // quarters.
    r.x = 4, r.y = 6, r.width = 64, r.height = 40, r.dstWidth = 48, r.dstHeight = 30, r.bt709 = true;
    EXPECT_LE(MaxDifference(src, out, r), 1);
}

TEST_F(VideoComponentTest, OutputFlowRepeatFullAndEnd)
{
    Create(L"KVLVideoConverter");
    KVLInterfacePtr<KVLData> pData;
    // Before Init even the end mark, a null input, is refused.
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pComponent->SubmitInput(nullptr));
    ASSERT_EQ(KVL_OK, m_pComponent->Init(KVL_SURFACE_GRAY8, 16, 16));
    EXPECT_EQ(KVL_ALREADY_INITIALIZED, m_pComponent->Init(KVL_SURFACE_GRAY8, 16, 16));
    // KVL_REPEAT means that there is no output yet and input is wanted.
    EXPECT_EQ(KVL_REPEAT, m_pComponent->QueryOutput(&pData));
    Picture src = MakePicture(m_pContext, KVL_SURFACE_GRAY8, 16, 16);
    ASSERT_EQ(KVL_OK, m_pComponent->SubmitInput(src.surface));
    // The component holds one input at a time. A second is refused until the output of the first
    // is taken, and the refusal does not disturb that output, which the next call still gets.
    EXPECT_EQ(KVL_INPUT_FULL, m_pComponent->SubmitInput(src.surface));
    ASSERT_EQ(KVL_OK, m_pComponent->QueryOutput(&pData));
    // A null input ends the stream. Nothing is waiting at this point, so the next query reports
    // the end at once, and a surface sent after the end is a wrong state and not a full input.
    EXPECT_EQ(KVL_OK, m_pComponent->SubmitInput(nullptr));
    EXPECT_EQ(KVL_EOF, m_pComponent->QueryOutput(&pData));
    EXPECT_EQ(KVL_WRONG_STATE, m_pComponent->SubmitInput(src.surface));
    EXPECT_EQ(KVL_OK, m_pComponent->Terminate());
    // The first Terminate brings the component back to the state before Init, so a second one has
    // nothing to end.
    EXPECT_EQ(KVL_NOT_INITIALIZED, m_pComponent->Terminate());
}

namespace
{
// Zero leaves an output property unset, so the component's own default applies. A table row
// therefore cannot ask for an output width of zero.
struct InitRefusal
{
    const char* what;
    KVL_SURFACE_FORMAT format;
    kvl_int32 width, height;
    kvl_int64 outputFormat;  // 0: not set
    kvl_int32 outputWidth;   // 0: not set
    KVL_RESULT expected;
};

// Each row has one bad value and is otherwise acceptable, so the expected code can only come from
// that value.
const InitRefusal kInitRefusals[] = {
    {"unlisted input format", KVL_SURFACE_U8V8, 16, 16, 0, 0, KVL_SURFACE_FORMAT_NOT_SUPPORTED},
    {"no format", KVL_SURFACE_UNKNOWN, 16, 16, 0, 0, KVL_SURFACE_FORMAT_NOT_SUPPORTED},
    {"zero width", KVL_SURFACE_NV12, 0, 16, 0, 0, KVL_INVALID_RESOLUTION},
    {"too tall", KVL_SURFACE_NV12, 16, 16385, 0, 0, KVL_INVALID_RESOLUTION},
    {"unlisted output format", KVL_SURFACE_NV12, 16, 16, KVL_SURFACE_U8V8, 0, KVL_SURFACE_FORMAT_NOT_SUPPORTED},
    {"output too wide", KVL_SURFACE_NV12, 16, 16, 0, 20000, KVL_INVALID_RESOLUTION},
    {"negative output", KVL_SURFACE_NV12, 16, 16, 0, -4, KVL_INVALID_RESOLUTION},
};
}

TEST_F(VideoComponentTest, ConverterRefusesWhatItsCapabilitiesDoNotList)
{
    for (const InitRefusal& c : kInitRefusals)
    {
        Create(L"KVLVideoConverter");
        if (c.outputFormat)
            SetInt(KVL_VIDEO_OUTPUT_FORMAT, c.outputFormat);
        // Only the width varies; the height is 16 in each row that sets a size. The property call
        // itself succeeds even for -4 or 20000.
        if (c.outputWidth)
            SetSize(KVL_VIDEO_OUTPUT_SIZE, c.outputWidth, 16);
        // The writer starts after the properties are set, so the single line counted below belongs
        // to Init.
        ScopedWriter trace(L"refusal");
        EXPECT_EQ(c.expected, m_pComponent->Init(c.format, c.width, c.height)) << c.what;
        EXPECT_EQ(1u, trace.writer.lines.size()) << c.what;
    }
}

TEST_F(VideoComponentTest, ConverterRefusesInputsOtherThanItsOwn)
{
    Create(L"KVLVideoConverter");
    ASSERT_EQ(KVL_OK, m_pComponent->Init(KVL_SURFACE_NV12, 32, 32));
    // The size matches what Init was given, so the format alone is the reason for the refusal.
    Picture other = MakePicture(m_pContext, KVL_SURFACE_BGRA, 32, 32);
    EXPECT_EQ(KVL_INVALID_FORMAT, m_pComponent->SubmitInput(other.surface));
    KVLInterfacePtr<KVLBuffer> pBuffer;
    // A buffer is valid data but not a surface, which has a code of its own, apart from a surface
    // of the wrong format.
    ASSERT_EQ(KVL_OK, m_pContext->AllocBuffer(KVL_MEMORY_HOST, 64, &pBuffer));
    EXPECT_EQ(KVL_INVALID_DATA_TYPE, m_pComponent->SubmitInput(pBuffer));
    KVLInterfacePtr<KVLData> pData;
    // Neither refused input was kept, so the component still asks for one.
    EXPECT_EQ(KVL_REPEAT, m_pComponent->QueryOutput(&pData));
}

TEST_F(VideoComponentTest, ProcessorCropsScalesAndAdjusts)
{
    Create(L"KVLVideoProcessor");
    KVLVariantStruct crop;
    KVLVariantInit(&crop);
    // The edges give a region of 48x32 at (8,4), which is then scaled to 40x20. No output format
    // is set, so the output stays RGBA like the input.
    KVLVariantAssignRect(&crop, {8, 4, 56, 36});
    ASSERT_EQ(KVL_OK, m_pComponent->SetProperty(KVL_VIDEO_CROP, crop));
    SetSize(KVL_VIDEO_OUTPUT_SIZE, 40, 20);
    SetDouble(KVL_VIDEO_BRIGHTNESS, 12);
    SetDouble(KVL_VIDEO_CONTRAST, 1.25);
    SetDouble(KVL_VIDEO_SATURATION, 0.5);
    ASSERT_EQ(KVL_OK, m_pComponent->Init(KVL_SURFACE_RGBA, 64, 40));
    Picture src = MakePicture(m_pContext, KVL_SURFACE_RGBA, 64, 40);
    FillSmooth(src);
    Picture out = Through(src);
    ASSERT_TRUE(out.surface);
    EXPECT_EQ(KVL_SURFACE_RGBA, out.format);
    RefSettings r;
    r.x = 8, r.y = 4, r.width = 48, r.height = 32, r.dstWidth = 40, r.dstHeight = 20;
    r.brightness = 12, r.contrast = 1.25, r.saturation = 0.5;
    // Crop, scaling and the three adjustments are compared in one step, so the reference has to
    // apply all of them as the processor does.
    EXPECT_LE(MaxDifference(src, out, r), 1);
}

TEST_F(VideoComponentTest, ProcessorRefusesCropsOutsideAndAdjustmentsOutOfRange)
{
    Create(L"KVLVideoProcessor");
    KVLVariantStruct crop;
    KVLVariantInit(&crop);
    // The right edge, 70, lies beyond the picture's width of 64. The property is accepted because
    // the picture size is known only at Init, which then refuses the crop.
    KVLVariantAssignRect(&crop, {8, 4, 70, 36});
    ASSERT_EQ(KVL_OK, m_pComponent->SetProperty(KVL_VIDEO_CROP, crop));
    EXPECT_EQ(KVL_INVALID_ARG, m_pComponent->Init(KVL_SURFACE_NV12, 64, 40));
    Create(L"KVLVideoProcessor");
    SetDouble(KVL_VIDEO_CONTRAST, -1);
    EXPECT_EQ(KVL_OUT_OF_RANGE, m_pComponent->Init(KVL_SURFACE_NV12, 64, 40));
    Create(L"KVLVideoProcessor");
    // Saturation is given as an integer here and as a double in the test above. The code is still
    // out of range, so the integer is read as a number and not refused for its type.
    SetInt(KVL_VIDEO_SATURATION, 9);
    EXPECT_EQ(KVL_OUT_OF_RANGE, m_pComponent->Init(KVL_SURFACE_NV12, 64, 40));
}

namespace
{
// What a codec component says about itself and the code its Init gives.
struct FixtureRow
{
    const wchar_t* id;
    const wchar_t* type;
    KVL_RESULT init;
};

// Encoder and decoder each have a code for the absent codec, while the parser answers with the
// general KVL_NOT_SUPPORTED.
const FixtureRow kFixtures[] = {
    {L"KVLVideoEncoderTXE_AVC", L"VideoEncoder", KVL_ENCODER_NOT_PRESENT},
    {L"KVLVideoDecoderRXD_H264_AVC", L"VideoDecoder", KVL_DECODER_NOT_PRESENT},
    {L"KVLVideoStreamParser", L"StreamParser", KVL_NOT_SUPPORTED},
};
}

TEST_F(VideoComponentTest, CodecFixturesSayTheCodecIsAbsentAndRefuseMedia)
{
    Picture src = MakePicture(m_pContext, KVL_SURFACE_NV12, 16, 16);
    for (const FixtureRow& f : kFixtures)
    {
        Create(f.id);
        KVLVariantStruct type;
        KVLVariantInit(&type);
        ASSERT_EQ(KVL_OK, m_pComponent->GetProperty(KVL_COMPONENT_TYPE, &type));
        EXPECT_STREQ(f.type, type.wstringValue);
        // The variant holds the string just compared, so it is cleared only after the check, once
        // for each component.
        KVLVariantClear(&type);
        EXPECT_EQ(f.init, m_pComponent->Init(KVL_SURFACE_NV12, 16, 16));
        // The codes stay KVL_NOT_SUPPORTED after the refused Init, where the converter would
        // answer KVL_NOT_INITIALIZED.
        EXPECT_EQ(KVL_NOT_SUPPORTED, m_pComponent->SubmitInput(src.surface));
        KVLInterfacePtr<KVLData> pData;
        EXPECT_EQ(KVL_NOT_SUPPORTED, m_pComponent->QueryOutput(&pData));
        EXPECT_FALSE(pData);
    }
}

// Outputs are pooled: one still held is never written again, one let go is reused clean.
TEST_F(VideoComponentTest, HeldOutputsAreNeverReused)
{
    Create(L"KVLVideoConverter");
    ASSERT_EQ(KVL_OK, m_pComponent->Init(KVL_SURFACE_GRAY8, 32, 8));
    Picture src = MakePicture(m_pContext, KVL_SURFACE_GRAY8, 32, 8);
    FillNoise(src, 5);
    Picture first = Through(src);
    ASSERT_TRUE(first.surface);
    KVLVariantStruct mark;
    KVLVariantInit(&mark);
    KVLVariantAssignBool(&mark, true);
    // Marks the first output with a property, so that its later reuse can show whether old
    // properties are removed.
    first.surface->SetProperty(L"Mark", mark);
    // Kept from the first output before the source is filled with other noise. If the second pass
    // wrote into the held surface, this sample could change.
    uint8_t before = first.Plane(0)[0];
    FillNoise(src, 6);
    Picture second = Through(src);
    EXPECT_NE(first.surface.Get(), second.surface.Get());
    EXPECT_EQ(before, first.Plane(0)[0]);
    // The plain pointer holds no reference and is used only to compare addresses once the surface
    // is let go. Keeping a counted pointer here would keep the surface out of the pool.
    KVLSurface* pFirst = first.surface.Get();
    first.surface.Reset();
    Picture third = Through(src);
    // The second output is still held, so the first surface is the one free to come back, and it
    // must come back without the mark.
    EXPECT_EQ(pFirst, third.surface.Get());
    EXPECT_FALSE(third.surface->HasProperty(L"Mark"));
}
