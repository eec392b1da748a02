// Path text: parser, absolute test, canonic and relative paths.
#include "TestSupport.h"

using namespace kvl;

// Drives the path functions with tables of input and expected text, plus separate checks for null,
// empty and oversized input. Parsing cuts a path into folder, name and extension, canonic form
// resolves dot components, and the relative form walks from a base folder to a target. The tests
// share no state, and each table row gets a fresh parser or output buffer, so one row's result
// cannot hide another's failure. The expected strings also pin edge behaviour that callers may
// rely on, so a changed row means a changed contract.
TEST(PathParser, SplitsFolderNameAndExtension)
{
    struct Case
    {
        const wchar_t* path;
        const wchar_t* folder;
        const wchar_t* name;
        const wchar_t* extension;
    } cases[] = {
        {L"C:\\data\\Variant.txt", L"C:\\data\\", L"Variant", L"txt"},
        {L"C:\\data\\", L"C:\\data\\", L"", L""},
        {L"Variant.txt", L"", L"Variant", L"txt"},
        {L"dir/sub/file", L"dir/sub\\", L"file", L""},
        {L"a.b\\noext", L"a.b\\", L"noext", L""},
        {L"trailing.", L"", L"trailing.", L""},
        {L"\\\\server\\share\\x.tar.gz", L"\\\\server\\share\\", L"x.tar", L"gz"},
        {L"\\root", L"\\", L"root", L""},
    };
    // The folder keeps its closing separator, which comes back as a backslash even where the
    // source had a slash: "dir/sub/file" gives "dir/sub\". The extension starts after the last dot
    // of the name, so "x.tar.gz" splits into "x.tar" and "gz", and a dot in a folder does not
    // count.
    for (const Case& c : cases)
    {
        KVLFilePathParser p;
        ASSERT_TRUE(p.Parse(c.path));
        EXPECT_EQ(p.GetFolder(), kvl_wstring(c.folder)) << kvltest::Narrow(c.path);
        EXPECT_EQ(p.GetFileName(), kvl_wstring(c.name)) << kvltest::Narrow(c.path);
        EXPECT_EQ(p.GetExtension(), kvl_wstring(c.extension)) << kvltest::Narrow(c.path);
    }
    KVLFilePathParser empty;
    EXPECT_FALSE(empty.Parse(L""));
    EXPECT_FALSE(empty.Parse(nullptr));
}

TEST(Path, AbsoluteTestAndSlashFix)
{
    EXPECT_TRUE(kvl_path_is_absolute(L"C:\\a"));
    EXPECT_TRUE(kvl_path_is_absolute(L"\\\\server\\share"));
    EXPECT_FALSE(kvl_path_is_absolute(L"a\\b"));
    // A leading single backslash names no drive or server, so it is not absolute.
    EXPECT_FALSE(kvl_path_is_absolute(L"\\a"));
    EXPECT_FALSE(kvl_path_is_absolute(L""));
    EXPECT_FALSE(kvl_path_is_absolute(nullptr));
    wchar_t text[] = L"a/b\\c/";
    kvl_path_fix_os_slashes(text);
    EXPECT_STREQ(text, L"a\\b\\c\\");
    kvl_path_fix_os_slashes(nullptr);
}

TEST(Path, CanonicRemovesDotComponents)
{
    struct Case
    {
        const wchar_t* source;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
        {L"C:/a/./b/../c", L"C:\\a\\c"},
        {L"C:\\a\\b\\..\\..\\c", L"C:\\c"},
        {L"C:\\a\\.\\.\\b", L"C:\\a\\b"},
        {L"C:\\a\\..", L"C:\\"},
        {L"C:", L"C:\\"},
        {L"C:\\a\\b\\.", L"C:\\a\\b\\"},
        {L"\\\\?\\UNC\\srv\\x\\..\\y", L"\\\\srv\\y"},
        {L"rel\\.\\x", L"rel\\x"},
        {L"\\a\\..\\..\\b", L"\\b"},
        {L"a\\..\\b", L"a\\b"},
        {L"C:\\a\\...\\b", L"C:b"},
        {L"C:\\a\\.\\.\\.\\b", L"C:\\a\\b"},
        {L"C:\\a\\b\\c\\..\\..\\..\\..\\d", L"C:\\d"},
        {L"", L"\\"},
    };
    // A ".." above the root is dropped, as in "\a\..\..\b" giving "\b", while the first component
    // of a relative path survives: "a\..\b" gives "a\b".
    for (const Case& c : cases)
    {
        wchar_t out[256] = {};
        ASSERT_TRUE(kvl_get_canonic_path(c.source, out));
        EXPECT_STREQ(out, c.expected) << kvltest::Narrow(c.source);
    }
    wchar_t out[8];
    EXPECT_FALSE(kvl_get_canonic_path(nullptr, out));
    EXPECT_FALSE(kvl_get_canonic_path(L"C:\\", nullptr));
}

// The documented bound holds: the source's length + 2 characters take any result; the sized
// form refuses a buffer the result does not fit, writing nothing.
TEST(Path, CanonicPathKeepsToItsBuffer)
{
    for (const wchar_t* source : {L"C:", L"", L"D:\\x\\..", L"\\\\?\\UNC\\"})
    {
        // "C:" is the tight case: it grows to "C:\", three characters and a terminator, which is 2
        // + 2.
        size_t bound = wcslen(source) + 2;
        wchar_t out[16];
        for (wchar_t& c : out)
            c = L'#';
        ASSERT_TRUE(kvl_get_canonic_path(source, out));
        // Every element from the bound on must still hold the filler written before the call.
        for (size_t i = bound; i < 16; ++i)
            EXPECT_EQ(L'#', out[i]) << kvltest::Narrow(source) << " at " << i;
    }
    wchar_t small[3] = {L'#', L'#', L'#'};
    EXPECT_FALSE(kvl_get_canonic_path_sized(L"C:", small, 3));
    // An untouched first element shows that the size was checked before writing.
    EXPECT_EQ(L'#', small[0]);
    wchar_t fits[4];
    EXPECT_TRUE(kvl_get_canonic_path_sized(L"C:", fits, 4));
    EXPECT_STREQ(L"C:\\", fits);
}

TEST(Path, RelativePathFromBaseToTarget)
{
    struct Case
    {
        const wchar_t* base;
        const wchar_t* target;
        const wchar_t* expected;  // null: no common component
    } cases[] = {
        {L"C:\\a\\b", L"C:\\a\\c\\f.txt", L"..\\c\\f.txt"},
        {L"C:\\A", L"c:\\a\\b\\f.txt", L".\\b\\f.txt"},
        {L"C:\\a\\", L"C:\\a\\f.txt", L".\\f.txt"},
        {L"C:\\a", L"D:\\a\\f.txt", nullptr},
        {L"C:/a/b/c", L"C:/a/f.txt", L"..\\..\\f.txt"},
        {L"\\\\srv\\share\\x", L"\\\\srv\\share\\y\\z.txt", L"..\\y\\z.txt"},
        {L"", L"C:\\a\\f.txt", nullptr},
    };
    // The base counts as a folder, with or without a closing backslash. From "C:\a\b" to
    // "C:\a\c\f.txt" one level up leaves "b", hence "..\c\f.txt"; with no level to climb the
    // result starts with ".\". Components match without regard to case.
    for (const Case& c : cases)
    {
        wchar_t out[1024] = L"untouched";
        bool ok = kvl_get_relative_path_to(c.base, c.target, out);
        if (!c.expected)
        {
            EXPECT_FALSE(ok) << kvltest::Narrow(c.base);
            // A refusal must leave the caller's text as it was.
            EXPECT_STREQ(out, L"untouched");
            continue;
        }
        ASSERT_TRUE(ok) << kvltest::Narrow(c.base);
        EXPECT_STREQ(out, c.expected) << kvltest::Narrow(c.base);
    }
}

TEST(Path, RelativePathRefusesWhatTheBuffersCannotHold)
{
    wchar_t out[1024];
    EXPECT_FALSE(kvl_get_relative_path_to(nullptr, L"C:\\a", out));
    EXPECT_FALSE(kvl_get_relative_path_to(L"C:\\a", nullptr, out));
    EXPECT_FALSE(kvl_get_relative_path_to(L"C:\\a", L"C:\\b", nullptr));
    // 1103 characters, more than the 1024 that the output array holds.
    std::wstring longPath = L"C:\\" + std::wstring(1100, L'x');
    EXPECT_FALSE(kvl_get_relative_path_to(longPath.c_str(), L"C:\\a\\f", out));
    EXPECT_FALSE(kvl_get_relative_path_to(L"C:\\a", longPath.c_str(), out));
    // A result longer than the buffer: 400 levels up.
    std::wstring deep = L"C:";
    for (int i = 0; i < 400; ++i)
        deep += L"\\d";
    // The base is only 802 characters long, but 400 times "..\" plus "f.txt" makes 1205, so the
    // refusal comes from the result and not from the input length.
    EXPECT_FALSE(kvl_get_relative_path_to(deep.c_str(), L"C:\\f.txt", out));
}
