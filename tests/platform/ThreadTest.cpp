// KVLThread: start, stop request, wait, and the Init/Terminate hooks.
#include <atomic>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kvl;

namespace
{
class Worker : public KVLThread
{
public:
    bool Init() override
    {
        ++inits;
        return initResult;
    }
    void Run() override
    {
        ++runs;
        while (!StopRequested() && !finishAlone)
            Sleep(1);
    }
    bool Terminate() override
    {
        ++terminates;
        return true;
    }
    std::atomic<int> inits{0}, runs{0}, terminates{0};
    bool initResult = true;
    std::atomic<bool> finishAlone{false};
};

bool WaitFor(const std::atomic<int>& value, int wanted)
{
    for (int i = 0; i < 5000 && value.load() < wanted; ++i)
        Sleep(1);
    return value.load() >= wanted;
}
}

TEST(Thread, StopRequestEndsRunAndReleasesWaitForStop)
{
    Worker w;
    EXPECT_FALSE(w.StopRequested());
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor(w.runs, 1));
    EXPECT_TRUE(w.Start()) << "a running thread: true, no second thread";
    EXPECT_TRUE(w.RequestStop());
    EXPECT_TRUE(w.WaitForStop());
    EXPECT_TRUE(WaitFor(w.terminates, 1));
    EXPECT_EQ(w.runs.load(), 1);
    EXPECT_EQ(w.inits.load(), 1);
}

TEST(Thread, NeverStartedWaitsNotAtAll)
{
    Worker w;
    EXPECT_TRUE(w.RequestStop());
    EXPECT_TRUE(w.WaitForStop());
    EXPECT_EQ(w.inits.load(), 0);
}

TEST(Thread, FailedInitSkipsRunAndTerminate)
{
    Worker w;
    w.initResult = false;
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor(w.inits, 1));
    Sleep(20);
    EXPECT_EQ(w.runs.load(), 0);
    EXPECT_EQ(w.terminates.load(), 0);
    // The thread is over: waiting returns instead of hanging.
    w.RequestStop();
    EXPECT_TRUE(w.WaitForStop());
}

TEST(Thread, RestartsAfterEndingOnItsOwn)
{
    Worker w;
    w.finishAlone = true;
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor(w.terminates, 1));
    Sleep(10);
    w.finishAlone = false;
    ASSERT_TRUE(w.Start());
    ASSERT_TRUE(WaitFor(w.runs, 2));
    w.RequestStop();
    EXPECT_TRUE(w.WaitForStop());
    EXPECT_TRUE(WaitFor(w.terminates, 2));
}

// The owner may delete the thread as soon as WaitForStop returns; the thread's last steps
// must not reach the object then (a child process, since the fault is a crash).
TEST(Thread, DeleteRightAfterWaitForStopIsSafe)
{
    kvltest::ChildResult r = kvltest::RunChild(L"fault_helper.exe", L"thread-end");
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(0u, r.exitCode) << r.output;
    EXPECT_NE(std::string::npos, r.output.find("ok")) << r.output;
}
