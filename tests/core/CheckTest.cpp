// The four failure checks: one Error line of the stated shape each, with file, line and
// scope, and the code they return.
#include "TestSupport.h"

using namespace kvl;

namespace
{
// The check macros return from the function they stand in, so each shape gets a small function
// whose result the tests can look at.
struct Component
{
    // The trace takes its scope from this name when a check is used inside the class.
    static const wchar_t* TraceScope() { return L"KVLComponentImpl"; }

    static KVL_RESULT CheckPointer(const wchar_t* pName)
    {
        KVL_RETURN_IF_INVALID_POINTER(pName);
        return KVL_OK;
    }
    static KVL_RESULT CheckCondition(int count)
    {
        KVL_RETURN_IF_FALSE(count > 0, KVL_INVALID_ARG);
        return KVL_OK;
    }
    static KVL_RESULT CheckConditionWithMessage(const wchar_t* name)
    {
        // The message replaces the condition text, and its arguments are formatted in.
        KVL_RETURN_IF_FALSE(name == nullptr, KVL_FAIL, L"Cannot load %s component", name);
        return KVL_OK;
    }
    static KVL_RESULT CheckVerbatim()
    {
        // Without arguments the text is not treated as a format: %d comes out as it stands instead
        // of reading an argument that was not passed.
        KVL_RETURN_IF_FALSE(false, KVL_FAIL, L"100%d sure");
        return KVL_OK;
    }
    // Gives the result check an expression to quote; "Fail(r)" turns up in the expected line.
    static KVL_RESULT Fail(KVL_RESULT r) { return r; }
    static KVL_RESULT CheckResult(KVL_RESULT r)
    {
        KVL_RETURN_IF_FAILED(Fail(r));
        return KVL_OK;
    }
    static KVL_RESULT CheckResultWithMessage(KVL_RESULT r, const wchar_t* what)
    {
        KVL_RETURN_IF_FAILED(Fail(r), L"AddTo() - failed to copy property=%s", what);
        return KVL_OK;
    }
    static bool Assert(bool ok)
    {
        KVL_ASSERT(ok);
        // Reached even when the assertion fails, which is how the tests see that it does not
        // return.
        return ok;
    }
};

// No class around it: the trace takes the scope from this file's name.
KVL_RESULT FreeFunctionCheck(void* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    return KVL_OK;
}

// Cuts the time and scope head off a trace line; the marker is 9 characters long. A line without
// the marker comes back whole, so the comparison that follows fails and shows it.
std::wstring MessageOf(const std::wstring& line)
{
    size_t at = line.find(L"  Error: ");
    return at == std::wstring::npos ? line : line.substr(at + 9);
}
}

TEST(Check, EachShapeWritesOneLineAndReturnsItsCode)
{
    const std::wstring file = KVL_WIDE(__FILE__);
    struct Case
    {
        // Lambdas without captures convert to plain function pointers, so calls with different
        // parameters fit one table.
        KVL_RESULT (*call)();
        KVL_RESULT code;
        std::wstring message;  // after the "file(line):" prefix
    } cases[] = {
        {[] { return Component::CheckPointer(nullptr); }, KVL_INVALID_POINTER, L"Assertion failed:invalid pointer : pName"},
        {[] { return Component::CheckCondition(0); }, KVL_INVALID_ARG, L"Assertion failed:count > 0"},
        {[] { return Component::CheckConditionWithMessage(L"codec.dll"); }, KVL_FAIL,
         L"Assertion failed:Cannot load codec.dll component"},
        {[] { return Component::CheckVerbatim(); }, KVL_FAIL, L"Assertion failed:100%d sure"},
        {[] { return Component::CheckResult(KVL_OUT_OF_MEMORY); }, KVL_OUT_OF_MEMORY,
         L"KVL_ERROR 6 : KVL_OUT_OF_MEMORY: Fail(r)"},
        {[] { return Component::CheckResultWithMessage(KVL_RESULT(99), L"Width"); }, KVL_RESULT(99),
         L"KVL_ERROR 99 : Unknown KVL error: AddTo() - failed to copy property=Width"},
    };
    for (const Case& c : cases)
    {
        kvltest::ScopedWriter w(L"CheckTest");
        EXPECT_EQ(c.call(), c.code);
        // Fatal, because the lines below index the first entry.
        ASSERT_EQ(w.writer.lines.size(), 1u);
        EXPECT_EQ(w.writer.scopes[0], L"KVLComponentImpl");
        std::wstring message = MessageOf(w.writer.lines[0]);
        EXPECT_EQ(message.compare(0, file.size() + 1, file + L"("), 0) << kvltest::Narrow(message);
        // The file name and "(" are matched first, then "):" ends the line number. The number
        // itself is just required to be positive, so edits to this file do not break the test.
        size_t colon = message.find(L"):");
        ASSERT_NE(colon, std::wstring::npos);
        EXPECT_GT(_wtoi(message.c_str() + file.size() + 1), 0) << "a line number";
        EXPECT_EQ(message.substr(colon + 2), c.message + L"\r\n");
        EXPECT_NE(w.writer.lines[0].find(L"[KVLComponentImpl]   Error: "), std::wstring::npos);
    }
}

TEST(Check, PassingChecksWriteNothing)
{
    kvltest::ScopedWriter w(L"CheckTest");
    const wchar_t* name = L"x";
    EXPECT_EQ(Component::CheckPointer(name), KVL_OK);
    EXPECT_EQ(Component::CheckCondition(1), KVL_OK);
    EXPECT_EQ(Component::CheckResult(KVL_OK), KVL_OK);
    EXPECT_TRUE(Component::Assert(true));
    EXPECT_TRUE(w.writer.lines.empty());
}

// The false return value shows that the code after the assertion ran; the line quotes the asserted
// expression, here "ok".
TEST(Check, AssertionWritesAndGoesOn)
{
    kvltest::ScopedWriter w(L"CheckTest");
    EXPECT_FALSE(Component::Assert(false));
    ASSERT_EQ(w.writer.lines.size(), 1u);
    EXPECT_NE(w.writer.lines[0].find(L"Assertion failed:ok\r\n"), std::wstring::npos);
}

TEST(Check, WithoutScopeTheFileNameIsTheScope)
{
    kvltest::ScopedWriter w(L"CheckTest");
    EXPECT_EQ(FreeFunctionCheck(nullptr), KVL_INVALID_POINTER);
    ASSERT_EQ(w.writer.scopes.size(), 1u);
    // The extension and folder are dropped: CheckTest.cpp gives CheckTest.
    EXPECT_EQ(w.writer.scopes[0], L"CheckTest");
    EXPECT_NE(w.writer.lines[0].find(L"[CheckTest]"), std::wstring::npos);
}

// The head of a result check into a caller's buffer stays inside it, even an empty one.
TEST(Check, ResultHeadStaysInsideTheBuffer)
{
    // The buffer handed over starts at index 4. With a size of 8 it covers 4 to 11: seven
    // characters and the closing zero. Indexes 0 to 3 and 12 must keep their fill.
    wchar_t guard[40];
    for (wchar_t& c : guard)
        c = L'#';
    // With a size of 0 there is no room even for the closing zero, yet the result must still be a
    // readable empty string.
    EXPECT_STREQ(L"", check::ResultHead(KVL_FAIL, guard + 4, 0));
    EXPECT_STREQ(L"KVL_ERR", check::ResultHead(KVL_FAIL, guard + 4, 8));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(L'#', guard[i]) << i;
    EXPECT_EQ(L'#', guard[12]);
}
