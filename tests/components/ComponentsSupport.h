// Fixtures of the components tests: host pictures in every format the converter knows,
// filled with noise or smooth patterns, and a reference conversion in double precision
// written from the definitions (bilinear sampling at pixel centres, chroma at the centre of
// its block, video-range BT.601/BT.709 YUV, full-range RGB and gray, block-mean chroma; a
// conversion that changes nothing is a copy).
#pragma once

#include <math.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "TestSupport.h"

namespace kvltest
{
// The values index the channel arrays in RefPixel and MaxDifference. The initialiser in RefPixel
// relies on this order, so a change here needs the same change there. REF_COUNT is the array
// length, 8.
enum RefChannel
{
    REF_Y,
    REF_U,
    REF_V,
    REF_R,
    REF_G,
    REF_B,
    REF_A,
    REF_GRAY,
    REF_COUNT
};

// Says where the samples of one channel lie: the plane, the byte offset of the first sample, the
// bytes from one to the next, and how many pixels one sample spans each way. V in YUY2 is {0, 3,
// 4, 2, 1}, so its sample 5 is at byte 5 * 4 + 3 = 23 of the row.
struct RefSample
{
    RefChannel channel;
    int plane;
    int offset;
    int step;
    int subX;
    int subY;
};

// An unknown format gives an empty list, so loops over it do nothing. YV12 and YUV420P differ only
// in which chroma plane comes first.
inline std::vector<RefSample> RefLayout(kvl::KVL_SURFACE_FORMAT format)
{
    using namespace kvl;
    switch (format)
    {
    case KVL_SURFACE_NV12: return {{REF_Y, 0, 0, 1, 1, 1}, {REF_U, 1, 0, 2, 2, 2}, {REF_V, 1, 1, 2, 2, 2}};
    case KVL_SURFACE_YV12: return {{REF_Y, 0, 0, 1, 1, 1}, {REF_V, 1, 0, 1, 2, 2}, {REF_U, 2, 0, 1, 2, 2}};
    case KVL_SURFACE_YUV420P: return {{REF_Y, 0, 0, 1, 1, 1}, {REF_U, 1, 0, 1, 2, 2}, {REF_V, 2, 0, 1, 2, 2}};
    case KVL_SURFACE_YUY2: return {{REF_Y, 0, 0, 2, 1, 1}, {REF_U, 0, 1, 4, 2, 1}, {REF_V, 0, 3, 4, 2, 1}};
    case KVL_SURFACE_BGRA: return {{REF_B, 0, 0, 4, 1, 1}, {REF_G, 0, 1, 4, 1, 1}, {REF_R, 0, 2, 4, 1, 1}, {REF_A, 0, 3, 4, 1, 1}};
    case KVL_SURFACE_RGBA: return {{REF_R, 0, 0, 4, 1, 1}, {REF_G, 0, 1, 4, 1, 1}, {REF_B, 0, 2, 4, 1, 1}, {REF_A, 0, 3, 4, 1, 1}};
    case KVL_SURFACE_ARGB: return {{REF_A, 0, 0, 4, 1, 1}, {REF_R, 0, 1, 4, 1, 1}, {REF_G, 0, 2, 4, 1, 1}, {REF_B, 0, 3, 4, 1, 1}};
    case KVL_SURFACE_GRAY8: return {{REF_GRAY, 0, 0, 1, 1, 1}};
    default: return {};
    }
}

inline bool IsYuv(kvl::KVL_SURFACE_FORMAT f)
{
    return f == kvl::KVL_SURFACE_NV12 || f == kvl::KVL_SURFACE_YV12 || f == kvl::KVL_SURFACE_YUV420P ||
           f == kvl::KVL_SURFACE_YUY2;
}

// A host surface of the context, seen through its planes.
struct Picture
{
    kvl::KVLInterfacePtr<kvl::KVLSurface> surface;
    kvl::KVL_SURFACE_FORMAT format = kvl::KVL_SURFACE_UNKNOWN;
    int width = 0;
    int height = 0;

    uint8_t* Plane(int p) const { return static_cast<uint8_t*>(surface->GetPlaneAt(p)->GetNative()); }
    int Pitch(int p) const { return surface->GetPlaneAt(p)->GetHPitch(); }
    // Column and row count samples of the channel, not pixels. For V in NV12, column 3 of row 2 is
    // byte 2 * pitch + 7 of plane 1. Nothing checks the range.
    uint8_t& At(const RefSample& s, int col, int row) const
    {
        return Plane(s.plane)[row * Pitch(s.plane) + col * s.step + s.offset];
    }
    // Rounded up, so an odd size keeps its last partial block: width 5 with subX 2 gives 3
    // columns.
    int Cols(const RefSample& s) const { return (width + s.subX - 1) / s.subX; }
    int Rows(const RefSample& s) const { return (height + s.subY - 1) / s.subY; }
};

inline Picture MakePicture(kvl::KVLContext* pContext, kvl::KVL_SURFACE_FORMAT format, int width, int height)
{
    Picture p;
    p.format = format;
    p.width = width;
    p.height = height;
    // EXPECT is used because ASSERT can only stand in a function returning void. After a failure
    // the picture is still returned.
    EXPECT_EQ(KVL_OK, pContext->AllocSurface(kvl::KVL_MEMORY_HOST, format, width, height, &p.surface));
    return p;
}

// Noise: every sample independent, so any misplaced sample shows.
inline void FillNoise(const Picture& p, unsigned seed)
{
    // The fixed seed makes a picture repeatable.
    srand(seed);
    for (const RefSample& s : RefLayout(p.format))
        for (int r = 0; r < p.Rows(s); ++r)
            for (int c = 0; c < p.Cols(s); ++c)
                p.At(s, c, r) = uint8_t(rand() & 0xFF);
}

// Smooth waves, for scale factors whose sampling positions fall between 1/256 steps.
inline void FillSmooth(const Picture& p)
{
    // Values stay between 38 and 218, so the cast cannot wrap. Multiplying by subX and subY lets
    // subsampled channels follow the wave in pixel coordinates, and the channel number shifts the
    // phase so that channels differ.
    for (const RefSample& s : RefLayout(p.format))
        for (int r = 0; r < p.Rows(s); ++r)
            for (int c = 0; c < p.Cols(s); ++c)
                p.At(s, c, r) = uint8_t(128 + 90 * sin(0.11 * c * s.subX + 0.07 * r * s.subY + s.channel));
}

// The region and both sizes are in pixels and must be set, as RefBilinear divides by the
// destination size. The adjustments start at values that change nothing.
struct RefSettings
{
    int x = 0, y = 0, width = 0, height = 0;  // source region
    int dstWidth = 0, dstHeight = 0;
    bool bt709 = false;
    double brightness = 0.0, contrast = 1.0, saturation = 1.0;
};

inline double RefBilinear(const Picture& src, const RefSample& s, const RefSettings& r, int dx, int dy)
{
    auto axis = [](int start, int size, int count, int sub, int d, int* i0, int* i1, double* f) {
        // First and last sample the region touches. Size 5 from 0 with sub 2 gives hi = 6 / 2 - 1
        // = 2, so the partial block counts.
        int lo = int(floor(double(start) / sub)), hi = (start + size + sub - 1) / sub - 1;
        // Maps the centre of a destination pixel to a sample position. Reducing 8 to 4 with sub 1,
        // pixel 1 lands on 1.5 * 2 - 0.5 = 2.5, halfway between samples 2 and 3. At equal size
        // with sub 2, pixel 0 gives -0.25, which the next line clamps to 0, so nothing outside the
        // region is read.
        double pos = (start + (d + 0.5) * double(size) / count) / sub - 0.5;
        pos = std::min(std::max(pos, double(lo)), double(hi));
        *i0 = int(floor(pos));
        *i1 = std::min(*i0 + 1, hi);
        *f = pos - *i0;
    };
    int x0, x1, y0, y1;
    double fx, fy;
    axis(r.x, r.width, r.dstWidth, s.subX, dx, &x0, &x1, &fx);
    axis(r.y, r.height, r.dstHeight, s.subY, dy, &y0, &y1, &fy);
    double top = src.At(s, x0, y0) * (1 - fx) + src.At(s, x1, y0) * fx;
    double bottom = src.At(s, x0, y1) * (1 - fx) + src.At(s, x1, y1) * fx;
    return top * (1 - fy) + bottom * fy;
}

// The destination's channels at one pixel, before rounding.
inline void RefPixel(const Picture& src, kvl::KVL_SURFACE_FORMAT dstFormat, const RefSettings& r, int dx, int dy,
                     double out[REF_COUNT])
{
    double kr = r.bt709 ? 0.2126 : 0.299, kb = r.bt709 ? 0.0722 : 0.114, kg = 1 - kr - kb;
    // Values for channels the source lacks: neutral chroma and opaque alpha.
    double c[REF_COUNT] = {0, 128, 128, 0, 0, 0, 255, 0};
    for (const RefSample& s : RefLayout(src.format))
        c[s.channel] = RefBilinear(src, s, r, dx, dy);
    bool yuv = IsYuv(src.format);
    // Gray is spread over R, G and B, so the steps below can treat it as an RGB source.
    if (src.format == kvl::KVL_SURFACE_GRAY8)
        c[REF_R] = c[REF_G] = c[REF_B] = c[REF_GRAY];
    // White, 255 in all three, gives l = 255, Y = 235 and U = V = 128. Setting yuv prevents a
    // second conversion and sends an RGB destination through the way back.
    auto toYuv = [&] {
        double l = kr * c[REF_R] + kg * c[REF_G] + kb * c[REF_B];
        c[REF_Y] = 16 + 219.0 / 255 * l;
        c[REF_U] = 128 + 224.0 / 255 * (c[REF_B] - l) / (2 * (1 - kb));
        c[REF_V] = 128 + 224.0 / 255 * (c[REF_R] - l) / (2 * (1 - kr));
        yuv = true;
    };
    bool adjust = r.brightness != 0 || r.contrast != 1 || r.saturation != 1;
    if (adjust)
    {
        if (!yuv)
            toYuv();
        // Contrast turns around black at 16: Y = 116 with contrast 1.5 and brightness 10 becomes
        // 16 + 150 + 10 = 176. Nothing is clamped yet.
        c[REF_Y] = 16 + (c[REF_Y] - 16) * r.contrast + r.brightness;
        c[REF_U] = 128 + (c[REF_U] - 128) * r.saturation;
        c[REF_V] = 128 + (c[REF_V] - 128) * r.saturation;
    }
    if (IsYuv(dstFormat))
    {
        if (!yuv)
            toYuv();
    }
    else if (yuv)
    {
        double l = (c[REF_Y] - 16) * 255 / 219, pb = (c[REF_U] - 128) * 255 / 224, pr = (c[REF_V] - 128) * 255 / 224;
        c[REF_R] = l + 2 * (1 - kr) * pr;
        c[REF_B] = l + 2 * (1 - kb) * pb;
        // Green is what remains of the luma, so red and blue must be computed first.
        c[REF_G] = (l - kr * c[REF_R] - kb * c[REF_B]) / kg;
    }
    c[REF_GRAY] = kr * c[REF_R] + kg * c[REF_G] + kb * c[REF_B];
    std::copy(c, c + REF_COUNT, out);
}

// Halves go up, so 127.5 becomes 128; results outside the byte range end at 0 or 255.
inline int RefRound(double v) { return int(std::min(255.0, std::max(0.0, floor(v + 0.5)))); }

// A conversion that changes nothing: same format and size, no adjustment, the region
// starting on a block of every channel. It copies the samples.
inline bool RefIsCopy(const Picture& src, kvl::KVL_SURFACE_FORMAT dstFormat, const RefSettings& r)
{
    if (src.format != dstFormat || r.width != r.dstWidth || r.height != r.dstHeight || r.brightness != 0 ||
        r.contrast != 1 || r.saturation != 1)
        return false;
    // With NV12 a region starting at x = 3 splits a chroma block, so it has to be interpolated
    // even at equal size.
    for (const RefSample& s : RefLayout(src.format))
        if (r.x % s.subX != 0 || r.y % s.subY != 0)
            return false;
    return true;
}

// The largest difference between dst and the reference over every sample of every channel.
inline int MaxDifference(const Picture& src, const Picture& dst, const RefSettings& r)
{
    if (RefIsCopy(src, dst.format, r))
    {
        int worst = 0;
        for (const RefSample& s : RefLayout(dst.format))
            for (int row = 0; row < dst.Rows(s); ++row)
                for (int col = 0; col < dst.Cols(s); ++col)
                {
                    if (dst.format == kvl::KVL_SURFACE_YUY2 && s.channel == REF_V && 2 * col + 1 >= dst.width)
                        continue;
                    // The region's origin is turned into samples: with x = 4, chroma column 0 is
                    // compared with source column 2.
                    int expected = src.At(s, col + r.x / s.subX, row + r.y / s.subY);
                    worst = std::max(worst, abs(int(dst.At(s, col, row)) - expected));
                }
        return worst;
    }
    // Pixels are kept unrounded, so that a chroma mean is rounded once, at the comparison.
    std::vector<double> full(size_t(dst.width) * dst.height * REF_COUNT);
    for (int y = 0; y < dst.height; ++y)
        for (int x = 0; x < dst.width; ++x)
            RefPixel(src, dst.format, r, x, y, &full[(size_t(y) * dst.width + x) * REF_COUNT]);
    int worst = 0;
    for (const RefSample& s : RefLayout(dst.format))
    {
        for (int row = 0; row < dst.Rows(s); ++row)
            for (int col = 0; col < dst.Cols(s); ++col)
            {
                // A YUY2 row of odd width ends with Y U: its last V byte lies past the row.
                if (dst.format == kvl::KVL_SURFACE_YUY2 && s.channel == REF_V && 2 * col + 1 >= dst.width)
                    continue;
                double sum = 0;
                int n = 0;
                // Blocks are cut at the picture's edge: at width 5, chroma column 2 averages only
                // x = 4. Since Rows and Cols round up, each block has at least one pixel and n is
                // not zero.
                for (int y = row * s.subY; y < std::min(row * s.subY + s.subY, dst.height); ++y)
                    for (int x = col * s.subX; x < std::min(col * s.subX + s.subX, dst.width); ++x, ++n)
                        sum += full[(size_t(y) * dst.width + x) * REF_COUNT + s.channel];
                double expected = s.channel == REF_A && IsYuv(src.format) ? 255 : sum / n;
                worst = std::max(worst, abs(int(dst.At(s, col, row)) - RefRound(expected)));
            }
    }
    return worst;
}
}
