#include "TraceWriters.h"

#include <stdio.h>
#include <wchar.h>

#include "TraceImpl.h"
#include "core/FileSystem.h"
#include "core/System.h"

namespace kvl
{
KVLProcessObject<KVLStandardTraceWriters> KVLStandardTraceWriters::s_instance;

void KVLTraceWriterDebugOutput::Write(const wchar_t*, const wchar_t* line) { kvl_debug_trace(line); }

// Standard output is a text-mode stream, which turns "\n" into "\r\n" itself. At process
// exit the stream's own lock may belong to a thread that no longer exists: nothing is written.
void KVLTraceWriterConsole::Write(const wchar_t*, const wchar_t* line)
{
    if (KVLTraceImpl::ProcessExiting())
        return;
    size_t n = wcslen(line);
    if (n >= 2 && line[n - 2] == L'\r' && line[n - 1] == L'\n')
    {
        std::wstring text(line, n - 2);
        text += L'\n';
        fputws(text.c_str(), stdout);
        return;
    }
    fputws(line, stdout);
}

KVLTraceWriterFile::KVLTraceWriterFile() : m_file(INVALID_HANDLE_VALUE)
{
    kvl_wstring processPath = kvl_get_process_path();
    m_path.assign(processPath.data(), processPath.size());
    m_path += L".log";
}

KVLTraceWriterFile::~KVLTraceWriterFile()
{
    KVLLock lock(&m_lock);
    Close();
}

void KVLTraceWriterFile::Close()
{
    WriteOut();
    if (m_file != INVALID_HANDLE_VALUE)
        CloseHandle(m_file);
    m_file = INVALID_HANDLE_VALUE;
}

void KVLTraceWriterFile::WriteOut()
{
    if (m_file != INVALID_HANDLE_VALUE && !m_pending.empty())
    {
        DWORD written = 0;
        WriteFile(m_file, m_pending.data(), DWORD(m_pending.size() * sizeof(wchar_t)), &written, nullptr);
    }
    m_pending.clear();
}

// At process exit the lock may belong to a thread that no longer exists; nothing else runs.
void KVLTraceWriterFile::Write(const wchar_t*, const wchar_t* line)
{
    KVLLock lock(KVLTraceImpl::ProcessExiting() ? nullptr : &m_lock);
    if (m_file == INVALID_HANDLE_VALUE)
        return;
    if (KVLTraceImpl::ProcessExiting())
    {
        WriteAtExit(line);
        return;
    }
    m_pending += line;
    if (m_pending.size() >= 32768)
        WriteOut();
}

// Allocates nothing: into the buffer while it has room, else straight to the file.
void KVLTraceWriterFile::WriteAtExit(const wchar_t* line)
{
    size_t n = wcslen(line);
    if (m_pending.size() + n > m_pending.capacity())
        WriteOut();
    if (n <= m_pending.capacity())
    {
        m_pending.append(line, n);
        return;
    }
    DWORD written = 0;
    WriteFile(m_file, line, DWORD(n * sizeof(wchar_t)), &written, nullptr);
}

void KVLTraceWriterFile::Flush()
{
    KVLLock lock(KVLTraceImpl::ProcessExiting() ? nullptr : &m_lock);
    WriteOut();
}

bool KVLTraceWriterFile::SetPath(const wchar_t* path)
{
    KVLLock lock(&m_lock);
    m_path = path ? path : L"";
    Close();
    size_t slash = m_path.rfind(L'\\');
    if (slash != std::wstring::npos)
        kvl_make_dir(m_path.substr(0, slash).c_str());
    if (m_path.empty())
        return false;
    // A read-only file is refused even where the file system would let us (Wine as root).
    DWORD attributes = GetFileAttributesW(m_path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    m_file = CreateFileW(m_path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_file == INVALID_HANDLE_VALUE)
        return false;
    static const unsigned char bom[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(m_file, bom, 2, &written, nullptr);
    return true;
}

std::wstring KVLTraceWriterFile::GetPath()
{
    KVLLock lock(&m_lock);
    return m_path;
}

KVLStandardTraceWriters::KVLStandardTraceWriters()
{
    KVLTraceImpl* trace = KVLTraceImpl::s_instance.Get();
    trace->RegisterWriter(KVL_TRACE_WRITER_DEBUG_OUTPUT, &m_debugOutput, true, true);
    trace->SetWriterLevel(KVL_TRACE_WRITER_DEBUG_OUTPUT, KVL_TRACE_WARNING);
    trace->RegisterWriter(KVL_TRACE_WRITER_CONSOLE, &m_console, false, true);
    trace->SetWriterLevel(KVL_TRACE_WRITER_CONSOLE, KVL_TRACE_WARNING);
    trace->RegisterWriter(KVL_TRACE_WRITER_FILE, &m_file, false, true);
}

KVLStandardTraceWriters::~KVLStandardTraceWriters()
{
    KVLTraceImpl* trace = KVLTraceImpl::s_instance.Get();
    if (!trace)
        return;
    for (const wchar_t* id : {KVL_TRACE_WRITER_DEBUG_OUTPUT, KVL_TRACE_WRITER_CONSOLE, KVL_TRACE_WRITER_FILE})
    {
        // A caller may have put a writer of its own under a standard identifier.
        KVLTraceWriter* w = trace->FindWriter(id);
        if (w == &m_debugOutput || w == &m_console || w == &m_file)
            trace->UnregisterWriter(id);
    }
}
}
