// Recently released large host blocks, kept for the next allocation of the same size.
//
// Why: a block fresh from the page allocator costs a page fault per 4 KiB on first touch
// (about 2.7 us under Wine, 20x a memset of the same page), and media code allocates frames
// of one size over and over. A reused block is zeroed again before anyone reads it (a
// surface zeroes it on first sight), so the host device's contract (new data reads zero)
// holds. An allocation the system refuses drains the pool and is tried once more; one larger
// than the pool keeps drains it first (kept blocks would split the address space it needs). Process-wide, because buffers outlive
// their device; bounded in count and bytes; safe from any thread.
#pragma once

#include <stddef.h>

namespace kvl
{
class KVLHostBlockPool
{
public:
    static const size_t kMinimumBytes = 256 * 1024;  // smaller blocks fault little
    static const size_t kMaximumBytes = 96u * 1024 * 1024;
    static const int kSlots = 8;

    // A block of exactly that length (whole block, header and fence included), or null.
    static void* Take(size_t blockBytes);
    // Keeps the block; false when it is too small or the pool is full (the caller frees it).
    static bool Put(void* pBlock, size_t blockBytes);
    // Frees every kept block.
    static void Drain();
};
}
