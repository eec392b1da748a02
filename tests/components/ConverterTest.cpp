// The video converter: every format pair against the reference (at most 1 apart per
// channel), the vector kernels against the plain ones (equal), and the component's
// refusals of what its capabilities do not list.
#include "ComponentsSupport.h"
#include "support/FrameConverter.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Drives the conversion engine directly on host pictures, without a component around it. Run makes
// the destination, picks a kernel set, sets up a converter and converts; the result is then held
// against the reference or against the plain kernels' result. The two checks lean on each other:
// the reference test runs the SSE2 kernels only, and the equality test carries its answer over to
// the plain and AVX2 ones. The format table is both the list of test parameters and the inner loop
// over destinations, so a format added here is tested in both directions.
const KVL_SURFACE_FORMAT kFormats[] = {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_YUV420P, KVL_SURFACE_YUY2,
                                       KVL_SURFACE_BGRA, KVL_SURFACE_RGBA, KVL_SURFACE_ARGB,    KVL_SURFACE_GRAY8};

// Gives each test a context to make pictures from; the engine itself does not use it.
class ContextTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KVL_OK, KVLCreateContext(&m_pContext)); }
    void TearDown() override { m_pContext->Release(); }

    // Only borrows the plane pointers, so the Picture must live until Convert is done. Entries
    // beyond the format's planes stay zero.
    KVLHostPicture Host(const Picture& p)
    {
        KVLHostPicture h = {};
        for (kvl_uint32 i = 0; i < p.surface->GetPlanesCount(); ++i)
        {
            h.planes[i] = p.Plane(int(i));
            h.pitches[i] = p.Pitch(int(i));
        }
        return h;
    }

    // Converts src's region into a new picture with the engine.
    Picture Run(const Picture& src, KVL_SURFACE_FORMAT dstFormat, const RefSettings& r, bool vector)
    {
        // Here true means SSE2; AVX2 can only be asked for by name through the other overload.
        return Run(src, dstFormat, r, vector ? KVL_FRAME_KERNELS_SSE2 : KVL_FRAME_KERNELS_PLAIN);
    }

    // The region is read from the source and the destination gets exactly the size in the
    // settings. A new converter for each call means no tables or state carry over from one
    // conversion to the next.
    Picture Run(const Picture& src, KVL_SURFACE_FORMAT dstFormat, const RefSettings& r, KVL_FRAME_KERNELS form)
    {
        Picture dst = MakePicture(m_pContext, dstFormat, r.dstWidth, r.dstHeight);
        KVLFrameConverter converter;
        // Chosen before Setup. A kernel set the processor lacks fails the test here, so another
        // set cannot quietly stand in for it.
        EXPECT_TRUE(converter.UseKernels(form));
        KVLColorAdjustment adjust;
        adjust.brightness = r.brightness;
        adjust.contrast = r.contrast;
        adjust.saturation = r.saturation;
        converter.Setup(src.format, {r.x, r.y, r.width, r.height}, dstFormat, r.dstWidth, r.dstHeight,
                        r.bt709 ? KVL_COLOR_STANDARD_BT709 : KVL_COLOR_STANDARD_BT601, adjust);
        converter.Convert(Host(src), Host(dst));
        return dst;
    }

    // Compares only the samples of the layout, so padding at the end of the rows does not count.
    // Both pictures must have the same format and size.
    bool SameBytes(const Picture& a, const Picture& b)
    {
        for (const RefSample& s : RefLayout(a.format))
            for (int row = 0; row < a.Rows(s); ++row)
                for (int col = 0; col < a.Cols(s); ++col)
                    if (a.At(s, col, row) != b.At(s, col, row))
                        return false;
        return true;
    }

    KVLContext* m_pContext = nullptr;
};

// One region and size to convert, with the size of the whole source picture, which may be larger
// than the region.
struct Geometry
{
    const char* what;
    int srcWidth, srcHeight;
    RefSettings settings;
    bool smooth;  // scale factors off the 1/256 grid need smooth content
};

// Takes an origin and a size, not two corners. The adjustments keep the defaults of RefSettings.
RefSettings Region(int x, int y, int w, int h, int dw, int dh, bool bt709 = false)
{
    RefSettings r;
    r.x = x, r.y = y, r.width = w, r.height = h, r.dstWidth = dw, r.dstHeight = dh, r.bt709 = bt709;
    return r;
}

// Half and twice the size step through the source by 2 and 0.5 pixels, which are 512 and 128 in
// units of 1/256. The odd crop steps by 61 / 45, about 347.02 such units, so it cannot be met
// exactly and uses smooth content.
const Geometry kGeometries[] = {
    {"same size, BT.601", 70, 38, Region(0, 0, 70, 38, 70, 38), false},
    {"same size, BT.709", 64, 32, Region(0, 0, 64, 32, 64, 32, true), false},
    {"twice the size", 36, 20, Region(0, 0, 36, 20, 72, 40), false},
    {"half the size", 72, 40, Region(0, 0, 72, 40, 36, 20), false},
    {"odd crop, any scale", 80, 50, Region(3, 5, 61, 37, 45, 29, true), true},
};

// The parameter is the source format; the tests loop over the destinations themselves.
class ConverterPairs : public ContextTest, public testing::WithParamInterface<KVL_SURFACE_FORMAT>
{
};
}

// Every source format into every destination format, at every geometry.
TEST_P(ConverterPairs, MatchesTheReferenceWithinOne)
{
    KVL_SURFACE_FORMAT srcFormat = GetParam();
    for (const Geometry& g : kGeometries)
    {
        Picture src = MakePicture(m_pContext, srcFormat, g.srcWidth, g.srcHeight);
        if (g.smooth)
            FillSmooth(src);
        else
            FillNoise(src, 7);
        for (KVL_SURFACE_FORMAT dstFormat : kFormats)
        {
            // The last argument picks the SSE2 kernels.
            Picture dst = Run(src, dstFormat, g.settings, true);
            EXPECT_LE(MaxDifference(src, dst, g.settings), 1)
                << g.what << ": " << Narrow(KVLSurfaceGetFormatName(srcFormat)) << " -> "
                << Narrow(KVLSurfaceGetFormatName(dstFormat));
        }
    }
}

// The vector kernels change speed only: SSE2 and AVX2 give the plain ones' bytes, on rows
// long enough for every vector step and rests of every length.
TEST_P(ConverterPairs, VectorKernelsGiveThePlainResult)
{
    // Asserted first, so that a missing kernel set is reported once and not for every region and
    // format.
    ASSERT_TRUE(KVLFrameConverter::HasKernels(KVL_FRAME_KERNELS_SSE2));
    // The machines this runs on have AVX2; a processor without it keeps the SSE2 path.
    ASSERT_TRUE(KVLFrameConverter::HasKernels(KVL_FRAME_KERNELS_AVX2));
    KVL_SURFACE_FORMAT srcFormat = GetParam();
    Picture src = MakePicture(m_pContext, srcFormat, 134, 34);
    FillNoise(src, 11);
    for (KVL_SURFACE_FORMAT dstFormat : kFormats)
    {
        // Same size, an uneven scaling that shrinks the width and enlarges the height, an odd
        // origin with an odd width, and exactly half. The output widths 134, 57, 131 and 67 leave
        // rests of 6, 9, 3 and 3 after steps of 16, for instance.
        for (RefSettings r : {Region(0, 0, 134, 34, 134, 34), Region(2, 2, 100, 30, 57, 41),
                              Region(1, 3, 131, 29, 131, 29), Region(0, 0, 134, 34, 67, 17)})
        {
            // Made once for each region and used as the measure for both vector forms.
            Picture plain = Run(src, dstFormat, r, KVL_FRAME_KERNELS_PLAIN);
            for (KVL_FRAME_KERNELS form : {KVL_FRAME_KERNELS_SSE2, KVL_FRAME_KERNELS_AVX2})
            {
                Picture vector = Run(src, dstFormat, r, form);
                EXPECT_TRUE(SameBytes(vector, plain))
                    << Narrow(KVLSurfaceGetFormatName(dstFormat)) << (form == KVL_FRAME_KERNELS_AVX2 ? " AVX2" : " SSE2")
                    << " " << r.x << "," << r.y << " " << r.width << "x" << r.height;
            }
        }
    }
}

// The format's name becomes part of the test's name, so it must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ConverterPairs, testing::ValuesIn(kFormats),
                         [](const testing::TestParamInfo<KVL_SURFACE_FORMAT>& info) {
                             return Narrow(KVLSurfaceGetFormatName(info.param));
                         });

TEST(FrameConverter, KnowsExactlyTheListedFormats)
{
    for (KVL_SURFACE_FORMAT f : kFormats)
        EXPECT_TRUE(KVLFrameConverter::IsFormatSupported(f));
    // A real format that is not in the table and the unknown value must both be refused, so the
    // check does not simply say yes.
    EXPECT_FALSE(KVLFrameConverter::IsFormatSupported(KVL_SURFACE_U8V8));
    EXPECT_FALSE(KVLFrameConverter::IsFormatSupported(KVL_SURFACE_UNKNOWN));
}

// Saturated colours and strong adjustments clip the same way in both kernel sets.
TEST_F(ContextTest, ExtremeAdjustmentsClipAlike)
{
    Picture src = MakePicture(m_pContext, KVL_SURFACE_NV12, 64, 16);
    FillNoise(src, 3);
    RefSettings r = Region(0, 0, 64, 16, 64, 16);
    // Far beyond normal use, so that many results leave the range of a byte. Intermediate values
    // that wrap in one kernel set and saturate in another would show up here as different bytes.
    r.contrast = 7.5;
    r.saturation = 7.5;
    r.brightness = 200;
    Picture plain = Run(src, KVL_SURFACE_BGRA, r, KVL_FRAME_KERNELS_PLAIN);
    EXPECT_TRUE(SameBytes(Run(src, KVL_SURFACE_BGRA, r, KVL_FRAME_KERNELS_SSE2), plain));
    EXPECT_TRUE(SameBytes(Run(src, KVL_SURFACE_BGRA, r, KVL_FRAME_KERNELS_AVX2), plain));
}
