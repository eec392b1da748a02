// Text conversions, URL coding, case changes and formatting over the library's strings.
// The UTF-8/UTF-16 converters are our own: they follow the system converter's rules
// (invalid input becomes U+FFFD, lone surrogates included) with an ASCII fast path.
#include <windows.h>

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <locale>

#include "UrlReservedSets.h"
#include "core/String.h"

namespace kvl
{
KVLProcessObject<KVLUrlReservedSets> KVLUrlReservedSets::s_instance;

KVLUrlReservedSets::KVLUrlReservedSets() : m_all(), m_some()
{
    const char all[] = ":? %,;@&=+$<>#\"";
    for (const char* p = all; *p; ++p)
    {
        m_all[static_cast<unsigned char>(*p)] = true;
        m_some[static_cast<unsigned char>(*p)] = *p != '&' && *p != '=';
    }
}

namespace
{
const wchar_t kReplacement = 0xFFFD;

// Decodes the sequence at p. Returns its length and the code point, or, for an ill-formed
// sequence, the length of its maximal subpart (the bytes that could still have begun a valid
// sequence) with *pValid false: each such subpart becomes one U+FFFD, as the Unicode
// standard recommends.
size_t Utf8Decode(const unsigned char* p, const unsigned char* end, uint32_t* pCode, bool* pValid)
{
    unsigned char c = p[0];
    size_t need;
    uint32_t code;
    unsigned char lo = 0x80, hi = 0xBF;
    *pValid = false;
    if (c < 0xC2)
        return 1;
    if (c < 0xE0)
        need = 2, code = c & 0x1F;
    else if (c < 0xF0)
    {
        need = 3, code = c & 0x0F;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    }
    else if (c < 0xF5)
    {
        need = 4, code = c & 0x07;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    }
    else
        return 1;
    for (size_t i = 1; i < need; ++i)
    {
        if (p + i >= end || p[i] < lo || p[i] > hi)
            return i;
        code = (code << 6) | (p[i] & 0x3F);
        lo = 0x80, hi = 0xBF;
    }
    *pCode = code;
    *pValid = true;
    return need;
}

template <class Wide>
void Utf8ToUtf16(const unsigned char* p, const unsigned char* end, Wide& out)
{
    out.resize(size_t(end - p));
    wchar_t* o = &out[0];
    wchar_t* const start = o;
    // Worst case grows by nothing: every byte gives at most one unit, four bytes two.
    while (p < end)
    {
        // Runs of ASCII go four bytes at a time.
        while (end - p >= 4)
        {
            uint32_t word;
            memcpy(&word, p, 4);
            if (word & 0x80808080u)
                break;
            o[0] = p[0];
            o[1] = p[1];
            o[2] = p[2];
            o[3] = p[3];
            o += 4;
            p += 4;
        }
        if (p == end)
            break;
        unsigned char c = *p;
        if (c < 0x80)
        {
            *o++ = c;
            ++p;
            continue;
        }
        // The common well-formed two- and three-byte forms, whose every continuation byte
        // may take any value (no overlong form, no surrogate), decoded in line.
        if (c >= 0xC2 && c < 0xE0 && end - p >= 2 && (p[1] & 0xC0) == 0x80)
        {
            *o++ = wchar_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if (c >= 0xE1 && c <= 0xEF && c != 0xED && end - p >= 3 && (p[1] & 0xC0) == 0x80 && (p[2] & 0xC0) == 0x80)
        {
            *o++ = wchar_t(((c & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
            continue;
        }
        uint32_t code = 0;
        bool valid;
        p += Utf8Decode(p, end, &code, &valid);
        if (!valid)
        {
            *o++ = kReplacement;
            continue;
        }
        if (code >= 0x10000)
        {
            code -= 0x10000;
            *o++ = wchar_t(0xD800 | (code >> 10));
            *o++ = wchar_t(0xDC00 | (code & 0x3FF));
        }
        else
        {
            *o++ = wchar_t(code);
        }
    }
    out.resize(size_t(o - start));
}

template <class Narrow>
void Utf16ToUtf8(const wchar_t* p, const wchar_t* end, Narrow& out)
{
    out.resize(size_t(end - p) * 3);
    char* o = &out[0];
    char* const start = o;
    while (p < end)
    {
        // Runs of ASCII go two units at a time.
        while (end - p >= 2)
        {
            uint32_t pair;
            memcpy(&pair, p, 4);
            if (pair & 0xFF80FF80u)
                break;
            o[0] = char(p[0]);
            o[1] = char(p[1]);
            o += 2;
            p += 2;
        }
        if (p == end)
            break;
        uint32_t c = *p++;
        if (c < 0x80)
        {
            *o++ = char(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDFFF)
        {
            if (c <= 0xDBFF && p < end && *p >= 0xDC00 && *p <= 0xDFFF)
                c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(*p++) - 0xDC00);
            else
                c = kReplacement;
        }
        if (c < 0x800)
        {
            *o++ = char(0xC0 | (c >> 6));
            *o++ = char(0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            *o++ = char(0xE0 | (c >> 12));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
        else
        {
            *o++ = char(0xF0 | (c >> 18));
            *o++ = char(0x80 | ((c >> 12) & 0x3F));
            *o++ = char(0x80 | ((c >> 6) & 0x3F));
            *o++ = char(0x80 | (c & 0x3F));
        }
    }
    out.resize(size_t(o - start));
}

template <class S>
S ChangeCase(const S& text, bool upper)
{
    typedef typename S::value_type Char;
    const std::ctype<Char>& facet = std::use_facet<std::ctype<Char>>(std::locale());
    S out(text);
    for (Char& c : out)
        c = upper ? facet.toupper(c) : facet.tolower(c);
    return out;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

template <class S>
int CompareLowered(const S& a, const S& b)
{
    S la = ChangeCase(a, false), lb = ChangeCase(b, false);
    return la.compare(lb);
}
}

// Every exported conversion answers empty when its result cannot be allocated: nothing may
// leave the library.
template <class R, class F>
R OrEmpty(F convert)
{
    try
    {
        return convert();
    }
    catch (...)
    {
        return R();
    }
}

kvl_string kvl_from_unicode_to_utf8(const kvl_wstring& text)
{
    return OrEmpty<kvl_string>([&] {
        kvl_string out;
        Utf16ToUtf8(text.data(), text.data() + text.size(), out);
        return out;
    });
}

kvl_wstring kvl_from_utf8_to_unicode(const kvl_string& text)
{
    return OrEmpty<kvl_wstring>([&] {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(text.c_str());
        kvl_wstring out;
        Utf8ToUtf16(p, p + strlen(text.c_str()), out);
        return out;
    });
}

// Both passes are checked: the counting pass may accept a text the converting one refuses.
kvl_string kvl_from_unicode_to_multibyte(const kvl_wstring& text)
{
    if (text.empty())
        return kvl_string();
    return OrEmpty<kvl_string>([&] {
        size_t n = wcstombs(nullptr, text.c_str(), 0);
        if (n == size_t(-1))
            return kvl_string();
        kvl_string out(n, '\0');
        if (wcstombs(&out[0], text.c_str(), n + 1) != n)
            return kvl_string();
        return out;
    });
}

kvl_wstring kvl_from_multibyte_to_unicode(const kvl_string& text)
{
    if (text.empty())
        return kvl_wstring();
    return OrEmpty<kvl_wstring>([&] {
        size_t n = mbstowcs(nullptr, text.c_str(), 0);
        if (n == size_t(-1))
            return kvl_wstring();
        kvl_wstring out(n, L'\0');
        if (mbstowcs(&out[0], text.c_str(), n + 1) != n)
            return kvl_wstring();
        return out;
    });
}

kvl_string kvl_from_string_to_hex_string(const kvl_string& bytes)
{
    return OrEmpty<kvl_string>([&] {
        static const char digits[] = "0123456789ABCDEF";
        kvl_string out;
        out.reserve(bytes.size() * 2);
        for (unsigned char c : bytes)
        {
            out += digits[c >> 4];
            out += digits[c & 0xF];
        }
        return out;
    });
}

kvl_string kvl_from_hex_string_to_string(const kvl_string& hex)
{
    return OrEmpty<kvl_string>([&] {
        kvl_string out;
        const char* p = hex.c_str();
        size_t n = hex.size();
        for (size_t i = 0; i < n; i += 2)
        {
            // Each pair is scanned as "%2X"; an odd last character pairs with the terminator.
            char pair[3] = {p[i], i + 1 < n ? p[i + 1] : '\0', '\0'};
            unsigned int value = 0;
            if (sscanf(pair, "%2X", &value) != 1)
                value = 0;
            out += char(value & 0xFF);
        }
        return out;
    });
}

kvl_string kvl_string_to_lower(const kvl_string& text)
{
    return OrEmpty<kvl_string>([&] { return ChangeCase(text, false); });
}

kvl_wstring kvl_string_to_lower(const kvl_wstring& text)
{
    return OrEmpty<kvl_wstring>([&] { return ChangeCase(text, false); });
}

kvl_string kvl_string_to_upper(const kvl_string& text)
{
    return OrEmpty<kvl_string>([&] { return ChangeCase(text, true); });
}

kvl_wstring kvl_string_to_upper(const kvl_wstring& text)
{
    return OrEmpty<kvl_wstring>([&] { return ChangeCase(text, true); });
}

kvl_wstring kvl_convert_path_to_os_accepted_path(const kvl_wstring& path)
{
    return OrEmpty<kvl_wstring>([&] {
        kvl_wstring out(path);
        for (wchar_t& c : out)
            if (c == L'/')
                c = L'\\';
        return out;
    });
}

kvl_wstring kvl_convert_path_to_url_accepted_path(const kvl_wstring& path)
{
    return OrEmpty<kvl_wstring>([&] {
        kvl_wstring out(path);
        for (wchar_t& c : out)
            if (c == L'\\')
                c = L'/';
        return out;
    });
}

kvl_string kvl_from_unicode_to_url_utf8(const kvl_wstring& text, bool reserveAll)
{
    return OrEmpty<kvl_string>([&] {
        static const char digits[] = "0123456789ABCDEF";
        KVLUrlReservedSets* sets = KVLUrlReservedSets::s_instance.Get();
        kvl_string utf8 = kvl_from_unicode_to_utf8(kvl_convert_path_to_url_accepted_path(text));
        kvl_string out;
        out.reserve(utf8.size());
        for (unsigned char c : utf8)
        {
            bool reserved = sets ? sets->IsReserved(c, reserveAll) : false;
            if (c <= 0x20 || c >= 0x7F || reserved)
            {
                out += '%';
                out += digits[c >> 4];
                out += digits[c & 0xF];
            }
            else
            {
                out += char(c);
            }
        }
        return out;
    });
}

kvl_wstring kvl_from_url_utf8_to_unicode(const kvl_string& url)
{
    return OrEmpty<kvl_wstring>([&] {
        kvl_string bytes;
        bytes.reserve(url.size());
        const char* p = url.c_str();
        const char* end = p + url.size();
        while (p < end)
        {
            if (*p != '%')
            {
                bytes += *p++;
                continue;
            }
            // Up to two hexadecimal digits, taken from the first on; a truncated escape at
            // the end of the text uses what is there.
            ++p;
            int value = 0;
            for (int i = 0; i < 2 && p + i < end; ++i)
            {
                int d = HexDigit(p[i]);
                if (d < 0)
                    break;
                value = value * 16 + d;
            }
            bytes += char(value & 0xFF);
            p += (end - p) < 2 ? (end - p) : 2;
        }
        return kvl_from_utf8_to_unicode(bytes);
    });
}

// Out of memory for the lowered copies: not found, or the plain ordinal comparison.
size_t kvl_string_ci_find(const kvl_wstring& text, const kvl_wstring& pattern, size_t offset)
{
    try
    {
        return ChangeCase(text, false).find(ChangeCase(pattern, false), offset);
    }
    catch (...)
    {
        return kvl_wstring::npos;
    }
}

size_t kvl_string_ci_rfind(const kvl_wstring& text, const kvl_wstring& pattern, size_t offset)
{
    try
    {
        return ChangeCase(text, false).rfind(ChangeCase(pattern, false), offset);
    }
    catch (...)
    {
        return kvl_wstring::npos;
    }
}

template <class S>
int CompareLoweredOrPlain(const S& a, const S& b)
{
    try
    {
        return CompareLowered(a, b);
    }
    catch (...)
    {
        return a.compare(b);
    }
}

int kvl_string_ci_compare(const kvl_string& a, const kvl_string& b) { return CompareLoweredOrPlain(a, b); }
int kvl_string_ci_compare(const kvl_wstring& a, const kvl_wstring& b) { return CompareLoweredOrPlain(a, b); }

kvl_string kvl_string_formatVA(const char* format, va_list args)
{
    return OrEmpty<kvl_string>([&] {
        if (!format)
            return kvl_string();
        va_list measure;
        va_copy(measure, args);
        int n = _vscprintf(format, measure);
        va_end(measure);
        if (n <= 0)
            return kvl_string();
        kvl_string out(size_t(n), '\0');
        _vsnprintf(&out[0], size_t(n) + 1, format, args);
        return out;
    });
}

kvl_wstring kvl_string_formatVA(const wchar_t* format, va_list args)
{
    return OrEmpty<kvl_wstring>([&] {
        if (!format)
            return kvl_wstring();
        va_list measure;
        va_copy(measure, args);
        int n = _vscwprintf(format, measure);
        va_end(measure);
        if (n <= 0)
            return kvl_wstring();
        kvl_wstring out(size_t(n), L'\0');
        _vsnwprintf(&out[0], size_t(n) + 1, format, args);
        return out;
    });
}

kvl_string kvl_string_format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    kvl_string out = kvl_string_formatVA(format, args);
    va_end(args);
    return out;
}

kvl_wstring kvl_string_format(const wchar_t* format, ...)
{
    va_list args;
    va_start(args, format);
    kvl_wstring out = kvl_string_formatVA(format, args);
    va_end(args);
    return out;
}
}
