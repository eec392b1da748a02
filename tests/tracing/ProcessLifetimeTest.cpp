// Unloading with FreeLibrary and ending the process while the trace is busy: the child
// process must finish in time with exit code 0.
#include <wctype.h>

#include <string>
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "TestSupport.h"

namespace
{
std::wstring ReadLog(const std::wstring& path)
{
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return std::wstring();
    std::wstring text;
    wchar_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(wchar_t), 4096, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    return text;
}

// `count` children of unload_helper in `mode`, at once, each writing its own log in `dir`
// (*pLogs) under its own time limit.
std::vector<kvltest::ChildResult> RunLoggingChildren(kvltest::TempDir& dir, const std::wstring& mode, int count,
                                                     DWORD timeoutMs, std::vector<std::wstring>* pLogs)
{
    std::vector<kvltest::ChildResult> results(count);
    for (int i = 0; i < count; ++i)
        pLogs->push_back(dir.Sub(mode + std::to_wstring(i) + L".log"));
    std::vector<std::thread> runs;
    for (int i = 0; i < count; ++i)
        runs.emplace_back([&, i] {
            results[i] = kvltest::RunChild(L"unload_helper.exe", mode + L" " + (*pLogs)[i], timeoutMs);
        });
    for (auto& t : runs)
        t.join();
    return results;
}

// The byte-order mark, then whole lines only, each "YYYY-MM-DD HH:MM:SS.mmm XXXXXXXX " and
// the rest, ended by carriage return and line feed. Answers what is wrong, or nothing.
std::string LogFault(const std::wstring& text)
{
    if (text.empty() || text[0] != L'\xFEFF')
        return "no byte-order mark";
    size_t start = 1;
    while (start < text.size())
    {
        size_t end = text.find(L"\r\n", start);
        if (end == std::wstring::npos)
            return "a line without its end at " + std::to_string(start);
        std::wstring line = text.substr(start, end - start);
        const wchar_t* shape = L"dddd-dd-dd dd:dd:dd.ddd hhhhhhhh ";
        bool shaped = line.size() > 33;
        for (size_t i = 0; shaped && shape[i]; ++i)
            shaped = shape[i] == L'd' ? iswdigit(line[i]) != 0
                     : shape[i] == L'h' ? iswxdigit(line[i]) || line[i] == L' '
                                        : line[i] == shape[i];
        if (!shaped)
            return "a malformed line: " + kvltest::Narrow(line.substr(0, 80));
        start = end + 2;
    }
    return std::string();
}
}

TEST(ProcessLifetime, FreeLibraryInBothModesNeitherHangsNorCrashes)
{
    for (const wchar_t* mode : {L"freelibrary-sync", L"freelibrary-async"})
    {
        kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", mode);
        ASSERT_TRUE(r.finished) << kvltest::Narrow(mode) << " hung";
        EXPECT_EQ(r.exitCode, 0u) << kvltest::Narrow(mode) << ": " << r.output;
        EXPECT_NE(r.output.find("ok"), std::string::npos);
    }
}

TEST(ProcessLifetime, ProcessExitWhileThreadsTraceKeepsTheLog)
{
    for (const wchar_t* mode : {L"exit-while-tracing", L"exit-while-tracing-async"})
    {
        kvltest::TempDir dir;
        std::wstring log = dir.Sub(L"exit.log");
        kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", std::wstring(mode) + L" " + log);
        ASSERT_TRUE(r.finished) << kvltest::Narrow(mode) << " hung";
        EXPECT_EQ(r.exitCode, 0u) << kvltest::Narrow(mode) << ": " << r.output;
        std::wstring text = ReadLog(log);
        ASSERT_GE(text.size(), 1u);
        EXPECT_EQ(text[0], L'\xFEFF');
        EXPECT_NE(text.find(L"[Helper]   Error: last words\r\n"), std::wstring::npos) << kvltest::Narrow(mode);
        EXPECT_NE(text.find(L"Info: line 0\r\n"), std::wstring::npos);
    }
}

// The exit path writes the queued lines without allocating: the heaps' locks may belong to
// a thread that died inside malloc (a child process: the fault is a hang).
TEST(ProcessLifetime, ProcessExitWritesLongLinesWithTheHeapsHeld)
{
    kvltest::TempDir dir;
    std::wstring log = dir.Sub(L"exit.log");
    kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", L"exit-heap-held " + log, 30000);
    ASSERT_TRUE(r.finished) << "hung";
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    std::wstring text = ReadLog(log);
    std::wstring longText;
    for (int i = 0; i < 3000; ++i)
        longText += wchar_t(L'a' + i % 26);
    EXPECT_NE(text.find(L"Info: long " + longText + L"\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"[Helper]   Error: last words\r\n"), std::wstring::npos);
}

// ExitProcess while threads queue lines and another thread is inside the system's time-zone
// code: the exit path must not wait on the lock that thread dies holding (children: the
// fault is a hang). Several children at once, each under its own time limit.
TEST(ProcessLifetime, ProcessExitDoesNotWaitOnTheTimeZoneLock)
{
    const int kRuns = 10;
    kvltest::TempDir dir;
    std::vector<std::wstring> logs;
    std::vector<kvltest::ChildResult> results = RunLoggingChildren(dir, L"exit-async-timezone", kRuns, 15000, &logs);
    for (int i = 0; i < kRuns; ++i)
    {
        ASSERT_TRUE(results[i].finished) << "run " << i << " hung";
        EXPECT_EQ(results[i].exitCode, 0u) << "run " << i << ": " << results[i].output;
        std::wstring text = ReadLog(logs[i]);
        EXPECT_EQ(LogFault(text), "") << "run " << i;
        EXPECT_NE(text.find(L"[Helper]   Error: last words\r\n"), std::wstring::npos) << "run " << i;
        EXPECT_NE(text.find(L"Info: line 0\r\n"), std::wstring::npos) << "run " << i;
    }
}

// How often `line` ("Info: first" and the like) appears, ended, in `text`.
int Occurrences(const std::wstring& text, const std::wstring& line)
{
    int n = 0;
    std::wstring whole = line + L"\r\n";
    for (size_t at = text.find(whole); at != std::wstring::npos; at = text.find(whole, at + 1))
        ++n;
    return n;
}

// The writer thread is held inside a caller's writer on the first line of a batch, which the
// standard writers before it already have, when the process ends: the exit path writes the
// rest of the batch, and not the held line again, even after writing a line of another
// thread first. Warnings reach the DebugOutput writer too, read as a debugger reads them.
TEST(ProcessLifetime, ProcessExitWritesTheRestOfTheBatchTheWriterThreadHeld)
{
    struct Case
    {
        const wchar_t* level;
        bool debugOutput;
    };
    for (const Case& c : {Case{L"Info", false}, Case{L"Warning", true}})
    {
        SCOPED_TRACE(kvltest::Narrow(c.level));
        kvltest::TempDir dir;
        std::wstring log = dir.Sub(L"exit.log");
        std::wstring args = L"exit-in-flight " + log + (c.debugOutput ? L" warning" : L"");
        std::wstring debugText;
        if (c.debugOutput)
        {
            DWORD exitCode = 1;
            debugText = kvltest::DebugOutputOf(args, &exitCode);
            EXPECT_EQ(exitCode, 0u);
        }
        else
        {
            kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", args, 20000);
            ASSERT_TRUE(r.finished) << "hung";
            EXPECT_EQ(r.exitCode, 0u) << r.output;
        }
        std::wstring text = ReadLog(log);
        EXPECT_EQ(LogFault(text), "");
        for (const wchar_t* line : {L"first", L"second", L"third", L"other"})
        {
            std::wstring shown = std::wstring(c.level) + L": " + line;
            EXPECT_EQ(Occurrences(text, shown), 1) << "log: " << kvltest::Narrow(line);
            if (c.debugOutput)
            {
                EXPECT_EQ(Occurrences(debugText, shown), 1) << "debug output: " << kvltest::Narrow(line);
            }
        }
    }
}

// How often each numbered line "n t i" of the exit-numbered child appears in the log.
std::vector<std::vector<int>> NumberedCounts(const std::wstring& text, int threads, int lines)
{
    std::vector<std::vector<int>> counts(threads, std::vector<int>(lines, 0));
    const std::wstring key = L"Info: n ";
    for (size_t at = text.find(key); at != std::wstring::npos; at = text.find(key, at + key.size()))
    {
        int t = -1, i = -1;
        if (swscanf(text.c_str() + at + key.size(), L"%d %d", &t, &i) == 2 && t >= 0 && t < threads && i >= 0 &&
            i < lines)
            ++counts[t][i];
    }
    return counts;
}

// Children end with ExitProcess the moment their threads have queued the last of many
// numbered lines, while the writer thread is in the middle of writing a batch: every line
// must be in the log once, and the log well formed. Several children at once, each under a
// time limit.
TEST(ProcessLifetime, ProcessExitWritesEveryQueuedLineOnce)
{
    const int kRuns = 8, kThreads = 4, kLines = 8000;
    kvltest::TempDir dir;
    std::vector<std::wstring> logs;
    std::vector<kvltest::ChildResult> results = RunLoggingChildren(dir, L"exit-numbered", kRuns, 20000, &logs);
    for (int i = 0; i < kRuns; ++i)
    {
        ASSERT_TRUE(results[i].finished) << "run " << i << " hung";
        EXPECT_EQ(results[i].exitCode, 0u) << "run " << i << ": " << results[i].output;
        std::wstring text = ReadLog(logs[i]);
        EXPECT_EQ(LogFault(text), "") << "run " << i;
        std::vector<std::vector<int>> counts = NumberedCounts(text, kThreads, kLines);
        int missing = 0, repeated = 0;
        std::string first;
        for (int t = 0; t < kThreads; ++t)
            for (int n = 0; n < kLines; ++n)
            {
                int c = counts[t][n];
                missing += c == 0;
                repeated += c > 1;
                if (c != 1 && first.empty())
                    first = "n " + std::to_string(t) + " " + std::to_string(n) + " seen " + std::to_string(c) + " times";
            }
        EXPECT_EQ(missing, 0) << "run " << i << ": " << first;
        EXPECT_EQ(repeated, 0) << "run " << i << ": " << first;
    }
}

// The writer thread dies holding the records' write view (it came to free an ended thread's
// record, and waits there for a caller caught in the middle of its line) while a streaming
// thread's lines are queued: the exit path still writes every one of them, once.
TEST(ProcessLifetime, ProcessExitWritesTheQueuesWhenTheWriterThreadDiedHoldingTheRecords)
{
    kvltest::TempDir dir;
    std::wstring log = dir.Sub(L"view.log");
    kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", L"exit-write-view " + log, 60000);
    ASSERT_TRUE(r.finished) << "hung";
    ASSERT_GT(r.exitCode, 1000u) << r.output;
    int streamed = int(r.exitCode - 1000);
    std::wstring text = ReadLog(log);
    EXPECT_EQ(LogFault(text), "");
    EXPECT_EQ(Occurrences(text, L"Info: caught"), 1);
    std::vector<int> counts(size_t(streamed) + 1, 0);
    const std::wstring key = L"Info: b ";
    for (size_t at = text.find(key); at != std::wstring::npos; at = text.find(key, at + key.size()))
    {
        int i = -1;
        // The call the stream was in when the process ended may have queued its line.
        if (swscanf(text.c_str() + at + key.size(), L"%d", &i) == 1 && i >= 0 && i <= streamed)
            ++counts[size_t(i)];
    }
    int missing = 0, repeated = 0, firstMissing = -1;
    for (int i = 0; i <= streamed; ++i)
    {
        if (counts[size_t(i)] == 0 && i < streamed)
        {
            ++missing;
            if (firstMissing < 0)
                firstMissing = i;
        }
        repeated += counts[size_t(i)] > 1;
    }
    EXPECT_EQ(missing, 0) << "of " << streamed << ", the first " << firstMissing;
    EXPECT_EQ(repeated, 0);
}

TEST(ConsoleWriter, WritesLinesAtItsLevelToStandardOutput)
{
    kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", L"console");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.output.find("[Helper] Warning: to the console 7\r\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("below the console level"), std::string::npos);
}
