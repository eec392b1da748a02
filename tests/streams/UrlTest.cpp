// Splitting URLs into their parts, and the local file a URL names.
#include <gtest/gtest.h>

#include "streams/Url.h"

using kvl::KVLUrl;

namespace
{
// Checks how KVLUrl splits wide text into narrow UTF-8 parts and how the parts become a local file
// name again. A table of URLs with their expected parts runs through one loop, where an empty
// string stands for a part that is absent. The other tests take a path through FileUrl, the
// constructor, GetLocalPath and Unescape and back, and cover query parameters, text beyond ASCII
// and malformed escapes.
struct UrlCase
{
    const wchar_t* url;
    const char* scheme;
    const char* host;
    const char* port;
    const char* path;
    const char* query;
    const char* localPath;
};

const UrlCase kUrlCases[] = {
    {L"C:\\media\\clip.bin", "", "", "", "C:\\media\\clip.bin", "", "C:\\media\\clip.bin"},
    {L"C:/media/clip.bin", "", "", "", "C:/media/clip.bin", "", "C:/media/clip.bin"},
    {L"file:///C:/media/clip.bin", "file", "", "", "C:/media/clip.bin", "", "C:/media/clip.bin"},
    {L"file://C:\\dir\\x.bin", "file", "", "", "C:\\dir\\x.bin", "", "C:\\dir\\x.bin"},
    {L"file://C:/dir/x.bin", "file", "", "", "C:/dir/x.bin", "", "C:/dir/x.bin"},
    {L"http://example.org:8080/a/b?x=1&y=2", "http", "example.org", "8080", "a/b", "x=1&y=2", "example.org:8080/a/b"},
    // A relative name keeps its folder when opened as a file.
    {L"media/clip.bin", "", "media", "", "clip.bin", "", "media/clip.bin"},
    {L"file://media/clip.bin", "file", "media", "", "clip.bin", "", "media/clip.bin"},
    // A leading slash is dropped before a relative path as before a drive letter.
    {L"/data/x", "", "", "", "data/x", "", "data/x"},
    {L"file:///data/x", "file", "", "", "data/x", "", "data/x"},
    {L"\\data\\x", "", "", "", "\\data\\x", "", "\\data\\x"},
    {L"C:\\dir\\x.bin?v=2", "", "", "", "C:\\dir\\x.bin", "v=2", "C:\\dir\\x.bin"},
    {L"", "", "", "", "", "", ""},
    {L"FILE://x", "FILE", "", "", "x", "", "x"},
};

TEST(Url, SplitsIntoParts)
{
    for (const UrlCase& c : kUrlCases)
    {
        KVLUrl url(c.url);
        // Names the table row in a failure, since the expectations below are the same lines for
        // all rows.
        SCOPED_TRACE(testing::Message() << "url " << url.url.c_str());
        EXPECT_STREQ(url.scheme.c_str(), c.scheme);
        EXPECT_STREQ(url.host.c_str(), c.host);
        EXPECT_STREQ(url.port.c_str(), c.port);
        EXPECT_STREQ(url.path.c_str(), c.path);
        EXPECT_STREQ(url.query.c_str(), c.query);
        EXPECT_STREQ(url.GetLocalPath().c_str(), c.localPath);
    }
}

TEST(Url, AFileUrlOpensThePathAsItIs)
{
    const struct
    {
        const wchar_t* path;
        const wchar_t* url;
    } cases[] = {
        {L"C:\\a%41\\k.cl", L"file://C:\\a%2541\\k.cl"},
        {L"/abs/k.cl", L"file:////abs/k.cl"},
        {L"rel/k.cl", L"file://rel/k.cl"},
        {L"100%", L"file://100%25"},
    };
    for (const auto& c : cases)
    {
        kvl::kvl_wstring url = KVLUrl::FileUrl(c.path);
        EXPECT_EQ(std::wstring(url.c_str()), c.url);
        kvl::kvl_wstring back;
        ASSERT_TRUE(KVLUrl::Unescape(KVLUrl(url.c_str()).GetLocalPath(), back));
        EXPECT_EQ(std::wstring(back.c_str()), c.path);
    }
}

TEST(Url, ReadsParametersLastValueWinsEmptyKeysDropped)
{
    KVLUrl url(L"s://h/p?a=1&=skip&b=two&a=3&c=");
    // Five pairs leave three entries: the second "a" replaces the first and the pair without a key
    // is dropped. An empty value, as for "c", is kept.
    ASSERT_EQ(url.parameters.size(), 3u);
    EXPECT_STREQ(url.parameters["a"].c_str(), "3");
    EXPECT_STREQ(url.parameters["b"].c_str(), "two");
    EXPECT_STREQ(url.parameters["c"].c_str(), "");
}

TEST(Url, KeepsTextBeyondAsciiAsUtf8)
{
    KVLUrl url(L"file:///C:/m\u00e9dia/\u4e2d.bin");
    // GetPath turns the stored text back into wide characters, so a wrong conversion either way
    // would break the match.
    EXPECT_EQ(url.GetPath(), kvl::kvl_wstring(L"C:/m\u00e9dia/\u4e2d.bin"));
}

TEST(Url, UnescapesOnlyWholeNonZeroEscapes)
{
    // "%c3%a9" is two escapes for one character, so bytes are decoded before they are read as
    // UTF-8. Refused are an escape cut short, digits that are not hexadecimal, and %00, which
    // would end a C string early. Those rows carry a null result that is not compared.
    struct
    {
        const char* text;
        bool ok;
        const wchar_t* result;
    } cases[] = {
        {"a%41b", true, L"aAb"},       {"%c3%a9", true, L"\u00e9"}, {"100%", false, nullptr},
        {"%4", false, nullptr},        {"%zz", false, nullptr},     {"a%00.bin", false, nullptr},
        {"plain", true, L"plain"},
    };
    for (const auto& c : cases)
    {
        kvl::kvl_wstring result = L"untouched";
        EXPECT_EQ(KVLUrl::Unescape(c.text, result), c.ok) << c.text;
        if (c.ok)
        {
            EXPECT_EQ(result, kvl::kvl_wstring(c.result)) << c.text;
        }
    }
}
}
