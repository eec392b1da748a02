// The three standard writers: "DebugOutput", "Console" and "File". The engine serialises
// Write and Flush; the file writer's own lock guards its path and stream against
// KVLTraceSetPath/KVLTraceGetPath.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

#include "core/Thread.h"
#include "core/Trace.h"
#include "os/ProcessObject.h"

namespace kvl
{
// What a standard writer keeps so that the exit path does not give it again the line the
// writer thread was handing over when the process ended: the token of the last line it had
// whole (see KVLTraceImpl::LineToken), and that token as it stood when the exit began (the
// exit path's own lines move it on).
class KVLTraceExitMark
{
public:
    void Took(LONG token) { m_last = token; }
    // Process exit: whether the writer had the line of this token before the exit began.
    bool HadAtExit(LONG token)
    {
        if (!m_settled)
        {
            m_settled = true;
            m_atExit = m_last;
        }
        return token != 0 && token == m_atExit;
    }

private:
    volatile LONG m_last = 0;
    LONG m_atExit = 0;
    bool m_settled = false;
};

// The line is marked as had once the system call returns: the writer thread killed inside
// it may leave that one line shown twice, never missing.
class KVLTraceWriterDebugOutput : public KVLTraceWriter
{
public:
    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override {}

private:
    KVLTraceExitMark m_mark;
};

class KVLTraceWriterConsole : public KVLTraceWriter
{
public:
    void Write(const wchar_t* scope, const wchar_t* line) override;
    void Flush() override {}
};

// Writes through the system file handle, not a C runtime stream: a stream's own lock could
// be held by a thread that died at process exit, and the exit path must never wait.
// Lines gather in a buffer of fixed size and go out in one write per Flush (every line in
// synchronous mode, every batch in asynchronous mode) or when the next line does not fit.
// The process may end with the writer thread killed at any point in here: a line is in the
// buffer only once one store has taken it in, together with its token (see
// KVLTraceImpl::LineToken), and a write to the file that was under way is found out at exit,
// by the file's position, so the exit path neither loses nor repeats what it finds.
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
    static const size_t kBuffer = 32768;  // characters

    void Close();
    // Into the buffer, or straight to the file when longer than the buffer.
    void Append(const wchar_t* line, size_t n, LONG token);
    void WriteOut();
    // To the file; then the buffer is empty and the file's last line has the token.
    void WriteBytes(const void* data, size_t bytes, LONG token);
    // Process exit, once: settles a write to the file that a killed thread had begun, and
    // notes the token of the last line the file has.
    void SettleAtExit();

    size_t Used() const { return size_t(m_taken.load(std::memory_order_relaxed) & 0xFFFFFFFFu); }
    LONG LastToken() const { return LONG(m_taken.load(std::memory_order_relaxed) >> 32); }
    void Take(LONG token, size_t used)
    {
        m_taken.store((kvl_uint64(kvl_uint32(token)) << 32) | kvl_uint64(used), std::memory_order_release);
    }

    std::wstring m_path;     // guarded by m_lock
    HANDLE m_file;           // guarded by m_lock
    wchar_t* m_buffer;       // kBuffer characters, or null when it could not be had
    size_t m_capacity;
    // The characters of the buffer in use, and the token of the last line taken; one store.
    std::atomic<kvl_uint64> m_taken;
    static_assert(std::atomic<kvl_uint64>::is_always_lock_free, "one store, no lock a dead thread may hold");
    volatile LONG m_writing;            // a write to the file is under way
    volatile LONG m_writingToken;       // the token of its last line
    std::atomic<kvl_int64> m_fileBytes; // bytes in the file before it
    bool m_settled;                     // process exit
    LONG m_tokenAtExit;                 // the token of the last line the writer thread gave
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
