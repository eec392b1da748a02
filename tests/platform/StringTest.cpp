// Text conversions, hex and URL coding, case-insensitive search and formatting.
#include "TestSupport.h"

using namespace kvl;

// Checks text conversion between UTF-16, UTF-8 and the locale's multibyte encoding, then hex and
// URL coding, case-insensitive search, formatting and slash conversion. The UTF tests compare
// results with fixed byte strings and with the Windows converter. A shared table of ill-formed
// sequences is run first alone and then embedded in generated mixed text, so that short and long
// inputs must give the same replacements. Several tests build strings with an explicit length,
// because a zero character ends the input of the UTF conversions.
TEST(Utf, RoundTripsEveryPlane)
{
    // One character for each UTF-8 length from one to four bytes; the surrogate pair D83D DE00 is
    // the four-byte one.
    const wchar_t text[] = {L'a', 0x00E9, 0x20AC, 0xD83D, 0xDE00, L'z', 0};
    kvl_string utf8 = kvl_from_unicode_to_utf8(text);
    EXPECT_EQ(utf8, kvl_string("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z"));
    EXPECT_EQ(kvl_from_utf8_to_unicode(utf8), kvl_wstring(text));
}

TEST(Utf, EveryCodePointRoundTripsAsTheSystemEncodesIt)
{
    std::wstring all;
    // Starts at 1 because a zero would end the conversion, and leaves out the surrogate range,
    // which has no valid encoding of its own.
    for (uint32_t c = 1; c < 0x10000; ++c)
        if (c < 0xD800 || c > 0xDFFF)
            all += wchar_t(c);
    // Above U+FFFF the code points are sampled. A step of 0x3FF, one less than the 0x400 low
    // surrogates, makes both halves of the pair change from sample to sample, and the 1025th step
    // lands exactly on U+10FFFF.
    for (uint32_t c = 0x10000; c <= 0x10FFFF; c += 0x3FF)
    {
        all += wchar_t(0xD800 + ((c - 0x10000) >> 10));
        all += wchar_t(0xDC00 + ((c - 0x10000) & 0x3FF));
    }
    // With no output buffer the call returns the byte count needed. The length is passed
    // explicitly, so that count includes no terminator.
    int n = WideCharToMultiByte(CP_UTF8, 0, all.data(), int(all.size()), nullptr, 0, nullptr, nullptr);
    std::string expected(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, all.data(), int(all.size()), &expected[0], n, nullptr, nullptr);
    kvl_string utf8 = kvl_from_unicode_to_utf8(kvl_wstring(all.data(), all.size()));
    ASSERT_EQ(std::string(utf8.data(), utf8.size()), expected);
    kvl_wstring back = kvl_from_utf8_to_unicode(utf8);
    // Compared inside EXPECT_TRUE so that a mismatch does not print more than 60,000 characters.
    EXPECT_TRUE(std::wstring(back.data(), back.size()) == all);
}

namespace
{
// An ill-formed byte sequence and the text it must decode to, with U+FFFD for each rejected part.
struct IllFormedCase
{
    const char* utf8;
    const wchar_t* expected;
};

// A truncated but so far valid start counts as one part: E2 82 gives one U+FFFD. Bytes that can
// never begin a valid sequence together are replaced singly, so E0 80 80 gives three. A valid byte
// after a broken start is kept, as the "(" in E2 28 A1.
const IllFormedCase kIllFormed[] = {
    {"bad\xFFtail", L"bad\xFFFDtail"},
    {"\xC3", L"\xFFFD"},
    {"\xE2\x82", L"\xFFFD"},
    {"\xC0\x80", L"\xFFFD\xFFFD"},                       // overlong
    {"\xED\xA0\x80x", L"\xFFFD\xFFFD\xFFFDx"},             // an encoded surrogate
    {"\xF4\x90\x80\x80", L"\xFFFD\xFFFD\xFFFD\xFFFD"},    // above U+10FFFF
    {"\xE0\x80\x80", L"\xFFFD\xFFFD\xFFFD"},
    {"a\xE2\x28\xA1", L"a\xFFFD(\xFFFD"},
    {"\xF0\x9F\x98", L"\xFFFD"},
    {"\x80\xBF", L"\xFFFD\xFFFD"},                        // continuation bytes alone
    {"\xF5\x80", L"\xFFFD\xFFFD"},
};

// Text around the case: ASCII runs and every sequence length, `n` units of it.
void MixedText(size_t n, kvl_string& utf8, kvl_wstring& wide)
{
    // Both arrays spell the same pieces in the same order, so index i adds equal text to each
    // string. Keep them in step when a piece changes.
    const char* pieces8[] = {"abcdefghijklmnopq", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "xyz"};
    const wchar_t* pieces16[] = {L"abcdefghijklmnopq", L"\x00E9", L"\x4E2D", L"\xD83D\xDE00", L"xyz"};
    // Callers pass the same strings again and again, so old content has to go first.
    utf8.clear();
    wide.clear();
    // Adds whole pieces only, so no sequence is cut and n is a minimum: n = 0 gives empty text,
    // while n = 1 already gives the first 17 characters.
    for (size_t i = 0; wide.size() < n; ++i)
    {
        utf8 += pieces8[i % 5];
        wide += pieces16[i % 5];
    }
}
}

TEST(Utf, IllFormedInputBecomesOneReplacementPerMaximalSubpart)
{
    for (const IllFormedCase& c : kIllFormed)
        EXPECT_EQ(kvl_from_utf8_to_unicode(c.utf8), kvl_wstring(c.expected)) << testing::PrintToString(c.utf8);
}

// Long texts take the block-wise path: a fault anywhere in a block, after any kind of
// sequence, and at the very end must give what the same bytes give alone.
TEST(Utf, IllFormedInputInLongTextsAtEveryPosition)
{
    kvl_string prefix8, suffix8;
    kvl_wstring prefix16, suffix16;
    // The suffix starts with an ASCII letter, so it cannot complete a truncated sequence placed
    // before it.
    MixedText(48, suffix8, suffix16);
    for (size_t n = 0; n < 48; ++n)
    {
        MixedText(n, prefix8, prefix16);
        for (const IllFormedCase& c : kIllFormed)
        {
            EXPECT_EQ(kvl_from_utf8_to_unicode(prefix8 + c.utf8 + suffix8), prefix16 + c.expected + suffix16)
                << n << " " << testing::PrintToString(c.utf8);
            // Without the suffix the fault sits at the very end, where a decoder must not look for
            // further bytes.
            EXPECT_EQ(kvl_from_utf8_to_unicode(prefix8 + c.utf8), prefix16 + c.expected)
                << n << " " << testing::PrintToString(c.utf8);
        }
    }
}

// A surrogate without its partner becomes EF BF BD, the UTF-8 form of U+FFFD. A reversed pair
// counts as two lone halves and gives two replacements, while the proper pair must still become
// one four-byte sequence wherever it falls.
TEST(Utf, LoneSurrogatesInLongTextsAtEveryPosition)
{
    struct Case
    {
        const wchar_t* wide;
        const char* utf8;
    } cases[] = {
        {L"\xD800", "\xEF\xBF\xBD"},
        {L"\xDC00", "\xEF\xBF\xBD"},
        {L"\xD83Dx", "\xEF\xBF\xBDx"},
        {L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
    };
    kvl_string prefix8, suffix8;
    kvl_wstring prefix16, suffix16;
    MixedText(48, suffix8, suffix16);
    for (size_t n = 0; n < 48; ++n)
    {
        MixedText(n, prefix8, prefix16);
        for (const Case& c : cases)
        {
            EXPECT_EQ(kvl_from_unicode_to_utf8(prefix16 + c.wide + suffix16), prefix8 + c.utf8 + suffix8) << n;
            EXPECT_EQ(kvl_from_unicode_to_utf8(prefix16 + c.wide), prefix8 + c.utf8) << n;
        }
    }
}

TEST(Utf, LongTextsStopAtTheFirstZero)
{
    kvl_string utf8;
    kvl_wstring wide;
    MixedText(100, utf8, wide);
    // The offsets count bytes of UTF-8 text; 16 and 17 put the zero just before and just after the
    // last letter of the opening 17-letter run.
    for (size_t at : {0u, 5u, 16u, 17u, 40u, 63u})
    {
        // Real text follows the zero, so a converter that runs past it yields extra characters and
        // fails the comparison.
        kvl_string cut = utf8.substr(0, at) + kvl_string(1, '\0') + utf8.substr(at);
        EXPECT_EQ(kvl_from_utf8_to_unicode(cut), kvl_from_utf8_to_unicode(utf8.substr(0, at))) << at;
    }
}

TEST(Utf, AgreesWithTheSystemConverter)
{
    // Input on which every conforming converter agrees.
    const char* samples[] = {"plain", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "bad\xFFtail", "\xC3", "\x80\x80",
                             "a\xE2\x28\xA1", "\xEF\xBB\xBF\xE4\xB8\xAD"};
    for (const char* s : samples)
    {
        int n = MultiByteToWideChar(CP_UTF8, 0, s, -1, nullptr, 0);
        std::wstring expected(size_t(n), L'\0');
        MultiByteToWideChar(CP_UTF8, 0, s, -1, &expected[0], n);
        // A length of -1 makes Windows convert and count the terminator as well, which is dropped
        // here before comparing.
        expected.resize(size_t(n - 1));
        EXPECT_EQ(std::wstring(kvl_from_utf8_to_unicode(s).c_str()), expected) << testing::PrintToString(s);
    }
    const wchar_t* wide[] = {L"ok", L"\xD800", L"x\xDC00y", L"\xD83D\xDE00", L"\xDE00\xD83D"};
    for (const wchar_t* w : wide)
    {
        int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
        std::string expected(size_t(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w, -1, &expected[0], n, nullptr, nullptr);
        expected.resize(size_t(n - 1));
        EXPECT_EQ(std::string(kvl_from_unicode_to_utf8(w).c_str()), expected);
    }
}

TEST(Utf, StopsAtTheFirstZeroAndHandlesEmpty)
{
    // The explicit length is needed: built from the literal alone, the string would end before the
    // zero.
    kvl_string withZero("ab\0cd", 5);
    EXPECT_EQ(kvl_from_utf8_to_unicode(withZero), kvl_wstring(L"ab"));
    EXPECT_TRUE(kvl_from_utf8_to_unicode("").empty());
    EXPECT_TRUE(kvl_from_unicode_to_utf8(L"").empty());
    // A truncated sequence at the very end is replaced, not read past.
    kvl_string cut("\xF0\x9F\x98", 3);
    EXPECT_EQ(kvl_from_utf8_to_unicode(cut), kvl_wstring(L"\xFFFD"));
}

// Which characters convert depends on the locale, so the round trip uses ASCII alone. One
// inconvertible character voids the whole result, so callers can get empty text from input that is
// not empty.
TEST(Multibyte, RoundTripsAscii)
{
    EXPECT_EQ(kvl_from_unicode_to_multibyte(L"abc"), kvl_string("abc"));
    EXPECT_EQ(kvl_from_multibyte_to_unicode("abc"), kvl_wstring(L"abc"));
    EXPECT_TRUE(kvl_from_unicode_to_multibyte(L"").empty());
    // A character the locale cannot convert: empty, not the part before it.
    EXPECT_TRUE(kvl_from_unicode_to_multibyte(L"a\x2BFE" L"b").empty());
}

TEST(Hex, CodesBytesAndReadsPairs)
{
    // Output digits are upper case, while reading accepts lower case too.
    EXPECT_EQ(kvl_from_string_to_hex_string(kvl_string("\x01\xAB", 2)), kvl_string("01AB"));
    EXPECT_EQ(kvl_from_hex_string_to_string("01ab"), kvl_string("\x01\xAB", 2));
    // The length of 2 keeps the leading zero byte in the expected string.
    EXPECT_EQ(kvl_from_hex_string_to_string("zz41"), kvl_string("\0A", 2)) << "a pair that is not hex gives 0";
    // "41" gives "A"; the lone "4" is then read as the value 4, not 0x40.
    EXPECT_EQ(kvl_from_hex_string_to_string("414"), kvl_string("A\x04", 2)) << "odd last digit pairs with the end";
    EXPECT_TRUE(kvl_from_hex_string_to_string("").empty());
}

TEST(Case, LowerUpperAndInsensitiveSearch)
{
    EXPECT_EQ(kvl_string_to_lower(kvl_string("AbC")), kvl_string("abc"));
    EXPECT_EQ(kvl_string_to_upper(kvl_wstring(L"AbC")), kvl_wstring(L"ABC"));
    EXPECT_EQ(kvl_string_ci_find(L"Hello World", L"WORLD", 0), 6u);
    // The only match begins at 6, before the start position 7.
    EXPECT_EQ(kvl_string_ci_find(L"Hello World", L"WORLD", 7), kvl_wstring::npos);
    EXPECT_EQ(kvl_string_ci_rfind(L"abcABC", L"abc", kvl_wstring::npos), 3u);
    // The position limits where a match may begin, not where it ends, so the one at 3 is out of
    // reach and the one at 0 counts.
    EXPECT_EQ(kvl_string_ci_rfind(L"abcABC", L"abc", 2), 0u);
    EXPECT_EQ(kvl_string_ci_rfind(L"abc", L"x", 2), kvl_wstring::npos);
}

TEST(Case, InsensitiveCompare)
{
    struct Case
    {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"ABC", "abd", -1}, {"ABC", "abc", 0}, {"abc", "ab", 1}, {"", "", 0}, {"", "a", -1}};
    for (const Case& c : cases)
    {
        int narrow = kvl_string_ci_compare(kvl_string(c.a), kvl_string(c.b));
        int wide = kvl_string_ci_compare(kvl_from_utf8_to_unicode(c.a), kvl_from_utf8_to_unicode(c.b));
        // Reduces the result to -1, 0 or 1, since only its sign is checked and not its size.
        EXPECT_EQ((narrow > 0) - (narrow < 0), c.sign) << c.a << " vs " << c.b;
        EXPECT_EQ((wide > 0) - (wide < 0), c.sign) << c.a << " vs " << c.b;
    }
}

// With true, "&", "=" and "+" are escaped, as a single value inside a query needs. With false, "&"
// and "=" stay as separators, backslashes turn into slashes, and a colon is still escaped.
TEST(Url, EncodesReservedSetsAndSlashes)
{
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"a b&c", true), kvl_string("a%20b%26c"));
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"a b&c", false), kvl_string("a%20b&c"));
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"C:\\dir\\f.txt", false), kvl_string("C%3A/dir/f.txt"));
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"\x00E9", true), kvl_string("%C3%A9"));
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"k=v+w", true), kvl_string("k%3Dv%2Bw"));
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"k=v", false), kvl_string("k=v"));
    EXPECT_EQ(kvl_from_unicode_to_url_utf8(L"\x7F~", false), kvl_string("%7F~"));
}

TEST(Url, DecodesEscapes)
{
    EXPECT_EQ(kvl_from_url_utf8_to_unicode("%C3%A9"), kvl_wstring(L"\x00E9"));
    // The escape is decoded before the text is converted, so the resulting zero ends it.
    EXPECT_EQ(kvl_from_url_utf8_to_unicode("ab%00cd"), kvl_wstring(L"ab"));
    // A plus sign stays a plus sign; it is not read as a space, as form decoding would do.
    EXPECT_EQ(kvl_from_url_utf8_to_unicode("a+b/c"), kvl_wstring(L"a+b/c"));
    EXPECT_EQ(kvl_from_url_utf8_to_unicode("%4g"), kvl_wstring(L"\x04")) << "digits taken from the first on";
    // A "%" at the end, or with one character after it, ends the text without reading past it.
    EXPECT_EQ(kvl_from_url_utf8_to_unicode("ab%"), kvl_wstring(L"ab"));
    EXPECT_EQ(kvl_from_url_utf8_to_unicode("ab%4"), kvl_wstring(L"ab\x04"));
}

TEST(Format, AnyLengthBothWidths)
{
    kvl_wstring longText(5000, L'x');
    kvl_wstring formatted = kvl_string_format(L"[%s]", longText.c_str());
    // 5000 characters and two brackets: nothing may be cut at a fixed buffer size.
    EXPECT_EQ(formatted.size(), 5002u);
    EXPECT_EQ(formatted.substr(0, 2), kvl_wstring(L"[x"));
    EXPECT_EQ(kvl_string_format("%d-%s", 7, "seven"), kvl_string("7-seven"));
    EXPECT_TRUE(kvl_string_format(L"").empty());
    // %hs takes a narrow string in a wide format, and 2 to the 40th needs all of the 64-bit
    // argument.
    EXPECT_EQ(kvl_string_format(L"%hs=%I64d", "n", 1LL << 40), kvl_wstring(L"n=1099511627776"));
}

TEST(Paths, SlashConversions)
{
    EXPECT_EQ(kvl_convert_path_to_os_accepted_path(L"a/b/c"), kvl_wstring(L"a\\b\\c"));
    EXPECT_EQ(kvl_convert_path_to_url_accepted_path(L"a\\b\\c"), kvl_wstring(L"a/b/c"));
}
