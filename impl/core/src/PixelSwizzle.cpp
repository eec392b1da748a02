/*
 * Swaps the red and blue bytes of 4-byte pixels in place, four at a time where the processor has
 * SSSE3 and one at a time otherwise. The row version hands its work to the flat one, which picks
 * the path from a processor test made once. Applying the swap twice restores the pixels.
 */
#include "PixelSwizzle.h"

#include <stdint.h>
#include <string.h>

#include <tmmintrin.h>

namespace kvl
{
namespace
{
// Bytes 1 and 3 stay put: 0x11223344 becomes 0x11443322.
inline uint32_t Swap(uint32_t p) { return (p & 0xFF00FF00u) | ((p >> 16) & 0xFFu) | ((p & 0xFFu) << 16); }

void SwapPlain(unsigned char* p, size_t count)
{
    for (size_t i = 0; i < count; ++i, p += 4)
    {
        uint32_t v;
        memcpy(&v, p, 4);
        v = Swap(v);
        memcpy(p, &v, 4);
    }
}

// The build targets plain i686; the byte shuffle is used where the processor has it.
__attribute__((target("ssse3"))) void SwapShuffle(unsigned char* p, size_t count)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
    size_t blocks = count / 4;
    for (size_t i = 0; i < blocks; ++i, p += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p),
                         _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), order));
    // The 0 to 3 pixels after the last full block: a count of 7 leaves 3.
    SwapPlain(p, count % 4);
}

bool HasShuffle()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("ssse3") != 0;
    }();
    return has;
}
}

void KVLSwapRedBlue(void* pPixels, size_t count)
{
    if (HasShuffle())
        SwapShuffle(static_cast<unsigned char*>(pPixels), count);
    else
        SwapPlain(static_cast<unsigned char*>(pPixels), count);
}

void KVLSwapRedBlueRows(void* pFirstRow, size_t pitch, size_t count, size_t rows)
{
    unsigned char* p = static_cast<unsigned char*>(pFirstRow);
    // Rows without padding form one run; otherwise the padding bytes must stay untouched.
    if (pitch == count * 4)
    {
        KVLSwapRedBlue(p, count * rows);
        return;
    }
    for (size_t r = 0; r < rows; ++r, p += pitch)
        KVLSwapRedBlue(p, count);
}
}
