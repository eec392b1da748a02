// Debug event counters and test events. The dump at unload is read the way a debugger
// reads it: the test debugs a child process and collects its debug strings.
#include <stdarg.h>

#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kvl;

namespace
{
// Checks named event counters, the text they leave at unload, and test events broadcast to
// registered observers. Counters and the observer list belong to the process, so tests pick their
// own names and take their observers out before these go out of scope. Observer records the two
// numbers and reads one int from the variable arguments, so an event sent to it must carry at
// least one extra int. The unload dump and the case of observers leaving during a broadcast run in
// helper processes, which report through debug strings or an exit code.
class Observer : public KVLTestEventObserver
{
public:
    void OnTestEvent(kvl_int32 first, kvl_int32 second, va_list args) override
    {
        calls.push_back({first, second, va_arg(args, int)});
    }
    struct Call
    {
        int first, second, extra;
    };
    std::vector<Call> calls;
};
}

TEST(DebugEvents, CountsEveryHitFromManyThreads)
{
    // Asking for a pair that has not been hit gives 0. This holds only while no other test in the
    // process hits the same names.
    EXPECT_EQ(KVLDebugGetEventsCount(L"Decoder", L"Frame"), 0);
    KVLDebugHitEvent(L"Decoder", L"Frame");
    KVLDebugHitEvent(L"Decoder", L"Frame");
    EXPECT_EQ(KVLDebugGetEventsCount(L"Decoder", L"Frame"), 2);
    EXPECT_EQ(KVLDebugGetEventsCount(L"decoder", L"Frame"), 0) << "names are case-sensitive";

    std::vector<std::thread> threads;
    // Each thread hits one shared counter and one of its own: 8 times 20000 gives 160000 on the
    // shared one, and a lost increment would show in either.
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            wchar_t own[16];
            _snwprintf(own, 16, L"T%d", t);
            for (int i = 0; i < 20000; ++i)
            {
                KVLDebugHitEvent(L"Stress", L"Shared");
                KVLDebugHitEvent(L"Stress", own);
                // Twenty times in each thread, so 160 new groups appear while the other threads
                // are counting.
                if (i % 1000 == 0)
                {
                    wchar_t fresh[32];
                    _snwprintf(fresh, 32, L"New%d_%d", t, i);
                    KVLDebugHitEvent(fresh, L"e");  // creation races with hits
                }
            }
        });
    // The counts are exact only after all threads have ended.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(KVLDebugGetEventsCount(L"Stress", L"Shared"), 160000);
    for (int t = 0; t < 8; ++t)
    {
        wchar_t own[16];
        _snwprintf(own, 16, L"T%d", t);
        EXPECT_EQ(KVLDebugGetEventsCount(L"Stress", own), 20000);
    }
}

TEST(DebugEvents, DumpAtUnloadReachesTheDebugger)
{
    // Starts at 1 so that a helper that does not start or runs out of time fails the check below.
    DWORD exitCode = 1;
    std::wstring output = kvltest::DebugOutputOf(L"events", &exitCode);
    EXPECT_EQ(exitCode, 0u);
    // Compared to the character, with the blank line that closes a group; names stand in order
    // with their counts.
    EXPECT_NE(output.find(L"Events 'G':\nbegin\n    a=1\n    b=2\nend\n\n"), std::wstring::npos)
        << kvltest::Narrow(output);
    // An event can be listed with a count of 0.
    EXPECT_NE(output.find(L"Events 'Never':\nbegin\n    hit=0\nend\n\n"), std::wstring::npos);
    EXPECT_LT(output.find(L"Events 'G'"), output.find(L"Events 'Never'")) << "groups in name order";
    // The DebugOutput writer: Warning and above.
    EXPECT_NE(output.find(L"[Helper] Warning: warning for the debugger\r\n"), std::wstring::npos);
    // Info lies below the writer's Warning level.
    EXPECT_EQ(output.find(L"info stays out"), std::wstring::npos);
}

TEST(TestEvents, ObserversInAddressOrderOnceEach)
{
    KVLTestEvent(1, 2, 3);  // no observers: nothing happens
    // Elements of one array have a known address order; two separate locals would not.
    Observer pair[2];
    Observer* low = &pair[0];
    Observer* high = &pair[1];
    KVLTestEventRegisterObserver(high);
    KVLTestEventRegisterObserver(low);
    KVLTestEventRegisterObserver(low);
    KVLTestEvent(7, 8, 9);
    ASSERT_EQ(low->calls.size(), 1u) << "a second registration changes nothing";
    ASSERT_EQ(high->calls.size(), 1u);
    EXPECT_EQ(low->calls[0].first, 7);
    EXPECT_EQ(low->calls[0].second, 8);
    EXPECT_EQ(low->calls[0].extra, 9) << "the variable arguments reach each observer";
    EXPECT_EQ(high->calls[0].extra, 9);
    KVLTestEventUnregisterObserver(low);
    KVLTestEvent(1, 1, 1);
    // One removal was enough although low was registered twice, so the second registration left no
    // extra entry. high, still registered, got the second event.
    EXPECT_EQ(low->calls.size(), 1u);
    EXPECT_EQ(high->calls.size(), 2u);
    KVLTestEventUnregisterObserver(high);
}

TEST(TestEvents, ObserversRunInAddressOrder)
{
    // Static because a member function of a local class cannot use the automatic variables around
    // it.
    static std::vector<const void*> seen;
    struct Ordered : KVLTestEventObserver
    {
        void OnTestEvent(kvl_int32, kvl_int32, va_list) override { seen.push_back(this); }
    };
    Ordered many[4];
    // Neither rising nor falling, so a broadcast in registration order, or in its reverse, would
    // fail the check.
    for (int i : {2, 0, 3, 1})
        KVLTestEventRegisterObserver(&many[i]);
    seen.clear();
    // Sent without extra arguments, which is allowed here because Ordered does not read them.
    KVLTestEvent(0, 0);
    ASSERT_EQ(seen.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(seen[i], &many[i]);
    // The list holds addresses, so the observers must be out of it before the array goes out of
    // scope.
    for (auto& o : many)
        KVLTestEventUnregisterObserver(&o);
}

// Observers that unregister themselves or others from inside the broadcast: the walk goes on
// over the ones still registered (a child process: the fault is a crash).
TEST(TestEvents, ObserversMayUnregisterDuringTheBroadcast)
{
    kvltest::ChildResult r = kvltest::RunChild(L"fault_helper.exe", L"observers-leaving");
    // A hang or a failed start shows here; a crash shows as a non-zero exit code in the next
    // check.
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(0u, r.exitCode) << r.output;
}
