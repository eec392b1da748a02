/// @file
/// The library's narrow and wide strings, which allocate from the C runtime heap so that
/// any module may free what another allocated, and the text utilities over them. All
/// functions are reentrant.
#pragma once

#include <stdarg.h>
#include <stdlib.h>

#include <new>
#include <string>

#include "Platform.h"

namespace kvl
{
/// A standard allocator over the C runtime heap (malloc and free): memory any module may free.
/// Throws std::bad_alloc when malloc fails, as standard containers expect.
template <class T>
class KVLCrtAllocator
{
public:
    /// The element type.
    typedef T value_type;
    KVLCrtAllocator() noexcept {}
    template <class U>
    /// Stateless: any allocator of another type converts.
    KVLCrtAllocator(const KVLCrtAllocator<U>&) noexcept
    {
    }
    /// Room for n elements from malloc; std::bad_alloc when there is none.
    T* allocate(size_t n)
    {
        void* p = malloc(n * sizeof(T));
        if (!p)
            throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    /// Gives the room back to free.
    void deallocate(T* p, size_t) noexcept { free(p); }
    template <class U>
    /// Always equal: every instance frees what any other allocated.
    bool operator==(const KVLCrtAllocator<U>&) const noexcept
    {
        return true;
    }
    template <class U>
    /// Never different.
    bool operator!=(const KVLCrtAllocator<U>&) const noexcept
    {
        return false;
    }
};

/// The library's narrow string (C runtime heap).
typedef std::basic_string<char, std::char_traits<char>, KVLCrtAllocator<char>> kvl_string;
/// The library's wide string (C runtime heap).
typedef std::basic_string<wchar_t, std::char_traits<wchar_t>, KVLCrtAllocator<wchar_t>> kvl_wstring;

///@{

/// UTF-8 <-> UTF-16. Invalid input is replaced (U+FFFD), never read past its end; empty on
/// empty input or failure.
KVL_CORE_LINK kvl_string kvl_from_unicode_to_utf8(const kvl_wstring& text);
KVL_CORE_LINK kvl_wstring kvl_from_utf8_to_unicode(const kvl_string& text);
///@}
///@{

/// Through the C runtime's current locale.
KVL_CORE_LINK kvl_string kvl_from_unicode_to_multibyte(const kvl_wstring& text);
KVL_CORE_LINK kvl_wstring kvl_from_multibyte_to_unicode(const kvl_string& text);
///@}

///@{

/// Bytes as upper-case hexadecimal pairs, and back (a pair that is not hexadecimal gives 0).
KVL_CORE_LINK kvl_string kvl_from_string_to_hex_string(const kvl_string& bytes);
KVL_CORE_LINK kvl_string kvl_from_hex_string_to_string(const kvl_string& hex);
///@}

///@{

/// Lower- or upper-case copies, character by character in the C locale.
KVL_CORE_LINK kvl_string kvl_string_to_lower(const kvl_string& text);
KVL_CORE_LINK kvl_wstring kvl_string_to_lower(const kvl_wstring& text);
KVL_CORE_LINK kvl_string kvl_string_to_upper(const kvl_string& text);
KVL_CORE_LINK kvl_wstring kvl_string_to_upper(const kvl_wstring& text);
///@}

/// The path with every '/' made '\\' (the separator the platform takes).
KVL_CORE_LINK kvl_wstring kvl_convert_path_to_os_accepted_path(const kvl_wstring& path);
/// The path with every '\\' made '/' (the separator of URLs).
KVL_CORE_LINK kvl_wstring kvl_convert_path_to_url_accepted_path(const kvl_wstring& path);

///@{

/// URL coding over UTF-8. With reserveAll, "&" and "=" are escaped too.
KVL_CORE_LINK kvl_string kvl_from_unicode_to_url_utf8(const kvl_wstring& text, bool reserveAll);
KVL_CORE_LINK kvl_wstring kvl_from_url_utf8_to_unicode(const kvl_string& url);
///@}

///@{

/// Case-insensitive search and comparison; not found is npos (all bits set).
KVL_CORE_LINK size_t kvl_string_ci_find(const kvl_wstring& text, const kvl_wstring& pattern, size_t offset);
KVL_CORE_LINK size_t kvl_string_ci_rfind(const kvl_wstring& text, const kvl_wstring& pattern, size_t offset);
KVL_CORE_LINK int kvl_string_ci_compare(const kvl_string& a, const kvl_string& b);
KVL_CORE_LINK int kvl_string_ci_compare(const kvl_wstring& a, const kvl_wstring& b);
///@}

///@{

/// printf-style formatting of any length (Microsoft rules: in a wide format %s is wide,
/// %hs and %S narrow).
KVL_CORE_LINK kvl_string kvl_string_format(const char* format, ...);
KVL_CORE_LINK kvl_wstring kvl_string_format(const wchar_t* format, ...);
KVL_CORE_LINK kvl_string kvl_string_formatVA(const char* format, va_list args);
KVL_CORE_LINK kvl_wstring kvl_string_formatVA(const wchar_t* format, va_list args);
///@}
}
