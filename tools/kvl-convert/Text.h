// Text of the library (names, results, paths) for the tool's console lines: ASCII as it is,
// anything else as '?', so a line prints the same on every console code page.
#pragma once

#include <string>

namespace kvlconvert
{
std::string Narrow(const wchar_t* text);  // null: empty
std::string Narrow(const std::wstring& text);
}
