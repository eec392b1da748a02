#include "TraceFormat.h"

#include <stdio.h>
#include <wchar.h>

#include "core/String.h"

namespace kvl
{
namespace
{
// Output into a fixed buffer; a text that does not fit marks the writer failed.
class Out
{
public:
    Out(wchar_t* buffer, size_t size) : m_p(buffer), m_end(buffer + size - 1) {}
    bool Put(wchar_t c)
    {
        if (m_p == m_end)
            return false;
        *m_p++ = c;
        return true;
    }
    bool Put(const wchar_t* text, size_t n)
    {
        if (size_t(m_end - m_p) < n)
            return false;
        for (size_t i = 0; i < n; ++i)
            m_p[i] = text[i];
        m_p += n;
        return true;
    }
    void End() { *m_p = L'\0'; }

private:
    wchar_t* m_p;
    wchar_t* const m_end;
};

bool PutUnsigned(Out& out, unsigned value, unsigned base, const char* digits)
{
    wchar_t text[16];
    wchar_t* p = text + 16;
    do
    {
        *--p = wchar_t(digits[value % base]);
        value /= base;
    } while (value);
    return out.Put(p, size_t(text + 16 - p));
}

bool PutSigned(Out& out, int value)
{
    if (value >= 0)
        return PutUnsigned(out, unsigned(value), 10, "0123456789");
    // The magnitude in unsigned arithmetic: -INT_MIN does not fit an int.
    return out.Put(L'-') && PutUnsigned(out, 0u - unsigned(value), 10, "0123456789");
}

bool PutWide(Out& out, const wchar_t* text)
{
    if (!text)
        text = L"(null)";
    for (; *text; ++text)
        if (!out.Put(*text))
            return false;
    return true;
}

// Narrow text beyond ASCII goes through the locale's code page in the C runtime.
enum class Narrow
{
    kDone,
    kFull,
    kNotAscii
};

Narrow PutNarrow(Out& out, const char* text)
{
    if (!text)
        text = "(null)";
    for (; *text; ++text)
    {
        unsigned char c = static_cast<unsigned char>(*text);
        if (c >= 0x80)
            return Narrow::kNotAscii;
        if (!out.Put(wchar_t(c)))
            return Narrow::kFull;
    }
    return Narrow::kDone;
}
}

bool KVLTraceFormat::Format(const wchar_t* format, va_list args, wchar_t* buffer, size_t size)
{
    if (size == 0)
        return false;
    Out out(buffer, size);
    va_list ap;
    va_copy(ap, args);
    bool ok = true;
    for (const wchar_t* f = format; ok && *f; ++f)
    {
        if (*f != L'%')
        {
            ok = out.Put(*f);
            continue;
        }
        ++f;
        // The size prefix: none, h (narrow text), l or w (wide text, 32-bit integers).
        wchar_t prefix = 0;
        if (*f == L'h' || *f == L'l' || *f == L'w')
            prefix = *f++;
        switch (*f)
        {
        case L'%':
            ok = prefix == 0 && out.Put(L'%');
            break;
        case L'd':
        case L'i':
            ok = (prefix == 0 || prefix == L'l') && PutSigned(out, va_arg(ap, int));
            break;
        case L'u':
            ok = (prefix == 0 || prefix == L'l') && PutUnsigned(out, va_arg(ap, unsigned), 10, "0123456789");
            break;
        case L'x':
            ok = (prefix == 0 || prefix == L'l') && PutUnsigned(out, va_arg(ap, unsigned), 16, "0123456789abcdef");
            break;
        case L'X':
            ok = (prefix == 0 || prefix == L'l') && PutUnsigned(out, va_arg(ap, unsigned), 16, "0123456789ABCDEF");
            break;
        case L's':
            if (prefix == L'h')
                ok = PutNarrow(out, va_arg(ap, const char*)) == Narrow::kDone;
            else
                ok = PutWide(out, va_arg(ap, const wchar_t*));
            break;
        case L'S':
            ok = prefix == 0 && PutNarrow(out, va_arg(ap, const char*)) == Narrow::kDone;
            break;
        case L'c':
        case L'C':
        {
            bool narrow = prefix == L'h' || (*f == L'C' && prefix == 0);
            int c = va_arg(ap, int);
            wchar_t w = narrow ? wchar_t(static_cast<unsigned char>(c)) : wchar_t(c);
            ok = (*f == L'c' || prefix == 0) && w != 0 && (!narrow || w < 0x80) && out.Put(w);
            break;
        }
        default:
            ok = false;
            break;
        }
    }
    va_end(ap);
    if (!ok)
        return false;
    out.End();
    return true;
}

bool KVLTraceFormat::Message(int argCount, const wchar_t* format, va_list args, wchar_t* buffer, size_t size,
                             std::wstring& spill)
{
    if (!format)
    {
        buffer[0] = L'\0';
        return true;
    }
    if (argCount <= 0)
    {
        size_t n = wcslen(format);
        if (n < size)
        {
            wmemcpy(buffer, format, n + 1);
            return true;
        }
        spill.assign(format, n);
        return false;
    }
    if (KVLTraceFormat::Format(format, args, buffer, size))
        return true;
    // One pass into the buffer; only a longer message is measured and redone. The count
    // alone is not trusted: Wine's formatter answers a partial count, not -1, when one
    // conversion crosses the end. A complete message is terminated at its count and leaves
    // the last character alone unless it ends exactly there.
    const wchar_t kUntouched = L'\x1';
    buffer[size - 1] = kUntouched;
    va_list copy;
    va_copy(copy, args);
    int n = _vsnwprintf(buffer, size, format, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < size && buffer[n] == L'\0' && (size_t(n) == size - 1 || buffer[size - 1] == kUntouched))
        return true;
    kvl_wstring text = kvl_string_formatVA(format, args);
    spill.assign(text.data(), text.size());
    return false;
}
}
