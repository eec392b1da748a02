// Lock objects and the kvl_ functions by handle: results and timeouts.
#include <atomic>
#include <thread>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kvl;

namespace
{
// Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10 it gives
// 32.
DWORD ElapsedMs(DWORD since) { return GetTickCount() - since; }
}

// The two waits differ only in how they report a timeout: LockTimeout returns true after the time
// has run out, Lock returns false. A caller that must know whether the event was set therefore
// needs Lock.
TEST(Event, LockTimeoutCountsATimeoutAsSuccessLockDoesNot)
{
    KVLEvent event;
    DWORD start = GetTickCount();
    EXPECT_TRUE(event.LockTimeout(10));
    EXPECT_GE(ElapsedMs(start), 8u);
    EXPECT_FALSE(event.Lock(10));
    EXPECT_TRUE(event.Unlock());
}

TEST(Event, AutoResetReleasesOneWaitManualResetStays)
{
    // The first argument is the initial state, the second selects manual reset. With auto reset,
    // the first successful wait consumes the signal.
    KVLEvent autoReset(true, false);
    EXPECT_TRUE(autoReset.Lock(0));
    EXPECT_FALSE(autoReset.Lock(0));

    KVLEvent manual(true, true);
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.Lock(0));
    EXPECT_TRUE(manual.ResetEvent());
    EXPECT_FALSE(manual.Lock(0));
    EXPECT_TRUE(manual.SetEvent());
    EXPECT_TRUE(manual.Lock(0));
}

TEST(Event, SetFromAnotherThreadWakesTheWaiter)
{
    KVLEvent event;
    std::thread setter([&] {
        Sleep(20);
        event.SetEvent();
    });
    // It does not matter which side is first: an event set before the wait begins stays set until
    // a wait consumes it.
    EXPECT_TRUE(event.Lock(5000));
    setter.join();
}

TEST(Mutex, OpenExistingByUnknownNameHoldsNoHandle)
{
    // The last argument asks to open an existing mutex only, so an unknown name creates nothing
    // and every later call fails.
    KVLMutex missing(false, L"kvltest-no-such-mutex", true);
    EXPECT_FALSE(missing.IsValid());
    EXPECT_FALSE(missing.Lock(0));
    EXPECT_FALSE(missing.Unlock());
}

TEST(Mutex, NamedMutexIsSharedAndExcludesOtherThreads)
{
    // Created already owned by this thread, so no Lock call precedes the Unlock below.
    KVLMutex owner(true, L"kvltest-shared-mutex");
    ASSERT_TRUE(owner.IsValid());
    KVLMutex opened(false, L"kvltest-shared-mutex", true);
    ASSERT_TRUE(opened.IsValid());
    bool acquired = true;
    // The attempt needs a second thread, because a Windows mutex lets its owner acquire it again,
    // even through another handle.
    std::thread other([&] { acquired = opened.Lock(20); });
    other.join();
    EXPECT_FALSE(acquired);
    EXPECT_TRUE(owner.Unlock());
    std::thread again([&] {
        acquired = opened.Lock(1000);
        // Released on the thread that acquired it, as only the owner can release a mutex.
        opened.Unlock();
    });
    again.join();
    EXPECT_TRUE(acquired);
}

TEST(Semaphore, MaximumZeroHoldsNoHandleAndNeverBlocks)
{
    KVLSemaphore none(0, 0);
    // An infinite wait is harmless here: without a handle there is nothing to wait for, and the
    // call reports success.
    EXPECT_TRUE(none.Lock(KVL_INFINITE));
    EXPECT_TRUE(none.Unlock());
}

TEST(Semaphore, CountsUnitsAndCreateReplacesTheHandle)
{
    KVLSemaphore s(2, 2);
    EXPECT_TRUE(s.Lock(0));
    EXPECT_TRUE(s.Lock(0));
    EXPECT_FALSE(s.Lock(0));
    EXPECT_TRUE(s.Unlock());
    EXPECT_TRUE(s.Lock(0));
    // The count is 0 at this point and the maximum is 2, so the first two releases succeed and the
    // third must fail.
    EXPECT_FALSE(s.Unlock() && s.Unlock() && s.Unlock()) << "releasing past the maximum must fail";
    EXPECT_TRUE(s.Create(0, 1));
    // The old semaphore had two free units, so a refusal shows that the new one, with none, is in
    // use.
    EXPECT_FALSE(s.Lock(0));
}

TEST(CriticalSection, ReentrantForOwnerExclusiveForOthers)
{
    KVLCriticalSection cs;
    EXPECT_TRUE(cs.Lock());
    EXPECT_TRUE(cs.Lock(0));
    bool otherGot = true;
    std::thread other([&] {
        otherGot = cs.TryLock();
        if (otherGot)
            cs.Unlock();
    });
    other.join();
    EXPECT_FALSE(otherGot);
    // Two acquisitions need two releases before another thread can enter.
    EXPECT_TRUE(cs.Unlock());
    EXPECT_TRUE(cs.Unlock());
}

// A lock object that records what the holder does with it.
class RecordingLock : public KVLSyncBase
{
public:
    // Ignores the timeout and answers at once with grant; refused attempts are counted too.
    bool Lock(kvl_uint32) override
    {
        ++locks;
        return grant;
    }
    bool Unlock() override
    {
        ++unlocks;
        return true;
    }
    bool grant = true;
    int locks = 0;
    int unlocks = 0;
};

TEST(Lock, UnlocksAtDestructionOnlyWhileHeld)
{
    struct Case
    {
        bool grant;
        bool explicitUnlock;
        int expectedUnlocks;
    } cases[] = {
        {true, false, 1},   // held to the end of the block
        {false, false, 0},  // never acquired
        {true, true, 1},    // unlocked by hand: not again
    };
    for (const Case& c : cases)
    {
        RecordingLock lock;
        lock.grant = c.grant;
        {
            // The inner block ends the holder's life before the counters are read, so they include
            // what its destructor does. The recording lock must outlive the holder, which keeps a
            // pointer to it.
            KVLLock holder(&lock, 5);
            EXPECT_EQ(holder.IsLocked(), c.grant);
            if (c.explicitUnlock)
            {
                EXPECT_TRUE(holder.Unlock());
            }
        }
        // The constructor makes the only attempt; a refusal is not retried.
        EXPECT_EQ(lock.locks, 1);
        EXPECT_EQ(lock.unlocks, c.expectedUnlocks) << "grant " << c.grant << " unlock " << c.explicitUnlock;
    }
}

// A holder without a lock object reports itself as not locked, and later calls fail instead of
// using the null pointer.
TEST(Lock, NullLockObjectDoesNothing)
{
    KVLLock holder(nullptr);
    EXPECT_FALSE(holder.IsLocked());
    EXPECT_FALSE(holder.Lock());
    EXPECT_FALSE(holder.Unlock());
}

TEST(HandleFunctions, EventsMutexesSemaphores)
{
    void* e = kvl_create_event(false, true, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_FALSE(kvl_wait_for_event(e, 0));
    EXPECT_TRUE(kvl_wait_for_event_timeout(e, 0));
    EXPECT_TRUE(kvl_set_event(e));
    EXPECT_TRUE(kvl_wait_for_event(e, 0));
    // The event has manual reset, so the successful wait left it set and it must be cleared by
    // hand.
    EXPECT_TRUE(kvl_reset_event(e));
    EXPECT_FALSE(kvl_wait_for_event(e, 0));
    EXPECT_TRUE(kvl_delete_event(e));

    void* m = kvl_create_mutex(false, L"kvltest-handle-mutex");
    ASSERT_NE(m, nullptr);
    void* opened = kvl_open_mutex(L"kvltest-handle-mutex");
    ASSERT_NE(opened, nullptr);
    EXPECT_TRUE(kvl_wait_for_mutex(m, 0));
    EXPECT_TRUE(kvl_release_mutex(m));
    EXPECT_FALSE(kvl_release_mutex(m)) << "not owned any more";
    EXPECT_TRUE(kvl_delete_mutex(opened));
    EXPECT_TRUE(kvl_delete_mutex(m));
    // The name disappears with the last handle, so both handles have to be closed before this
    // check.
    EXPECT_EQ(kvl_open_mutex(L"kvltest-handle-mutex"), nullptr);

    EXPECT_EQ(kvl_create_semaphore(0, 0, nullptr), nullptr);
    // Null stands for a semaphore with maximum 0, which has no limit to enforce: waiting,
    // releasing and deleting all succeed.
    EXPECT_TRUE(kvl_wait_for_semaphore(nullptr, KVL_INFINITE));
    EXPECT_TRUE(kvl_release_semaphore(nullptr, 1, nullptr));
    EXPECT_TRUE(kvl_delete_semaphore(nullptr));
    void* s = kvl_create_semaphore(1, 3, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(kvl_wait_for_semaphore(s, 0));
    EXPECT_FALSE(kvl_wait_for_semaphore(s, 0));
    // Starts at a value no count can have, so the 0 checked below must have been written by the
    // call.
    kvl_int32 previous = -1;
    EXPECT_TRUE(kvl_release_semaphore(s, 2, &previous));
    EXPECT_EQ(previous, 0);
    // The count is 2 of 3 now, so two more units would make 4 and the whole release is refused.
    EXPECT_FALSE(kvl_release_semaphore(s, 2, nullptr)) << "past the maximum";
    EXPECT_TRUE(kvl_delete_semaphore(s));
}

TEST(HandleFunctions, CriticalSectionAndAtomics)
{
    void* cs = kvl_create_critical_section();
    ASSERT_NE(cs, nullptr);
    kvl_int32 counter = 0;
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([&] {
            for (int i = 0; i < 10000; ++i)
            {
                // Done outside the critical section, so the total of 40000 depends on the
                // increment being atomic by itself.
                kvl_atomic_inc(&counter);
                kvl_enter_critical_section(cs);
                kvl_leave_critical_section(cs);
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(counter, 40000);
    // Returns the value after the decrement, not the one before it.
    EXPECT_EQ(kvl_atomic_dec(&counter), 39999);
    EXPECT_TRUE(kvl_delete_critical_section(cs));
}

// A null handle or pointer is refused alike by every function (a child process: before, some
// of them crashed).
TEST(HandleFunctions, NullHandlesAreRefused)
{
    // A crash in the child shows up as a failed check here instead of ending the whole test run.
    kvltest::ChildResult r = kvltest::RunChild(L"fault_helper.exe", L"null-handles");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(0u, r.exitCode) << r.output;
}
