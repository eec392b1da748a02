// The SSE2 forms of the frame kernels: 8 or 16 samples per step, the rest through the plain
// loop, so every value equals the plain form's.
#include <emmintrin.h>

#include "FrameKernels.h"

namespace kvl
{
namespace
{
// Finishes the samples left over when a row is no multiple of the vector step.
const KVLFrameKernels& Scalar() { return KVLScalarFrameKernels(); }

inline __m128i Load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void Store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

void VerticalBlend(const uint8_t* r0, const uint8_t* r1, int w, uint16_t* out, int n)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set1_epi16(short(256 - w));
    const __m128i w1 = _mm_set1_epi16(short(w));
    const __m128i two = _mm_set1_epi16(2);
    int k = 0;
    // A step takes 16 bytes from each row. Rows shorter than 16 skip the loop and go whole to the
    // plain form with k = 0.
    for (; k + 16 <= n; k += 16)
    {
        __m128i a = Load(r0 + k);
        __m128i b = Load(r1 + k);
        // Unpacking with zero widens the bytes to words. The low half makes outputs 0-7 and the
        // high half 8-15, and the products stay within 255 * 256 = 65280, so keeping the low 16
        // bits loses nothing.
        __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                   _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1));
        __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                   _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1));
        // A logical shift, since sums from 32768 up are valid unsigned values here.
        Store(out + k, _mm_srli_epi16(_mm_add_epi16(lo, two), 2));
        Store(out + k + 8, _mm_srli_epi16(_mm_add_epi16(hi, two), 2));
    }
    Scalar().verticalBlend(r0 + k, r1 + k, w, out + k, n - k);
}

void HorizontalCopy(const uint16_t* v, int16_t* out, int n)
{
    const __m128i two = _mm_set1_epi16(2);
    int d = 0;
    for (; d + 8 <= n; d += 8)
        Store(out + d, _mm_srli_epi16(_mm_add_epi16(Load(v + d), two), 2));
    Scalar().horizontalCopy(v + d, out + d, n - d);
}

void HorizontalDouble(const uint16_t* c, int16_t* out, int count)
{
    const __m128i eight = _mm_set1_epi16(8);
    int m = 0;
    // Eight chroma samples make 16 outputs. The bound keeps the load at c + m + 1 within c[m + 8],
    // no further than the edge entry after the row.
    for (; 2 * m + 16 <= count; m += 8)
    {
        __m128i cur = Load(c + m);
        __m128i cur3 = _mm_add_epi16(_mm_add_epi16(cur, cur), cur);
        // Even outputs lean on the left neighbour, odd ones on the right. The sum peaks at 4 *
        // 16320 + 8 = 65288 and so does not wrap.
        __m128i even = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Load(c + m - 1), cur3), eight), 4);
        __m128i odd = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(Load(c + m + 1), cur3), eight), 4);
        // Interleaving gives even, odd, even, odd in output order; with a single 128-bit lane no
        // permute is needed.
        Store(out + 2 * m, _mm_unpacklo_epi16(even, odd));
        Store(out + 2 * m + 8, _mm_unpackhi_epi16(even, odd));
    }
    // The plain loop indexes from the start of c: hand it the rest with the same origin.
    for (int d = 2 * m; d < count; ++d)
    {
        // Passing c + m to the plain form would work for the samples but this loop keeps d
        // absolute, so its lowest bit still tells even outputs from odd ones.
        int j = d >> 1;
        int near3 = 3 * c[j];
        out[d] = int16_t(((d & 1) ? near3 + c[j + 1] + 8 : c[j - 1] + near3 + 8) >> 4);
    }
}

void Deinterleave(const uint16_t* v, uint16_t* c0, uint16_t* c1, int n)
{
    // Selects the even sample of each 32-bit pair.
    const __m128i low = _mm_set1_epi32(0xFFFF);
    int j = 0;
    for (; j + 8 <= n; j += 8)
    {
        __m128i a = Load(v + 2 * j);
        __m128i b = Load(v + 2 * j + 8);
        // Values stay below 2^15, so the signed pack keeps them.
        Store(c0 + j, _mm_packs_epi32(_mm_and_si128(a, low), _mm_and_si128(b, low)));
        // The logical shift brings the odd samples down with zeros above them, ready for the
        // signed pack.
        Store(c1 + j, _mm_packs_epi32(_mm_srli_epi32(a, 16), _mm_srli_epi32(b, 16)));
    }
    Scalar().deinterleave(v + 2 * j, c0 + j, c1 + j, n - j);
}

// Adds half of 4096 before the arithmetic shift. Example: 6144 becomes (6144 + 2048) >> 12 = 2,
// and -6144 becomes -4096 >> 12 = -1, as in the plain form.
inline __m128i Round12(__m128i sum) { return _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32(2048)), 12); }

void YuvToRgb(const int16_t* y, const int16_t* u, const int16_t* v, int16_t* r, int16_t* g, int16_t* b, int n,
              const KVLYuvToRgbMatrix& m)
{
    const __m128i yOffset = _mm_set1_epi16(256);
    const __m128i cOffset = _mm_set1_epi16(2048);
    // _mm_set_epi16 lists words from the highest down, so m.y lands in the low word of each pair.
    // That matches the unpacks below, which put luma low and chroma high.
    const __m128i yr = _mm_set_epi16(m.rv, m.y, m.rv, m.y, m.rv, m.y, m.rv, m.y);
    const __m128i yg = _mm_set_epi16(m.gu, m.y, m.gu, m.y, m.gu, m.y, m.gu, m.y);
    // V's green coefficient sits in the low word with zero above it; the mask cuts the sign bits a
    // negative value would bring along.
    const __m128i vg = _mm_set1_epi32(m.gv & 0xFFFF);
    const __m128i yb = _mm_set_epi16(m.bu, m.y, m.bu, m.y, m.bu, m.y, m.bu, m.y);
    const __m128i zero = _mm_setzero_si128();
    int k = 0;
    for (; k + 8 <= n; k += 8)
    {
        __m128i yy = _mm_sub_epi16(Load(y + k), yOffset);
        __m128i uu = _mm_sub_epi16(Load(u + k), cOffset);
        __m128i vv = _mm_sub_epi16(Load(v + k), cOffset);
        __m128i yvLo = _mm_unpacklo_epi16(yy, vv), yvHi = _mm_unpackhi_epi16(yy, vv);
        __m128i yuLo = _mm_unpacklo_epi16(yy, uu), yuHi = _mm_unpackhi_epi16(yy, uu);
        __m128i v0Lo = _mm_unpacklo_epi16(vv, zero), v0Hi = _mm_unpackhi_epi16(vv, zero);
        // madd yields 32-bit sums, four per half; the pack joins both halves in order and
        // saturates them as Sat16 does.
        Store(r + k, _mm_packs_epi32(Round12(_mm_madd_epi16(yvLo, yr)), Round12(_mm_madd_epi16(yvHi, yr))));
        // Green needs three products, so the luma and U pair and the V term are added in 32 bits
        // before rounding. Rounding them apart could differ from the plain form by one.
        __m128i gLo = _mm_add_epi32(_mm_madd_epi16(yuLo, yg), _mm_madd_epi16(v0Lo, vg));
        __m128i gHi = _mm_add_epi32(_mm_madd_epi16(yuHi, yg), _mm_madd_epi16(v0Hi, vg));
        Store(g + k, _mm_packs_epi32(Round12(gLo), Round12(gHi)));
        Store(b + k, _mm_packs_epi32(Round12(_mm_madd_epi16(yuLo, yb)), Round12(_mm_madd_epi16(yuHi, yb))));
    }
    Scalar().yuvToRgb(y + k, u + k, v + k, r + k, g + k, b + k, n - k, m);
}

// Saturating add: a clipped 32767 must still pack to 255.
inline __m128i Round4(const int16_t* p) { return _mm_srai_epi16(_mm_adds_epi16(Load(p), _mm_set1_epi16(8)), 4); }

void Pack8(const int16_t* in, uint8_t* out, int n)
{
    int k = 0;
    // Two groups of eight words become 16 bytes, with negatives packed to 0 and values above 255
    // to 255.
    for (; k + 16 <= n; k += 16)
        Store(out + k, _mm_packus_epi16(Round4(in + k), Round4(in + k + 8)));
    Scalar().pack8(in + k, out + k, n - k);
}

void Pack32(const int16_t* const c[4], uint8_t* out, int n)
{
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        __m128i p[4];
        for (int i = 0; i < 4; ++i)
            p[i] = _mm_packus_epi16(Round4(c[i] + k), Round4(c[i] + k + 8));
        // Bytes of channels 0 and 1 are paired, as are those of 2 and 3; unpacking the pairs as
        // 16-bit units then gives whole pixels.
        __m128i lo01 = _mm_unpacklo_epi8(p[0], p[1]), hi01 = _mm_unpackhi_epi8(p[0], p[1]);
        __m128i lo23 = _mm_unpacklo_epi8(p[2], p[3]), hi23 = _mm_unpackhi_epi8(p[2], p[3]);
        // The four stores hold pixels 0-3, 4-7, 8-11 and 12-15, so one step writes 64 bytes.
        Store(out + 4 * k, _mm_unpacklo_epi16(lo01, lo23));
        Store(out + 4 * k + 16, _mm_unpackhi_epi16(lo01, lo23));
        Store(out + 4 * k + 32, _mm_unpacklo_epi16(hi01, hi23));
        Store(out + 4 * k + 48, _mm_unpackhi_epi16(hi01, hi23));
    }
    // The plain form counts from zero, so each channel pointer moves on by k and the output by 4 *
    // k bytes.
    const int16_t* rest[4] = {c[0] + k, c[1] + k, c[2] + k, c[3] + k};
    Scalar().pack32(rest, out + 4 * k, n - k);
}

// Positional like the other tables: the order must stay that of the struct's fields.
const KVLFrameKernels kVector = {VerticalBlend, HorizontalCopy, HorizontalDouble, Deinterleave,
                                 YuvToRgb,      Pack8,          Pack32};
}

const KVLFrameKernels* KVLVectorFrameKernels() { return __builtin_cpu_supports("sse2") ? &kVector : nullptr; }
}
