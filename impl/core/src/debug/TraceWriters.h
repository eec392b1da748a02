// The three standard writers: "DebugOutput", "Console" and "File". The engine serialises
// Write and Flush; the file writer's own lock guards its path and stream against
// KVLTraceSetPath/KVLTraceGetPath.
#pragma once

#include <windows.h>

#include <string>

#include "core/Thread.h"
#include "core/Trace.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLTraceWriterDebugOutput : public KVLTraceWriter
{
public:
    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override {}
};

class KVLTraceWriterConsole : public KVLTraceWriter
{
public:
    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override {}
};

// Writes through the system file handle, not a C runtime stream: a stream's own lock could
// be held by a thread that died at process exit, and the exit path must never wait.
// Lines gather in memory and go out in one write per Flush (every line in synchronous mode,
// every batch in asynchronous mode).
class KVLTraceWriterFile : public KVLTraceWriter
{
public:
    KVLTraceWriterFile();
    ~KVLTraceWriterFile() override;

    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override;

    // Starts a new file at the path (its folder created); whether it is open.
    bool SetPath(const wchar_t* path);
    std::wstring GetPath();

private:
    void Close();

    void WriteOut();
    void WriteAtExit(const wchar_t* line);

    std::wstring m_path;     // guarded by m_lock
    HANDLE m_file;           // guarded by m_lock
    std::wstring m_pending;  // lines not yet written; guarded by m_lock
    KVLCriticalSection m_lock;
};

// Builds, registers, and at the end unregisters the standard writers.
class KVLStandardTraceWriters
{
public:
    KVLStandardTraceWriters();
    ~KVLStandardTraceWriters();

    static KVLProcessObject<KVLStandardTraceWriters> s_instance;

private:
    KVLTraceWriterDebugOutput m_debugOutput;
    KVLTraceWriterConsole m_console;
    KVLTraceWriterFile m_file;
};
}
