#include "TraceWriters.h"

#include <stdio.h>
#include <wchar.h>

#include <new>

#include "TraceImpl.h"
#include "core/FileSystem.h"
#include "core/System.h"

namespace kvl
{
KVLProcessObject<KVLStandardTraceWriters> KVLStandardTraceWriters::s_instance;

void KVLTraceWriterDebugOutput::Write(const wchar_t*, const wchar_t* line)
{
    LONG token = KVLTraceImpl::LineToken();
    if (KVLTraceImpl::ProcessExiting() && m_mark.HadAtExit(token))
        return;
    kvl_debug_trace(line);
    m_mark.Took(token);
}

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

KVLTraceWriterFile::KVLTraceWriterFile()
    : m_file(INVALID_HANDLE_VALUE),
      m_buffer(nullptr),
      m_capacity(0),
      m_taken(0),
      m_writing(0),
      m_writingToken(0),
      m_fileBytes(0),
      m_settled(false),
      m_tokenAtExit(0)
{
    kvl_wstring processPath = kvl_get_process_path();
    m_path.assign(processPath.data(), processPath.size());
    m_path += L".log";
}

KVLTraceWriterFile::~KVLTraceWriterFile()
{
    KVLLock lock(&m_lock);
    Close();
    delete[] m_buffer;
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
    size_t used = Used();
    if (used == 0)
        return;
    if (m_file == INVALID_HANDLE_VALUE)
    {
        Take(LastToken(), 0);
        return;
    }
    WriteBytes(m_buffer, used * sizeof(wchar_t), LastToken());
}

void KVLTraceWriterFile::WriteBytes(const void* data, size_t bytes, LONG token)
{
    m_writingToken = token;
    m_writing = 1;
    DWORD written = 0;
    WriteFile(m_file, data, DWORD(bytes), &written, nullptr);
    Take(token, 0);
    m_fileBytes.store(m_fileBytes.load(std::memory_order_relaxed) + written, std::memory_order_relaxed);
    m_writing = 0;
}

void KVLTraceWriterFile::Append(const wchar_t* line, size_t n, LONG token)
{
    size_t used = Used();
    if (used + n > m_capacity)
    {
        WriteOut();
        used = 0;
    }
    if (n > m_capacity)
    {
        WriteBytes(line, n * sizeof(wchar_t), token);
        return;
    }
    wmemcpy(m_buffer + used, line, n);
    Take(token, used + n);
}

void KVLTraceWriterFile::SettleAtExit()
{
    if (m_settled)
        return;
    m_settled = true;
    LARGE_INTEGER zero = {}, position;
    if (m_writing && m_file != INVALID_HANDLE_VALUE && SetFilePointerEx(m_file, zero, &position, FILE_CURRENT))
    {
        // The file moved on: the write reached it, and what it wrote is no longer the buffer's.
        if (position.QuadPart != m_fileBytes.load(std::memory_order_relaxed))
            Take(m_writingToken, 0);
        m_fileBytes.store(position.QuadPart, std::memory_order_relaxed);
        m_writing = 0;
    }
    // Before the exit path writes any line of its own.
    m_tokenAtExit = LastToken();
}

// At process exit the lock may belong to a thread that no longer exists; nothing else runs,
// and nothing is allocated.
void KVLTraceWriterFile::Write(const wchar_t*, const wchar_t* line)
{
    bool exiting = KVLTraceImpl::ProcessExiting();
    KVLLock lock(exiting ? nullptr : &m_lock);
    if (m_file == INVALID_HANDLE_VALUE)
        return;
    LONG token = KVLTraceImpl::LineToken();
    if (exiting)
    {
        SettleAtExit();
        // The writer thread had given this line before it died.
        if (token != 0 && token == m_tokenAtExit)
            return;
    }
    Append(line, wcslen(line), token);
}

void KVLTraceWriterFile::Flush()
{
    bool exiting = KVLTraceImpl::ProcessExiting();
    KVLLock lock(exiting ? nullptr : &m_lock);
    if (exiting)
        SettleAtExit();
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
    // Without a buffer every line goes straight to the file.
    if (!m_buffer)
    {
        m_buffer = new (std::nothrow) wchar_t[kBuffer];
        m_capacity = m_buffer ? kBuffer : 0;
    }
    m_fileBytes.store(0, std::memory_order_relaxed);
    static const unsigned char bom[2] = {0xFF, 0xFE};
    WriteBytes(bom, 2, LastToken());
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
