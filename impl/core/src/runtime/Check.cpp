// The failure checks' single path into the trace.
#include <stdio.h>

#include "core/Check.h"
#include "core/String.h"

namespace kvl
{
namespace check
{
void ReportFailure(const wchar_t* file, kvl_int32 line, const wchar_t* scope, const wchar_t* head,
                   const wchar_t* message, kvl_int32 argCount, ...)
{
    kvl_wstring text(head ? head : L"");
    if (argCount > 0)
    {
        va_list args;
        va_start(args, argCount);
        text += kvl_string_formatVA(message, args);
        va_end(args);
    }
    else if (message)
    {
        text += message;
    }
    // Argument count 0: the composed message goes out verbatim, never expanded again.
    KVLTraceW(file, line, KVL_TRACE_ERROR, scope, 0, text.c_str());
}

const wchar_t* ResultHead(KVL_RESULT result, wchar_t* buffer, size_t size)
{
    if (!buffer || size == 0)
        return L"";
    _snwprintf(buffer, size, L"KVL_ERROR %d : %s: ", int(result), KVLGetResultText(result));
    buffer[size - 1] = L'\0';
    return buffer;
}
}
}
