// Variant functions: null checks, assignment, copy, comparison and the conversion matrix.
#include <math.h>

#include "ChildProcess.h"
#include "TestSupport.h"

using namespace kvl;

namespace
{
// Counts its references so tests can see every Acquire given back.
class Counted : public KVLInterfaceImpl<KVLInterface>
{
public:
    // Objects alive now, not objects ever made. Tests set it to zero before creating any.
    static int s_live;
    Counted() { ++s_live; }

protected:
    ~Counted() override { --s_live; }
};
int Counted::s_live = 0;

// Ties a variant to a scope, so texts and references are given back even when an ASSERT leaves the
// test early. Copying is disabled because two copies of the struct would free the same text twice.
struct Var
{
    Var() { KVLVariantInit(&v); }
    explicit Var(const char* text)
    {
        // Must come before the assignment, which gives up whatever the variant held before and so
        // needs a valid type to look at.
        KVLVariantInit(&v);
        KVLVariantAssignString(&v, text);
    }
    ~Var() { KVLVariantClear(&v); }
    Var(const Var&) = delete;
    Var& operator=(const Var&) = delete;
    KVLVariantStruct v;
};

// Other types yield a marker text, so a comparison fails with a readable message and no wrong
// member of the variant is read.
std::string TextOf(const KVLVariantStruct& v)
{
    if (v.type == KVL_VARIANT_STRING)
        return v.stringValue;
    if (v.type == KVL_VARIANT_WSTRING)
        return kvltest::Narrow(v.wstringValue);
    return "<not text>";
}
}

TEST(Variant, NullArgumentsAreReportedOnce)
{
    kvltest::ScopedWriter w(L"VariantTest");
    KVLVariantStruct v;
    KVLVariantInit(&v);
    bool equal = false;
    // The calls run while this array is being filled. A braced list is evaluated from left to
    // right, so message line i belongs to cases[i].
    struct Case
    {
        KVL_RESULT result;
        const wchar_t* message;
    } cases[] = {
        {KVLVariantInit(nullptr), L"invalid pointer : pVariant"},
        {KVLVariantClear(nullptr), L"invalid pointer : pVariant"},
        {KVLVariantCopy(nullptr, &v), L"invalid pointer : pDest"},
        {KVLVariantCopy(&v, nullptr), L"invalid pointer : pSrc"},
        {KVLVariantCompare(nullptr, &v, &equal), L"invalid pointer : pFirst"},
        {KVLVariantCompare(&v, nullptr, &equal), L"invalid pointer : pSecond"},
        {KVLVariantChangeType(nullptr, &v, KVL_VARIANT_INT64), L"invalid pointer : pDest"},
        {KVLVariantAssignInt64(nullptr, 1), L"invalid pointer : pDest"},
        {KVLVariantAssignString(&v, nullptr), L"invalid pointer : pValue"},
        {KVLVariantAssignWString(&v, nullptr), L"invalid pointer : pValue"},
        {KVLVariantAssignInterface(nullptr, nullptr), L"invalid pointer : pDest"},
    };
    // Stops the test on a wrong count, because the loop uses the line number to index cases.
    ASSERT_EQ(w.writer.lines.size(), sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < w.writer.lines.size(); ++i)
    {
        EXPECT_EQ(cases[i].result, KVL_INVALID_POINTER) << i;
        EXPECT_NE(w.writer.lines[i].find(std::wstring(L"Assertion failed:") + cases[i].message), std::wstring::npos) << i;
        EXPECT_EQ(w.writer.scopes[i], L"Variant") << "no scope name: the source file's";
    }
    // v served as the valid argument in several calls; none of the refused ones may have changed
    // it.
    EXPECT_EQ(v.type, KVL_VARIANT_EMPTY);
}

TEST(Variant, ConversionMatrix)
{
    // A failed row still expects a text, as the destination then holds the default of the wanted
    // type, such as 0,0,0,255 for a colour. The details differ by type: 0x1F is hexadecimal and
    // gives 31, while 0X1F stops at the X and gives 0; an empty text is a valid 0 for an integer
    // but no valid bool; a colour part keeps its low byte, so 266 becomes 10.
    struct Case
    {
        const char* from;       // source as a narrow text, or null for the setup below
        KVL_VARIANT_TYPE to;
        KVL_RESULT result;
        const char* expected;   // the result's text (through a string conversion)
    } textCases[] = {
        {"0x1F", KVL_VARIANT_INT64, KVL_OK, "31"},
        {"0X1F", KVL_VARIANT_INT64, KVL_OK, "0"},
        {"12abc", KVL_VARIANT_INT64, KVL_OK, "12"},
        {"abc", KVL_VARIANT_INT64, KVL_INVALID_ARG, "0"},
        {"", KVL_VARIANT_INT64, KVL_OK, "0"},
        {"   ", KVL_VARIANT_INT64, KVL_OK, "0"},
        {"  -42", KVL_VARIANT_INT64, KVL_OK, "-42"},
        {"0x", KVL_VARIANT_INT64, KVL_OK, "0"},
        {"0xzz", KVL_VARIANT_INT64, KVL_INVALID_ARG, "0"},
        {"maybe", KVL_VARIANT_BOOL, KVL_INVALID_ARG, "false"},
        {"", KVL_VARIANT_BOOL, KVL_INVALID_ARG, "false"},
        {"1", KVL_VARIANT_BOOL, KVL_OK, "true"},
        {"TRUE", KVL_VARIANT_BOOL, KVL_OK, "true"},
        {"tRue", KVL_VARIANT_BOOL, KVL_INVALID_ARG, "false"},
        {"False", KVL_VARIANT_BOOL, KVL_OK, "false"},
        {"2.5", KVL_VARIANT_DOUBLE, KVL_OK, "2.500000"},
        {"x", KVL_VARIANT_DOUBLE, KVL_INVALID_ARG, "0.000000"},
        {" ", KVL_VARIANT_DOUBLE, KVL_OK, "0.000000"},
        {"10,20,30,255", KVL_VARIANT_COLOR, KVL_OK, "10,20,30,255"},
        {"266,1,2,3", KVL_VARIANT_COLOR, KVL_OK, "10,1,2,3"},
        {"x", KVL_VARIANT_COLOR, KVL_INVALID_ARG, "0,0,0,255"},
        {"1,2,3,4", KVL_VARIANT_RECT, KVL_OK, "1,2,3,4"},
        {"-5,7", KVL_VARIANT_POINT, KVL_OK, "-5,7"},
        {"640,480", KVL_VARIANT_SIZE, KVL_OK, "640,480"},
        {"30000,1001", KVL_VARIANT_RATE, KVL_OK, "30000,1001"},
        {"16,9", KVL_VARIANT_RATIO, KVL_OK, "16,9"},
        {"y,9", KVL_VARIANT_RATIO, KVL_INVALID_ARG, "0,0"},
        {"caf\xC3\xA9", KVL_VARIANT_WSTRING, KVL_OK, "caf\xC3\xA9"},
        {"7", KVL_VARIANT_EMPTY, KVL_INVALID_ARG, "<not text>"},
        {"7", KVL_VARIANT_INTERFACE, KVL_INVALID_ARG, "<not text>"},
    };
    for (const Case& c : textCases)
    {
        // Every row runs twice, from narrow and from wide text, and both must give the same
        // result.
        for (bool wide : {false, true})
        {
            Var src, dst;
            if (wide)
                KVLVariantAssignWString(&src.v, kvl_from_utf8_to_unicode(c.from).c_str());
            else
                KVLVariantAssignString(&src.v, c.from);
            EXPECT_EQ(KVLVariantChangeType(&dst.v, &src.v, c.to), c.result) << c.from << " wide " << wide;
            // No text converts to these two types, so the destination is left empty and there is
            // no default value of the wanted type to look at.
            bool failedToNothing = c.to == KVL_VARIANT_EMPTY || c.to == KVL_VARIANT_INTERFACE;
            EXPECT_EQ(dst.v.type, failedToNothing ? KVL_VARIANT_EMPTY : c.to) << c.from;
            // An empty destination has nothing to print, so the expected text of those rows is not
            // compared. Wide to wide is a plain copy and is checked only for result and type.
            if (failedToNothing || (wide && c.to == KVL_VARIANT_WSTRING))
                continue;
            // Brings the converted value back to text, so one column can serve all types: "-5,7"
            // becomes a point and must print as "-5,7" again. Wide text is copied instead, and
            // TextOf narrows it.
            Var text;
            if (dst.v.type == KVL_VARIANT_WSTRING)
                KVLVariantCopy(&text.v, &dst.v);
            else
                KVLVariantChangeType(&text.v, &dst.v, KVL_VARIANT_STRING);
            EXPECT_EQ(TextOf(text.v), c.expected) << c.from << " wide " << wide;
        }
    }
}

// Integers to wide text across the nine-digit steps, into a destination holding a shorter,
// an equal or a longer text (a longer one is written over in place).
TEST(Variant, IntegersToWideTextIntoAnyDestination)
{
    struct Case
    {
        kvl_int64 value;
        const wchar_t* text;
    };
    // The values sit on both sides of the nine-digit step (999999999 and 1000000000) and of 32
    // bits. The long negative one has zeros in the middle that must not be dropped. INT64_MIN has
    // no positive counterpart in 64 bits, so it cannot simply be negated.
    const Case cases[] = {{0, L"0"},
                          {-7, L"-7"},
                          {999999999, L"999999999"},
                          {1000000000, L"1000000000"},
                          {4294967295LL, L"4294967295"},
                          {4294967296LL, L"4294967296"},
                          {-1000000000000000001LL, L"-1000000000000000001"},
                          {INT64_MAX, L"9223372036854775807"},
                          {INT64_MIN, L"-9223372036854775808"}};
    for (const Case& c : cases)
        for (const wchar_t* before : {L"", L"x", L"-9223372036854775808", L"a text longer than any number"})
        {
            Var number, out;
            KVLVariantAssignInt64(&number.v, c.value);
            // Gives the destination an old text first. The third one has 20 characters, as many as
            // the longest result, so it fits exactly; after a longer one, a missing terminator
            // would leave old characters showing.
            KVLVariantAssignWString(&out.v, before);
            ASSERT_EQ(KVLVariantChangeType(&out.v, &number.v, KVL_VARIANT_WSTRING), KVL_OK);
            ASSERT_EQ(out.v.type, KVL_VARIANT_WSTRING);
            EXPECT_STREQ(out.v.wstringValue, c.text) << "over \"" << kvltest::Narrow(before) << "\"";
        }
}

TEST(Variant, NumbersRecordsAndEmptyToText)
{
    Var v, out;
    // The fraction is cut towards zero: -2.7 gives -2, where rounding down would give -3.
    KVLVariantAssignDouble(&v.v, -2.7);
    ASSERT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_INT64), KVL_OK);
    EXPECT_EQ(out.v.int64Value, -2);
    KVLVariantAssignDouble(&v.v, 0.0);
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_INT64);
    EXPECT_EQ(out.v.int64Value, 0);
    KVLVariantAssignDouble(&v.v, NAN);
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_INT64);
    EXPECT_EQ(out.v.int64Value, 0);
    // Too large for 64 bits, so the result is held at the largest integer; the NaN above gives 0.
    // Both conversions have a fixed answer where a plain C++ cast is undefined.
    KVLVariantAssignDouble(&v.v, 1e300);
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_INT64);
    EXPECT_EQ(out.v.int64Value, INT64_MAX);
    ASSERT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_STRING), KVL_OK);
    // 1e300 has 301 digits before the point; the point and six decimals make 308.
    EXPECT_EQ(strlen(out.v.stringValue), 308u);  // every digit of "%lf" of 1e300

    KVLVariantAssignDouble(&v.v, 2.5);
    EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_STRING), KVL_OK);
    EXPECT_STREQ(out.v.stringValue, "2.500000");
    // A double converts to narrow text but not to wide. The refusal also empties the destination,
    // so the earlier "2.500000" does not survive it.
    EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_WSTRING), KVL_INVALID_ARG);
    EXPECT_EQ(out.v.type, KVL_VARIANT_EMPTY);
    EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_BOOL), KVL_OK);
    EXPECT_TRUE(out.v.boolValue);

    KVLVariantAssignInt64(&v.v, -5);
    EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_WSTRING), KVL_OK);
    EXPECT_STREQ(out.v.wstringValue, L"-5");
    for (kvl_int64 n : {kvl_int64(0), kvl_int64(7), INT64_MAX, INT64_MIN})
    {
        KVLVariantAssignInt64(&v.v, n);
        wchar_t expected[32];
        // The C runtime's own formatting serves as the reference. The longest number takes 20
        // characters and a terminator, well within 32.
        _snwprintf(expected, 32, L"%I64d", n);
        EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_WSTRING), KVL_OK);
        EXPECT_STREQ(out.v.wstringValue, expected);
    }
    KVLVariantAssignInt64(&v.v, INT64_MIN);
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_STRING);
    EXPECT_STREQ(out.v.stringValue, "-9223372036854775808");
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_DOUBLE);
    // The value is minus two to the 63rd, which a double holds exactly, so comparing for equality
    // is sound.
    EXPECT_EQ(out.v.doubleValue, -9223372036854775808.0);
    EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_RECT), KVL_INVALID_ARG);
    EXPECT_EQ(out.v.type, KVL_VARIANT_EMPTY);

    KVLVariantAssignBool(&v.v, true);
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_WSTRING);
    EXPECT_STREQ(out.v.wstringValue, L"true");
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_DOUBLE);
    EXPECT_EQ(out.v.doubleValue, 1.0);

    KVLVariantAssignColor(&v.v, KVLColor{10, 20, 30, 255});
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_STRING);
    EXPECT_STREQ(out.v.stringValue, "10,20,30,255");
    Var back;
    // The text made from a colour must read back as the same colour, compared over its four bytes.
    EXPECT_EQ(KVLVariantChangeType(&back.v, &out.v, KVL_VARIANT_COLOR), KVL_OK);
    EXPECT_EQ(memcmp(&back.v.colorValue, &v.v.colorValue, 4), 0);
    KVLVariantAssignRect(&v.v, KVLRect{-1, 2, 3, 4});
    KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_WSTRING);
    EXPECT_STREQ(out.v.wstringValue, L"-1,2,3,4");
    // Records do not convert into one another, even where the source has enough numbers to fill
    // the target.
    EXPECT_EQ(KVLVariantChangeType(&out.v, &v.v, KVL_VARIANT_SIZE), KVL_INVALID_ARG);

    Var empty;
    // An empty variant converts to the simple types and to texts, and to empty itself, but not to
    // a rectangle or an interface.
    struct
    {
        KVL_VARIANT_TYPE to;
        KVL_RESULT result;
    } fromEmpty[] = {{KVL_VARIANT_BOOL, KVL_OK},   {KVL_VARIANT_INT64, KVL_OK},       {KVL_VARIANT_DOUBLE, KVL_OK},
                     {KVL_VARIANT_STRING, KVL_OK}, {KVL_VARIANT_WSTRING, KVL_OK},     {KVL_VARIANT_RECT, KVL_INVALID_ARG},
                     {KVL_VARIANT_EMPTY, KVL_OK},  {KVL_VARIANT_INTERFACE, KVL_INVALID_ARG}};
    for (const auto& c : fromEmpty)
        EXPECT_EQ(KVLVariantChangeType(&out.v, &empty.v, c.to), c.result) << c.to;
    KVLVariantChangeType(&out.v, &empty.v, KVL_VARIANT_WSTRING);
    // The result is a real, empty text and not a null pointer.
    EXPECT_STREQ(out.v.wstringValue, L"");
}

TEST(Variant, InPlaceAndSameTypeConversions)
{
    Var v("7");
    // A null source means that the destination is its own source. The old text has to be read
    // before it is freed, or the 7 would be lost.
    ASSERT_EQ(KVLVariantChangeType(&v.v, nullptr, KVL_VARIANT_INT64), KVL_OK);
    EXPECT_EQ(v.v.type, KVL_VARIANT_INT64);
    EXPECT_EQ(v.v.int64Value, 7);
    // Passing the same address twice also converts in place.
    EXPECT_EQ(KVLVariantChangeType(&v.v, &v.v, KVL_VARIANT_STRING), KVL_OK);
    EXPECT_STREQ(v.v.stringValue, "7");
    EXPECT_EQ(KVLVariantChangeType(&v.v, nullptr, KVL_VARIANT_STRING), KVL_OK) << "same type in place: nothing";

    Var copy;
    ASSERT_EQ(KVLVariantChangeType(&copy.v, &v.v, KVL_VARIANT_STRING), KVL_OK);
    // With a shared pointer, the two Var destructors would free one text twice.
    EXPECT_NE(copy.v.stringValue, v.v.stringValue) << "a distinct destination gets its own text";
    EXPECT_STREQ(copy.v.stringValue, "7");

    Counted::s_live = 0;
    Counted* object = new Counted;
    Var held, other;
    // Nothing but the variant holds the object, so the raw pointer stays valid only while held or
    // other refers to it.
    KVLVariantAssignInterface(&held.v, object);
    EXPECT_EQ(object->RefCount(), 1);
    KVLVariantChangeType(&other.v, &held.v, KVL_VARIANT_INTERFACE);
    EXPECT_EQ(object->RefCount(), 2);
    // other holds the second reference. An interface has no text form, so the conversion fails,
    // yet it must still release that reference when it empties the variant.
    EXPECT_EQ(KVLVariantChangeType(&other.v, nullptr, KVL_VARIANT_STRING), KVL_INVALID_ARG);
    EXPECT_EQ(other.v.type, KVL_VARIANT_EMPTY);
    EXPECT_EQ(object->RefCount(), 1) << "the in-place source's reference is given back";
    KVLVariantClear(&held.v);
    EXPECT_EQ(Counted::s_live, 0);

    // Only the type is set, to a number the functions do not handle, so they must refuse it by
    // type alone. It is a plain struct and not a Var, so no clear ever runs on it.
    KVLVariantStruct unknown;
    unknown.type = KVL_VARIANT_TYPE(13);
    Var dst;
    EXPECT_EQ(KVLVariantChangeType(&dst.v, &unknown, KVL_VARIANT_STRING), KVL_INVALID_ARG);
    EXPECT_EQ(dst.v.type, KVL_VARIANT_EMPTY);
    EXPECT_EQ(KVLVariantCopy(&dst.v, &unknown), KVL_INVALID_ARG);
}

TEST(Variant, AssignCopyAndClearKeepReferencesAndTexts)
{
    Counted::s_live = 0;
    Counted* a = new Counted;
    Counted* b = new Counted;
    {
        Var v;
        KVLVariantAssignInterface(&v.v, a);
        // The count is 1 here: releasing the old interface before acquiring the new one would
        // delete the very object being assigned.
        KVLVariantAssignInterface(&v.v, a);  // its own interface again
        EXPECT_EQ(a->RefCount(), 1);
        KVLVariantAssignInterface(&v.v, b);
        EXPECT_EQ(Counted::s_live, 1) << "a was released";
        Var c;
        KVLVariantCopy(&c.v, &v.v);
        EXPECT_EQ(b->RefCount(), 2);
        // A null interface is a value of its own: the type stays KVL_VARIANT_INTERFACE, and only
        // the reference to b is given back.
        KVLVariantAssignInterface(&c.v, nullptr);
        EXPECT_EQ(c.v.type, KVL_VARIANT_INTERFACE);
        EXPECT_EQ(b->RefCount(), 1);
        // Replacing the interface with a number drops the last reference to b, so b is deleted
        // here.
        KVLVariantAssignInt64(&v.v, 3);
    }
    EXPECT_EQ(Counted::s_live, 0);

    Var s("abc");
    // The source is the buffer about to be replaced, so the new copy must be made before the old
    // text is freed.
    KVLVariantAssignString(&s.v, s.v.stringValue);  // its own text
    EXPECT_STREQ(s.v.stringValue, "abc");
    KVLVariantAssignWString(&s.v, L"w");
    EXPECT_EQ(s.v.type, KVL_VARIANT_WSTRING);
    Var empty;
    // Copying an empty variant succeeds and also frees what the destination held.
    EXPECT_EQ(KVLVariantCopy(&s.v, &empty.v), KVL_OK);
    EXPECT_EQ(s.v.type, KVL_VARIANT_EMPTY);
    EXPECT_EQ(KVLVariantCopy(&s.v, &s.v), KVL_OK);
    EXPECT_EQ(KVLVariantClear(&s.v), KVL_OK);
}

TEST(Variant, CompareByTypeAndValue)
{
    Var a, b;
    bool equal = true;
    KVLVariantAssignDouble(&a.v, NAN);
    // Two separate variants with NaN compare by value, and NaN is not equal to itself.
    KVLVariantAssignDouble(&b.v, NAN);
    KVLVariantCompare(&a.v, &b.v, &equal);
    EXPECT_FALSE(equal);
    // Set to the opposite of the expected answer, so the check shows that the call wrote it.
    equal = false;
    KVLVariantCompare(&a.v, &a.v, &equal);
    EXPECT_TRUE(equal) << "a variant equals itself without looking at the value";
    KVLVariantAssignInt64(&b.v, 1);
    KVLVariantAssignDouble(&a.v, 1.0);
    // Types are compared first and nothing is converted, so the integer 1 and the double 1.0 are
    // different.
    KVLVariantCompare(&a.v, &b.v, &equal);
    EXPECT_FALSE(equal) << "different types";
    KVLVariantAssignString(&a.v, "Abc");
    KVLVariantAssignString(&b.v, "Abc");
    // The two texts lie in separate buffers, so equality must come from the characters. Case
    // counts, as the next comparison shows.
    KVLVariantCompare(&a.v, &b.v, &equal);
    EXPECT_TRUE(equal);
    KVLVariantAssignString(&b.v, "abc");
    KVLVariantCompare(&a.v, &b.v, &equal);
    EXPECT_FALSE(equal);
    KVLVariantAssignRect(&a.v, KVLRect{1, 2, 3, 4});
    // Differs only in the last number, so a comparison that stopped early would call the two
    // equal.
    KVLVariantAssignRect(&b.v, KVLRect{1, 2, 3, 5});
    KVLVariantCompare(&a.v, &b.v, &equal);
    EXPECT_FALSE(equal);
    KVLVariantAssignColor(&a.v, KVLColor{1, 2, 3, 4});
    KVLVariantAssignColor(&b.v, KVLColor{1, 2, 3, 4});
    KVLVariantCompare(&a.v, &b.v, &equal);
    EXPECT_TRUE(equal);
    KVLVariantStruct x, y;
    // Both types are the same unsupported number, so the call cannot answer "different types" and
    // has to fail.
    x.type = y.type = KVL_VARIANT_TYPE(40);
    equal = true;
    EXPECT_EQ(KVLVariantCompare(&x, &y, &equal), KVL_INVALID_ARG);
    EXPECT_TRUE(equal) << "not written";
}

TEST(Variant, DuplicateStrings)
{
    EXPECT_EQ(KVLVariantDuplicateString(nullptr), nullptr);
    EXPECT_EQ(KVLVariantDuplicateWString(nullptr), nullptr);
    char* copy = KVLVariantDuplicateString("abc");
    ASSERT_NE(copy, nullptr);
    // The block has exactly the size needed: three characters and a terminator make 4 bytes, and
    // the same in two-byte wide characters makes 8.
    EXPECT_EQ(_msize(copy), 4u);
    EXPECT_STREQ(copy, "abc");
    KVLVariantFreeString(copy);
    wchar_t* wide = KVLVariantDuplicateWString(L"abc");
    EXPECT_EQ(_msize(wide), 8u);
    KVLVariantFreeWString(wide);
}

TEST(Variant, OutOfMemoryIsReportedAndLeavesClearableValues)
{
    // The child takes the whole address space first: see tests/helpers/OomHelper.cpp.
    kvltest::ChildResult r = kvltest::RunChild(L"oom_helper.exe", L"");
    // Checked first, since the exit code means something only if the child ended by itself. Using
    // up the memory in a separate process keeps the test runner able to go on.
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.exitCode, 0u) << r.output;
    EXPECT_NE(r.output.find("ok"), std::string::npos);
}
