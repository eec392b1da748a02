// Unloading with FreeLibrary and ending the process while the trace is busy: the child
// process must finish in time with exit code 0.
#include <string>

#include "TestSupport.h"

namespace
{
struct ChildResult
{
    DWORD exitCode = 0xFFFFFFFF;
    bool finished = false;
    std::string output;
};

ChildResult RunHelper(const std::wstring& args, DWORD timeoutMs = 60000)
{
    ChildResult r;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    CreatePipe(&readEnd, &writeEnd, &sa, 0);
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::wstring command = L"unload_helper.exe " + args;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return r;
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD got = 0;
    DWORD start = GetTickCount();
    for (;;)
    {
        DWORD available = 0;
        if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0)
        {
            if (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
                r.output.append(buffer, got);
            continue;
        }
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0)
            break;
        if (GetTickCount() - start > timeoutMs)
        {
            TerminateProcess(pi.hProcess, 99);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            CloseHandle(readEnd);
            return r;
        }
    }
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        r.output.append(buffer, got);
    r.finished = true;
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return r;
}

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
        ChildResult r = RunHelper(mode);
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
        ChildResult r = RunHelper(std::wstring(mode) + L" " + log);
        ASSERT_TRUE(r.finished) << kvltest::Narrow(mode) << " hung";
        EXPECT_EQ(r.exitCode, 0u) << kvltest::Narrow(mode) << ": " << r.output;
        std::wstring text = ReadLog(log);
        ASSERT_GE(text.size(), 1u);
        EXPECT_EQ(text[0], L'\xFEFF');
        EXPECT_NE(text.find(L"[Helper]   Error: last words\r\n"), std::wstring::npos) << kvltest::Narrow(mode);
        EXPECT_NE(text.find(L"Info: line 0\r\n"), std::wstring::npos);
    }
}

TEST(ConsoleWriter, WritesLinesAtItsLevelToStandardOutput)
{
    ChildResult r = RunHelper(L"console");
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u);
    EXPECT_NE(r.output.find("[Helper] Warning: to the console 7\r\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("below the console level"), std::string::npos);
}
