// Composing a trace line: the parts a line is made of, and the buffer it is composed in.
#pragma once

#include <windows.h>

#include <wchar.h>

#include <string>
#include <string_view>

#include "core/Platform.h"
#include "core/System.h"

namespace kvl
{
// Everything a line needs to be composed.
struct KVLTraceLineParts
{
    kvl_int64 stamp;
    DWORD threadId;
    kvl_int32 depth;
    kvl_int32 level;
    const wchar_t* scope;
    const wchar_t* file;
    kvl_int32 line;
    const wchar_t* message;
};

// One composed line: on the stack while it fits (an allocation costs more than the whole line
// under Wine), on the heap beyond that, or on pages from the system where the heap may not be
// used (at process exit its lock may belong to a thread that no longer exists).
class KVLTraceLine
{
public:
    explicit KVLTraceLine(bool pagesOnly = false) : m_length(0), m_pagesOnly(pagesOnly)
    {
        m_stack[0] = L'\0';
    }
    ~KVLTraceLine()
    {
        if (m_pages)
            kvl_virtual_free(m_pages);
    }
    KVLTraceLine(const KVLTraceLine&) = delete;
    KVLTraceLine& operator=(const KVLTraceLine&) = delete;
    void Clear()
    {
        m_length = 0;
        m_heap.clear();
        m_inPages = false;
        m_stack[0] = L'\0';
    }
    void Append(const wchar_t* text) { Append(text, wcslen(text)); }
    void Append(const wchar_t* text, size_t n)
    {
        if (!Spilled() && m_length + n < kStack)
        {
            wmemcpy(m_stack + m_length, text, n);
            m_length += n;
            m_stack[m_length] = L'\0';
            return;
        }
        if (m_pagesOnly)
        {
            AppendToPages(text, n);
            return;
        }
        Spill();
        m_heap.append(text, n);
        m_length += n;
    }
    void Append(wchar_t c, size_t count)
    {
        for (size_t i = 0; i < count; ++i)
            Append(&c, 1);
    }
    const wchar_t* c_str() const { return m_inPages ? m_pages : m_heap.empty() ? m_stack : m_heap.c_str(); }

    // Replaces the text with the line of the parts. Without mayAllocate (process exit) the
    // wall clock allocates nothing either.
    void Compose(const KVLTraceLineParts& parts, bool mayAllocate);
    // The scope of a line traced without one: the file's name without folder and extension.
    static std::wstring_view ScopeFromFile(const wchar_t* file);

private:
    static const size_t kStack = 1024;
    bool Spilled() const { return m_inPages || !m_heap.empty(); }
    void Spill()
    {
        if (m_heap.empty())
            m_heap.assign(m_stack, m_length);
    }
    // Pages that cannot be had cut the line short; nothing else may be done then.
    void AppendToPages(const wchar_t* text, size_t n)
    {
        if (m_length + n + 1 > m_pagesCapacity && !GrowPages(m_length + n + 1))
            return;
        if (!m_inPages)
            wmemcpy(m_pages, m_stack, m_length);
        m_inPages = true;
        wmemcpy(m_pages + m_length, text, n);
        m_length += n;
        m_pages[m_length] = L'\0';
    }
    bool GrowPages(size_t need)
    {
        size_t capacity = need < 16384 ? 16384 : need * 2;
        wchar_t* pages = static_cast<wchar_t*>(kvl_virtual_alloc(capacity * sizeof(wchar_t)));
        if (!pages)
            return false;
        if (m_inPages)
            wmemcpy(pages, m_pages, m_length);
        if (m_pages)
            kvl_virtual_free(m_pages);
        m_pages = pages;
        m_pagesCapacity = capacity;
        return true;
    }
    wchar_t m_stack[kStack];
    std::wstring m_heap;
    size_t m_length;
    bool m_pagesOnly;
    bool m_inPages = false;
    wchar_t* m_pages = nullptr;
    size_t m_pagesCapacity = 0;
};
}
