/*
 * Turns a failed HRESULT into one failure report: a head with the code in hex, then the caller's
 * message, followed by the system's text in brackets when there is one.
 */
#include "devices/HResultCheck.h"

#include <stdio.h>
#include <wchar.h>

namespace kvl
{
namespace check
{
namespace
{
// The system's one-line text for hr, or an empty string when it has none.
void SystemText(HRESULT hr, wchar_t* text, DWORD size)
{
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr),
                                  0, text, size, nullptr);
    // System messages usually end in a line break, which would split the report's single line.
    while (length > 0 && (text[length - 1] == L'\r' || text[length - 1] == L'\n' || text[length - 1] == L' '))
        --length;
    text[length < size ? length : 0] = L'\0';
}
}

void ReportHResult(const wchar_t* file, kvl_int32 line, const wchar_t* scope, HRESULT hr, const wchar_t* message)
{
    wchar_t head[40];
    _snwprintf(head, 40, L"COM failed, HR = %0X:", unsigned(hr));
    // _snwprintf writes no terminator when the text fills the buffer, so the last place is set by
    // hand.
    head[39] = L'\0';
    wchar_t text[256];
    SystemText(hr, text, 256);
    wchar_t composed[512];
    if (text[0])
        _snwprintf(composed, 512, L"%s (%s)", message ? message : L"", text);
    else
        _snwprintf(composed, 512, L"%s", message ? message : L"");
    composed[511] = L'\0';
    ReportFailure(file, line, scope, head, composed, 0);
}
}
}
