// The reader-writer lock: ten readers at once, an eleventh waits, writers exclude everyone.
#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace kvl;

// Checks a lock that hands out up to ten read units or one exclusive write hold, through the
// separate read and write objects it provides. Single-threaded steps with zero timeouts probe the
// exact count, and helper threads show blocking, wake-up and contention. Several tests finish by
// taking ten units and being refused an eleventh, which detects both a lost unit and a surplus
// one.
TEST(ReadWriteSync, TenReadersHoldAtOnceTheEleventhWaits)
{
    KVLReadWriteSync sync;
    KVLReadWriteSync::ReadSync* read = sync.GetReadSync();
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(read->Lock(0)) << "reader " << i;
    EXPECT_FALSE(read->Lock(0));
    DWORD start = GetTickCount();
    EXPECT_FALSE(read->Lock(30));
    // The 5 ms of slack allows for the coarse steps in which GetTickCount advances.
    EXPECT_GE(GetTickCount() - start, 25u);
    // A unit given back reaches a reader that waits for it.
    std::atomic<bool> got(false);
    // The long timeout keeps a missed wake-up from hanging the run: the lock then fails and the
    // check after the join reports it.
    std::thread waiter([&] { got = read->Lock(5000); });
    Sleep(20);
    EXPECT_FALSE(got);
    read->Unlock();
    waiter.join();
    EXPECT_TRUE(got);
    // Nine units from the loop above and the one the waiter took. This thread returns them all, so
    // a unit is not tied to the thread that acquired it.
    for (int i = 0; i < 10; ++i)
        read->Unlock();
    EXPECT_TRUE(read->Lock(0));
    read->Unlock();
}

TEST(ReadWriteSync, WriterWaitsForReadersAndExcludesThem)
{
    KVLReadWriteSync sync;
    ASSERT_TRUE(sync.GetReadSync()->Lock());
    std::atomic<bool> written(false);
    // The holder releases the write lock as the lambda ends, so the lock is free once the thread
    // is joined.
    std::thread writer([&] {
        KVLLock lock(sync.GetWriteSync());
        written = true;
    });
    Sleep(30);
    EXPECT_FALSE(written) << "the writer must wait while a reader holds the lock";
    sync.GetReadSync()->Unlock();
    writer.join();
    EXPECT_TRUE(written);

    ASSERT_TRUE(sync.GetWriteSync()->Lock());
    // The write hold shuts out readers on the writer's own thread too.
    EXPECT_FALSE(sync.GetReadSync()->Lock(20));
    sync.GetWriteSync()->Unlock();
    EXPECT_TRUE(sync.GetReadSync()->Lock(0));
    sync.GetReadSync()->Unlock();
}

TEST(ReadWriteSync, RulesHoldUnderContention)
{
    KVLReadWriteSync sync;
    std::atomic<int> readers(0), writers(0), maxReaders(0);
    std::atomic<bool> violation(false);
    long shared = 0;  // changed only by writers
    const int kThreads = 12;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; ++i)
            {
                // One round in eight writes, and adding t staggers the threads so that they do not
                // all write in the same round.
                if ((i + t) % 8 == 0)
                {
                    KVLLock lock(sync.GetWriteSync());
                    // fetch_add returns the value before the addition, so anything but 0 means a
                    // second writer is inside.
                    if (writers.fetch_add(1) != 0 || readers.load() != 0)
                        violation = true;
                    // A plain long on purpose of the check: overlapping writers could lose an
                    // increment, and the final total would then fall short.
                    ++shared;
                    writers.fetch_sub(1);
                }
                else
                {
                    KVLLock lock(sync.GetReadSync());
                    int now = readers.fetch_add(1) + 1;
                    if (now > 10 || writers.load() != 0)
                        violation = true;
                    int seen = maxReaders.load();
                    // A failed exchange reloads seen with the current maximum, so the loop needs
                    // no body and ends once the maximum is at least now.
                    while (now > seen && !maxReaders.compare_exchange_weak(seen, now))
                    {
                    }
                    // Counted down before the holder's destructor unlocks; the other order would
                    // let the next thread see a reader that has already left.
                    readers.fetch_sub(1);
                }
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_FALSE(violation);
    EXPECT_LE(maxReaders.load(), 10);
    long expectedWrites = 0;
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < 3000; ++i)
            expectedWrites += (i + t) % 8 == 0;
    // 3000 rounds hold 375 writes for any t, so twelve threads make 4500.
    EXPECT_EQ(shared, expectedWrites);
    // Every unit came back.
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(sync.GetReadSync()->Lock(0));
    EXPECT_FALSE(sync.GetReadSync()->Lock(0));
}

TEST(ReadWriteSync, TimedOutReaderLeavesNoUnitBehind)
{
    KVLReadWriteSync sync;
    ASSERT_TRUE(sync.GetWriteSync()->Lock());
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] { EXPECT_FALSE(sync.GetReadSync()->Lock(10)); });
    // All waiters must time out before the write lock is released, or one of them could still
    // acquire a unit.
    for (auto& w : waiters)
        w.join();
    sync.GetWriteSync()->Unlock();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(sync.GetReadSync()->Lock(0));
    EXPECT_FALSE(sync.GetReadSync()->Lock(0));
}

TEST(ReadWriteSync, WriteTryLockNeverWaits)
{
    KVLReadWriteSync sync;
    ASSERT_TRUE(sync.GetWriteSync()->TryLock());
    EXPECT_FALSE(sync.GetReadSync()->Lock(0));
    sync.GetWriteSync()->Unlock();
    ASSERT_TRUE(sync.GetReadSync()->Lock(0));
    EXPECT_FALSE(sync.GetWriteSync()->TryLock()) << "a reader holds a unit";
    sync.GetReadSync()->Unlock();
    // The refused attempt above left nothing behind that would block this one.
    EXPECT_TRUE(sync.GetWriteSync()->TryLock());
    sync.GetWriteSync()->Unlock();
}
