// Reader-writer lock: ten units; a reader takes one, a writer takes all ten one after
// another after entering the writers' section. The units live in one counter changed with
// interlocked operations, so a thread that finds a unit free never enters the kernel;
// a negative count is the number of threads waiting on the semaphore for a unit. The counter
// is kept in the writers' section's own block, outside the public record.
#include <windows.h>

#include "SectionAccess.h"
#include "core/Thread.h"

namespace kvl
{
namespace
{
const kvl_int32 kMaxReaders = 10;
const kvl_int32 kMaxWaiters = 0x7FFFFFFF;
// Units are held for short spans: spin a while before a kernel wait (tens of microseconds
// under Wine).
const int kSpins = 4000;
}

KVLReadWriteSync::KVLReadWriteSync()
    : m_maxReaders(kMaxReaders), m_waiters(0, kMaxWaiters), m_readSync(this), m_writeSync(this)
{
    Units() = kMaxReaders;
}

volatile long& KVLReadWriteSync::Units() { return KVLSectionAccess::Block(m_writersLock)->word; }

KVLReadWriteSync::~KVLReadWriteSync() {}

bool KVLReadWriteSync::TakeUnit(kvl_uint32 timeout)
{
    for (;;)
    {
        long units = Units();
        if (units <= 0)
            break;
        if (InterlockedCompareExchange(&Units(), units - 1, units) == units)
            return true;
    }
    if (timeout == 0)
        return false;
    for (int spin = 0; spin < kSpins; ++spin)
    {
        YieldProcessor();
        long units = Units();
        if (units > 0 && InterlockedCompareExchange(&Units(), units - 1, units) == units)
            return true;
    }
    if (InterlockedDecrement(&Units()) >= 0)
        return true;
    if (m_waiters.Lock(timeout))
        return true;
    // Timed out: withdraw, unless a unit was handed to us meanwhile (then its wake-up is
    // already posted and must be consumed).
    for (;;)
    {
        long units = Units();
        if (units >= 0)
        {
            m_waiters.Lock(KVL_INFINITE);
            return true;
        }
        if (InterlockedCompareExchange(&Units(), units + 1, units) == units)
            return false;
    }
}

void KVLReadWriteSync::GiveUnits(kvl_int32 count)
{
    long before = InterlockedExchangeAdd(&Units(), count);
    long waiting = before < 0 ? -before : 0;
    long wake = waiting < count ? waiting : count;
    for (long i = 0; i < wake; ++i)
        m_waiters.Unlock();
}

bool KVLReadWriteSync::ReadSync::Lock(kvl_uint32 timeout) { return m_pOwner->TakeUnit(timeout); }

bool KVLReadWriteSync::ReadSync::Unlock()
{
    m_pOwner->GiveUnits(1);
    return true;
}

bool KVLReadWriteSync::WriteSync::Lock(kvl_uint32)
{
    KVLReadWriteSync* o = m_pOwner;
    o->m_writersLock.Lock();
    if (InterlockedCompareExchange(&o->Units(), 0, o->m_maxReaders) == o->m_maxReaders)
        return true;
    for (kvl_int32 i = 0; i < o->m_maxReaders; ++i)
        o->TakeUnit(KVL_INFINITE);
    return true;
}

bool KVLReadWriteSync::WriteSync::TryLock()
{
    KVLReadWriteSync* o = m_pOwner;
    if (!o->m_writersLock.TryLock())
        return false;
    if (InterlockedCompareExchange(&o->Units(), 0, o->m_maxReaders) == o->m_maxReaders)
        return true;
    o->m_writersLock.Unlock();
    return false;
}

bool KVLReadWriteSync::WriteSync::Unlock()
{
    KVLReadWriteSync* o = m_pOwner;
    o->GiveUnits(o->m_maxReaders);
    o->m_writersLock.Unlock();
    return true;
}
}
