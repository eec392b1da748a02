// One host block kept between host mappings of a device: a mapping takes it when it is large
// enough and gives it back when it ends; the larger of two blocks stays. Its own lock is a
// leaf: nothing is called while it is held.
#pragma once

#include <stddef.h>

#include "core/Thread.h"

namespace kvl
{
class KVLStagingBlock
{
public:
    KVLStagingBlock() : m_pBlock(nullptr), m_size(0) {}
    ~KVLStagingBlock();
    KVLStagingBlock(const KVLStagingBlock&) = delete;
    KVLStagingBlock& operator=(const KVLStagingBlock&) = delete;

    // The kept block when it holds size bytes, else a new one (null without memory).
    void* Take(size_t size);
    // Keeps the block if it is larger than the kept one; frees the other.
    void Give(void* pBlock, size_t size);

private:
    KVLCriticalSection m_lock;
    void* m_pBlock;  // guarded by m_lock
    size_t m_size;
};
}
