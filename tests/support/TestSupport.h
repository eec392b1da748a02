// Shared test fixtures: a writer that keeps the lines it receives, a holder that registers
// it for the span of a test, and a temporary folder removed at the end.
#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/Core.h"

namespace kvltest
{
// Keeps every line; the engine serialises Write and Flush.
class MemoryWriter : public kvl::KVLTraceWriter
{
public:
    void Write(const wchar_t* scope, const wchar_t* line) override
    {
        scopes.push_back(scope);
        lines.push_back(line);
    }
    void Flush() override { ++flushes; }

    // Lines whose text contains the fragment.
    size_t Count(const std::wstring& fragment) const
    {
        size_t n = 0;
        for (const std::wstring& l : lines)
            n += l.find(fragment) != std::wstring::npos;
        return n;
    }

    std::vector<std::wstring> scopes;
    std::vector<std::wstring> lines;
    int flushes = 0;
};

// Registers a writer under a test's own identifier; restores the trace levels it touched.
class ScopedWriter
{
public:
    explicit ScopedWriter(const wchar_t* id, kvl::kvl_int32 level = kvl::KVL_TRACE_TRACE) : m_id(id)
    {
        m_globalLevel = kvl::KVLTraceGetGlobalLevel();
        kvl::KVLTraceRegisterWriter(id, &writer);
        kvl::KVLTraceSetWriterLevel(id, level);
    }
    ~ScopedWriter()
    {
        kvl::KVLTraceUnregisterWriter(m_id.c_str());
        kvl::KVLTraceSetGlobalLevel(m_globalLevel);
    }
    ScopedWriter(const ScopedWriter&) = delete;
    ScopedWriter& operator=(const ScopedWriter&) = delete;

    MemoryWriter writer;

private:
    std::wstring m_id;
    kvl::kvl_int32 m_globalLevel;
};

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempDir
{
public:
    TempDir()
    {
        wchar_t base[MAX_PATH];
        GetTempPathW(MAX_PATH, base);
        // Process ids come again, and a folder an earlier run could not remove may still be
        // there: the folder must be new, so a taken name is passed over.
        static LONG counter = 0;
        for (int attempt = 0; attempt < 10000; ++attempt)
        {
            wchar_t name[64];
            _snwprintf(name, 64, L"kvltest_%lu_%ld", GetCurrentProcessId(), InterlockedIncrement(&counter));
            path = std::wstring(base) + name;
            if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
                break;
        }
    }
    ~TempDir() { kvl::kvl_delete_dir(path.c_str(), true); }
    std::wstring Sub(const std::wstring& relative) const { return path + L"\\" + relative; }

    std::wstring path;
};

inline std::string Narrow(const std::wstring& w)
{
    kvl::kvl_string s = kvl::kvl_from_unicode_to_utf8(kvl::kvl_wstring(w.c_str()));
    return std::string(s.c_str());
}
}
