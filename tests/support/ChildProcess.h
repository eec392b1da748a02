// Runs a helper program as a child process with its output collected, and a time limit.
#pragma once

#include <windows.h>

#include <string>

namespace kvltest
{
struct ChildResult
{
    DWORD exitCode = 0xFFFFFFFF;
    bool finished = false;
    std::string output;
};

inline ChildResult RunChild(const std::wstring& program, const std::wstring& args, DWORD timeoutMs = 60000)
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
    std::wstring command = program + L" " + args;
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

}
