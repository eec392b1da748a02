// The converter and processor read exactly the picture's samples: odd 4:2:0 sizes (whose
// surfaces keep even plane sizes), crops of the surface and crops asked through "CropRect",
// each against the reference; and conversions that change nothing copy the samples as they
// are (no chroma resampled on the way).
#include "ComponentsSupport.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// One conversion and the region it should read. The picture size is that of the surface crop, or
// of the whole surface without one. "CropRect" counts from the picture's corner, while the
// expected region counts from the surface's: a surface crop at (2,2) and a CropRect at (1,1) give
// a region at (3,3).
struct Job
{
    const char* what;
    const wchar_t* component;
    KVL_SURFACE_FORMAT src, dst;
    int surfaceWidth, surfaceHeight;
    KVLRect surfaceCrop;  // right 0: none
    int width, height;    // the picture Init names
    KVLRect cropRect;     // right 0: no "CropRect"
    int dstWidth, dstHeight;
    RefSettings expected;  // the region read and the destination size
};

RefSettings Ref(int x, int y, int w, int h, int dw, int dh)
{
    RefSettings r;
    r.x = x, r.y = y, r.width = w, r.height = h, r.dstWidth = dw, r.dstHeight = dh;
    return r;
}

// Run() compares the component by pointer, so table rows must use these constants and not an equal
// string of their own.
const wchar_t* const kVC = L"KVLVideoConverter";
const wchar_t* const kVP = L"KVLVideoProcessor";

// Rectangles are left, top, right, bottom with the last two outside: {2, 2, 17, 9} is 15x7 at
// (2,2). Processor rows keep one format on both sides, since Run() sets an output format for the
// converter only.
const Job kJobs[] = {
    {"NV12 17x9 -> BGRA", kVC, KVL_SURFACE_NV12, KVL_SURFACE_BGRA, 17, 9, {}, 17, 9, {}, 17, 9, Ref(0, 0, 17, 9, 17, 9)},
    {"YUV420P 17x9 -> RGBA", kVC, KVL_SURFACE_YUV420P, KVL_SURFACE_RGBA, 17, 9, {}, 17, 9, {}, 17, 9,
     Ref(0, 0, 17, 9, 17, 9)},
    {"YV12 17x9 -> NV12", kVC, KVL_SURFACE_YV12, KVL_SURFACE_NV12, 17, 9, {}, 17, 9, {}, 17, 9, Ref(0, 0, 17, 9, 17, 9)},
    {"BGRA 17x9 -> NV12", kVC, KVL_SURFACE_BGRA, KVL_SURFACE_NV12, 17, 9, {}, 17, 9, {}, 17, 9, Ref(0, 0, 17, 9, 17, 9)},
    {"NV12 17x9 -> YUY2 scaled", kVC, KVL_SURFACE_NV12, KVL_SURFACE_YUY2, 17, 9, {}, 17, 9, {}, 11, 5,
     Ref(0, 0, 17, 9, 11, 5)},
    {"NV12 surface crop (2,2,15x7) -> BGRA", kVC, KVL_SURFACE_NV12, KVL_SURFACE_BGRA, 20, 12, {2, 2, 17, 9}, 15, 7, {},
     15, 7, Ref(2, 2, 15, 7, 15, 7)},
    {"NV12 CropRect (1,1,15x7) -> BGRA", kVC, KVL_SURFACE_NV12, KVL_SURFACE_BGRA, 17, 9, {}, 17, 9, {1, 1, 16, 8}, 15,
     7, Ref(1, 1, 15, 7, 15, 7)},
    {"NV12 CropRect (1,1,15x7) -> NV12 by the processor", kVP, KVL_SURFACE_NV12, KVL_SURFACE_NV12, 17, 9, {}, 17, 9,
     {1, 1, 16, 8}, 15, 7, Ref(1, 1, 15, 7, 15, 7)},
    {"YUV420P crop (2,2,13x5) then CropRect (1,1,11x3) by the processor", kVP, KVL_SURFACE_YUV420P,
     KVL_SURFACE_YUV420P, 20, 12, {2, 2, 15, 7}, 13, 5, {1, 1, 12, 4}, 11, 3, Ref(3, 3, 11, 3, 11, 3)},
};

class PictureGeometryTest : public testing::Test
{
protected:
    void SetUp() override { ASSERT_EQ(KVL_OK, KVLCreateContext(&m_pContext)); }
    void TearDown() override { m_pContext->Release(); }

    // One picture through a fresh component; the output seen at the expected size.
    Picture Run(const Job& job, const Picture& src)
    {
        // Returned with no surface when a step fails, so callers check the surface before they
        // read samples.
        Picture out;
        KVLInterfacePtr<KVLComponent> c;
        EXPECT_EQ(KVL_OK, KVLCreateComponent(m_pContext, job.component, &c));
        if (!c)
            return out;
        KVLVariantStruct v;
        KVLVariantInit(&v);
        if (job.component == kVC)
        {
            KVLVariantAssignInt64(&v, job.dst);
            c->SetProperty(KVL_VIDEO_OUTPUT_FORMAT, v);
        }
        // The crop has to be set before Init. A right edge of 0 marks a row without one.
        if (job.cropRect.right)
        {
            KVLVariantAssignRect(&v, job.cropRect);
            c->SetProperty(KVL_VIDEO_CROP, v);
        }
        EXPECT_EQ(KVL_OK, c->Init(job.src, job.width, job.height));
        // Without an output size the output is as large as the region read, so the property is set
        // only when the two differ, as for 17x9 to 11x5. It is set on a component that is already
        // running, then Terminate and a second Init make it count. This also shows that a
        // component can be started again.
        if (job.dstWidth != job.expected.width || job.dstHeight != job.expected.height)
        {
            KVLVariantAssignSize(&v, {job.dstWidth, job.dstHeight});
            c->SetProperty(KVL_VIDEO_OUTPUT_SIZE, v);
            c->Terminate();
            EXPECT_EQ(KVL_OK, c->Init(job.src, job.width, job.height));
        }
        EXPECT_EQ(KVL_OK, c->SubmitInput(src.surface));
        KVLInterfacePtr<KVLData> data;
        EXPECT_EQ(KVL_OK, c->QueryOutput(&data));
        if (!data)
            return out;
        // The query gives the picture its own reference to the surface, so the surface outlives
        // both the data pointer and the component, which end with this function.
        data->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&out.surface));
        out.format = out.surface->GetFormat();
        // The size comes from the job and not from the planes, because an odd 4:2:0 picture such
        // as 17x9 lies in planes of even size.
        out.width = job.dstWidth;
        out.height = job.dstHeight;
        return out;
    }

    // Noise covers the surface before the crop is set, so samples outside the crop differ from
    // those inside and a read at the wrong place shows in the result.
    Picture Source(const Job& job, unsigned seed)
    {
        Picture src = MakePicture(m_pContext, job.src, job.surfaceWidth, job.surfaceHeight);
        FillNoise(src, seed);
        const KVLRect& c = job.surfaceCrop;
        if (c.right)
        {
            // SetCrop takes a corner and a size, so the right and bottom edges are turned into
            // width and height: {2, 2, 17, 9} becomes 2, 2, 15, 7.
            EXPECT_EQ(KVL_OK, src.surface->SetCrop(c.left, c.top, c.right - c.left, c.bottom - c.top));
        }
        return src;
    }

    KVLContext* m_pContext = nullptr;
};
}

TEST_F(PictureGeometryTest, OddSizesAndCropsReadExactlyThePicture)
{
    for (const Job& job : kJobs)
    {
        Picture src = Source(job, 21);
        Picture out = Run(job, src);
        ASSERT_TRUE(out.surface) << job.what;
        EXPECT_EQ(job.dst, out.format) << job.what;
        // A sample may differ from the reference by one step; more than that fails the row.
        EXPECT_LE(MaxDifference(src, out, job.expected), 1) << job.what;
    }
}

namespace
{
// A job whose output has the format and size of its input. The start position is given apart from
// the crop because the comparison needs it to find each sample in the source.
struct CopyJob
{
    const char* what;
    const wchar_t* component;
    KVL_SURFACE_FORMAT format;
    int surfaceWidth, surfaceHeight;
    KVLRect surfaceCrop;  // right 0: none
    int width, height;
    int x, y;  // where the picture starts in the source
};

// The start positions are even, so they fall on whole chroma samples and the divisions by subX and
// subY in the test lose nothing.
const CopyJob kCopies[] = {
    {"NV12 64x32", kVC, KVL_SURFACE_NV12, 64, 32, {}, 64, 32, 0, 0},
    {"NV12 17x9", kVC, KVL_SURFACE_NV12, 17, 9, {}, 17, 9, 0, 0},
    {"NV12 cropped at (4,2)", kVC, KVL_SURFACE_NV12, 40, 20, {4, 2, 34, 15}, 29, 13, 4, 2},
    {"YUY2 33x7", kVC, KVL_SURFACE_YUY2, 33, 7, {}, 33, 7, 0, 0},
    {"YV12 18x10", kVC, KVL_SURFACE_YV12, 18, 10, {}, 18, 10, 0, 0},
    {"BGRA 19x5", kVC, KVL_SURFACE_BGRA, 19, 5, {}, 19, 5, 0, 0},
    {"processor, NV12 with nothing to do", kVP, KVL_SURFACE_NV12, 35, 11, {}, 35, 11, 0, 0},
    {"processor, YUV420P cropped at (2,4)", kVP, KVL_SURFACE_YUV420P, 30, 20, {2, 4, 25, 17}, 23, 13, 2, 4},
};
}

// Every sample of the picture comes out as it went in, each pass (no blur from one to the next).
TEST_F(PictureGeometryTest, ConversionsThatChangeNothingCopyTheSamples)
{
    for (const CopyJob& c : kCopies)
    {
        Job job = {c.what, c.component, c.format, c.format, c.surfaceWidth, c.surfaceHeight, c.surfaceCrop,
                   c.width, c.height, {}, c.width, c.height, Ref(c.x, c.y, c.width, c.height, c.width, c.height)};
        Picture src = Source(job, 33);
        Picture once = Run(job, src);
        ASSERT_TRUE(once.surface) << c.what;
        Job again = job;
        again.surfaceCrop = {};
        again.surfaceWidth = c.width;
        again.surfaceHeight = c.height;
        // Feeds the first output back in. Chroma that is resampled a little on each pass would
        // drift further here than in a single pass.
        Picture twice = Run(again, once);
        ASSERT_TRUE(twice.surface) << c.what;
        // Differences from both passes are counted together, so a bad row gives one failure with a
        // number and not one for each sample.
        int wrong = 0;
        for (const RefSample& s : RefLayout(c.format))
            for (int row = 0; row < once.Rows(s); ++row)
                for (int col = 0; col < once.Cols(s); ++col)
                {
                    // Two pixels share a V, and the last pixel of an odd row has no partner. With
                    // width 33, column 15 gives 31 and is compared; column 16 gives 33 and is
                    // skipped.
                    if (c.format == KVL_SURFACE_YUY2 && s.channel == REF_V && 2 * col + 1 >= c.width)
                        continue;  // an odd YUY2 row ends with Y U
                    // The start position is scaled to the channel: for YUV420P at (2,4) luma is
                    // offset by 2 and 4, chroma by 1 and 2. Both passes are compared with the
                    // first source, not with each other.
                    uint8_t expected = src.At(s, col + c.x / s.subX, row + c.y / s.subY);
                    wrong += once.At(s, col, row) != expected;
                    wrong += twice.At(s, col, row) != expected;
                }
        EXPECT_EQ(0, wrong) << c.what;
    }
}
