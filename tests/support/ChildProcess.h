// Runs a helper program as a child process with its output collected, and a time limit.
#pragma once

#include <windows.h>

#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

namespace kvltest
{
// Starts a helper program and gathers what it says, in two ways: RunChild reads its standard
// output and error through a pipe, while DebugOutputOf acts as its debugger and collects its debug
// strings. Both poll in short waits so that a time limit can end a child that hangs. In a
// ChildResult, finished stays false and exitCode stays 0xFFFFFFFF if the child did not start or
// ran out of time; output then holds what had been read so far.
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
    // The pipe was created with both ends inheritable; the child needs only the write end, so the
    // read end is taken out.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    // CreateProcessW may write into the command line, so it gets a buffer of its own. The program
    // name goes in unquoted: a name with spaces needs quotes from the caller.
    std::wstring command = program + L" " + args;
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi))
        return r;
    // The parent's copy of the write end must go once the child has its own. While it is open, the
    // pipe does not break when the child exits, and the last read loop would block.
    CloseHandle(writeEnd);
    char buffer[4096];
    DWORD got = 0;
    DWORD start = GetTickCount();
    for (;;)
    {
        DWORD available = 0;
        // ReadFile blocks on an empty pipe, so the loop peeks first. Reading while the child runs
        // also keeps it from stalling on a full pipe.
        if (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0)
        {
            if (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
                r.output.append(buffer, got);
            continue;
        }
        // Doubles as the pause between polls, up to 20 ms.
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0)
            break;
        // The unsigned difference holds across a wrap of the tick count: from 0xFFFFFFF0 to 0x10
        // is 0x20, or 32 ms.
        if (GetTickCount() - start > timeoutMs)
        {
            TerminateProcess(pi.hProcess, 99);
            CloseHandle(pi.hProcess);
            CloseHandle(pi.hThread);
            CloseHandle(readEnd);
            return r;
        }
    }
    // The child may have written between the last peek and its exit; this takes the rest, until
    // the read fails on the broken pipe.
    while (ReadFile(readEnd, buffer, sizeof(buffer), &got, nullptr) && got > 0)
        r.output.append(buffer, got);
    r.finished = true;
    GetExitCodeProcess(pi.hProcess, &r.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    CloseHandle(readEnd);
    return r;
}

// Runs the helper under this process as its debugger; returns its debug output.
inline std::wstring DebugOutputOf(const std::wstring& args, DWORD* pExitCode)
{
    std::wstring command = L"unload_helper.exe " + args;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi = {};
    std::wstring text;
    // The debug flag makes this thread the debugger, so the event loop has to run on the same
    // thread. Processes started by the helper are not debugged.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS, nullptr, nullptr, &si,
                        &pi))
        return text;
    DWORD start = GetTickCount();
    for (;;)
    {
        DEBUG_EVENT e;
        if (!WaitForDebugEvent(&e, 1000))
        {
            if (GetTickCount() - start > 60000)
            {
                TerminateProcess(pi.hProcess, 99);
                // pExitCode is written only on the exit event, so after a timeout the caller's
                // starting value stands.
                break;
            }
            continue;
        }
        // Windows raises a breakpoint when a debugged process starts, and that one is swallowed.
        // Other exceptions are passed back as not handled, so the helper's own handlers see them.
        DWORD status = DBG_CONTINUE;
        if (e.dwDebugEventCode == OUTPUT_DEBUG_STRING_EVENT)
        {
            const OUTPUT_DEBUG_STRING_INFO& info = e.u.DebugString;
            // The length counts characters: 10 wide ones need 20 bytes.
            std::vector<char> bytes(size_t(info.nDebugStringLength) * (info.fUnicode ? 2 : 1));
            SIZE_T got = 0;
            // The text lies in the helper's memory and must be copied before ContinueDebugEvent
            // lets the helper run on. Only the bytes read, up to a terminator, are used.
            ReadProcessMemory(pi.hProcess, info.lpDebugStringData, bytes.data(), bytes.size(), &got);
            if (info.fUnicode)
                text.append(reinterpret_cast<const wchar_t*>(bytes.data()), wcsnlen(reinterpret_cast<const wchar_t*>(bytes.data()), got / 2));
            else
            {
                std::string narrow(bytes.data(), strnlen(bytes.data(), got));
                // The first call only measures. With an explicit length no terminator is counted,
                // so the wide string has exactly n characters.
                int n = MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), int(narrow.size()), nullptr, 0);
                std::wstring wide(size_t(n), L'\0');
                MultiByteToWideChar(CP_ACP, 0, narrow.c_str(), int(narrow.size()), &wide[0], n);
                text += wide;
            }
        }
        else if (e.dwDebugEventCode == EXCEPTION_DEBUG_EVENT && e.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT)
            status = DBG_EXCEPTION_NOT_HANDLED;
        else if (e.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT && e.u.LoadDll.hFile)
            CloseHandle(e.u.LoadDll.hFile);
        else if (e.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT && e.u.CreateProcessInfo.hFile)
            CloseHandle(e.u.CreateProcessInfo.hFile);
        bool exited = e.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT;
        if (exited)
            *pExitCode = e.u.ExitProcess.dwExitCode;
        // The helper stands still until its event is continued, the exit event included, so the
        // loop is left only afterwards.
        ContinueDebugEvent(e.dwProcessId, e.dwThreadId, status);
        if (exited)
            break;
    }
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return text;
}
}
