// The trace's own formatter for the conversions messages use most: %d %i %u %x %X (also with
// the l size, which is 32 bits here), %s %ls %ws (wide), %hs %S (narrow), %c %lc %wc (wide),
// %hc %C (narrow) and %%, with no flags, width or precision. The C runtime's formatter takes
// a shared lock and locale data on every call, which costs more than queueing the line.
// Output is character for character what _vsnwprintf gives; anything it is not sure to give
// the same way (another conversion, a narrow character beyond ASCII, a character 0) is left
// to the C runtime.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include <string>

namespace kvl
{
class KVLTraceFormat
{
public:
    // Formats into `buffer` (terminated) and answers true when every conversion is one of the
    // above and the text fits in `size - 1` characters; otherwise false, `args` untouched
    // (the caller works on a copy) and `buffer` undefined.
    static bool Format(const wchar_t* format, va_list args, wchar_t* buffer, size_t size);
    // A trace message: with arguments the format expanded (here when it can be, else by the
    // C runtime), without them the format verbatim. Into `buffer` when it fits (true), else
    // into `spill` (false).
    static bool Message(int argCount, const wchar_t* format, va_list args, wchar_t* buffer, size_t size,
                        std::wstring& spill);
};
}
