/*
 * Turns the parts of a trace line into its final text: time, thread id, indentation, scope, level,
 * message and line end. Compose works from left to right, with the fixed-width head built by hand
 * in a stack array before it is appended to the line's own buffer. ScopeFromFile stands apart and
 * supplies a scope from a path.
 */
#include "TraceLine.h"

#include <stdio.h>

#include <algorithm>

#include "core/Trace.h"
#include "os/WallClock.h"

namespace kvl
{
namespace
{
// Labels are seven characters wide, blanks for an unknown level included, so messages stay
// aligned.
const wchar_t* LevelLabel(kvl_int32 level)
{
    static const wchar_t* const labels[] = {L"  Error", L"Warning", L"   Info", L"  Debug", L"  Trace"};
    return level >= 0 && level <= 4 ? labels[level] : L"       ";
}

// Fills from the right with leading zeros and drops digits beyond the width: 7 in width 3 gives
// 007.
wchar_t* Digits(wchar_t* out, unsigned value, int width)
{
    for (int i = width - 1; i >= 0; --i, value /= 10)
        out[i] = wchar_t(L'0' + value % 10);
    return out + width;
}

// "YYYY-MM-DD HH:MM:SS.mmm XXXXXXXX " (the id upper-case hexadecimal, right-aligned in 8).
size_t Head(const SYSTEMTIME& t, DWORD threadId, wchar_t* out)
{
    wchar_t* p = out;
    p = Digits(p, t.wYear, 4);
    *p++ = L'-';
    p = Digits(p, t.wMonth, 2);
    *p++ = L'-';
    p = Digits(p, t.wDay, 2);
    *p++ = L' ';
    p = Digits(p, t.wHour, 2);
    *p++ = L':';
    p = Digits(p, t.wMinute, 2);
    *p++ = L':';
    p = Digits(p, t.wSecond, 2);
    *p++ = L'.';
    p = Digits(p, t.wMilliseconds, 3);
    *p++ = L' ';
    wchar_t hex[8];
    int n = 0;
    // Lowest digit first, reversed below; testing at the end gives id 0 one digit.
    do
    {
        hex[n++] = L"0123456789ABCDEF"[threadId & 0xF];
        threadId >>= 4;
    } while (threadId && n < 8);
    for (int i = n; i < 8; ++i)
        *p++ = L' ';
    while (n > 0)
        *p++ = hex[--n];
    *p++ = L' ';
    return size_t(p - out);
}
}

void KVLTraceLine::Compose(const KVLTraceLineParts& p, bool mayAllocate)
{
    SYSTEMTIME time;
    KVLWallClock::LocalTime(p.stamp, &time, mayAllocate);
    wchar_t head[40];
    Clear();
    // Never more than the buffer (the bound also tells the compiler so).
    Append(head, std::min(Head(time, p.threadId, head), sizeof(head) / sizeof(head[0])));
    // Depth can fall below zero, which the cast would turn into a huge count.
    if (p.depth > 0)
        Append(L' ', size_t(p.depth) * 2);
    Append(L'[', 1);
    Append(p.scope);
    Append(L"] ");
    Append(LevelLabel(p.level));
    Append(L": ");
    if (p.level == KVL_TRACE_ERROR && p.file && *p.file)
    {
        wchar_t lineText[16];
        _snwprintf(lineText, 16, L"(%i):", int(p.line));
        Append(p.file);
        Append(lineText);
    }
    Append(p.message);
    Append(L"\r\n");
}

std::wstring_view KVLTraceLine::ScopeFromFile(const wchar_t* file)
{
    if (!file)
        return std::wstring_view();
    std::wstring_view path(file);
    size_t slash = path.find_last_of(L"\\/");
    std::wstring_view name = slash == std::wstring_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind(L'.');
    // "a.b.cpp" gives "a.b"; a name ending in a dot stays whole. The result points into the
    // caller's string.
    if (dot != std::wstring_view::npos && dot + 1 < name.size())
        name = name.substr(0, dot);
    return name;
}
}
