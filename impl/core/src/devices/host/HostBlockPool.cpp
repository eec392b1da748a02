/*
 * Holds freed blocks in a fixed array of slots, guarded together with the byte total g_keptBytes
 * by one spin lock. Put fills an empty slot, Take empties the first whose length matches exactly,
 * and Drain empties them all; a null pBlock marks an empty slot. The pool owns a block from a
 * successful Put until Take or Drain removes it.
 */
#include "devices/host/HostBlockPool.h"

#include "core/System.h"

namespace kvl
{
namespace
{
struct Slot
{
    void* pBlock;
    size_t bytes;
};

// Constant-initialised: usable before and after every start-up object.
Slot g_slots[KVLHostBlockPool::kSlots];
size_t g_keptBytes;
volatile long g_spin;

class SpinGuard
{
public:
    SpinGuard()
    {
        while (__atomic_exchange_n(&g_spin, 1, __ATOMIC_ACQUIRE))
            __builtin_ia32_pause();
    }
    ~SpinGuard() { __atomic_store_n(&g_spin, 0, __ATOMIC_RELEASE); }
};

// Blocks still kept when the library unloads go back to the system.
struct DrainAtUnload
{
    ~DrainAtUnload() { KVLHostBlockPool::Drain(); }
} g_drainAtUnload;
}

void* KVLHostBlockPool::Take(size_t blockBytes)
{
    if (blockBytes < kMinimumBytes)
        return nullptr;
    SpinGuard guard;
    for (Slot& slot : g_slots)
    {
        if (slot.pBlock && slot.bytes == blockBytes)
        {
            void* pBlock = slot.pBlock;
            slot.pBlock = nullptr;
            g_keptBytes -= blockBytes;
            return pBlock;
        }
    }
    return nullptr;
}

bool KVLHostBlockPool::Put(void* pBlock, size_t blockBytes)
{
    if (blockBytes < kMinimumBytes || blockBytes > kMaximumBytes)
        return false;
    SpinGuard guard;
    // With 90 MiB kept, a 10 MiB block is refused, while one of 6 MiB just fits.
    if (g_keptBytes + blockBytes > kMaximumBytes)
        return false;
    for (Slot& slot : g_slots)
    {
        if (!slot.pBlock)
        {
            slot.pBlock = pBlock;
            slot.bytes = blockBytes;
            g_keptBytes += blockBytes;
            return true;
        }
    }
    return false;
}

void KVLHostBlockPool::Drain()
{
    // One block per round, so that kvl_virtual_free runs with the lock dropped; other threads
    // would otherwise spin for the length of a system call.
    for (;;)
    {
        void* pBlock = nullptr;
        {
            SpinGuard guard;
            for (Slot& slot : g_slots)
            {
                if (slot.pBlock)
                {
                    pBlock = slot.pBlock;
                    g_keptBytes -= slot.bytes;
                    slot.pBlock = nullptr;
                    break;
                }
            }
        }
        if (!pBlock)
            return;
        kvl_virtual_free(pBlock);
    }
}
}
