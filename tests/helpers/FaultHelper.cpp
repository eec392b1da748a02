// A child process for faults that end in a crash or a hang: each mode drives one such path
// and exits 0 when the library came through it. The tests read a crash or a time-out as the
// fault.
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <atomic>

#include "core/Core.h"

using namespace kvl;

namespace
{
// A thread whose owner deletes it the moment WaitForStop lets it: the thread procedure must
// not touch the object after marking its end.
class ShortLived : public KVLThread
{
public:
    void Run() override
    {
        while (!StopRequested())
            Sleep(0);
    }
    bool Terminate() override
    {
        terminated = true;
        return true;
    }
    std::atomic<bool> terminated{false};
};

int ThreadEnd()
{
    for (int i = 0; i < 1500; ++i)
    {
        ShortLived* t = new ShortLived;
        if (!t->Start())
            return 3;
        t->RequestStop();
        while (!t->terminated)
            YieldProcessor();
        // Land anywhere in the thread's last steps: a varying short spin.
        for (volatile int spin = 0; spin < (i % 40) * 50; ++spin)
        {
        }
        t->WaitForStop();
        delete t;
        // Reuse what was freed, with nothing a virtual call could go through.
        void* blocks[16];
        for (void*& b : blocks)
        {
            b = malloc(20);
            memset(b, 0, 20);
        }
        Sleep(0);
        for (void* b : blocks)
            free(b);
    }
    return 0;
}

// Observers that unregister inside the broadcast: themselves, or the next one.
struct Leaving : KVLTestEventObserver
{
    void OnTestEvent(kvl_int32, kvl_int32, va_list) override
    {
        ++calls;
        KVLTestEventUnregisterObserver(drop);
        // New nodes may take the place of the ones just freed.
        for (int i = 0; extras && i < 4; ++i)
            KVLTestEventRegisterObserver(&extras[i]);
        for (int i = 0; extras && i < 4; ++i)
            KVLTestEventUnregisterObserver(&extras[i]);
    }
    int calls = 0;
    KVLTestEventObserver* drop = nullptr;
    Leaving* extras = nullptr;
};

int ObserversLeaving()
{
    static Leaving observers[8];
    static Leaving extras[4];
    for (int round = 0; round < 2; ++round)
    {
        for (Leaving& o : observers)
        {
            o.calls = 0;
            KVLTestEventRegisterObserver(&o);
        }
        // Round 0: each one leaves itself. Round 1: each even one removes the one after it.
        for (int i = 0; i < 8; ++i)
        {
            observers[i].drop = round == 0 ? &observers[i] : (i % 2 == 0 ? &observers[i + 1] : nullptr);
            observers[i].extras = i == 0 ? extras : nullptr;
        }
        KVLTestEvent(1, 2);
        for (int i = 0; i < 8; ++i)
        {
            int wanted = round == 1 && i % 2 == 1 ? 0 : 1;
            if (observers[i].calls != wanted)
            {
                printf("round %d observer %d called %d times\n", round, i, observers[i].calls);
                return 4;
            }
            KVLTestEventUnregisterObserver(&observers[i]);
        }
    }
    return 0;
}

int NullHandles()
{
    if (kvl_enter_critical_section(nullptr) || kvl_leave_critical_section(nullptr) ||
        kvl_delete_critical_section(nullptr))
        return 4;
    if (kvl_atomic_inc(nullptr) != 0 || kvl_atomic_dec(nullptr) != 0)
        return 5;
    if (kvl_set_event(nullptr) || kvl_reset_event(nullptr) || kvl_delete_event(nullptr) ||
        kvl_wait_for_event(nullptr, 0) || kvl_release_mutex(nullptr))
        return 6;
    return 0;
}

class CountingWriter : public KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t* line) override
    {
        if (wcsstr(line, L"invalid") || wcsstr(line, L"Assertion failed"))
            ++assertions;
    }
    void Flush() override {}
    int assertions = 0;
};

int PerfmonNullCallback()
{
    static CountingWriter writer;
    KVLTraceRegisterWriter(L"Helper", &writer);
    KVLPerformanceMonitor* monitor = KVLPerformanceMonitor::Get();
    monitor->AddCallback(nullptr);
    if (writer.assertions != 1)
        return 4;
    KVLEnablePerformanceMonitor(true);
    KVLPerformanceCounter* counter = nullptr;
    if (monitor->CreateCounter(L"Null", &counter) != KVL_OK)
        return 5;
    counter->AddMetric(L"m");
    counter->AddMetricTime(L"m", 1000);
    counter->Reset();
    counter->Release();
    KVLTraceUnregisterWriter(L"Helper");
    return 0;
}

// A writer that traces from inside Write (as a failed check in it would), while leaving
// asynchronous mode writes the lines still queued.
class TracingWriter : public KVLTraceWriter
{
public:
    void Write(const wchar_t* scope, const wchar_t*) override
    {
        if (wcscmp(scope, L"Nested") != 0)
            KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Nested", 0, L"from inside a writer");
        ++lines;
    }
    void Flush() override {}
    std::atomic<long> lines{0};
};

std::atomic<bool> g_stopTracing{false};

DWORD WINAPI TraceUntilStopped(void*)
{
    for (int i = 0; !g_stopTracing; ++i)
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Helper", 1, L"line %d", i);
    return 0;
}

int WriterTracesWhileLeavingAsync()
{
    static TracingWriter writer;
    KVLTraceRegisterWriter(L"Helper", &writer);
    for (int round = 0; round < 20; ++round)
    {
        g_stopTracing = false;
        KVLTraceEnableAsync(true);
        HANDLE thread = CreateThread(nullptr, 0, TraceUntilStopped, nullptr, 0, nullptr);
        Sleep(5);
        KVLTraceEnableAsync(false);
        g_stopTracing = true;
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
    }
    KVLTraceUnregisterWriter(L"Helper");
    return writer.lines > 0 ? 0 : 4;
}

// A crash ends the process with a code of its own, without the debugger.
LONG WINAPI ReportCrash(EXCEPTION_POINTERS*)
{
    printf("crashed\n");
    fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 98);
    return EXCEPTION_EXECUTE_HANDLER;
}
}

int main(int argc, char** argv)
{
    SetUnhandledExceptionFilter(ReportCrash);
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    int result = 2;
    if (strcmp(mode, "thread-end") == 0)
        result = ThreadEnd();
    if (strcmp(mode, "observers-leaving") == 0)
        result = ObserversLeaving();
    if (strcmp(mode, "writer-traces-leaving-async") == 0)
        result = WriterTracesWhileLeavingAsync();
    if (strcmp(mode, "null-handles") == 0)
        result = NullHandles();
    if (strcmp(mode, "perfmon-null-callback") == 0)
        result = PerfmonNullCallback();
    if (result == 0)
        printf("ok\n");
    return result;
}
