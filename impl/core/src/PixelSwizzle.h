// Swaps bytes 0 and 2 of every 4-byte pixel in place: BGRA <-> RGBA.
#pragma once

#include <stddef.h>

namespace kvl
{
void KVLSwapRedBlue(void* pPixels, size_t count);
// The same over rows of `count` pixels, `pitch` bytes apart.
void KVLSwapRedBlueRows(void* pFirstRow, size_t pitch, size_t count, size_t rows);
}
