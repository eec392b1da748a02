// A child process for the tests of unloading and process exit: it loads the library by
// name (no import library, so FreeLibrary really unloads it) and does what its mode says.
// Exit code 0 means every step it checks went as expected.
#include <windows.h>

#include <process.h>
#include <stdio.h>
#include <string.h>

#include <initializer_list>

#include "core/Trace.h"

namespace
{
typedef void (*TraceFn)(const wchar_t*, int, int, const wchar_t*, int, const wchar_t*, ...);
typedef KVL_RESULT (*EnableAsyncFn)(bool);
typedef KVL_RESULT (*FlushFn)();
typedef void (*RegisterFn)(const wchar_t*, kvl::KVLTraceWriter*);
typedef void (*UnregisterFn)(const wchar_t*);
typedef bool (*EnableWriterFn)(const wchar_t*, bool);
typedef KVL_RESULT (*SetPathFn)(const wchar_t*);
typedef int (*SetLevelFn)(int);

struct Api
{
    HMODULE module;
    TraceFn trace;
    EnableAsyncFn enableAsync;
    FlushFn flush;
    RegisterFn registerWriter;
    UnregisterFn unregisterWriter;
    EnableWriterFn enableWriter;
    SetPathFn setPath;
    SetLevelFn setGlobalLevel;
};

Api g_api;
volatile LONG g_lines = 0;
volatile LONG g_stop = 0;

template <class F>
void Resolve(F& f, const char* name)
{
    f = reinterpret_cast<F>(GetProcAddress(g_api.module, name));
    if (!f)
    {
        printf("missing %s\n", name);
        exit(10);
    }
}

void Load()
{
    g_api.module = LoadLibraryW(L"kvl-core-windesktop32.dll");
    if (!g_api.module)
        exit(11);
    Resolve(g_api.trace, "KVLTraceW");
    Resolve(g_api.enableAsync, "KVLTraceEnableAsync");
    Resolve(g_api.flush, "KVLTraceFlush");
    Resolve(g_api.registerWriter, "KVLTraceRegisterWriter");
    Resolve(g_api.unregisterWriter, "KVLTraceUnregisterWriter");
    Resolve(g_api.enableWriter, "KVLTraceEnableWriter");
    Resolve(g_api.setPath, "KVLTraceSetPath");
    Resolve(g_api.setGlobalLevel, "KVLTraceSetGlobalLevel");
}

// The "File" writer on, into the log file named in UTF-8.
bool LogTo(const char* file)
{
    wchar_t path[MAX_PATH];
    MultiByteToWideChar(CP_UTF8, 0, file, -1, path, MAX_PATH);
    if (g_api.setPath(path) != KVL_OK)
        return false;
    g_api.enableWriter(L"File", true);
    return true;
}

class CountingWriter : public kvl::KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t*) override { InterlockedIncrement(&g_lines); }
    void Flush() override {}
};

unsigned __stdcall TraceForever(void*)
{
    for (int i = 0; !g_stop; ++i)
        g_api.trace(nullptr, 0, 2, L"Helper", 1, L"line %d", i);
    return 0;
}

// Queues lines as long as the process lives, a few milliseconds' rest every 64 lines.
unsigned __stdcall TracePaced(void*)
{
    for (int i = 0; !g_stop; ++i)
    {
        g_api.trace(nullptr, 0, 2, L"Helper", 1, L"line %d", i);
        if (i % 64 == 63)
            Sleep(1);
    }
    return 0;
}

// An application thread that reads the time zone over and over: when the process ends it
// may die inside the system's time-zone code, holding its lock.
unsigned __stdcall ReadTimeZoneForever(void*)
{
    TIME_ZONE_INFORMATION zone;
    while (!g_stop)
        GetTimeZoneInformation(&zone);
    return 0;
}

unsigned __stdcall TraceSome(void*)
{
    for (int i = 0; i < 2000; ++i)
        g_api.trace(nullptr, 0, 2, L"Helper", 1, L"line %d", i);
    return 0;
}

// Holds the engine's writer thread inside Write, so later lines stay queued until exit.
HANDLE g_gateEntered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
class BlockingWriter : public kvl::KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t*) override
    {
        SetEvent(g_gateEntered);
        Sleep(INFINITE);
    }
    void Flush() override {}
};

// Takes the heaps' locks and dies with them at exit, as a thread caught inside malloc would.
HANDLE g_heapsHeld = CreateEventW(nullptr, TRUE, FALSE, nullptr);
unsigned __stdcall HoldHeaps(void*)
{
    typedef HANDLE (*HeapHandleFn)();
    HeapHandleFn crtHeap = reinterpret_cast<HeapHandleFn>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "_get_heap_handle"));
    HANDLE heaps[2] = {crtHeap ? crtHeap() : GetProcessHeap(), GetProcessHeap()};
    for (HANDLE heap : heaps)
    {
        // Blocks come from the locked path only (the low-fragmentation front end takes none).
        ULONG standard = 0;
        HeapSetInformation(heap, HeapCompatibilityInformation, &standard, sizeof(standard));
        HeapLock(heap);
    }
    SetEvent(g_heapsHeld);
    Sleep(INFINITE);
    return 0;
}

HANDLE Start(unsigned(__stdcall* proc)(void*), void* arg = nullptr)
{
    return reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, proc, arg, 0, nullptr));
}

// Traces the lines of the exit-in-flight mode (`arg` points to which) at g_inFlightLevel:
// 0 "first", "second" and "third" at once, so the writer thread takes them in one batch;
// 1 "other".
int g_inFlightLevel = 2;
unsigned __stdcall TraceInFlight(void* arg)
{
    if (*static_cast<int*>(arg) == 0)
    {
        for (const wchar_t* text : {L"first", L"second", L"third"})
            g_api.trace(nullptr, 0, g_inFlightLevel, L"Helper", 0, text);
        return 0;
    }
    g_api.trace(nullptr, 0, g_inFlightLevel, L"Helper", 0, L"other");
    return 0;
}

// Numbered lines: thread t queues "n t i" for i from 0 to kNumbered - 1, more than its queue
// holds, so the writer thread is busy writing batches the whole time.
const int kNumberedThreads = 4;
const int kNumbered = 8000;
unsigned __stdcall TraceNumbered(void* arg)
{
    int t = int(reinterpret_cast<INT_PTR>(arg));
    for (int i = 0; i < kNumbered; ++i)
        g_api.trace(nullptr, 0, 2, L"Helper", 2, L"n %d %d", t, i);
    return 0;
}

// The write-view mode. A caller caught inside its own line with its mark raised: the first
// taker of the records' write view waits for it for ever. The line's text lies on a page
// that cannot be read, and the handler holds the thread where the read faulted.
char* g_unreadable = nullptr;
HANDLE g_callerCaught = CreateEventW(nullptr, TRUE, FALSE, nullptr);
LONG CALLBACK HoldCaughtCaller(EXCEPTION_POINTERS* e)
{
    const EXCEPTION_RECORD* r = e->ExceptionRecord;
    if (r->ExceptionCode != EXCEPTION_ACCESS_VIOLATION || r->NumberParameters < 2 ||
        reinterpret_cast<char*>(r->ExceptionInformation[1]) < g_unreadable ||
        reinterpret_cast<char*>(r->ExceptionInformation[1]) >= g_unreadable + 4096)
        return EXCEPTION_CONTINUE_SEARCH;
    SetEvent(g_callerCaught);
    Sleep(INFINITE);
    return EXCEPTION_CONTINUE_SEARCH;
}

unsigned __stdcall TraceCaught(void*)
{
    // The first line gives the thread its record and its mark; the second goes the unlocked way.
    g_api.trace(nullptr, 0, 2, L"Helper", 0, L"caught");
    g_api.trace(nullptr, 0, 2, L"Helper", 1, L"%s", reinterpret_cast<const wchar_t*>(g_unreadable));
    return 0;
}

// Lines "b i" as long as the process lives; g_streamed: how many calls returned.
volatile LONG g_streamed = 0;
unsigned __stdcall TraceStream(void*)
{
    for (int i = 0;; ++i)
    {
        g_api.trace(nullptr, 0, 2, L"Helper", 1, L"b %d", i);
        InterlockedExchange(&g_streamed, i + 1);
    }
    return 0;
}

// Traces a line, then ends once let go: its record is made before a caller is caught (making
// one takes the write view).
volatile LONG g_traced = 0;
unsigned __stdcall TraceAndEnd(void* letEnd)
{
    g_api.trace(nullptr, 0, 2, L"Helper", 0, L"ended");
    InterlockedIncrement(&g_traced);
    WaitForSingleObject(letEnd, INFINITE);
    return 0;
}
}

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const char* mode = argv[1];
    Load();
    static CountingWriter writer;

    if (strcmp(mode, "freelibrary-async") == 0 || strcmp(mode, "freelibrary-sync") == 0)
    {
        bool async = strcmp(mode, "freelibrary-async") == 0;
        g_api.registerWriter(L"Helper", &writer);
        if (async)
            g_api.enableAsync(true);
        HANDLE threads[2] = {Start(TraceSome), Start(TraceSome)};
        WaitForMultipleObjects(2, threads, TRUE, INFINITE);
        g_api.flush();
        if (g_lines != 4000)
        {
            printf("lines %ld\n", g_lines);
            return 3;
        }
        g_api.unregisterWriter(L"Helper");
        if (!FreeLibrary(g_api.module))
            return 4;
        // Synchronous: the library is gone. Asynchronous: its writer thread keeps it
        // loaded, and nothing waited on that thread.
        bool loaded = GetModuleHandleW(L"kvl-core-windesktop32.dll") != nullptr;
        if (loaded != async)
            return 5;
        printf("ok\n");
        return 0;
    }
    if (strcmp(mode, "exit-while-tracing") == 0 || strcmp(mode, "exit-while-tracing-async") == 0)
    {
        // argv[2]: the log file; the process ends with threads tracing into it.
        if (argc < 3)
            return 2;
        if (!LogTo(argv[2]))
            return 6;
        if (strcmp(mode, "exit-while-tracing-async") == 0)
            g_api.enableAsync(true);
        for (int i = 0; i < 4; ++i)
            Start(TraceForever);
        Sleep(200);
        g_api.trace(nullptr, 0, 0, L"Helper", 0, L"last words");
        g_api.flush();
        printf("ok\n");
        fflush(stdout);
        return 0;  // ExitProcess with the tracing threads still running
    }
    if (strcmp(mode, "exit-async-timezone") == 0)
    {
        // argv[2]: the log file. ExitProcess while six threads queue lines for the File writer
        // and another reads the time zone: the exit path composes the lines still queued.
        if (argc < 3)
            return 2;
        if (!LogTo(argv[2]))
            return 6;
        g_api.enableAsync(true);
        for (int i = 0; i < 6; ++i)
            Start(TracePaced);
        Start(ReadTimeZoneForever);
        // Past the second for which the system keeps the time-zone bias it last read: a
        // local time worked out after that asks the time-zone code again.
        Sleep(1100);
        // Written before the end; what the threads queue after it is left to the exit path.
        g_api.trace(nullptr, 0, 0, L"Helper", 0, L"last words");
        g_api.flush();
        ExitProcess(0);
    }
    if (strcmp(mode, "exit-numbered") == 0)
    {
        // argv[2]: the log file. Several threads queue numbered lines; the moment the last
        // one is queued the process ends, with the writer thread in the middle of its work.
        if (argc < 3)
            return 2;
        if (!LogTo(argv[2]))
            return 6;
        g_api.enableAsync(true);
        HANDLE threads[kNumberedThreads];
        for (int t = 0; t < kNumberedThreads; ++t)
            threads[t] = Start(TraceNumbered, reinterpret_cast<void*>(INT_PTR(t)));
        WaitForMultipleObjects(kNumberedThreads, threads, TRUE, INFINITE);
        ExitProcess(0);
    }
    if (strcmp(mode, "exit-in-flight") == 0)
    {
        // argv[2]: the log file; argv[3], if there, "warning": the lines are warnings, which
        // the DebugOutput writer takes too. The writer thread is held inside a caller's writer
        // on the first line of a batch of three, after the File (and DebugOutput) writer took
        // that line; then the process ends. The exit path writes the thread with the lower id
        // first, so a line of its own goes to the standard writers before the one held.
        if (argc < 3)
            return 2;
        if (argc > 3 && strcmp(argv[3], "warning") == 0)
            g_inFlightLevel = 1;
        if (!LogTo(argv[2]))
            return 6;
        static BlockingWriter gate;
        g_api.registerWriter(L"Gate", &gate);
        g_api.enableAsync(true);
        // The thread with the higher id traces the batch, the other one its line after it.
        static int otherRole = 0;
        HANDLE other = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, TraceInFlight, &otherRole, CREATE_SUSPENDED, nullptr));
        otherRole = GetThreadId(other) > GetCurrentThreadId() ? 0 : 1;
        int ownRole = 1 - otherRole;
        if (ownRole == 0)
            TraceInFlight(&ownRole);
        else
        {
            ResumeThread(other);
            WaitForSingleObject(other, INFINITE);
        }
        if (WaitForSingleObject(g_gateEntered, 10000) != WAIT_OBJECT_0)
            return 8;
        if (ownRole == 1)
            TraceInFlight(&ownRole);
        else
        {
            ResumeThread(other);
            WaitForSingleObject(other, INFINITE);
        }
        ExitProcess(0);
    }
    if (strcmp(mode, "exit-write-view") == 0)
    {
        // argv[2]: the log file. The writer thread takes the records' write view to free an
        // ended thread's record and waits there for ever for a caught caller, while lines of
        // a streaming thread are still queued; then the process ends. Exit code 1000 plus the
        // number of lines the stream queued.
        if (argc < 3)
            return 2;
        if (!LogTo(argv[2]))
            return 6;
        g_api.enableAsync(true);
        g_unreadable = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_NOACCESS));
        if (!g_unreadable || !AddVectoredExceptionHandler(1, HoldCaughtCaller))
            return 7;
        Start(TraceStream);
        while (g_streamed < 100)
            Sleep(1);
        const int kEnding = 4;
        HANDLE ending[kEnding], letEnd[kEnding];
        for (int e = 0; e < kEnding; ++e)
        {
            letEnd[e] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
            ending[e] = Start(TraceAndEnd, letEnd[e]);
        }
        while (g_traced < kEnding)
            Sleep(1);
        Start(TraceCaught);
        if (WaitForSingleObject(g_callerCaught, 10000) != WAIT_OBJECT_0)
            return 8;
        // A thread ends with its line queued: once it is written the writer thread frees the
        // record, under the write view. The stream stops there: with the stop raised its next
        // line waits for the read view. A thread that ended while the view was not to be had
        // leaves its record as it was: the next one is let go then.
        for (int e = 0; e < kEnding; ++e)
        {
            SetEvent(letEnd[e]);
            if (WaitForSingleObject(ending[e], 10000) != WAIT_OBJECT_0)
                return 10;
            for (int still = 0, rounds = 0; rounds < 20; ++rounds)
            {
                LONG before = g_streamed;
                Sleep(250);
                still = g_streamed == before ? still + 1 : 0;
                if (still == 2)
                    ExitProcess(1000 + DWORD(g_streamed));
            }
        }
        return 9;
    }
    if (strcmp(mode, "events") == 0)
    {
        // The counters are written to the debugger output as the library unloads.
        typedef void (*HitFn)(const wchar_t*, const wchar_t*);
        typedef long long (*CountFn)(const wchar_t*, const wchar_t*);
        HitFn hit;
        CountFn count;
        Resolve(hit, "KVLDebugHitEvent");
        Resolve(count, "KVLDebugGetEventsCount");
        hit(L"G", L"b");
        hit(L"G", L"a");
        hit(L"G", L"b");
        if (count(L"Never", L"hit") != 0 || count(L"G", L"b") != 2)
            return 7;
        g_api.trace(nullptr, 0, 1, L"Helper", 0, L"warning for the debugger");
        g_api.trace(nullptr, 0, 2, L"Helper", 0, L"info stays out");
        if (!FreeLibrary(g_api.module))
            return 4;
        return 0;
    }
    if (strcmp(mode, "exit-heap-held") == 0)
    {
        // argv[2]: the log file. The process ends while another thread holds the heaps' locks,
        // with a line longer than any fixed buffer still queued: writing it must not allocate.
        if (argc < 3)
            return 2;
        if (!LogTo(argv[2]))
            return 6;
        static BlockingWriter gate;
        g_api.registerWriter(L"Gate", &gate);
        g_api.enableAsync(true);
        g_api.trace(nullptr, 0, 2, L"Helper", 0, L"first");
        if (WaitForSingleObject(g_gateEntered, 10000) != WAIT_OBJECT_0)
            return 8;
        static wchar_t longText[3001];
        for (int i = 0; i < 3000; ++i)
            longText[i] = L'a' + i % 26;
        g_api.trace(nullptr, 0, 2, L"Helper", 1, L"long %s", longText);
        g_api.trace(nullptr, 0, 0, L"Helper", 0, L"last words");
        Start(HoldHeaps);
        if (WaitForSingleObject(g_heapsHeld, 10000) != WAIT_OBJECT_0)
            return 9;
        ExitProcess(0);
    }
    if (strcmp(mode, "console") == 0)
    {
        g_api.enableWriter(L"Console", true);
        g_api.trace(nullptr, 0, 1, L"Helper", 1, L"to the console %d", 7);
        g_api.trace(nullptr, 0, 2, L"Helper", 0, L"below the console level");
        fflush(stdout);
        return 0;
    }
    return 2;
}
