/*
 * Lends out one kept block: Take empties the slot, so two mappings never share it, and Give
 * refills it.
 */
#include "devices/StagingBlock.h"

#include "core/System.h"

namespace kvl
{
KVLStagingBlock::~KVLStagingBlock() { kvl_aligned_free(m_pBlock); }

void* KVLStagingBlock::Take(size_t size)
{
    {
        KVLLock lock(&m_lock);
        if (m_pBlock && m_size >= size)
        {
            void* pBlock = m_pBlock;
            m_pBlock = nullptr;
            m_size = 0;
            return pBlock;
        }
    }
    return kvl_aligned_alloc(size, 64);
}

void KVLStagingBlock::Give(void* pBlock, size_t size)
{
    void* pFree = pBlock;
    {
        KVLLock lock(&m_lock);
        // On equal sizes the kept block stays and the returned one is freed, after the lock is
        // left.
        if (m_pBlock == nullptr || m_size < size)
        {
            pFree = m_pBlock;
            m_pBlock = pBlock;
            m_size = size;
        }
    }
    kvl_aligned_free(pFree);
}
}
