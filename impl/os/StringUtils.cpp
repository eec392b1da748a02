// Text conversions, URL coding, case changes and formatting over the library's strings.
// The UTF-8/UTF-16 converters are our own: they follow the system converter's rules
// (invalid input becomes U+FFFD, lone surrogates included), with SSE2 for the common case.
#include <emmintrin.h>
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

// The general converters, from `done` units of `out` on: room for the worst case of the rest,
// then shrunk to what was written.
template <class Wide>
void Utf8ToUtf16Rest(const unsigned char* p, const unsigned char* end, Wide& out, size_t done)
{
    // Every byte gives at most one unit, four bytes two.
    out.resize(done + size_t(end - p));
    wchar_t* const start = &out[0];
    wchar_t* o = start + done;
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
void Utf16ToUtf8Rest(const wchar_t* p, const wchar_t* end, Narrow& out, size_t done)
{
    out.resize(done + size_t(end - p) * 3);
    char* const start = &out[0];
    char* o = start + done;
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


// The fast converters use SSE2, which every processor the system runs on has but the
// compiler's i686 baseline does not assume: they are built for it alone and chosen at load.
// Each sizes its output once, by a counting pass that is exact for well-formed text, then
// converts into it; at the first ill-formed sequence (or one that would not fit) it stops and
// the general converter goes on from there, so every replacement rule is that converter's.
const bool g_sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE) != 0;

// UTF-16 units of well-formed UTF-8: one per byte that is no continuation byte, one more per
// four-byte lead. Cuts *pEnd at the first zero byte, where the text ends.
__attribute__((target("sse2"), force_align_arg_pointer))
size_t CountUtf16Units(const unsigned char* p, const unsigned char** pEnd)
{
    const unsigned char* end = *pEnd;
    const __m128i zero = _mm_setzero_si128();
    const __m128i lastContinuation = _mm_set1_epi8(char(0xBF));
    const __m128i fourLead = _mm_set1_epi8(char(0xF0));
    size_t units = 0;
    while (end - p >= 16)
    {
        // Up to 127 blocks per byte lane before the lane counts are summed (two per block).
        __m128i counts = zero;
        for (int i = 0; i < 127 && end - p >= 16; ++i, p += 16)
        {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            int zeros = _mm_movemask_epi8(_mm_cmpeq_epi8(v, zero));
            if (zeros)
            {
                end = p + __builtin_ctz(unsigned(zeros));
                break;
            }
            counts = _mm_sub_epi8(counts, _mm_cmpgt_epi8(v, lastContinuation));
            counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_max_epu8(v, fourLead), v));
        }
        __m128i sums = _mm_sad_epu8(counts, zero);
        units += size_t(_mm_cvtsi128_si32(sums)) + size_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    }
    for (; p < end; ++p)
    {
        if (*p == 0)
        {
            end = p;
            break;
        }
        units += ((*p & 0xC0) != 0x80) + (*p >= 0xF0);
    }
    *pEnd = end;
    return units;
}

__attribute__((target("sse2"), force_align_arg_pointer))
const unsigned char* Utf8ToUtf16Sse2(const unsigned char* p, const unsigned char* end, wchar_t*& out, wchar_t* outEnd)
{
    const __m128i zero = _mm_setzero_si128();
    wchar_t* o = out;
    while (p < end)
    {
        unsigned char c = *p;
        if (c < 0x80)
        {
            if (end - p >= 16 && outEnd - o >= 16)
            {
                // Sixteen bytes widened and stored whole; the ASCII ones among them are kept.
                __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi8(v, zero));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 8), _mm_unpackhi_epi8(v, zero));
                unsigned high = unsigned(_mm_movemask_epi8(v));
                unsigned ascii = high ? unsigned(__builtin_ctz(high)) : 16u;
                p += ascii;
                o += ascii;
                continue;
            }
            if (o == outEnd)
                break;
            *o++ = c;
            ++p;
            continue;
        }
        if (c < 0xE0)
        {
            if (c < 0xC2 || end - p < 2 || (p[1] & 0xC0) != 0x80 || o == outEnd)
                break;
            *o++ = wchar_t(((c & 0x1F) << 6) | (p[1] & 0x3F));
            p += 2;
            continue;
        }
        if (c < 0xF0)
        {
            if (end - p < 3 || o == outEnd)
                break;
            unsigned char c1 = p[1], lo = c == 0xE0 ? 0xA0 : 0x80, hi = c == 0xED ? 0x9F : 0xBF;
            if (c1 < lo || c1 > hi || (p[2] & 0xC0) != 0x80)
                break;
            *o++ = wchar_t(((c & 0x0F) << 12) | ((c1 & 0x3F) << 6) | (p[2] & 0x3F));
            p += 3;
            continue;
        }
        if (c > 0xF4 || end - p < 4 || outEnd - o < 2)
            break;
        unsigned char c1 = p[1], lo = c == 0xF0 ? 0x90 : 0x80, hi = c == 0xF4 ? 0x8F : 0xBF;
        if (c1 < lo || c1 > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80)
            break;
        uint32_t code = (uint32_t(c & 0x07) << 18) | (uint32_t(c1 & 0x3F) << 12) | (uint32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        code -= 0x10000;
        o[0] = wchar_t(0xD800 | (code >> 10));
        o[1] = wchar_t(0xDC00 | (code & 0x3FF));
        o += 2;
        p += 4;
    }
    out = o;
    return p;
}

// UTF-8 bytes of well-formed UTF-16: 3 per unit, less 2 per unit below U+0080, 1 per unit
// below U+0800, 1 per surrogate (a pair gives four bytes).
__attribute__((target("sse2"), force_align_arg_pointer))
size_t CountUtf8Bytes(const wchar_t* p, const wchar_t* end)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i above7F = _mm_set1_epi16(short(0xFF80));
    const __m128i above7FF = _mm_set1_epi16(short(0xF800));
    const __m128i surrogate = _mm_set1_epi16(short(0xD800));
    size_t bytes = size_t(end - p) * 3;
    int64_t less = 0;
    while (end - p >= 8)
    {
        // Up to 8192 blocks per lane (at most two less per block) before the lanes are summed.
        __m128i counts = zero;
        for (int i = 0; i < 8192 && end - p >= 8; ++i, p += 8)
        {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i top = _mm_and_si128(v, above7FF);
            counts = _mm_add_epi16(counts, _mm_cmpeq_epi16(_mm_and_si128(v, above7F), zero));
            counts = _mm_add_epi16(counts, _mm_cmpeq_epi16(top, zero));
            counts = _mm_add_epi16(counts, _mm_cmpeq_epi16(top, surrogate));
        }
        __m128i sums = _mm_madd_epi16(counts, ones);
        sums = _mm_add_epi32(sums, _mm_srli_si128(sums, 8));
        sums = _mm_add_epi32(sums, _mm_srli_si128(sums, 4));
        less -= _mm_cvtsi128_si32(sums);
    }
    for (; p < end; ++p)
    {
        uint32_t c = *p;
        less += (c < 0x80) + (c < 0x800) + (c >= 0xD800 && c <= 0xDFFF);
    }
    return bytes - size_t(less);
}

__attribute__((target("sse2"), force_align_arg_pointer))
const wchar_t* Utf16ToUtf8Sse2(const wchar_t* p, const wchar_t* end, char*& out, char* outEnd)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i above7F = _mm_set1_epi16(short(0xFF80));
    char* o = out;
    while (p < end)
    {
        uint32_t c = *p;
        if (c < 0x80)
        {
            if (end - p >= 16 && outEnd - o >= 16)
            {
                // Sixteen units narrowed and stored whole; the ASCII ones among them are kept.
                __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
                __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_packus_epi16(a, b));
                __m128i asciiA = _mm_cmpeq_epi16(_mm_and_si128(a, above7F), zero);
                __m128i asciiB = _mm_cmpeq_epi16(_mm_and_si128(b, above7F), zero);
                unsigned other = ~unsigned(_mm_movemask_epi8(_mm_packs_epi16(asciiA, asciiB))) & 0xFFFFu;
                unsigned ascii = other ? unsigned(__builtin_ctz(other)) : 16u;
                p += ascii;
                o += ascii;
                continue;
            }
            if (o == outEnd)
                break;
            *o++ = char(c);
            ++p;
            continue;
        }
        if (c < 0x800)
        {
            if (outEnd - o < 2)
                break;
            o[0] = char(0xC0 | (c >> 6));
            o[1] = char(0x80 | (c & 0x3F));
            o += 2;
            ++p;
            continue;
        }
        if (c < 0xD800 || c > 0xDFFF)
        {
            if (outEnd - o < 3)
                break;
            o[0] = char(0xE0 | (c >> 12));
            o[1] = char(0x80 | ((c >> 6) & 0x3F));
            o[2] = char(0x80 | (c & 0x3F));
            o += 3;
            ++p;
            continue;
        }
        if (c > 0xDBFF || end - p < 2 || p[1] < 0xDC00 || p[1] > 0xDFFF || outEnd - o < 4)
            break;
        c = 0x10000 + ((c - 0xD800) << 10) + (uint32_t(p[1]) - 0xDC00);
        o[0] = char(0xF0 | (c >> 18));
        o[1] = char(0x80 | ((c >> 12) & 0x3F));
        o[2] = char(0x80 | ((c >> 6) & 0x3F));
        o[3] = char(0x80 | (c & 0x3F));
        o += 4;
        p += 2;
    }
    out = o;
    return p;
}

// `size` bytes at p, up to the first zero.
template <class Wide>
void Utf8ToUtf16(const unsigned char* p, size_t size, Wide& out)
{
    const unsigned char* end = p + size;
    if (!g_sse2)
        return Utf8ToUtf16Rest(p, p + strnlen(reinterpret_cast<const char*>(p), size), out, 0);
    out.resize(CountUtf16Units(p, &end));
    wchar_t* const start = &out[0];
    wchar_t* o = start;
    p = Utf8ToUtf16Sse2(p, end, o, start + out.size());
    if (p != end)
        Utf8ToUtf16Rest(p, end, out, size_t(o - start));
}

template <class Narrow>
void Utf16ToUtf8(const wchar_t* p, const wchar_t* end, Narrow& out)
{
    if (!g_sse2)
        return Utf16ToUtf8Rest(p, end, out, 0);
    out.resize(CountUtf8Bytes(p, end));
    char* const start = &out[0];
    char* o = start;
    p = Utf16ToUtf8Sse2(p, end, o, start + out.size());
    if (p != end)
        Utf16ToUtf8Rest(p, end, out, size_t(o - start));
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
        Utf8ToUtf16(p, text.size(), out);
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
