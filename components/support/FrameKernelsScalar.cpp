/*
 * Computes each frame kernel one sample at a time in plain int arithmetic and hands the set out as
 * a constant table. The SSE2 forms call the table for row ends, so a change to rounding or
 * saturation here has to be made in the vector forms too.
 */
#include "FrameKernels.h"

namespace kvl
{
namespace
{
inline uint8_t Clamp8(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// As the vector pack does: out-of-range sums saturate instead of wrapping.
inline int16_t Sat16(int v) { return int16_t(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

void VerticalBlend(const uint8_t* r0, const uint8_t* r1, int w, uint16_t* out, int n)
{
    for (int k = 0; k < n; ++k)
        out[k] = uint16_t((r0[k] * (256 - w) + r1[k] * w + 2) >> 2);
}

void HorizontalCopy(const uint16_t* v, int16_t* out, int n)
{
    for (int d = 0; d < n; ++d)
        out[d] = int16_t((v[d] + 2) >> 2);
}

void HorizontalDouble(const uint16_t* c, int16_t* out, int count)
{
    for (int d = 0; d < count; ++d)
    {
        int m = d >> 1;
        // Example for c[m] = 800 and c[m + 1] = 1600: the odd output is (2400 + 1600 + 8) >> 4 =
        // 250.
        int near3 = 3 * c[m];
        out[d] = int16_t(((d & 1) ? near3 + c[m + 1] + 8 : c[m - 1] + near3 + 8) >> 4);
    }
}

void Deinterleave(const uint16_t* v, uint16_t* c0, uint16_t* c1, int n)
{
    for (int j = 0; j < n; ++j)
    {
        c0[j] = v[2 * j];
        c1[j] = v[2 * j + 1];
    }
}

void YuvToRgb(const int16_t* y, const int16_t* u, const int16_t* v, int16_t* r, int16_t* g, int16_t* b, int n,
              const KVLYuvToRgbMatrix& m)
{
    for (int k = 0; k < n; ++k)
    {
        // 256 is luma 16 in Q4, and 2048 below is chroma 128 in Q4.
        int yy = m.y * (y[k] - 256);
        int uu = u[k] - 2048;
        int vv = v[k] - 2048;
        r[k] = Sat16((yy + m.rv * vv + 2048) >> 12);
        g[k] = Sat16((yy + m.gu * uu + m.gv * vv + 2048) >> 12);
        b[k] = Sat16((yy + m.bu * uu + 2048) >> 12);
    }
}

void Pack8(const int16_t* in, uint8_t* out, int n)
{
    // The addition happens in int, so 32767 gives 32775 >> 4 = 2048 and clamps to 255 without
    // wrapping.
    for (int k = 0; k < n; ++k)
        out[k] = Clamp8((in[k] + 8) >> 4);
}

void Pack32(const int16_t* const c[4], uint8_t* out, int n)
{
    for (int k = 0; k < n; ++k)
    {
        for (int i = 0; i < 4; ++i)
            out[4 * k + i] = Clamp8((c[i][k] + 8) >> 4);
    }
}

const KVLFrameKernels kScalar = {VerticalBlend, HorizontalCopy, HorizontalDouble, Deinterleave,
                                 YuvToRgb,      Pack8,          Pack32};
}

const KVLFrameKernels& KVLScalarFrameKernels() { return kScalar; }
}
