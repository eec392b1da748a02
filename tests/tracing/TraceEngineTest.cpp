// Levels, writer selection, line format, scopes and the asynchronous mode of the engine.
#include <wctype.h>

#include <thread>

#include "TestSupport.h"

using namespace kvl;

namespace
{
const wchar_t kId[] = L"EngineTest";

// Sends a finished message: the argument count is 0, so percent signs in it are not expanded. The
// fixed file and line show up only in Error lines, as "C:\src\Engine.cpp(77):" before the message.
void Trace(kvl_int32 level, const wchar_t* scope, const wchar_t* message)
{
    KVLTraceW(L"C:\\src\\Engine.cpp", 77, level, scope, 0, message);
}

// "YYYY-MM-DD HH:MM:SS.mmm XXXXXXXX " then the rest.
bool HasTimeAndThread(const std::wstring& line, DWORD threadId, std::wstring* rest)
{
    // 23 characters of date and time, a space, 8 of thread id and a space make 33. The check also
    // keeps the fixed indexes below inside the line.
    if (line.size() < 33)
        return false;
    const wchar_t* shape = L"dddd-dd-dd dd:dd:dd.ddd ";
    for (size_t i = 0; shape[i]; ++i)
        if (shape[i] == L'd' ? !iswdigit(line[i]) : line[i] != shape[i])
            return false;
    wchar_t id[16];
    // The id is upper-case hexadecimal padded on the left with spaces, so thread 0x1A2C must
    // appear as "    1A2C" at positions 24 to 31.
    _snwprintf(id, 16, L"%8X", unsigned(threadId));
    if (line.compare(24, 8, id) != 0 || line[32] != L' ')
        return false;
    *rest = line.substr(33);
    return true;
}
}

// Levels belong to the engine and not to a test, so the global one is put back to Info afterwards:
// the defaults test and the threshold test both expect to find 2 there.
class TraceEngine : public testing::Test
{
protected:
    void TearDown() override { KVLTraceSetGlobalLevel(KVL_TRACE_INFO); }
};

// Holds only while no earlier test in the process has changed these three writers. A disabled
// writer still has a level, as Console and File show.
TEST_F(TraceEngine, DefaultsOfTheStandardWriters)
{
    EXPECT_EQ(KVLTraceGetGlobalLevel(), 2);
    EXPECT_TRUE(KVLTraceWriterEnabled(L"DebugOutput"));
    EXPECT_FALSE(KVLTraceWriterEnabled(L"Console"));
    EXPECT_FALSE(KVLTraceWriterEnabled(L"File"));
    EXPECT_EQ(KVLTraceGetWriterLevel(L"DebugOutput"), 1);
    EXPECT_EQ(KVLTraceGetWriterLevel(L"Console"), 1);
    EXPECT_EQ(KVLTraceGetWriterLevel(L"File"), 2);
}

TEST_F(TraceEngine, LineFormatToTheCharacter)
{
    kvltest::ScopedWriter w(kId);
    Trace(KVL_TRACE_WARNING, L"KVLContextImpl", L"careful");
    Trace(KVL_TRACE_ERROR, L"KVLContextImpl", L"broken");
    KVLTraceW(nullptr, 5, KVL_TRACE_ERROR, L"S", 0, L"no file");
    // Level 9 is above the writer's level at this point, so the line is dropped; the same call
    // passes once the level is raised to 9. Five calls therefore leave four lines.
    KVLTraceW(L"f.cpp", 5, 9, L"S", 0, L"odd level");
    KVLTraceSetWriterLevel(kId, 9);
    KVLTraceW(L"f.cpp", 5, 9, L"S", 0, L"odd level");
    ASSERT_EQ(w.writer.lines.size(), 4u);
    // The level name is right-aligned in seven characters: Error gets two spaces in front, the
    // unknown level 9 seven blanks. Of these lines only the Error that has a file shows a
    // location.
    const wchar_t* expected[] = {
        L"[KVLContextImpl] Warning: careful\r\n",
        L"[KVLContextImpl]   Error: C:\\src\\Engine.cpp(77):broken\r\n",
        L"[S]   Error: no file\r\n",
        L"[S]        : odd level\r\n",
    };
    for (size_t i = 0; i < 4; ++i)
    {
        std::wstring rest;
        ASSERT_TRUE(HasTimeAndThread(w.writer.lines[i], GetCurrentThreadId(), &rest)) << kvltest::Narrow(w.writer.lines[i]);
        EXPECT_EQ(rest, expected[i]);
    }
    EXPECT_EQ(w.writer.scopes[0], L"KVLContextImpl");
    EXPECT_GE(w.writer.flushes, 4) << "synchronous mode flushes every line";
}

// The argument count decides, not the text: with 0 the percent signs go through as they are, since
// expanding them would read arguments that were never passed.
TEST_F(TraceEngine, MessageExpandedOnlyWithArguments)
{
    kvltest::ScopedWriter w(kId);
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"S", 0, L"raw %d %s");
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"S", 2, L"n=%d s=%s", 5, L"five");
    ASSERT_EQ(w.writer.lines.size(), 2u);
    EXPECT_NE(w.writer.lines[0].find(L"Info: raw %d %s\r\n"), std::wstring::npos);
    EXPECT_NE(w.writer.lines[1].find(L"Info: n=5 s=five\r\n"), std::wstring::npos);
}

// The scope is the file name after the last slash or backslash, without its extension. The dot in
// "src/a.b/Trace" belongs to a directory and cuts nothing, "x." stays whole, and a null file gives
// an empty scope.
TEST_F(TraceEngine, ScopeFromTheFileWhenNoneIsGiven)
{
    kvltest::ScopedWriter w(kId);
    struct Case
    {
        const wchar_t* file;
        const wchar_t* scope;
    } cases[] = {{L"C:\\src\\Variant.cpp", L"Variant"}, {L"src/a.b/Trace", L"Trace"}, {L"x.", L"x."},
                 {L"noext", L"noext"}, {nullptr, L""}};
    for (const Case& c : cases)
        KVLTraceW(c.file, 1, KVL_TRACE_INFO, nullptr, 0, L"m");
    ASSERT_EQ(w.writer.scopes.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_EQ(w.writer.scopes[i], cases[i].scope) << i;
    EXPECT_NE(w.writer.lines[4].find(L" [] "), std::wstring::npos);
}

TEST_F(TraceEngine, GlobalWriterAndScopeThresholds)
{
    kvltest::ScopedWriter w(kId);
    KVLTraceUnregisterWriter(kId);
    kvltest::MemoryWriter plain;
    // A fresh identifier without a level of its own follows the global level.
    KVLTraceRegisterWriter(L"EngineTestPlain", &plain);
    // The setter answers the level that held before, here the 2 that the fixture restores.
    EXPECT_EQ(KVLTraceSetGlobalLevel(4), 2);
    EXPECT_EQ(KVLTraceGetWriterLevel(L"EngineTestPlain"), 4);
    Trace(KVL_TRACE_TRACE, L"A", L"t");
    EXPECT_EQ(plain.lines.size(), 1u);
    KVLTraceSetGlobalLevel(1);
    Trace(KVL_TRACE_INFO, L"A", L"dropped");
    EXPECT_EQ(plain.lines.size(), 1u);

    EXPECT_EQ(KVLTraceSetWriterLevel(L"EngineTestPlain", 3), 1) << "previous effective level";
    // A scope without a level of its own answers its writer's, hence 3 as the previous value here
    // and for Other below. At 0 the scope drops warnings and still lets errors through.
    EXPECT_EQ(KVLTraceSetWriterLevelForScope(L"EngineTestPlain", L"Quiet", 0), 3);
    EXPECT_EQ(KVLTraceGetWriterLevelForScope(L"EngineTestPlain", L"Quiet"), 0);
    EXPECT_EQ(KVLTraceGetWriterLevelForScope(L"EngineTestPlain", L"Other"), 3);
    Trace(KVL_TRACE_WARNING, L"Quiet", L"dropped");
    Trace(KVL_TRACE_ERROR, L"Quiet", L"kept");
    Trace(KVL_TRACE_DEBUG, L"Other", L"kept");
    // A scope may also open wider than its writer.
    KVLTraceSetWriterLevelForScope(L"EngineTestPlain", L"Loud", 4);
    Trace(KVL_TRACE_TRACE, L"Loud", L"kept");
    // The Trace line under global level 4, the Quiet error, the Other debug line and the Loud
    // trace line make four.
    ASSERT_EQ(plain.lines.size(), 4u);
    EXPECT_EQ(plain.Count(L"dropped"), 0u);
    KVLTraceUnregisterWriter(L"EngineTestPlain");
    Trace(KVL_TRACE_ERROR, L"Quiet", L"after");
    EXPECT_EQ(plain.lines.size(), 4u);
    EXPECT_EQ(KVLTraceGetWriterLevel(L"EngineTestPlain"), 3) << "levels outlive the registration";
}

// KVLTraceEnableWriter answers the state before the call, so switching off twice gives true and
// then false, and switching on again gives false.
TEST_F(TraceEngine, RegisterEnableAndUnregister)
{
    kvltest::MemoryWriter first, second;
    KVLTraceRegisterWriter(L"EngineTestReg", &first);
    KVLTraceSetWriterLevel(L"EngineTestReg", 4);
    EXPECT_TRUE(KVLTraceWriterEnabled(L"EngineTestReg"));
    KVLTraceRegisterWriter(L"EngineTestReg", &second);  // the first keeps the identifier
    Trace(KVL_TRACE_INFO, L"S", L"one");
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_TRUE(second.lines.empty());
    EXPECT_TRUE(KVLTraceEnableWriter(L"EngineTestReg", false));
    EXPECT_FALSE(KVLTraceEnableWriter(L"EngineTestReg", false));
    Trace(KVL_TRACE_INFO, L"S", L"two");
    EXPECT_EQ(first.lines.size(), 1u);
    EXPECT_FALSE(KVLTraceEnableWriter(L"EngineTestReg", true));
    // The registered writer is a local object, so it must be unregistered before the test returns;
    // this also turns the identifier off.
    KVLTraceUnregisterWriter(L"EngineTestReg");
    EXPECT_FALSE(KVLTraceWriterEnabled(L"EngineTestReg"));
    EXPECT_FALSE(KVLTraceEnableWriter(L"EngineTestNobody", true)) << "enabling an unknown identifier is allowed";
    EXPECT_TRUE(KVLTraceWriterEnabled(L"EngineTestNobody"));
    Trace(KVL_TRACE_ERROR, L"S", L"nobody writes this");
    KVLTraceEnableWriter(L"EngineTestNobody", false);
}

// Each level of depth indents by two spaces. The depth is 2 for the first line and -1 for the
// second, after three exits, and a negative depth counts as none.
TEST_F(TraceEngine, ScopeDepthIndentsAndNegativeDepthDoesNot)
{
    kvltest::ScopedWriter w(kId);
    KVLTraceEnterScope();
    KVLTraceEnterScope();
    Trace(KVL_TRACE_INFO, L"S", L"deep");
    KVLTraceExitScope();
    KVLTraceExitScope();
    KVLTraceExitScope();
    Trace(KVL_TRACE_INFO, L"S", L"negative");
    // Brings this thread's depth from -1 back to 0, so that a later test on it does not start
    // below zero.
    KVLTraceEnterScope();
    ASSERT_EQ(w.writer.lines.size(), 2u);
    EXPECT_EQ(w.writer.lines[0].substr(33, 8), L"    [S] ");
    EXPECT_EQ(w.writer.lines[1].substr(33, 4), L"[S] ");
}

TEST_F(TraceEngine, AsyncLinesArriveInTimeOrderAfterFlush)
{
    kvltest::ScopedWriter w(kId);
    ASSERT_EQ(KVLTraceEnableAsync(true), KVL_OK);
    // No exit matches this call: the depth of 1 stays with the main thread until asynchronous mode
    // ends.
    KVLTraceEnterScope();
    std::thread other([] {
        for (int i = 0; i < 50; ++i)
            KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Other", 1, L"o%d", i);
    });
    for (int i = 0; i < 50; ++i)
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Main", 1, L"m%d", i);
    // The other thread must have queued its last line before the flush, or fewer than 100 could
    // have arrived after it.
    other.join();
    EXPECT_EQ(KVLTraceFlush(), KVL_OK);
    ASSERT_EQ(w.writer.lines.size(), 100u);
    // One space follows the thread id, so depth 1 puts three before the bracket: four spaces must
    // match nothing, two must match each Main line. At depth 0 neither pattern would match.
    EXPECT_EQ(w.writer.Count(L"    [Main]"), 0u);
    EXPECT_EQ(w.writer.Count(L"  [Main]"), 50u) << "the depth captured on the calling thread";
    EXPECT_GE(w.writer.flushes, 1);
    // Checks the main thread's lines against each other only; how the two threads interleave is
    // left open. The line end in the expected text keeps m1 from matching m10.
    int nextMain = 0;
    for (const std::wstring& line : w.writer.lines)
        if (line.find(L"[Main]") != std::wstring::npos)
        {
            wchar_t expected[16];
            _snwprintf(expected, 16, L"Info: m%d\r\n", nextMain++);
            EXPECT_NE(line.find(expected), std::wstring::npos);
        }
    EXPECT_EQ(KVLTraceEnableAsync(false), KVL_OK);
    // Leaving asynchronous mode discards the thread records: the depth is back to 0.
    Trace(KVL_TRACE_INFO, L"S", L"sync again");
    EXPECT_EQ(w.writer.lines.back().substr(33, 4), L"[S] ");
}

// The count goes 1, 2, 1 before the lines are traced and reaches 0 with the second false, which
// must write the queue before it returns, as no flush is called here.
TEST_F(TraceEngine, AsyncIsCountedAndLeavingWritesWhatIsQueued)
{
    kvltest::ScopedWriter w(kId);
    KVLTraceEnableAsync(true);
    KVLTraceEnableAsync(true);
    KVLTraceEnableAsync(false);
    DWORD caller = GetCurrentThreadId();
    for (int i = 0; i < 20; ++i)
        Trace(KVL_TRACE_INFO, L"S", L"queued");
    // Still asynchronous after one false: lines are not written on the calling thread at once.
    KVLTraceEnableAsync(false);
    ASSERT_EQ(w.writer.lines.size(), 20u) << "every queued line is written when the mode ends";
    std::wstring rest;
    EXPECT_TRUE(HasTimeAndThread(w.writer.lines[0], caller, &rest)) << "the caller's thread id, captured";
    // Were the count to fall to -1, the next true would only bring it to 0 and not switch the mode
    // on.
    EXPECT_EQ(KVLTraceEnableAsync(false), KVL_OK) << "an extra false changes nothing";
    Trace(KVL_TRACE_INFO, L"S", L"sync");
    EXPECT_EQ(w.writer.lines.size(), 21u);
}

TEST_F(TraceEngine, SynchronousFlushReachesEveryRegisteredWriter)
{
    kvltest::ScopedWriter w(kId);
    int before = w.writer.flushes;
    EXPECT_EQ(KVLTraceFlush(), KVL_OK);
    EXPECT_EQ(w.writer.flushes, before + 1);
}

// Registering a null writer registers nothing but still enables the identifier.
TEST_F(TraceEngine, RegisteringANullWriterEnablesTheIdentifier)
{
    const wchar_t* id = L"EngineTestNull";
    // Starts from a known disabled state, so that the enabled state seen below can only come from
    // the registration.
    KVLTraceEnableWriter(id, false);
    KVLTraceRegisterWriter(id, nullptr);
    EXPECT_TRUE(KVLTraceWriterEnabled(id));
    Trace(KVL_TRACE_ERROR, L"Null", L"goes nowhere");  // no writer to call
    KVLTraceEnableWriter(id, false);
}

// A message longer than the first buffer arrives whole, also when one conversion crosses the
// buffer's end (Wine's formatter then answers a partial count).
TEST_F(TraceEngine, LongMessagesArriveWhole)
{
    kvltest::ScopedWriter scoped(kId);
    // What "ab%600C" gives for 'x': two letters, then a field of 600 made of 599 spaces and the
    // character, 602 in all.
    std::wstring padded = L"ab" + std::wstring(599, L' ') + L"x";
    std::wstring tail(700, L'z');
    for (bool async : {false, true})
    {
        // Both modes share one writer, so the lines of the first pass must go before three are
        // counted again.
        scoped.writer.lines.clear();
        if (async)
            KVLTraceEnableAsync(true);
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"S", 1, L"ab%600C", 'x');
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"S", 1, L"ab%s", tail.c_str());
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"S", 2, L"%250d%10d", 1, 2);
        KVLTraceFlush();
        if (async)
            KVLTraceEnableAsync(false);
        ASSERT_EQ(3u, scoped.writer.lines.size()) << async;
        EXPECT_NE(std::wstring::npos, scoped.writer.lines[0].find(L": " + padded + L"\r\n")) << async;
        EXPECT_NE(std::wstring::npos, scoped.writer.lines[1].find(L": ab" + tail + L"\r\n")) << async;
        // The fields are 250 and 10 wide: 249 spaces and "1", then 9 spaces and "2", so the second
        // conversion covers characters 251 to 260 of the message.
        EXPECT_NE(std::wstring::npos, scoped.writer.lines[2].find(std::wstring(249, L' ') + L"1" + std::wstring(9, L' ') + L"2\r\n")) << async;
    }
}
