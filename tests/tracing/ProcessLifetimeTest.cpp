// Unloading with FreeLibrary and ending the process while the trace is busy: the child
// process must finish in time with exit code 0.
#include <string>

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

TEST(ConsoleWriter, WritesLinesAtItsLevelToStandardOutput)
{
    kvltest::ChildResult r = kvltest::RunChild(L"unload_helper.exe", L"console");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.output.find("[Helper] Warning: to the console 7\r\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("below the console level"), std::string::npos);
}
