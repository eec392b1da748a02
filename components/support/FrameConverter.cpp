/*
 * Turns a region of a host picture into another pixel format and size, one destination row at a
 * time, in fixed point up to the final rounding. Setup resolves both formats to layouts and
 * precomputes colour constants and sampling taps; Convert and Describe read that state, so it has
 * to run first. For a row, SampleRow blends two source rows per plane and spreads the channels to
 * the destination width, ColorRow moves them into the destination's colour family and PackRow
 * writes bytes. Chroma for 4:2:0 destinations waits in a side buffer until its row pair is
 * complete. A plain copy bypasses these stages.
 */
#include "FrameConverter.h"

#include <math.h>
#include <string.h>

#include <algorithm>

namespace kvl
{
namespace
{
// The values index `sampled`, `work` and the pointer table `p`, and Describe hands them out as the
// plain numbers listed in KVLConversionPlan, so the order cannot change on its own. CH_COUNT only
// sizes arrays.
enum Channel
{
    CH_Y,
    CH_U,
    CH_V,
    CH_R,
    CH_G,
    CH_B,
    CH_A,
    CH_GRAY,
    CH_COUNT
};

enum Family
{
    FAMILY_YUV,
    FAMILY_RGB,
    FAMILY_GRAY
};

// Sample i of a channel sits at byte i * step + offset of its plane row. YUY2 V has step 4 and
// offset 3, so sample 2 is byte 11 and covers picture columns 4 and 5.
struct ChannelLayout
{
    Channel channel;
    int plane;
    int offset;  // bytes from the start of a plane column
    int step;    // bytes from one sample of the channel to the next
    int subX;    // picture columns one sample covers
};

// A plane column is the unit that rows are measured and copied in: one U V pair (2 bytes, 2
// picture columns) in NV12's second plane, but one pixel (2 bytes) in YUY2. YUY2 therefore has a
// plane subX of 1 while its chroma channels have a subX of 2, and code that cares about chroma
// alignment must look at both.
struct PlaneLayout
{
    int subX;            // picture columns one plane column covers
    int subY;            // picture rows one plane row covers
    int bytesPerColumn;  // bytes of one plane column
};

enum Chroma
{
    CHROMA_444,
    CHROMA_422,  // packed Y U Y V
    CHROMA_420
};

// Entries past planeCount and channelCount are zero-filled, so loops must stop at the counts. In
// the 32-bit formats the four offsets are a permutation of 0 to 3, which PackRow relies on.
struct FormatLayout
{
    KVL_SURFACE_FORMAT format;
    Family family;
    Chroma chroma;
    int planeCount;
    PlaneLayout planes[3];
    int channelCount;
    ChannelLayout channels[4];
};

// YV12 keeps V in plane 1 and U in plane 2; YUV420P the other way round. The RGB byte
// orders follow the format names, lowest address first.
const FormatLayout kLayouts[] = {
    {KVL_SURFACE_NV12, FAMILY_YUV, CHROMA_420, 2, {{1, 1, 1}, {2, 2, 2}}, 3,
     {{CH_Y, 0, 0, 1, 1}, {CH_U, 1, 0, 2, 2}, {CH_V, 1, 1, 2, 2}}},
    {KVL_SURFACE_YV12, FAMILY_YUV, CHROMA_420, 3, {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}}, 3,
     {{CH_Y, 0, 0, 1, 1}, {CH_V, 1, 0, 1, 2}, {CH_U, 2, 0, 1, 2}}},
    {KVL_SURFACE_YUV420P, FAMILY_YUV, CHROMA_420, 3, {{1, 1, 1}, {2, 2, 1}, {2, 2, 1}}, 3,
     {{CH_Y, 0, 0, 1, 1}, {CH_U, 1, 0, 1, 2}, {CH_V, 2, 0, 1, 2}}},
    {KVL_SURFACE_YUY2, FAMILY_YUV, CHROMA_422, 1, {{1, 1, 2}}, 3,
     {{CH_Y, 0, 0, 2, 1}, {CH_U, 0, 1, 4, 2}, {CH_V, 0, 3, 4, 2}}},
    {KVL_SURFACE_BGRA, FAMILY_RGB, CHROMA_444, 1, {{1, 1, 4}}, 4,
     {{CH_B, 0, 0, 4, 1}, {CH_G, 0, 1, 4, 1}, {CH_R, 0, 2, 4, 1}, {CH_A, 0, 3, 4, 1}}},
    {KVL_SURFACE_RGBA, FAMILY_RGB, CHROMA_444, 1, {{1, 1, 4}}, 4,
     {{CH_R, 0, 0, 4, 1}, {CH_G, 0, 1, 4, 1}, {CH_B, 0, 2, 4, 1}, {CH_A, 0, 3, 4, 1}}},
    {KVL_SURFACE_ARGB, FAMILY_RGB, CHROMA_444, 1, {{1, 1, 4}}, 4,
     {{CH_A, 0, 0, 4, 1}, {CH_R, 0, 1, 4, 1}, {CH_G, 0, 2, 4, 1}, {CH_B, 0, 3, 4, 1}}},
    {KVL_SURFACE_GRAY8, FAMILY_GRAY, CHROMA_444, 1, {{1, 1, 1}}, 1, {{CH_GRAY, 0, 0, 1, 1}}},
};

// The result points into the static table, so it stays valid and two equal pointers mean the same
// format; IsCopy compares them that way. Null means the format is not supported.
const FormatLayout* FindLayout(KVL_SURFACE_FORMAT format)
{
    for (const FormatLayout& layout : kLayouts)
    {
        if (layout.format == format)
            return &layout;
    }
    return nullptr;
}

// One output sample: the two source samples around it and the weight of the second, in 1/256.
struct Tap
{
    int i0;
    int i1;
    int w;
};

// Rounds towards minus infinity where plain division would round towards zero: FloorDiv(-2, 4) is
// -1, not 0. Prepare needs this to see that a channel has no sample in the row. b must be
// positive.
inline int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Samples of a plane axis with `sub` picture pixels per sample, for `count` outputs spread
// over the region [start, start + size). Positions are clamped to the samples in [lo, hi].
std::vector<Tap> BuildTaps(int start, int size, int count, int sub, int lo, int hi)
{
    std::vector<Tap> taps(static_cast<size_t>(count));
    double scale = double(size) / double(count);
    for (int d = 0; d < count; ++d)
    {
        // Destination pixel centres are mapped to picture positions, then to sample positions.
        // With start 0, size 4, count 2 and sub 1, output 0 lands on 0.5 (samples 0 and 1, weight
        // 128) and output 1 on 2.5 (samples 2 and 3, weight 128).
        double s = (start + (d + 0.5) * scale) / sub - 0.5;
        s = std::min(std::max(s, double(lo)), double(hi));
        int i0 = int(floor(s));
        int w = int(lround((s - i0) * 256.0));
        // A fraction just under 1 rounds to a full 256; it becomes the next sample with weight 0,
        // so weights stay within 0 to 255. The step cannot pass hi, because s was clamped to hi
        // and a fraction means i0 is below it.
        if (w == 256)
        {
            ++i0;
            w = 0;
        }
        // At the last sample i1 repeats i0, so the blend reads nothing beyond hi.
        taps[size_t(d)] = {i0, std::min(i0 + 1, hi), w};
    }
    return taps;
}

// 1.0 becomes 4096. An int16_t holds values just below 8 at this scale, which is why Setup caps
// the gains at 7.99.
inline int16_t Fix12(double c) { return int16_t(lround(c * 4096.0)); }

// Video-range YUV from and to full-range RGB, from the standard's luma weights.
struct ColorMatrices
{
    KVLYuvToRgbMatrix toRgb;
    int16_t toYuv[3][3];  // rows Y, U, V; columns R, G, B
    int16_t gray[3];      // R, G, B weights of full-range luma
};

// Any standard other than BT.709 gets the BT.601 weights. Both directions come from the same kr
// and kb, so they stay inverse to each other up to rounding.
ColorMatrices MakeMatrices(KVL_COLOR_STANDARD standard)
{
    double kr = standard == KVL_COLOR_STANDARD_BT709 ? 0.2126 : 0.299;
    double kb = standard == KVL_COLOR_STANDARD_BT709 ? 0.0722 : 0.114;
    double kg = 1.0 - kr - kb;
    // These stretch video range to full range: luma spans 219 steps (16 to 235) and chroma 224.
    // The offsets 16 and 128 are not in the matrix; the code that applies it handles them.
    double ys = 255.0 / 219.0, cs = 255.0 / 224.0;
    ColorMatrices m;
    m.toRgb = {Fix12(ys), Fix12(cs * 2 * (1 - kr)), Fix12(-cs * 2 * (1 - kb) * kb / kg),
               Fix12(-cs * 2 * (1 - kr) * kr / kg), Fix12(cs * 2 * (1 - kb))};
    double yr = 219.0 / 255.0, cr = 224.0 / 255.0;
    // The chroma rows are B - Y and R - Y scaled so that the strongest coefficient is exactly half
    // the chroma range. Each of these two rows sums to zero before rounding, so a grey pixel gets
    // neutral chroma.
    double rows[3][3] = {{yr * kr, yr * kg, yr * kb},
                         {-cr * kr / (2 * (1 - kb)), -cr * kg / (2 * (1 - kb)), cr * 0.5},
                         {cr * 0.5, -cr * kg / (2 * (1 - kr)), -cr * kb / (2 * (1 - kr))}};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m.toYuv[i][j] = Fix12(rows[i][j]);
    // The rounded weights sum to 4096 for both standards (871 + 2929 + 296 for BT.709), so white
    // stays exactly 255.
    m.gray[0] = Fix12(kr);
    m.gray[1] = Fix12(kg);
    m.gray[2] = Fix12(kb);
    return m;
}

// The two shortcuts replace the tap loop where the taps follow a fixed pattern; they have to give
// the same samples as H_GENERIC.
enum HorizontalMode
{
    H_GENERIC,
    H_COPY,    // scale 1, one byte per step
    H_DOUBLE,  // scale 1, 2:1 chroma from an even column
};

// lo and hi are inclusive sample indices along the plane row. When present is false, mode and taps
// are not refreshed and must not be read.
struct SourceChannel
{
    ChannelLayout layout;
    bool present;  // false: no sample lies inside the row (a one-pixel YUY2 row has no V)
    int lo;
    int hi;
    HorizontalMode mode;
    std::vector<Tap> taps;
};

// The half-open byte range of a plane row that the present channels need. Blended rows start at
// byteStart, so a byte position must have byteStart subtracted before it indexes them.
struct SourcePlane
{
    int byteStart;
    int byteEnd;
    std::vector<Tap> rows;
};

// Saturating, so extreme adjustments clip instead of wrapping round.
inline int16_t Sat16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }
// Halves round up, also for negative values: 2048 gives 1 and -2048 gives 0. It relies on the
// right shift keeping the sign.
inline int Round12(int v) { return (v + 2048) >> 12; }
}

namespace
{
// Null when the processor lacks the form, and also for a value outside the enum; the plain form is
// always there.
const KVLFrameKernels* KernelsOf(KVL_FRAME_KERNELS form)
{
    switch (form)
    {
    case KVL_FRAME_KERNELS_PLAIN: return &KVLScalarFrameKernels();
    case KVL_FRAME_KERNELS_SSE2: return KVLVectorFrameKernels();
    case KVL_FRAME_KERNELS_AVX2: return KVLAvx2FrameKernels();
    }
    return nullptr;
}

// Chosen once per process, on first use, and never null because the plain kernels are the last
// resort.
const KVLFrameKernels* Widest()
{
    static const KVLFrameKernels* const pWidest = KVLAvx2FrameKernels()    ? KVLAvx2FrameKernels()
                                                  : KVLVectorFrameKernels() ? KVLVectorFrameKernels()
                                                                            : &KVLScalarFrameKernels();
    return pWidest;
}
}

// Holds one set-up together with the row buffers that Convert overwrites for each row, which is
// why an object serves one thread at a time. Samples are Q6 after the vertical blend and Q4 from
// `sampled` onwards, so 255 is stored as 4080 there.
struct KVLFrameConverter::Impl
{
    const FormatLayout* pSrc = nullptr;
    const FormatLayout* pDst = nullptr;
    KVLPictureRect rect = {};
    int dstWidth = 0;
    int dstHeight = 0;
    ColorMatrices matrices = {};
    KVLColorAdjustment adjust;
    int16_t contrast = 4096;
    int16_t saturation = 4096;
    int brightness = 0;
    bool copy = false;  // same layout, same size, nothing to adjust, origin on a block edge
    // Setup leaves this alone, so a chosen form stays in force across set-ups.
    const KVLFrameKernels* pKernels = Widest();

    SourcePlane planes[3];
    SourceChannel channels[4];
    std::vector<uint16_t> vertical[3];      // per plane, Q6, with a front margin of 8
    std::vector<uint16_t> gather;           // one chroma row with edge samples, front margin 8
    std::vector<uint16_t> scratch;          // the other half of a split pair
    std::vector<int16_t> sampled[CH_COUNT];  // the source's channels at the destination's width
    std::vector<int16_t> work[CH_COUNT];     // colour stage results
    std::vector<int16_t> opaque;            // alpha 255 everywhere
    std::vector<int16_t> evenU;             // the even row's chroma, for 4:2:0 destinations
    std::vector<int16_t> evenV;

    void Prepare();
    bool IsCopy() const;
    void CopyPlanes(const KVLHostPicture& src, const KVLHostPicture& dst) const;
    void SampleRow(const KVLHostPicture& src, int y);
    void SampleChannel(SourceChannel& ch, const uint16_t* v, int byteStart);
    void ColorRow(const int16_t* p[CH_COUNT]);
    void PackRow(const int16_t* const p[CH_COUNT], const KVLHostPicture& dst, int y);
    void PackChroma420(const int16_t* u0, const int16_t* v0, const int16_t* u1, const int16_t* v1,
                       const KVLHostPicture& dst, int row);
};

KVLFrameConverter::KVLFrameConverter() : m_pImpl(new Impl) {}

KVLFrameConverter::~KVLFrameConverter() { delete m_pImpl; }

bool KVLFrameConverter::IsFormatSupported(KVL_SURFACE_FORMAT format) { return FindLayout(format) != nullptr; }

bool KVLFrameConverter::HasKernels(KVL_FRAME_KERNELS form) { return KernelsOf(form) != nullptr; }

bool KVLFrameConverter::UseKernels(KVL_FRAME_KERNELS form)
{
    const KVLFrameKernels* pKernels = KernelsOf(form);
    if (!pKernels)
        return false;
    m_pImpl->pKernels = pKernels;
    return true;
}

// Passing true goes back to the widest form and drops an earlier UseKernels choice.
void KVLFrameConverter::UseVectorUnits(bool use)
{
    m_pImpl->pKernels = use ? Widest() : &KVLScalarFrameKernels();
}

// Unsupported formats give null layouts that the steps below dereference, hence the precondition
// on the callers. An object can be set up again; buffers and taps are then rebuilt.
void KVLFrameConverter::Setup(KVL_SURFACE_FORMAT srcFormat, const KVLPictureRect& srcRect,
                              KVL_SURFACE_FORMAT dstFormat, kvl_int32 dstWidth, kvl_int32 dstHeight,
                              KVL_COLOR_STANDARD standard, const KVLColorAdjustment& adjust)
{
    Impl& s = *m_pImpl;
    s.pSrc = FindLayout(srcFormat);
    s.pDst = FindLayout(dstFormat);
    s.rect = srcRect;
    s.dstWidth = dstWidth;
    s.dstHeight = dstHeight;
    s.matrices = MakeMatrices(standard);
    s.adjust = adjust;
    s.contrast = Fix12(std::min(adjust.contrast, 7.99));
    s.saturation = Fix12(std::min(adjust.saturation, 7.99));
    s.brightness = int(lround(adjust.brightness * 16.0));
    // IsCopy reads the layouts, rectangle, size and adjustment, so those are stored first. Prepare
    // runs even for a copy because Describe needs the taps then too.
    s.copy = s.IsCopy();
    s.Prepare();
}

bool KVLFrameConverter::IsCopy() const { return m_pImpl->copy; }

kvl_int32 KVLFrameConverter::DestinationWidth() const { return m_pImpl->dstWidth; }

kvl_int32 KVLFrameConverter::DestinationHeight() const { return m_pImpl->dstHeight; }

// Valid only after Setup. The vectors are cleared first, so a plan can be reused, and those of
// unused planes and absent channels stay empty.
void KVLFrameConverter::Describe(KVLConversionPlan* pPlan) const
{
    const Impl& s = *m_pImpl;
    KVLConversionPlan& plan = *pPlan;
    plan.srcFamily = s.pSrc->family == FAMILY_YUV ? KVLConversionPlan::FAMILY_YUV
                     : s.pSrc->family == FAMILY_RGB ? KVLConversionPlan::FAMILY_RGB
                                                    : KVLConversionPlan::FAMILY_GRAY;
    plan.channelCount = s.pSrc->channelCount;
    plan.adjust = !s.adjust.IsIdentity();
    for (int p = 0; p < 3; ++p)
    {
        plan.rows[p].clear();
        if (p >= s.pSrc->planeCount)
            continue;
        for (const Tap& t : s.planes[p].rows)
            plan.rows[p].insert(plan.rows[p].end(), {t.i0, t.i1, t.w, 0});
    }
    for (int c = 0; c < 4; ++c)
    {
        plan.columns[c].clear();
        if (c >= s.pSrc->channelCount)
            continue;
        const SourceChannel& ch = s.channels[c];
        plan.channel[c] = ch.layout.channel;
        plan.plane[c] = ch.layout.plane;
        plan.present[c] = ch.present ? 1 : 0;
        if (!ch.present)
            continue;
        // Sample indices become byte positions here, so a kernel needs no knowledge of step or
        // offset: sample 3 of NV12's V is byte 3 * 2 + 1 = 7.
        for (const Tap& t : ch.taps)
            plan.columns[c].insert(plan.columns[c].end(), {t.i0 * ch.layout.step + ch.layout.offset,
                                                           t.i1 * ch.layout.step + ch.layout.offset, t.w, 0});
    }
    const KVLYuvToRgbMatrix& m = s.matrices.toRgb;
    int toRgb[5] = {m.y, m.rv, m.gu, m.gv, m.bu};
    std::copy(toRgb, toRgb + 5, plan.toRgb);
    for (int i = 0; i < 9; ++i)
        plan.toYuv[i] = s.matrices.toYuv[i / 3][i % 3];
    std::copy(s.matrices.gray, s.matrices.gray + 3, plan.gray);
    plan.contrast = s.contrast;
    plan.saturation = s.saturation;
    plan.brightness = s.brightness;
}

// Equal layout pointers mean the same format, so YV12 to YUV420P is not a copy although only the
// plane order differs.
bool KVLFrameConverter::Impl::IsCopy() const
{
    if (pSrc != pDst || rect.width != dstWidth || rect.height != dstHeight || !adjust.IsIdentity())
        return false;
    // A block that starts inside a source block would need its chroma resampled.
    for (int p = 0; p < pSrc->planeCount; ++p)
    {
        const PlaneLayout& pl = pSrc->planes[p];
        if (rect.x % pl.subX != 0 || rect.y % pl.subY != 0)
            return false;
    }
    // The plane test misses YUY2, whose plane subX is 1; its chroma channels reveal that an odd
    // start column would split a Y U Y V group.
    for (int c = 0; c < pSrc->channelCount; ++c)
    {
        if (pSrc->channels[c].subX > 1 && rect.x % pSrc->channels[c].subX != 0)
            return false;
    }
    return true;
}

// The region's samples as they are: every plane row the picture covers, from its first block.
void KVLFrameConverter::Impl::CopyPlanes(const KVLHostPicture& src, const KVLHostPicture& dst) const
{
    for (int p = 0; p < pSrc->planeCount; ++p)
    {
        const PlaneLayout& pl = pSrc->planes[p];
        // Partial blocks at the far edge count as whole ones: a 5 x 5 NV12 region copies 3 chroma
        // rows of 6 bytes.
        int rows = (rect.height + pl.subY - 1) / pl.subY;
        size_t bytes = size_t((rect.width + pl.subX - 1) / pl.subX) * size_t(pl.bytesPerColumn);
        const uint8_t* from = src.planes[p] + ptrdiff_t(rect.y / pl.subY) * src.pitches[p] +
                              ptrdiff_t(rect.x / pl.subX) * pl.bytesPerColumn;
        for (int r = 0; r < rows; ++r)
            memcpy(dst.planes[p] + ptrdiff_t(r) * dst.pitches[p], from + ptrdiff_t(r) * src.pitches[p], bytes);
    }
}

// Builds the taps, picks each channel's horizontal mode and sizes the buffers. Planes come before
// channels because each channel widens the byte span of its plane, and the spans must be final
// before the vertical buffers are allocated.
void KVLFrameConverter::Impl::Prepare()
{
    const KVLPictureRect& r = rect;
    for (int p = 0; p < pSrc->planeCount; ++p)
    {
        const PlaneLayout& pl = pSrc->planes[p];
        // The range covers each plane row the region touches, even partly. Height 5 from row 0
        // with subY 2 gives chroma rows 0 to 2.
        int lo = FloorDiv(r.y, pl.subY), hi = (r.y + r.height + pl.subY - 1) / pl.subY - 1;
        planes[p].rows = BuildTaps(r.y, r.height, dstHeight, pl.subY, lo, hi);
        // An empty span to start with: any present channel lowers the start and raises the end.
        planes[p].byteStart = 1 << 30;
        planes[p].byteEnd = 0;
    }
    for (int c = 0; c < pSrc->channelCount; ++c)
    {
        SourceChannel& ch = channels[c];
        ch.layout = pSrc->channels[c];
        const PlaneLayout& pl = pSrc->planes[ch.layout.plane];
        int sub = ch.layout.subX;
        // Samples whose bytes lie inside the region's part of the row.
        int rowEnd = (r.x + r.width + pl.subX - 1) / pl.subX * pl.bytesPerColumn;
        ch.lo = FloorDiv(r.x, sub);
        // The second bound drops samples whose byte falls past the row's end. For a one-pixel YUY2
        // row rowEnd is 2, so V gives FloorDiv(2 - 1 - 3, 4) = -1, below lo, and is absent, while
        // U gives 0 and is present.
        ch.hi = std::min((r.x + r.width + sub - 1) / sub - 1, FloorDiv(rowEnd - 1 - ch.layout.offset, ch.layout.step));
        ch.present = ch.hi >= ch.lo;
        if (!ch.present)
            continue;
        ch.taps = BuildTaps(r.x, r.width, dstWidth, sub, ch.lo, ch.hi);
        bool scale1 = r.width == dstWidth;
        // At scale 1 an unsubsampled channel has weight 0 throughout. Chroma at 2:1 from an even
        // column alternates between weights 64 and 192; an odd start would swap that phase. YUY2
        // luma (step 2) and chroma (step 4) fall through to the generic loop.
        if (scale1 && sub == 1 && ch.layout.step == 1)
            ch.mode = H_COPY;
        else if (scale1 && sub == 2 && r.x % 2 == 0 && ch.layout.step <= 2)
            ch.mode = H_DOUBLE;
        else
            ch.mode = H_GENERIC;
        SourcePlane& sp = planes[ch.layout.plane];
        sp.byteStart = std::min(sp.byteStart, ch.lo * ch.layout.step + ch.layout.offset);
        sp.byteEnd = std::max(sp.byteEnd, ch.hi * ch.layout.step + ch.layout.offset + 1);
    }
    for (int p = 0; p < pSrc->planeCount; ++p)
    {
        // A plane whose channels all fell outside still gets a valid (unused) span.
        if (planes[p].byteStart > planes[p].byteEnd)
            planes[p].byteStart = planes[p].byteEnd = 0;
        // The 32 extra entries also cover a pair read for NV12's V, which starts at an odd byte
        // and so ends one entry past the span.
        vertical[p].assign(size_t(planes[p].byteEnd - planes[p].byteStart + 32), 0);
    }
    gather.assign(size_t(dstWidth + 48), 0);
    scratch.assign(size_t(dstWidth + 48), 0);
    for (int c = 0; c < CH_COUNT; ++c)
    {
        sampled[c].assign(size_t(dstWidth + 32), 0);
        work[c].assign(size_t(dstWidth + 32), 0);
    }
    opaque.assign(size_t(dstWidth + 32), int16_t(255 * 16));
    evenU.assign(size_t(dstWidth + 32), 0);
    evenV.assign(size_t(dstWidth + 32), 0);
}

// Takes a blended plane row in Q6 and leaves the channel in `sampled` in Q4, at the destination's
// width.
void KVLFrameConverter::Impl::SampleChannel(SourceChannel& ch, const uint16_t* v, int byteStart)
{
    int16_t* out = sampled[ch.layout.channel].data();
    if (!ch.present)
    {
        // Neutral chroma in Q4, so a missing V adds no colour.
        std::fill(out, out + dstWidth, int16_t(128 * 16));
        return;
    }
    const ChannelLayout& l = ch.layout;
    if (ch.mode == H_COPY)
    {
        pKernels->horizontalCopy(v + (ch.lo * l.step + l.offset - byteStart), out, dstWidth);
        return;
    }
    if (ch.mode == H_DOUBLE)
    {
        // Brings the channel's samples together so the doubling kernel sees one contiguous run,
        // whether the plane is planar or interleaved.
        int n = ch.hi - ch.lo + 1;
        uint16_t* c = gather.data() + 8;
        const uint16_t* first = v + (ch.lo * l.step + l.offset - byteStart);
        if (l.step == 1)
            memcpy(c, first, size_t(n) * sizeof(uint16_t));
        else
            pKernels->deinterleave(first, c, scratch.data(), n);
        // Repeating the edge samples stands in for the clamping in BuildTaps: the first output
        // blends c[0] with itself, as a tap clamped to lo would.
        c[-1] = c[0];
        for (int k = n; k < n + 9; ++k)
            c[k] = c[n - 1];
        pKernels->horizontalDouble(c, out, dstWidth);
        return;
    }
    for (int d = 0; d < dstWidth; ++d)
    {
        const Tap& t = ch.taps[size_t(d)];
        int a = v[t.i0 * l.step + l.offset - byteStart];
        int b = v[t.i1 * l.step + l.offset - byteStart];
        // Q6 times a weight in 1/256 is Q14; adding 512 and shifting by 10 rounds to Q4. A full
        // 255 (16320) comes out as 4080.
        out[d] = int16_t((a * (256 - t.w) + b * t.w + 512) >> 10);
    }
}

// All planes are blended before any channel is read, since several channels can share one plane.
// The row taps are clamped to the region, so y is a destination row and needs no further bounds
// here.
void KVLFrameConverter::Impl::SampleRow(const KVLHostPicture& src, int y)
{
    for (int p = 0; p < pSrc->planeCount; ++p)
    {
        const SourcePlane& sp = planes[p];
        const Tap& t = sp.rows[size_t(y)];
        const uint8_t* r0 = src.planes[p] + ptrdiff_t(t.i0) * src.pitches[p] + sp.byteStart;
        const uint8_t* r1 = src.planes[p] + ptrdiff_t(t.i1) * src.pitches[p] + sp.byteStart;
        pKernels->verticalBlend(r0, r1, t.w, vertical[p].data(), sp.byteEnd - sp.byteStart);
    }
    for (int c = 0; c < pSrc->channelCount; ++c)
    {
        SourceChannel& ch = channels[c];
        SampleChannel(ch, vertical[ch.layout.plane].data(), planes[ch.layout.plane].byteStart);
    }
}

// Brings the sampled row into the destination's family; p points at the results.
void KVLFrameConverter::Impl::ColorRow(const int16_t* p[CH_COUNT])
{
    const int n = dstWidth;
    for (int c = 0; c < CH_COUNT; ++c)
        p[c] = sampled[c].data();
    Family family = pSrc->family;
    bool hasAlpha = family == FAMILY_RGB;
    if (!hasAlpha)
        p[CH_A] = opaque.data();
    // Grey is RGB with three equal channels, so one buffer serves all three and no samples are
    // copied.
    if (family == FAMILY_GRAY)
    {
        p[CH_R] = p[CH_G] = p[CH_B] = p[CH_GRAY];
        family = FAMILY_RGB;
    }
    // Reads R, G and B through p, writes to `work` and repoints p. 256 and 2048 are the offsets 16
    // and 128 in Q4, so white gives 3760, which is 235.
    auto toYuv = [&] {
        const int16_t(*m)[3] = matrices.toYuv;
        int16_t *y = work[CH_Y].data(), *u = work[CH_U].data(), *v = work[CH_V].data();
        for (int k = 0; k < n; ++k)
        {
            int r = p[CH_R][k], g = p[CH_G][k], b = p[CH_B][k];
            y[k] = Sat16(256 + Round12(m[0][0] * r + m[0][1] * g + m[0][2] * b));
            u[k] = Sat16(2048 + Round12(m[1][0] * r + m[1][1] * g + m[1][2] * b));
            v[k] = Sat16(2048 + Round12(m[2][0] * r + m[2][1] * g + m[2][2] * b));
        }
        p[CH_Y] = y;
        p[CH_U] = u;
        p[CH_V] = v;
        family = FAMILY_YUV;
    };
    // Adjustment is defined on YUV, so RGB and grey sources are converted first, and converted
    // back below if the destination is not YUV.
    if (!adjust.IsIdentity())
    {
        if (family != FAMILY_YUV)
            toYuv();
        // After toYuv, p already points at these same buffers and the loop works in place; that
        // holds because each index is read before it is written.
        int16_t *y = work[CH_Y].data(), *u = work[CH_U].data(), *v = work[CH_V].data();
        for (int k = 0; k < n; ++k)
        {
            // Contrast pivots on black (16) and brightness is added afterwards, unscaled. Luma 100
            // with contrast 2 and brightness 10 gives 16 + 10 + 2 * 84 = 194.
            y[k] = Sat16(256 + brightness + Round12(contrast * (p[CH_Y][k] - 256)));
            u[k] = Sat16(2048 + Round12(saturation * (p[CH_U][k] - 2048)));
            v[k] = Sat16(2048 + Round12(saturation * (p[CH_V][k] - 2048)));
        }
        p[CH_Y] = y;
        p[CH_U] = u;
        p[CH_V] = v;
    }
    if (pDst->family == FAMILY_YUV)
    {
        if (family != FAMILY_YUV)
            toYuv();
        return;
    }
    // Also reached by a GRAY8 destination, because its luma is full range and is taken from RGB.
    // Alpha is not touched, so p[CH_A] keeps the sampled or opaque row.
    if (family == FAMILY_YUV)
    {
        pKernels->yuvToRgb(p[CH_Y], p[CH_U], p[CH_V], work[CH_R].data(), work[CH_G].data(), work[CH_B].data(), n,
                           matrices.toRgb);
        p[CH_R] = work[CH_R].data();
        p[CH_G] = work[CH_G].data();
        p[CH_B] = work[CH_B].data();
    }
    if (pDst->family == FAMILY_GRAY)
    {
        int16_t* gray = work[CH_GRAY].data();
        const int16_t* w = matrices.gray;
        for (int k = 0; k < n; ++k)
            gray[k] = Sat16(Round12(w[0] * p[CH_R][k] + w[1] * p[CH_G][k] + w[2] * p[CH_B][k]));
        p[CH_GRAY] = gray;
    }
}

namespace
{
// Rounds Q4 to 8 bits and clips, which is where out-of-range colour results are finally limited.
inline uint8_t Pack(int v)
{
    v = (v + 8) >> 4;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// The mean of a block of Q4 samples (count 2 or 4), rounded once to 8 bits.
inline uint8_t PackMean(int sum, int shift)
{
    // The shift removes both the sample count and the Q4 scale: 5 for two samples, 6 for four. Two
    // samples of 100 and 101 sum to 3216, and (3216 + 16) >> 5 is 101.
    int v = (sum + (1 << (shift - 1))) >> shift;
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}
}

// Expects p as ColorRow left it, already in the destination's family.
void KVLFrameConverter::Impl::PackRow(const int16_t* const p[CH_COUNT], const KVLHostPicture& dst, int y)
{
    const int n = dstWidth;
    uint8_t* row = dst.planes[0] + ptrdiff_t(y) * dst.pitches[0];
    switch (pDst->format)
    {
    case KVL_SURFACE_BGRA:
    case KVL_SURFACE_RGBA:
    case KVL_SURFACE_ARGB:
    {
        // Sorting the channels by byte offset lets one kernel serve all three byte orders.
        const int16_t* ordered[4];
        for (int c = 0; c < 4; ++c)
            ordered[pDst->channels[c].offset] = p[pDst->channels[c].channel];
        pKernels->pack32(ordered, row, n);
        return;
    }
    case KVL_SURFACE_GRAY8:
        pKernels->pack8(p[CH_GRAY], row, n);
        return;
    case KVL_SURFACE_YUY2:
        for (int j = 0; 2 * j < n; ++j)
        {
            // With an odd width the last pixel has no partner, so its chroma is averaged with
            // itself.
            int x0 = 2 * j, x1 = std::min(x0 + 1, n - 1);
            row[2 * x0] = Pack(p[CH_Y][x0]);
            row[2 * x0 + 1] = PackMean(p[CH_U][x0] + p[CH_U][x1], 5);
            // The lone last pixel gets only Y and U, which keeps the row to 2 * n bytes.
            if (x0 + 1 < n)
            {
                row[2 * x0 + 2] = Pack(p[CH_Y][x1]);
                row[2 * x0 + 3] = PackMean(p[CH_V][x0] + p[CH_V][x1], 5);
            }
        }
        return;
    default:  // 4:2:0: the luma row here, chroma per row pair
        pKernels->pack8(p[CH_Y], row, n);
        return;
    }
}

// Averages each 2 x 2 block straight from Q4, so chroma is rounded to 8 bits only once. `row`
// counts chroma rows, and an odd width ends in a block that repeats its last column.
void KVLFrameConverter::Impl::PackChroma420(const int16_t* u0, const int16_t* v0, const int16_t* u1,
                                            const int16_t* v1, const KVLHostPicture& dst, int row)
{
    const int n = dstWidth;
    const int cw = (n + 1) / 2;
    int uPlane = 1, vPlane = 1, uOffset = 0, vOffset = 1, step = 2;
    if (pDst->format != KVL_SURFACE_NV12)
    {
        // The planar formats differ only in which of planes 1 and 2 holds U; V takes the other
        // one.
        uPlane = pDst->format == KVL_SURFACE_YV12 ? 2 : 1;
        vPlane = 3 - uPlane;
        vOffset = 0;
        step = 1;
    }
    uint8_t* uRow = dst.planes[uPlane] + ptrdiff_t(row) * dst.pitches[uPlane] + uOffset;
    uint8_t* vRow = dst.planes[vPlane] + ptrdiff_t(row) * dst.pitches[vPlane] + vOffset;
    for (int j = 0; j < cw; ++j)
    {
        int x0 = 2 * j, x1 = std::min(x0 + 1, n - 1);
        uRow[j * step] = PackMean(u0[x0] + u0[x1] + u1[x0] + u1[x1], 6);
        vRow[j * step] = PackMean(v0[x0] + v0[x1] + v1[x0] + v1[x1], 6);
    }
}

// Needs a completed Setup. After ColorRow, p points into the Impl's buffers and is good only until
// the next row is sampled.
void KVLFrameConverter::Convert(const KVLHostPicture& src, const KVLHostPicture& dst)
{
    Impl& s = *m_pImpl;
    if (s.copy)
    {
        s.CopyPlanes(src, dst);
        return;
    }
    const int16_t* p[CH_COUNT];
    for (int y = 0; y < s.dstHeight; ++y)
    {
        s.SampleRow(src, y);
        s.ColorRow(p);
        s.PackRow(p, dst, y);
        if (s.pDst->chroma != CHROMA_420)
            continue;
        // The next row overwrites the buffers behind p, so the even row's chroma is saved by
        // value.
        if (y % 2 == 0)
        {
            std::copy(p[CH_U], p[CH_U] + s.dstWidth, s.evenU.begin());
            std::copy(p[CH_V], p[CH_V] + s.dstWidth, s.evenV.begin());
        }
        // An odd height leaves the last row without a partner. It was saved just above, so it is
        // averaged with itself: at height 5, row 4 writes chroma row 2.
        if (y % 2 == 1 || y == s.dstHeight - 1)
        {
            const int16_t* u0 = s.evenU.data();
            const int16_t* v0 = s.evenV.data();
            s.PackChroma420(u0, v0, p[CH_U], p[CH_V], dst, y / 2);
        }
    }
}
}
