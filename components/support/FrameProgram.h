// The OpenCL program of the compute frame converter: the host converter's steps in the same
// fixed point (Q6 after the vertical step, Q4 after the horizontal one, colour constants in
// 1/4096), so a kernel and the host give the same bytes. Planes are bound as buffers (the
// vendor's buffer view over the plane images); the sampling taps come from a table the host
// builds once per set-up (four integers per entry: first sample, second sample, weight of
// the second in 1/256, unused).
//
// kvl_frame_convert: any pair of formats; one work item makes a 2x2 block of the destination
// (one chroma sample of a 4:2:0 destination). kvl_nv12_rgb32: NV12 into BGRA, RGBA or ARGB
// without adjustment; one work item makes 32 x 2 pixels in blocks of 8, with vector loads
// and stores where the picture is not scaled and the block lies inside the chroma row, and
// the tapped path elsewhere.
#pragma once

namespace kvl
{
// The kernels' parameter block: integers only, so the host and OpenCL C lay it out alike.
struct KVLFrameProgramParams
{
    // The struct is repeated as Params in the program text below. Both must keep the same fields
    // in the same order and sizes, or the kernels read wrong values without any build error.
    // srcFamily is 0 for YUV, 1 for RGB and 2 for gray, as the FAMILY defines have it; dstKind
    // takes the KVL_FRAME_DST_KIND numbers.
    int32_t dstWidth, dstHeight, srcFamily, dstKind;
    // channelCount says how many entries of channel, present, plane and colTable the general
    // kernel walks. A nonzero adjust sends each pixel through YUV, even from RGB to RGB. unit
    // allows the vector path of kvl_nv12_rgb32. chromaStep is the byte distance between
    // neighbouring chroma samples of a 4:2:0 destination: 2 for interleaved pairs, 1 for separate
    // planes.
    int32_t channelCount, adjust, unit, chromaStep;
    // Bytes per row, indexed by source plane; a row tap is multiplied by this to find its row.
    int32_t srcPitch[4];
    // Bytes per row of each destination plane. kvl_nv12_rgb32 writes whole 32-bit words, so the
    // rows it is given must start on multiples of four bytes.
    int32_t dstPitch[4];
    // Counted in table entries, not bytes, and kept per plane because the channels of one plane
    // share their rows. With rowTable[1] = 100, destination row 10 reads entry 110; an entry of
    // (4, 5, 64) blends row 4 with weight 192 and row 5 with weight 64.
    int32_t rowTable[4];  // entry of each source plane's first row tap
    // Kept per channel because channels in one plane start at different bytes: the column taps are
    // byte offsets within the row. kvl_nv12_rgb32 reads just the first two, for Y and U, and adds
    // one byte to U's taps to reach V.
    int32_t colTable[4];  // entry of each source channel's first column tap
    // The CH_ number of each source channel, which is its slot in the kernel's eight-entry pixel
    // array.
    int32_t channel[4];
    // The source plane each channel is read from: 0 and 1 pick s0 and s1, any other value picks
    // s2.
    int32_t plane[4];
    // Zero makes the kernel store 2048, the chroma midpoint in Q4, instead of reading memory,
    // whichever channel it is. Alpha already starts at 255 * 16, so a source without alpha gets
    // opaque pixels when alpha is left out of the channel list, not when it is listed as absent.
    int32_t present[4];
    // Byte offsets 0 to 3 within a pixel. BGRA is 2, 1, 0, 3; kvl_nv12_rgb32 turns each offset
    // into a shift of eight times its value, so red goes to bits 16-23 there.
    int32_t dstOrder[4];  // 32-bit RGB destinations: the byte of R, G, B and A
    // The plane numbers choose the buffer, 1 for d1 and otherwise d2, and also index dstPitch.
    // Interleaved U and V in plane 1 are 1, 1, 0, 1 with a chromaStep of 2; separate planes with V
    // first are 2, 1, 0, 0 with a chromaStep of 1.
    int32_t chroma[4];    // 4:2:0 destinations: U plane, V plane, U byte, V byte
    // The first five entries are luma gain, V into R, U into G, V into G and U into B, the field
    // order of KVLYuvToRgbMatrix. The kernels do not read the last three.
    int32_t toRgb[8];
    // Three rows of three weights for R, G and B, giving Y, U and V in entries 0 to 8. The kernel
    // adds the offsets 256 and 2048 after rounding; entries 9 to 11 are not read.
    int32_t toYuv[12];
    // Weights of R, G and B for a gray destination, in 1/4096; the fourth entry is not read.
    int32_t gray[4];
    // The first three count only when adjust is set. Contrast and saturation are in 1/4096 around
    // the neutral point, brightness is in Q4. A contrast of 6144 takes luma 1280 to 256 + 1536 =
    // 1792, or 80 to 112. chromaLast limits the vector path, which loads eight chroma pairs at
    // once and must not pass the row's end.
    int32_t contrast, saturation, brightness, chromaLast;  // chromaLast: last chroma pair of the region
    // Used by the vector path alone, which halves originX to find its first chroma pair; the
    // doubling pattern therefore holds only for an even origin. The padding brings the block to 76
    // integers, a whole number of 16-byte units.
    int32_t originX, unused[3];                            // the region's first column
};

// The numbers are written out as literals in the program text, and their order matters there: a
// kind of 2 or more leaves the pixel in YUV, a smaller one takes it to RGB. Whatever is not 0, 1
// or 2 ends in the 4:2:0 path.
enum KVL_FRAME_DST_KIND
{
    KVL_FRAME_DST_RGB32 = 0,
    // Shares the single-byte store with 4:2:0 luma and stops before the chroma part.
    KVL_FRAME_DST_GRAY8 = 1,
    // Each chroma byte averages two Q4 samples, so the shift is 5: 4 to leave Q4 and 1 for the
    // mean.
    KVL_FRAME_DST_YUY2 = 2,
    // Four samples are averaged, so the shift is 6: 4 * 2048 = 8192 gives (8192 + 32) >> 6 = 128.
    // At an odd right or bottom edge the clamped pixel repeats and is counted again.
    KVL_FRAME_DST_420 = 3,
};

// Work items beyond the picture return at once, so global sizes can be rounded up: 1920 x 1080
// needs 960 x 540 items of kvl_frame_convert or 60 x 540 of kvl_nv12_rgb32. The two kernels take
// different argument lists, the second without d1, d2 and s2. In tapped the horizontal sum is Q6
// times 256, and the shift by 10 leaves Q4. The vector path in unit_row has to give the same bytes
// as the taps, so a change of rounding belongs in both.
static const char kFrameProgramSource[] = R"CL(
typedef struct
{
    int dstWidth, dstHeight, srcFamily, dstKind;
    int channelCount, adjust, unit, chromaStep;
    int srcPitch[4];
    int dstPitch[4];
    int rowTable[4];
    int colTable[4];
    int channel[4];
    int plane[4];
    int present[4];
    int dstOrder[4];
    int chroma[4];
    int toRgb[8];
    int toYuv[12];
    int gray[4];
    int contrast, saturation, brightness, chromaLast;
    int originX, unused[3];
} Params;

#define CH_Y 0
#define CH_U 1
#define CH_V 2
#define CH_R 3
#define CH_G 4
#define CH_B 5
#define CH_A 6
#define CH_GRAY 7
#define FAMILY_YUV 0
#define FAMILY_RGB 1
#define FAMILY_GRAY 2

int sat16(int v) { return clamp(v, -32768, 32767); }
int round12(int v) { return (v + 2048) >> 12; }
uchar pack4(int v) { return convert_uchar_sat((v + 8) >> 4); }
uchar mean(int sum, int shift) { return convert_uchar_sat((sum + (1 << (shift - 1))) >> shift); }

// One channel at one destination pixel: the vertical step on both columns, then the horizontal.
int tapped(__global const uchar* base, int pitch, int4 rt, int4 ct)
{
    __global const uchar* r0 = base + rt.x * pitch;
    __global const uchar* r1 = base + rt.y * pitch;
    int va = (r0[ct.x] * (256 - rt.z) + r1[ct.x] * rt.z + 2) >> 2;
    int vb = (r0[ct.y] * (256 - rt.z) + r1[ct.y] * rt.z + 2) >> 2;
    return (va * (256 - ct.z) + vb * ct.z + 512) >> 10;
}

void to_yuv(const Params* P, int c[8])
{
    int r = c[CH_R], g = c[CH_G], b = c[CH_B];
    c[CH_Y] = sat16(256 + round12(P->toYuv[0] * r + P->toYuv[1] * g + P->toYuv[2] * b));
    c[CH_U] = sat16(2048 + round12(P->toYuv[3] * r + P->toYuv[4] * g + P->toYuv[5] * b));
    c[CH_V] = sat16(2048 + round12(P->toYuv[6] * r + P->toYuv[7] * g + P->toYuv[8] * b));
}

void to_rgb(const Params* P, int c[8])
{
    int yy = P->toRgb[0] * (c[CH_Y] - 256), uu = c[CH_U] - 2048, vv = c[CH_V] - 2048;
    c[CH_R] = sat16((yy + P->toRgb[1] * vv + 2048) >> 12);
    c[CH_G] = sat16((yy + P->toRgb[2] * uu + P->toRgb[3] * vv + 2048) >> 12);
    c[CH_B] = sat16((yy + P->toRgb[4] * uu + 2048) >> 12);
}

// Every channel of one destination pixel, in the destination's family.
void pixel(const Params* P, __global const uchar* s0, __global const uchar* s1, __global const uchar* s2,
           __global const int4* taps, int x, int y, int c[8])
{
    for (int k = 0; k < 8; ++k)
        c[k] = 0;
    c[CH_U] = c[CH_V] = 2048;
    c[CH_A] = 255 * 16;
    for (int k = 0; k < P->channelCount; ++k)
    {
        int id = P->channel[k];
        if (!P->present[k])
        {
            c[id] = 2048;
            continue;
        }
        int p = P->plane[k];
        __global const uchar* base = p == 0 ? s0 : p == 1 ? s1 : s2;
        c[id] = tapped(base, P->srcPitch[p], taps[P->rowTable[p] + y], taps[P->colTable[k] + x]);
    }
    int family = P->srcFamily;
    if (family == FAMILY_GRAY)
    {
        c[CH_R] = c[CH_G] = c[CH_B] = c[CH_GRAY];
        family = FAMILY_RGB;
    }
    if (P->adjust)
    {
        if (family != FAMILY_YUV)
            to_yuv(P, c);
        family = FAMILY_YUV;
        c[CH_Y] = sat16(256 + P->brightness + round12(P->contrast * (c[CH_Y] - 256)));
        c[CH_U] = sat16(2048 + round12(P->saturation * (c[CH_U] - 2048)));
        c[CH_V] = sat16(2048 + round12(P->saturation * (c[CH_V] - 2048)));
    }
    if (P->dstKind >= 2)
    {
        if (family != FAMILY_YUV)
            to_yuv(P, c);
        return;
    }
    if (family == FAMILY_YUV)
        to_rgb(P, c);
    if (P->dstKind == 1)
        c[CH_GRAY] = sat16(round12(P->gray[0] * c[CH_R] + P->gray[1] * c[CH_G] + P->gray[2] * c[CH_B]));
}

void put_rgb32(const Params* P, __global uchar* d0, int x, int y, const int c[8])
{
    __global uchar* o = d0 + y * P->dstPitch[0] + 4 * x;
    o[P->dstOrder[0]] = pack4(c[CH_R]);
    o[P->dstOrder[1]] = pack4(c[CH_G]);
    o[P->dstOrder[2]] = pack4(c[CH_B]);
    o[P->dstOrder[3]] = pack4(c[CH_A]);
}

// A YUY2 pair: Y U Y V, the odd picture's last pair without its second half.
void put_yuy2(const Params* P, __global uchar* d0, int x0, int y, const int a[8], const int b[8], int second)
{
    __global uchar* o = d0 + y * P->dstPitch[0] + 2 * x0;
    o[0] = pack4(a[CH_Y]);
    o[1] = mean(a[CH_U] + b[CH_U], 5);
    if (second)
    {
        o[2] = pack4(b[CH_Y]);
        o[3] = mean(a[CH_V] + b[CH_V], 5);
    }
}

__kernel void kvl_frame_convert(__global const uchar* s0, __global const uchar* s1, __global const uchar* s2,
                                __global uchar* d0, __global uchar* d1, __global uchar* d2,
                                __global const int4* taps, Params P)
{
    int gx = get_global_id(0), gy = get_global_id(1);
    int x0 = 2 * gx, y0 = 2 * gy;
    if (x0 >= P.dstWidth || y0 >= P.dstHeight)
        return;
    int x1 = min(x0 + 1, P.dstWidth - 1), y1 = min(y0 + 1, P.dstHeight - 1);
    bool right = x0 + 1 < P.dstWidth, below = y0 + 1 < P.dstHeight;
    int a[8], b[8], c[8], d[8];
    pixel(&P, s0, s1, s2, taps, x0, y0, a);
    pixel(&P, s0, s1, s2, taps, x1, y0, b);
    pixel(&P, s0, s1, s2, taps, x0, y1, c);
    pixel(&P, s0, s1, s2, taps, x1, y1, d);
    if (P.dstKind == 0)
    {
        put_rgb32(&P, d0, x0, y0, a);
        if (right)
            put_rgb32(&P, d0, x1, y0, b);
        if (below)
            put_rgb32(&P, d0, x0, y1, c);
        if (right && below)
            put_rgb32(&P, d0, x1, y1, d);
        return;
    }
    if (P.dstKind == 2)
    {
        put_yuy2(&P, d0, x0, y0, a, b, right);
        if (below)
            put_yuy2(&P, d0, x0, y1, c, d, right);
        return;
    }
    int ch = P.dstKind == 1 ? CH_GRAY : CH_Y;
    __global uchar* row0 = d0 + y0 * P.dstPitch[0];
    __global uchar* row1 = d0 + y1 * P.dstPitch[0];
    row0[x0] = pack4(a[ch]);
    if (right)
        row0[x1] = pack4(b[ch]);
    if (below)
    {
        row1[x0] = pack4(c[ch]);
        if (right)
            row1[x1] = pack4(d[ch]);
    }
    if (P.dstKind == 1)
        return;
    __global uchar* u = (P.chroma[0] == 1 ? d1 : d2) + gy * P.dstPitch[P.chroma[0]] + P.chroma[2];
    __global uchar* v = (P.chroma[1] == 1 ? d1 : d2) + gy * P.dstPitch[P.chroma[1]] + P.chroma[3];
    u[gx * P.chromaStep] = mean(a[CH_U] + b[CH_U] + c[CH_U] + d[CH_U], 6);
    v[gx * P.chromaStep] = mean(a[CH_V] + b[CH_V] + c[CH_V] + d[CH_V], 6);
}

// Eight pixels of one row from NV12 at scale 1: Y as it is, chroma doubled with 1/4 and
// 3/4 of its neighbours after the vertical step (the taps of scale 1 from an even column).
void unit_row(const Params* P, __global const uchar* s0, __global const uchar* s1, __global const int4* taps,
              __global uchar* d0, int x, int y)
{
    int4 rt = taps[P->rowTable[1] + y];
    int4 ry = taps[P->rowTable[0] + y];
    int m = P->originX / 2 + x / 2;
    __global const uchar* c0 = s1 + rt.x * P->srcPitch[1] + 2 * (m - 1);
    __global const uchar* c1 = s1 + rt.y * P->srcPitch[1] + 2 * (m - 1);
    ushort16 w0 = (ushort16)(256 - rt.z), w1 = (ushort16)(rt.z);
    // Pairs m-1 .. m+4 (U at even bytes, V at odd); the last four bytes are not used.
    ushort16 q = (convert_ushort16(vload16(0, c0)) * w0 + convert_ushort16(vload16(0, c1)) * w1 + (ushort16)2) >> 2;
    ushort8 u6 = q.even, v6 = q.odd;  // entries 0..5 hold pairs m-1 .. m+4
    ushort4 uPrev = u6.s0123, uCur = u6.s1234, uNext = u6.s2345;
    ushort4 vPrev = v6.s0123, vCur = v6.s1234, vNext = v6.s2345;
    ushort4 uEven = (uPrev + uCur * (ushort4)3 + (ushort4)8) >> 4, uOdd = (uCur * (ushort4)3 + uNext + (ushort4)8) >> 4;
    ushort4 vEven = (vPrev + vCur * (ushort4)3 + (ushort4)8) >> 4, vOdd = (vCur * (ushort4)3 + vNext + (ushort4)8) >> 4;
    int8 uu = convert_int8((ushort8)(uEven.s0, uOdd.s0, uEven.s1, uOdd.s1, uEven.s2, uOdd.s2, uEven.s3, uOdd.s3)) - 2048;
    int8 vv = convert_int8((ushort8)(vEven.s0, vOdd.s0, vEven.s1, vOdd.s1, vEven.s2, vOdd.s2, vEven.s3, vOdd.s3)) - 2048;
    int8 yy = (convert_int8(vload8(0, s0 + ry.x * P->srcPitch[0] + P->originX + x)) * 16 - 256) * P->toRgb[0];
    // Without adjustment the sums stay far inside 16 bits: no saturation step is needed.
    int8 r = (yy + P->toRgb[1] * vv + 2048) >> 12;
    int8 g = (yy + P->toRgb[2] * uu + P->toRgb[3] * vv + 2048) >> 12;
    int8 b = (yy + P->toRgb[4] * uu + 2048) >> 12;
    uint8 r8 = convert_uint8(convert_uchar8_sat((r + 8) >> 4)), g8 = convert_uint8(convert_uchar8_sat((g + 8) >> 4));
    uint8 b8 = convert_uint8(convert_uchar8_sat((b + 8) >> 4));
    // Each pixel one little-endian word: R, G, B and A moved to their bytes.
    uint8 word = (r8 << (uint)(8 * P->dstOrder[0])) | (g8 << (uint)(8 * P->dstOrder[1])) |
                 (b8 << (uint)(8 * P->dstOrder[2])) | (uint8)(255u << (8 * P->dstOrder[3]));
    vstore8(word, 0, (__global uint*)(d0 + y * P->dstPitch[0] + 4 * x));
}

// One pixel from NV12 through the taps (any scale): Y, and U and V from one pair of taps.
uint nv12_tapped(const Params* P, __global const uchar* s0, __global const uchar* s1, __global const int4* taps,
                 int4 ry, int4 rc, int x)
{
    int4 cy = taps[P->colTable[0] + x], cc = taps[P->colTable[1] + x];
    int y4 = tapped(s0, P->srcPitch[0], ry, cy);
    int u4 = tapped(s1, P->srcPitch[1], rc, cc);
    int v4 = tapped(s1, P->srcPitch[1], rc, cc + (int4)(1, 1, 0, 0));
    int yy = P->toRgb[0] * (y4 - 256), uu = u4 - 2048, vv = v4 - 2048;
    uint r = pack4(sat16((yy + P->toRgb[1] * vv + 2048) >> 12));
    uint g = pack4(sat16((yy + P->toRgb[2] * uu + P->toRgb[3] * vv + 2048) >> 12));
    uint b = pack4(sat16((yy + P->toRgb[4] * uu + 2048) >> 12));
    return (r << (8 * P->dstOrder[0])) | (g << (8 * P->dstOrder[1])) | (b << (8 * P->dstOrder[2])) |
           (255u << (8 * P->dstOrder[3]));
}

__kernel void kvl_nv12_rgb32(__global const uchar* s0, __global const uchar* s1, __global uchar* d0,
                             __global const int4* taps, Params P)
{
    int x0 = 32 * get_global_id(0), y = 2 * get_global_id(1);
    if (x0 >= P.dstWidth || y >= P.dstHeight)
        return;
    int rows = min(2, P.dstHeight - y);
    for (int x = x0; x < x0 + 32 && x < P.dstWidth; x += 8)
    {
        // Scale 1: the block reads pairs m-1 .. m+6 (m its first), all inside the region's row.
        if (P.unit && x >= 2 && x + 8 <= P.dstWidth && P.originX / 2 + x / 2 + 6 <= P.chromaLast)
        {
            for (int k = 0; k < rows; ++k)
                unit_row(&P, s0, s1, taps, d0, x, y + k);
            continue;
        }
        for (int k = 0; k < rows; ++k)
        {
            int4 ry = taps[P.rowTable[0] + y + k], rc = taps[P.rowTable[1] + y + k];
            __global uint* o = (__global uint*)(d0 + (y + k) * P.dstPitch[0]) + x;
            for (int i = 0; i < 8 && x + i < P.dstWidth; ++i)
                o[i] = nv12_tapped(&P, s0, s1, taps, ry, rc, x + i);
        }
    }
}
)CL";
}
