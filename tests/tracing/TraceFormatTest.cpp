// Messages come out as the C runtime's _vsnwprintf formats them, whichever formatter the
// engine uses for them, in both modes and at the lengths where the engine's buffers end.
#include <limits.h>
#include <stdarg.h>
#include <stdint.h>

#include "TestSupport.h"

using namespace kvl;

namespace
{
const wchar_t kId[] = L"FormatTest";

// Every argument here is one 32-bit word on the stack: ints, characters and pointers alike.
struct FormatCase
{
    const wchar_t* format;
    uintptr_t a;
    // Passed even when the format uses only one word or none. "%I64d" and "%e" take both words as
    // one value with this one as the high half: 1 and 1 give 4294967297, 0 and 0x40000000 give the
    // double 2.0.
    uintptr_t b;
};

uintptr_t Word(const void* p) { return reinterpret_cast<uintptr_t>(p); }

std::wstring Reference(const wchar_t* format, ...)
{
    // The buffer is zeroed and its last element kept out of the size passed on, because
    // _vsnwprintf writes no terminator when the text fills the space.
    std::vector<wchar_t> buffer(8192, L'\0');
    va_list args;
    va_start(args, format);
    _vsnwprintf(buffer.data(), buffer.size() - 1, format, args);
    va_end(args);
    // Copies up to the first null only: "a%cb" with character 0 gives "a", and the engine's
    // message must end there too.
    return std::wstring(buffer.data());
}

// The count is 2 for each case, so that even "plain text" goes through expansion and "%%" becomes
// a single percent sign.
void TraceTwo(const wchar_t* format, uintptr_t a, uintptr_t b)
{
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"F", 2, format, a, b);
}
}

TEST(TraceFormat, MessagesMatchTheRuntimeFormatter)
{
    // Lengths on both sides of 256 and 512: "x%s" with 511 characters makes exactly 512, and 600
    // followed by the 11 characters of INT_MIN makes 611.
    const std::wstring long254(254, L'w'), long255(255, L'w'), long256(256, L'w'), long511(511, L'w'),
        long600(600, L'w');
    const std::string narrowLong(300, 'n');
    static const char kNarrow[] = "narrow", kNotAscii[] = "caf\xE9";
    const FormatCase cases[] = {
        {L"plain text", 0, 0},
        {L"%d and %i", 0, uintptr_t(-1)},
        {L"%d", uintptr_t(unsigned(INT_MIN)), 0},
        {L"%i|%d", uintptr_t(INT_MAX), 7},
        {L"%u %u", 0, uintptr_t(UINT_MAX)},
        {L"%x %X", 0xDEADBEEF, 0xABCDEF01},
        {L"%x", 0, 0},
        {L"%ld %lu", uintptr_t(-42), uintptr_t(-42)},
        {L"%lx %lX", 0xBEEF, 0xCAFE},
        {L"[%s] [%ls]", Word(L"wide"), Word(L"")},
        {L"%ws", Word(L"also wide"), 0},
        {L"%s", 0, 0},
        {L"%hs and %S", Word(kNarrow), Word(kNarrow)},
        {L"%hs", 0, 0},
        {L"%S", Word(kNotAscii), 0},
        {L"%hs", Word(narrowLong.c_str()), 0},
        {L"%c%c", L'A', 0x263A},
        {L"%lc%wc", L'z', 0xD800},
        {L"%C %hc", 'Q', 0x141},
        {L"%C", 0xE9, 0},
        {L"a%cb", 0, 0},
        {L"100%% sure %d%%", 5, 0},
        {L"ends in %", 0, 0},
        {L"ends in %l", 0, 0},
        {L"%hd %hu", 0x12345, 0x12345},
        {L"%5d|%-5d", 1, 2},
        {L"%05d", 2, 0},
        {L"%+d %#x", 3, 4},
        {L"%.2s", Word(L"abc"), 0},
        {L"%p", 0x1234, 0},
        {L"%I64d", 1, 1},
        {L"%e", 0, 0x40000000},
        {L"%s", Word(long254.c_str()), 0},
        {L"%s", Word(long255.c_str()), 0},
        {L"%s", Word(long256.c_str()), 0},
        {L"x%s", Word(long511.c_str()), 0},
        {L"%s", Word(long511.c_str()), 0},
        {L"%s%d", Word(long600.c_str()), uintptr_t(unsigned(INT_MIN))},
        {L"%d%s", uintptr_t(unsigned(INT_MIN)), Word(long255.c_str())},
    };
    kvltest::ScopedWriter scoped(kId);
    for (bool async : {false, true})
    {
        scoped.writer.lines.clear();
        if (async)
            KVLTraceEnableAsync(true);
        for (const FormatCase& c : cases)
            TraceTwo(c.format, c.a, c.b);
        KVLTraceFlush();
        if (async)
            KVLTraceEnableAsync(false);
        // Lines are paired with cases by index below, so a lost or extra line must stop the test
        // here.
        ASSERT_EQ(scoped.writer.lines.size(), sizeof(cases) / sizeof(cases[0])) << async;
        for (size_t i = 0; i < scoped.writer.lines.size(); ++i)
        {
            const std::wstring& line = scoped.writer.lines[i];
            std::wstring expected = L"[F]    Info: " + Reference(cases[i].format, cases[i].a, cases[i].b) + L"\r\n";
            // substr throws when its start lies past the end, so a short line has to fail here
            // first.
            ASSERT_GE(line.size(), 33u);
            EXPECT_EQ(line.substr(33), expected) << "case " << i << " " << kvltest::Narrow(cases[i].format)
                                                 << (async ? " (async)" : "");
        }
    }
}
