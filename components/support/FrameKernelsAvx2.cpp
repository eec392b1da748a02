// The AVX2 forms of the frame kernels: 16 or 32 samples per step, the rest through the SSE2
// forms (and those through the plain loop), so every value equals the plain form's. Steps
// that pack or interleave work within 128-bit lanes; a permute puts the lanes in order.
#include <immintrin.h>

#include "FrameKernels.h"

namespace kvl
{
namespace
{
// Dereferenced without a check because KVLAvx2FrameKernels hands out this table only when the SSE2
// one exists.
const KVLFrameKernels& Narrower() { return *KVLVectorFrameKernels(); }

inline __m256i Load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
inline void Store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
// Reads 16 bytes and gives 16 zero-extended words in their own order across both lanes, so results
// built from it need no permute.
inline __m256i Widen(const uint8_t* p) { return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))); }

void VerticalBlend(const uint8_t* r0, const uint8_t* r1, int w, uint16_t* out, int n)
{
    const __m256i w0 = _mm256_set1_epi16(short(256 - w));
    const __m256i w1 = _mm256_set1_epi16(short(w));
    const __m256i two = _mm256_set1_epi16(2);
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        // The weights add up to 256, so the sum is at most 255 * 256 = 65280 and still fits
        // unsigned 16 bits after the + 2. Example: 100 and 200 with w = 64 give 19200 + 12800 =
        // 32000, and (32000 + 2) >> 2 = 8000, which is 125 in Q6.
        __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(Widen(r0 + k), w0), _mm256_mullo_epi16(Widen(r1 + k), w1));
        // The shift must be the logical one: sums above 32767 would count as negative in an
        // arithmetic shift.
        Store(out + k, _mm256_srli_epi16(_mm256_add_epi16(sum, two), 2));
    }
    Narrower().verticalBlend(r0 + k, r1 + k, w, out + k, n - k);
}

void HorizontalCopy(const uint16_t* v, int16_t* out, int n)
{
    const __m256i two = _mm256_set1_epi16(2);
    int d = 0;
    for (; d + 16 <= n; d += 16)
        Store(out + d, _mm256_srli_epi16(_mm256_add_epi16(Load(v + d), two), 2));
    Narrower().horizontalCopy(v + d, out + d, n - d);
}

void HorizontalDouble(const uint16_t* c, int16_t* out, int count)
{
    const __m256i eight = _mm256_set1_epi16(8);
    int m = 0;
    // Each step turns 16 chroma samples into 32 outputs. The load at c + m + 1 reaches c[m + 16],
    // at most the edge entry after the row, and the load at c + m - 1 needs the one before it.
    for (; 2 * m + 32 <= count; m += 16)
    {
        __m256i cur = Load(c + m);
        // Three times the sample by addition. With Q6 values up to 16320 the largest sum is 4 *
        // 16320 + 8 = 65288, still inside unsigned 16 bits.
        __m256i cur3 = _mm256_add_epi16(_mm256_add_epi16(cur, cur), cur);
        __m256i even = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Load(c + m - 1), cur3), eight), 4);
        __m256i odd = _mm256_srli_epi16(_mm256_add_epi16(_mm256_add_epi16(Load(c + m + 1), cur3), eight), 4);
        // The unpacks work per lane: lo holds outputs 0-7 and 16-23, hi holds 8-15 and 24-31.
        // Selector 0x20 joins the two low lanes into 0-15, and 0x31 joins the high lanes into
        // 16-31.
        __m256i lo = _mm256_unpacklo_epi16(even, odd), hi = _mm256_unpackhi_epi16(even, odd);
        Store(out + 2 * m, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store(out + 2 * m + 16, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    // The narrower forms index from the start of c: the rest is done here with that origin.
    for (int d = 2 * m; d < count; ++d)
    {
        int j = d >> 1;
        int near3 = 3 * c[j];
        out[d] = int16_t(((d & 1) ? near3 + c[j + 1] + 8 : c[j - 1] + near3 + 8) >> 4);
    }
}

void Deinterleave(const uint16_t* v, uint16_t* c0, uint16_t* c1, int n)
{
    // Keeps the low word of each 32-bit pair, which is the even sample in little-endian memory;
    // the odd one comes down by a shift of 16.
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    int j = 0;
    for (; j + 16 <= n; j += 16)
    {
        __m256i a = Load(v + 2 * j);
        __m256i b = Load(v + 2 * j + 16);
        // Values stay below 2^15, so the signed pack keeps them.
        __m256i even = _mm256_packs_epi32(_mm256_and_si256(a, low), _mm256_and_si256(b, low));
        __m256i odd = _mm256_packs_epi32(_mm256_srli_epi32(a, 16), _mm256_srli_epi32(b, 16));
        // The pack leaves the quarters as a-low, b-low, a-high, b-high. Selector 0xD8 takes
        // quarters 0, 2, 1, 3 and so restores the row order.
        Store(c0 + j, _mm256_permute4x64_epi64(even, 0xD8));
        Store(c1 + j, _mm256_permute4x64_epi64(odd, 0xD8));
    }
    Narrower().deinterleave(v + 2 * j, c0 + j, c1 + j, n - j);
}

// The shift is arithmetic, so negative sums round down just as the plain form's >> does.
inline __m256i Round12(__m256i sum) { return _mm256_srai_epi32(_mm256_add_epi32(sum, _mm256_set1_epi32(2048)), 12); }
// Builds one coefficient pair for madd, which multiplies word by word and adds each pair. The
// unsigned casts stop a negative low value from spreading its sign into the high word: lo = -1, hi
// = 2 gives 0x0002FFFF.
inline __m256i Pair(int16_t lo, int16_t hi) { return _mm256_set1_epi32(int((uint32_t(uint16_t(hi)) << 16) | uint16_t(lo))); }

void YuvToRgb(const int16_t* y, const int16_t* u, const int16_t* v, int16_t* r, int16_t* g, int16_t* b, int n,
              const KVLYuvToRgbMatrix& m)
{
    // The offsets in Q4: luma 16 * 16 = 256 and chroma 128 * 16 = 2048.
    const __m256i yOffset = _mm256_set1_epi16(256);
    const __m256i cOffset = _mm256_set1_epi16(2048);
    // madd sums two products and green has three, so its V term gets a madd of its own, paired
    // with zero. The order inside each pair must match the unpacks below, luma low and chroma
    // high.
    const __m256i yr = Pair(m.y, m.rv), yg = Pair(m.y, m.gu), vg = Pair(m.gv, 0), yb = Pair(m.y, m.bu);
    const __m256i zero = _mm256_setzero_si256();
    int k = 0;
    // Unpacks and packs stay within lanes on both sides, so the order comes out as it went in.
    for (; k + 16 <= n; k += 16)
    {
        __m256i yy = _mm256_sub_epi16(Load(y + k), yOffset);
        __m256i uu = _mm256_sub_epi16(Load(u + k), cOffset);
        __m256i vv = _mm256_sub_epi16(Load(v + k), cOffset);
        __m256i yvLo = _mm256_unpacklo_epi16(yy, vv), yvHi = _mm256_unpackhi_epi16(yy, vv);
        __m256i yuLo = _mm256_unpacklo_epi16(yy, uu), yuHi = _mm256_unpackhi_epi16(yy, uu);
        __m256i v0Lo = _mm256_unpacklo_epi16(vv, zero), v0Hi = _mm256_unpackhi_epi16(vv, zero);
        // The signed pack saturates to 16 bits, which is what Sat16 does in the plain form.
        Store(r + k, _mm256_packs_epi32(Round12(_mm256_madd_epi16(yvLo, yr)), Round12(_mm256_madd_epi16(yvHi, yr))));
        __m256i gLo = _mm256_add_epi32(_mm256_madd_epi16(yuLo, yg), _mm256_madd_epi16(v0Lo, vg));
        __m256i gHi = _mm256_add_epi32(_mm256_madd_epi16(yuHi, yg), _mm256_madd_epi16(v0Hi, vg));
        Store(g + k, _mm256_packs_epi32(Round12(gLo), Round12(gHi)));
        Store(b + k, _mm256_packs_epi32(Round12(_mm256_madd_epi16(yuLo, yb)), Round12(_mm256_madd_epi16(yuHi, yb))));
    }
    Narrower().yuvToRgb(y + k, u + k, v + k, r + k, g + k, b + k, n - k, m);
}

// Saturating add: a clipped 32767 must still pack to 255.
inline __m256i Round4(const int16_t* p)
{
    return _mm256_srai_epi16(_mm256_adds_epi16(Load(p), _mm256_set1_epi16(8)), 4);
}

void Pack8(const int16_t* in, uint8_t* out, int n)
{
    int k = 0;
    // packus also works per lane, so the same 0xD8 permute puts the 32 bytes back in order.
    for (; k + 32 <= n; k += 32)
        Store(out + k, _mm256_permute4x64_epi64(_mm256_packus_epi16(Round4(in + k), Round4(in + k + 16)), 0xD8));
    Narrower().pack8(in + k, out + k, n - k);
}

void Pack32(const int16_t* const c[4], uint8_t* out, int n)
{
    // Per lane: bytes of the first channel then the second become pairs (first, second).
    const __m256i pairs = _mm256_setr_epi8(0, 8, 1, 9, 2, 10, 3, 11, 4, 12, 5, 13, 6, 14, 7, 15, 0, 8, 1, 9, 2, 10, 3,
                                           11, 4, 12, 5, 13, 6, 14, 7, 15);
    int k = 0;
    for (; k + 16 <= n; k += 16)
    {
        // After the pack each lane holds eight bytes of one channel followed by eight of the next,
        // and the shuffle turns them into pairs. Unpacking 16-bit pairs then completes the
        // four-byte pixels.
        __m256i p01 = _mm256_shuffle_epi8(_mm256_packus_epi16(Round4(c[0] + k), Round4(c[1] + k)), pairs);
        __m256i p23 = _mm256_shuffle_epi8(_mm256_packus_epi16(Round4(c[2] + k), Round4(c[3] + k)), pairs);
        __m256i lo = _mm256_unpacklo_epi16(p01, p23);  // pixels 0-3 | 8-11
        __m256i hi = _mm256_unpackhi_epi16(p01, p23);  // pixels 4-7 | 12-15
        // Joins the low lanes into pixels 0-7 and the high lanes into pixels 8-15.
        Store(out + 4 * k, _mm256_permute2x128_si256(lo, hi, 0x20));
        Store(out + 4 * k + 32, _mm256_permute2x128_si256(lo, hi, 0x31));
    }
    const int16_t* rest[4] = {c[0] + k, c[1] + k, c[2] + k, c[3] + k};
    Narrower().pack32(rest, out + 4 * k, n - k);
}

// The entries must follow the field order of KVLFrameKernels. HorizontalCopy and HorizontalDouble
// have the same signature, so swapping them would still compile.
const KVLFrameKernels kAvx2 = {VerticalBlend, HorizontalCopy, HorizontalDouble, Deinterleave,
                               YuvToRgb,      Pack8,          Pack32};
}

const KVLFrameKernels* KVLAvx2FrameKernels()
{
    // The narrower forms finish every row: both must be there.
    return __builtin_cpu_supports("avx2") && KVLVectorFrameKernels() ? &kAvx2 : nullptr;
}
}
