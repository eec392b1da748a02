/*
 * Turns wide text into one byte per wchar_t, so a UTF-16 surrogate pair becomes two question
 * marks.
 */
#include "Text.h"

namespace kvlconvert
{
std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t c : text)
        out += c < 128 ? char(c) : '?';
    return out;
}
}
