// Uncontended locking and reference counting.
#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// Times lock and unlock pairs on one thread for KVL's critical section, both views of its
// read-write lock and a semaphore, then an Acquire and Release pair on an object. No other thread
// touches them, so no wait ever blocks. The empty class exists to give the reference counting a
// concrete object to work on.
class Counted : public KVLInterfaceImpl<KVLInterface>
{
};
}

void BenchLocks()
{
    bench::Header("locks and references, uncontended");
    KVLCriticalSection cs;
    double lock = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                // The lock is taken by the constructor and given back by the destructor at the end
                // of each pass, so one iteration is a full pair.
                KVLLock l(&cs);
            }
        },
        10000000);
    KVLReadWriteSync rw;
    double readView = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLLock l(rw.GetReadSync());
            }
        },
        10000000);
    double writeView = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLLock l(rw.GetWriteSync());
            }
        },
        5000000);
    KVLSemaphore kernel(10, 10);
    double semaphore = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLLock l(&kernel);
            }
        },
        200000);
    Counted* object = new Counted;
    // This reference is held across the whole timing, so the Release in the loop is never the last
    // one and the object survives until the final Release below.
    object->Acquire();
    double refs = bench::PerOp(
        [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                object->Acquire();
                object->Release();
            }
        },
        10000000);
    object->Release();
    bench::Row("KVLLock on a KVLCriticalSection (lock + unlock)", lock);
    bench::Row("KVLReadWriteSync read view (lock + unlock)", readView);
    bench::Row("KVLReadWriteSync write view (lock + unlock)", writeView);
    bench::Row("kernel semaphore wait + release, for comparison", semaphore);
    bench::Row("Acquire + Release pair", refs);
    // Shows how many read view pairs fit in one semaphore pair: 500 ns against 20 ns prints 25x.
    // The last argument is a remark, not a numeric bound.
    bench::Ratio("kernel semaphore / read view", semaphore, readView, "the read view stays in user mode");
}
