// values/: variants, the property storages plain and described, and the property descriptions;
// PropertyMapOps.h holds the walks both bags share.
//
// Variant functions: assignment, copy, comparison and the conversion matrix.
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include <new>

#include "core/Check.h"
#include "core/String.h"
#include "core/Variant.h"

namespace kvl
{
namespace
{
// "%I64d" without the printf machinery: the digits from the end of a small buffer, then
// moved to the front. The most negative value is handled through its unsigned magnitude.
template <class Char>
void FormatDecimal(kvl_int64 value, Char* out)
{
    // The longest result, the most negative value, has 19 digits and a sign. With the terminator,
    // out needs room for 21 characters.
    Char digits[24];
    Char* p = digits + 24;
    // Negating in unsigned arithmetic avoids the overflow that -value has for the most negative
    // number. For -5 the complement is 4, and adding 1 gives 5.
    kvl_uint64 magnitude = value < 0 ? ~kvl_uint64(value) + 1 : kvl_uint64(value);
    // 64-bit division is a library call on this target: nine digits at a time come from one,
    // the digits themselves from 32-bit arithmetic.
    while (magnitude > 0xFFFFFFFFu)
    {
        // For 5000000000 high is 5 and low is 0: nine zeros are written, then the 5 is left for
        // the 32-bit loop.
        kvl_uint64 high = magnitude / 1000000000u;
        kvl_uint32 low = kvl_uint32(magnitude - high * 1000000000u);
        // Always nine digits, even when low has run out, because its leading zeros are inner
        // digits of the whole number.
        for (int i = 0; i < 9; ++i)
        {
            *--p = Char('0' + int(low % 10));
            low /= 10;
        }
        magnitude = high;
    }
    kvl_uint32 rest = kvl_uint32(magnitude);
    // Runs at least once, so that 0 gives "0" and not an empty text.
    do
    {
        *--p = Char('0' + int(rest % 10));
        rest /= 10;
    } while (rest);
    if (value < 0)
        *--p = Char('-');
    size_t n = size_t(digits + 24 - p);
    for (size_t i = 0; i < n; ++i)
        out[i] = p[i];
    out[n] = Char(0);
}

// Relies on the type values running without gaps from EMPTY to INTERFACE.
bool IsKnownType(kvl_int32 type) { return type >= KVL_VARIANT_EMPTY && type <= KVL_VARIANT_INTERFACE; }

// Frees what the variant owns and marks it empty. The type decides which member is read, so it
// must never run on an uninitialised variant. Resetting the type makes a second call harmless.
void ReleasePayload(KVLVariantStruct* v)
{
    if (v->type == KVL_VARIANT_STRING || v->type == KVL_VARIANT_WSTRING)
        free(v->type == KVL_VARIANT_STRING ? static_cast<void*>(v->stringValue) : v->wstringValue);
    else if (v->type == KVL_VARIANT_INTERFACE && v->pInterface)
        v->pInterface->Release();
    v->type = KVL_VARIANT_EMPTY;
}

// Stores an already duplicated text (null after a failed allocation).
KVL_RESULT StoreString(KVLVariantStruct* v, char* copy)
{
    // The caller made the copy beforehand, so the source text may be the one freed here.
    ReleasePayload(v);
    // Set even when the copy is null: after a failed allocation the variant is a string with a
    // null text, which TextOf reads as empty.
    v->type = KVL_VARIANT_STRING;
    v->stringValue = copy;
    return copy ? KVL_OK : KVL_OUT_OF_MEMORY;
}

KVL_RESULT StoreWString(KVLVariantStruct* v, wchar_t* copy)
{
    ReleasePayload(v);
    v->type = KVL_VARIANT_WSTRING;
    v->wstringValue = copy;
    return copy ? KVL_OK : KVL_OUT_OF_MEMORY;
}

// Copies and stores a text, which may be the variant's own (a null text stays null).
KVL_RESULT StoreStringCopy(KVLVariantStruct* v, const char* text)
{
    if (!text)
    {
        // The result is dropped because StoreString takes a null pointer for a failed allocation,
        // while here it is a valid value.
        StoreString(v, nullptr);
        return KVL_OK;
    }
    // The argument is evaluated, and so the text duplicated, before StoreString releases the old
    // payload.
    return StoreString(v, KVLVariantDuplicateString(text));
}

KVL_RESULT StoreWStringCopy(KVLVariantStruct* v, const wchar_t* text)
{
    if (!text)
    {
        StoreWString(v, nullptr);
        return KVL_OK;
    }
    return StoreWString(v, KVLVariantDuplicateWString(text));
}

// A number written over the wide text the variant already holds, when that text is at least as
// long: the same result as a fresh copy, without freeing and allocating (a variant converted
// again and again keeps its block).
bool OverwriteWideText(KVLVariantStruct* v, kvl_int64 value)
{
    if (v->type != KVL_VARIANT_WSTRING || !v->wstringValue)
        return false;
    wchar_t wide[24];
    FormatDecimal(value, wide);
    // The current text's length stands in for the size of the block, which is not recorded. After
    // 42 is written over "12345" the variant counts as two characters long, so a following 100
    // needs a new block.
    size_t n = wcslen(wide);
    if (wcslen(v->wstringValue) < n)
        return false;
    wmemcpy(v->wstringValue, wide, n + 1);
    return true;
}

KVL_RESULT StoreInterface(KVLVariantStruct* v, KVLInterface* p)
{
    if (p)
        p->Acquire();  // before the old payload goes: it may be the same object
    ReleasePayload(v);
    v->type = KVL_VARIANT_INTERFACE;
    // A null interface is kept as type INTERFACE with a null pointer, which is not the same as an
    // empty variant.
    v->pInterface = p;
    return KVL_OK;
}

// Stores a plain value (taken by copy first: it may live in the variant itself).
template <class T>
KVL_RESULT StorePlain(KVLVariantStruct* v, KVL_VARIANT_TYPE type, T KVLVariantStruct::*member, T value)
{
    // The old payload has to go before the type changes, as the type is the only record of what
    // must be freed.
    ReleasePayload(v);
    v->type = type;
    v->*member = value;
    return KVL_OK;
}

// Makes a null text and an empty one the same for conversion and comparison.
const char* TextOf(const char* s) { return s ? s : ""; }
const wchar_t* TextOf(const wchar_t* s) { return s ? s : L""; }

// ---- text rules (the text is UTF-8)

bool OnlyWhiteSpace(const char* s)
{
    // An empty text passes too, which is why the number readers accept "" as zero.
    for (; *s; ++s)
        if (*s != ' ' && *s != '\t' && *s != '\n' && *s != '\r' && *s != '\v' && *s != '\f')
            return false;
    return true;
}

// Only these exact spellings count: " true", "yes" and "2" fail. The output is false on failure,
// so callers can store it in either case.
KVL_RESULT ReadBool(const char* text, bool* out)
{
    static const char* const yes[] = {"true", "True", "TRUE", "1"};
    static const char* const no[] = {"false", "False", "FALSE", "0"};
    *out = false;
    for (const char* t : yes)
        if (strcmp(text, t) == 0)
        {
            *out = true;
            return KVL_OK;
        }
    for (const char* t : no)
        if (strcmp(text, t) == 0)
            return KVL_OK;
    return KVL_INVALID_ARG;
}

// The readers follow C scanning ("%I64d", "0x%I64x", "%lf", "%d,%d"): leading white space
// is skipped, reading stops at the first character that does not fit, and a text that gives
// not even one field fails. They never read past the terminator.
KVL_RESULT ReadInt64(const char* text, kvl_int64* out)
{
    *out = 0;
    // A blank text is a valid zero, not an error.
    if (OnlyWhiteSpace(text))
        return KVL_OK;
    char* end = nullptr;
    // Only a lower-case "0x" at the very start means hexadecimal, and something must follow it:
    // "0x1F" is 31, while "0x" alone and " 0x1F" are read as decimal and give 0.
    bool hex = strlen(text) > 2 && text[0] == '0' && text[1] == 'x';
    const char* start = hex ? text + 2 : text;
    // Hexadecimal goes through the unsigned reader so that all 64 bits can be given: sixteen F
    // digits yield -1. A decimal number out of range is clamped to the nearest limit by strtoll.
    kvl_int64 value = hex ? kvl_int64(strtoull(start, &end, 16)) : strtoll(start, &end, 10);
    // Not one digit was read. Anything after a valid number is ignored, so "12abc" is 12.
    if (end == start)
        return KVL_INVALID_ARG;
    *out = value;
    return KVL_OK;
}

KVL_RESULT ReadDouble(const char* text, double* out)
{
    *out = 0.0;
    if (OnlyWhiteSpace(text))
        return KVL_OK;
    char* end = nullptr;
    // strtod takes its decimal point from the current C locale.
    double value = strtod(text, &end);
    if (end == text)
        return KVL_INVALID_ARG;
    *out = value;
    return KVL_OK;
}

// Reads up to `count` comma-separated numbers; fields the text does not give stay as they are.
KVL_RESULT ReadFields(const char* text, kvl_int32* fields, int count, bool asUnsigned)
{
    // The caller's preset fields stand, so a blank text gives the default record.
    if (OnlyWhiteSpace(text))
        return KVL_OK;
    const char* p = text;
    int read = 0;
    for (; read < count; ++read)
    {
        if (read > 0)
        {
            // The comma must follow the number directly: "10, 20" gives both numbers, since strtol
            // skips the space before 20, but "10 ,20" stops after 10.
            if (*p != ',')
                break;
            ++p;
        }
        char* end = nullptr;
        long long value = asUnsigned ? (long long)strtoul(p, &end, 10) : (long long)strtol(p, &end, 10);
        if (end == p)
            break;
        fields[read] = kvl_int32(value);
        p = end;
    }
    // One number is enough: "10" for a rectangle succeeds with the other three fields left at
    // their preset values.
    return read < 1 ? KVL_INVALID_ARG : KVL_OK;
}

// Writes the type and value directly without releasing anything, so dest must be empty, as Convert
// requires. On failure dest still becomes a record of the type asked for, with default fields.
KVL_RESULT ReadRecord(const char* text, KVL_VARIANT_TYPE type, KVLVariantStruct* dest)
{
    kvl_int32 f[4] = {0, 0, 0, 0};
    KVL_RESULT status;
    switch (type)
    {
    case KVL_VARIANT_RECT:
        status = ReadFields(text, f, 4, false);
        dest->rectValue = {f[0], f[1], f[2], f[3]};
        break;
    case KVL_VARIANT_COLOR:
        // A colour given as three numbers is opaque: "255,0,0" ends with alpha 255.
        f[3] = 255;
        status = ReadFields(text, f, 4, true);
        if (status != KVL_OK)
            f[0] = f[1] = f[2] = 0, f[3] = 255;
        // Each part keeps its low eight bits only, so 256 becomes 0.
        dest->colorValue = {uint8_t(f[0]), uint8_t(f[1]), uint8_t(f[2]), uint8_t(f[3])};
        break;
    default:
        // The remaining record types, size, point, rate and ratio, are all two numbers.
        status = ReadFields(text, f, 2, false);
        if (type == KVL_VARIANT_SIZE)
            dest->sizeValue = {f[0], f[1]};
        else if (type == KVL_VARIANT_POINT)
            dest->pointValue = {f[0], f[1]};
        else if (type == KVL_VARIANT_RATE)
            dest->rateValue = {kvl_uint32(f[0]), kvl_uint32(f[1])};
        else
            dest->ratioValue = {kvl_uint32(f[0]), kvl_uint32(f[1])};
        break;
    }
    dest->type = type;
    return status;
}

// Relies on the record types lying side by side from RECT to COLOR.
bool IsRecord(kvl_int32 type) { return type >= KVL_VARIANT_RECT && type <= KVL_VARIANT_COLOR; }

// The text of a record, or false for other types.
bool RecordText(const KVLVariantStruct& v, char* out, size_t size)
{
    // The text has the comma form that ReadFields reads, so a record survives the way to text and
    // back. A rate numerator of 4294967295 is written as -1 and the cast in ReadRecord turns it
    // back.
    switch (v.type)
    {
    case KVL_VARIANT_RECT:
        // Four numbers of at most 11 characters and three commas make 47, well within the 256 that
        // Convert passes; _snprintf would not terminate a text that filled the buffer.
        _snprintf(out, size, "%d,%d,%d,%d", v.rectValue.left, v.rectValue.top, v.rectValue.right, v.rectValue.bottom);
        return true;
    case KVL_VARIANT_SIZE:
        _snprintf(out, size, "%d,%d", v.sizeValue.width, v.sizeValue.height);
        return true;
    case KVL_VARIANT_POINT:
        _snprintf(out, size, "%d,%d", v.pointValue.x, v.pointValue.y);
        return true;
    case KVL_VARIANT_RATE:
        _snprintf(out, size, "%d,%d", int(v.rateValue.num), int(v.rateValue.den));
        return true;
    case KVL_VARIANT_RATIO:
        _snprintf(out, size, "%d,%d", int(v.ratioValue.num), int(v.ratioValue.den));
        return true;
    case KVL_VARIANT_COLOR:
        _snprintf(out, size, "%d,%d,%d,%d", v.colorValue.r, v.colorValue.g, v.colorValue.b, v.colorValue.a);
        return true;
    default:
        return false;
    }
}

// Drops the fraction towards zero, so -2.9 gives -2. The special cases come first because casting
// a NaN or an out-of-range double to an integer is undefined in C++.
kvl_int64 TruncateToInt64(double d)
{
    if (isnan(d))
        return 0;
    // This constant rounds to 2 to the power 63 as a double, the first value that no longer fits,
    // so the comparison has to include equality.
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    return kvl_int64(d);
}

KVL_RESULT StoreUtf8AsWide(KVLVariantStruct* dest, const char* text)
{
    kvl_wstring wide = kvl_from_utf8_to_unicode(text);
    return StoreWStringCopy(dest, wide.c_str());
}

// Conversion from a text (UTF-8) to any type the matrix allows.
KVL_RESULT FromText(const char* text, KVL_VARIANT_TYPE to, KVLVariantStruct* dest)
{
    switch (to)
    {
    case KVL_VARIANT_BOOL:
    {
        bool b;
        // The value is stored whatever the status: a text that does not parse leaves false in dest
        // and the error in the result. The two number cases work the same way.
        KVL_RESULT status = ReadBool(text, &b);
        KVLVariantAssignBool(dest, b);
        return status;
    }
    case KVL_VARIANT_INT64:
    {
        kvl_int64 n;
        KVL_RESULT status = ReadInt64(text, &n);
        KVLVariantAssignInt64(dest, n);
        return status;
    }
    case KVL_VARIANT_DOUBLE:
    {
        double d;
        KVL_RESULT status = ReadDouble(text, &d);
        KVLVariantAssignDouble(dest, d);
        return status;
    }
    case KVL_VARIANT_STRING:
        return StoreStringCopy(dest, text);
    case KVL_VARIANT_WSTRING:
        return StoreUtf8AsWide(dest, text);
    default:
        // What remains after the records are an interface and EMPTY, which no text can become.
        if (IsRecord(to))
            return ReadRecord(text, to, dest);
        return KVL_INVALID_ARG;
    }
}

// Converts `from` (not aliasing dest, dest empty) to `to`.
KVL_RESULT Convert(const KVLVariantStruct& from, KVL_VARIANT_TYPE to, KVLVariantStruct* dest)
{
    char text[256];
    switch (from.type)
    {
    // An empty variant reads as false, zero or an empty text, but does not become a record or an
    // interface.
    case KVL_VARIANT_EMPTY:
        if (to == KVL_VARIANT_BOOL)
            return KVLVariantAssignBool(dest, false);
        if (to == KVL_VARIANT_INT64)
            return KVLVariantAssignInt64(dest, 0);
        if (to == KVL_VARIANT_DOUBLE)
            return KVLVariantAssignDouble(dest, 0.0);
        if (to == KVL_VARIANT_STRING)
            return StoreStringCopy(dest, "");
        if (to == KVL_VARIANT_WSTRING)
            return StoreWStringCopy(dest, L"");
        return KVL_INVALID_ARG;
    case KVL_VARIANT_BOOL:
        if (to == KVL_VARIANT_INT64)
            return KVLVariantAssignInt64(dest, from.boolValue ? 1 : 0);
        if (to == KVL_VARIANT_DOUBLE)
            return KVLVariantAssignDouble(dest, from.boolValue ? 1.0 : 0.0);
        if (to == KVL_VARIANT_STRING)
            return StoreStringCopy(dest, from.boolValue ? "true" : "false");
        if (to == KVL_VARIANT_WSTRING)
            return StoreWStringCopy(dest, from.boolValue ? L"true" : L"false");
        return KVL_INVALID_ARG;
    case KVL_VARIANT_INT64:
        if (to == KVL_VARIANT_BOOL)
            return KVLVariantAssignBool(dest, from.int64Value != 0);
        // Integers beyond 2 to the power 53 may be rounded, as a double cannot hold them all.
        if (to == KVL_VARIANT_DOUBLE)
            return KVLVariantAssignDouble(dest, double(from.int64Value));
        if (to == KVL_VARIANT_STRING)
        {
            FormatDecimal(from.int64Value, text);
            return StoreStringCopy(dest, text);
        }
        if (to == KVL_VARIANT_WSTRING)
        {
            wchar_t wide[255];
            FormatDecimal(from.int64Value, wide);
            return StoreWStringCopy(dest, wide);
        }
        return KVL_INVALID_ARG;
    // A double converts to narrow text but not to wide text, nor to a record.
    case KVL_VARIANT_DOUBLE:
        if (to == KVL_VARIANT_BOOL)
            return KVLVariantAssignBool(dest, from.doubleValue != 0.0);
        if (to == KVL_VARIANT_INT64)
            return KVLVariantAssignInt64(dest, TruncateToInt64(from.doubleValue));
        if (to == KVL_VARIANT_STRING)
        {
            // "%lf" of a large double needs more than a small buffer: format at any length.
            kvl_string s = kvl_string_format("%lf", from.doubleValue);
            // "%lf" writes six decimals: 1.5 becomes "1.500000", and smaller fractions are rounded
            // away.
            return StoreStringCopy(dest, s.c_str());
        }
        return KVL_INVALID_ARG;
    case KVL_VARIANT_STRING:
        return FromText(TextOf(from.stringValue), to, dest);
    case KVL_VARIANT_WSTRING:
    {
        // Wide text goes through UTF-8 so that a single set of parsing rules serves both kinds of
        // text.
        kvl_string utf8 = kvl_from_unicode_to_utf8(TextOf(from.wstringValue));
        if (to == KVL_VARIANT_WSTRING)
            return KVL_INVALID_ARG;
        return FromText(utf8.c_str(), to, dest);
    }
    default:
        // Records convert to text only, not to each other or to a number. An interface converts to
        // nothing and ends in the error below.
        if (IsRecord(from.type) && (to == KVL_VARIANT_STRING || to == KVL_VARIANT_WSTRING))
        {
            RecordText(from, text, sizeof(text));
            return to == KVL_VARIANT_STRING ? StoreStringCopy(dest, text) : StoreUtf8AsWide(dest, text);
        }
        return KVL_INVALID_ARG;
    }
}
}

extern "C" {
// Must come before any other call on a new variant, since the others read the type to decide what
// to free. It releases nothing, so calling it on a variant that holds a text would lose that text.
KVL_RESULT KVLVariantInit(KVLVariantStruct* pVariant)
{
    KVL_RETURN_IF_INVALID_POINTER(pVariant);
    pVariant->type = KVL_VARIANT_EMPTY;
    return KVL_OK;
}

KVL_RESULT KVLVariantClear(KVLVariantStruct* pVariant)
{
    KVL_RETURN_IF_INVALID_POINTER(pVariant);
    ReleasePayload(pVariant);
    return KVL_OK;
}

// A text is duplicated and an interface shared with a reference of its own, so source and copy are
// cleared independently. The destination must be initialised; its old payload is released.
KVL_RESULT KVLVariantCopy(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    if (pDest == pSrc)
        return KVL_OK;
    switch (pSrc->type)
    {
    case KVL_VARIANT_EMPTY:
        return KVLVariantClear(pDest);
    case KVL_VARIANT_STRING:
        return StoreStringCopy(pDest, pSrc->stringValue);
    case KVL_VARIANT_WSTRING:
        return StoreWStringCopy(pDest, pSrc->wstringValue);
    case KVL_VARIANT_INTERFACE:
        return StoreInterface(pDest, pSrc->pInterface);
    default:
        // Checked before the release, so an unknown type leaves the destination as it was.
        if (!IsKnownType(pSrc->type))
            return KVL_INVALID_ARG;
        ReleasePayload(pDest);
        *pDest = *pSrc;  // plain values
        return KVL_OK;
    }
}

KVL_RESULT KVLVariantCompare(const KVLVariantStruct* pFirst, const KVLVariantStruct* pSecond, bool* pEqual)
{
    KVL_RETURN_IF_INVALID_POINTER(pFirst);
    KVL_RETURN_IF_INVALID_POINTER(pSecond);
    if (pFirst == pSecond)
    {
        *pEqual = true;
        return KVL_OK;
    }
    // Nothing is converted for the comparison: the integer 1 and the double 1.0 are different.
    if (pFirst->type != pSecond->type)
    {
        *pEqual = false;
        return KVL_OK;
    }
    const KVLVariantStruct& a = *pFirst;
    const KVLVariantStruct& b = *pSecond;
    switch (a.type)
    {
    case KVL_VARIANT_EMPTY:
        *pEqual = true;
        break;
    case KVL_VARIANT_BOOL:
        *pEqual = a.boolValue == b.boolValue;
        break;
    case KVL_VARIANT_INT64:
        *pEqual = a.int64Value == b.int64Value;
        break;
    // Ordinary floating-point equality: a NaN differs from another NaN, though a variant compared
    // with itself was already found equal above.
    case KVL_VARIANT_DOUBLE:
        *pEqual = a.doubleValue == b.doubleValue;
        break;
    case KVL_VARIANT_RECT:
        *pEqual = memcmp(&a.rectValue, &b.rectValue, sizeof(KVLRect)) == 0;
        break;
    // These four records are compared through the size member, which works only as long as they
    // share its storage and its layout of two 32-bit numbers.
    case KVL_VARIANT_SIZE:
    case KVL_VARIANT_POINT:
    case KVL_VARIANT_RATE:
    case KVL_VARIANT_RATIO:
        *pEqual = memcmp(&a.sizeValue, &b.sizeValue, sizeof(KVLSize)) == 0;
        break;
    case KVL_VARIANT_COLOR:
        *pEqual = memcmp(&a.colorValue, &b.colorValue, sizeof(KVLColor)) == 0;
        break;
    case KVL_VARIANT_STRING:
        *pEqual = strcmp(TextOf(a.stringValue), TextOf(b.stringValue)) == 0;
        break;
    case KVL_VARIANT_WSTRING:
        *pEqual = wcscmp(TextOf(a.wstringValue), TextOf(b.wstringValue)) == 0;
        break;
    // Identity of the pointers; the objects themselves are not asked.
    case KVL_VARIANT_INTERFACE:
        *pEqual = a.pInterface == b.pInterface;
        break;
    default:
        // An unknown type gives no answer, and *pEqual is left unset.
        return KVL_INVALID_ARG;
    }
    return KVL_OK;
}

// Converts pSrc into pDest, or pDest itself when pSrc is null or the same variant. The old content
// of pDest is gone even when the conversion fails, in place as well, so a caller that still needs
// the value must keep a copy.
KVL_RESULT KVLVariantChangeType(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc, KVL_VARIANT_TYPE newType)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    bool inPlace = pSrc == nullptr || pSrc == pDest;
    const KVLVariantStruct* source = inPlace ? pDest : pSrc;
    if (source->type == newType && IsKnownType(newType))
        return inPlace ? KVL_OK : KVLVariantCopy(pDest, pSrc);

    // Has to run before the destination's payload is released below, because it reuses that very
    // block.
    if (!inPlace && newType == KVL_VARIANT_WSTRING && source->type == KVL_VARIANT_INT64 &&
        OverwriteWideText(pDest, source->int64Value))
        return KVL_OK;

    // In place, the value is taken out of the destination first (and given back after).
    KVLVariantStruct from = *source;
    // Only the type is reset: the payload now belongs to "from", and releasing it here would free
    // the text that Convert is about to read.
    if (inPlace)
        pDest->type = KVL_VARIANT_EMPTY;
    else
        ReleasePayload(pDest);
    KVL_RESULT result = KVL_INVALID_ARG;
    try
    {
        // A request for EMPTY is refused with KVL_INVALID_ARG, and the destination ends empty.
        if (IsKnownType(from.type) && IsKnownType(newType) && newType != KVL_VARIANT_EMPTY)
            result = Convert(from, newType, pDest);
    }
    catch (const std::bad_alloc&)
    {
        // A text conversion could not get its memory: the destination ends empty.
        ReleasePayload(pDest);
        result = KVL_OUT_OF_MEMORY;
    }
    // Waits until Convert has finished reading. When not in place, "from" only borrows the
    // source's payload, and releasing it would leave the source with a freed text.
    if (inPlace)
        ReleasePayload(&from);
    return result;
}

KVL_RESULT KVLVariantAssignBool(KVLVariantStruct* pDest, bool value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    // StorePlain takes the value by copy, so a reference into pDest itself, as the record versions
    // below may receive, is read before the old payload goes.
    return StorePlain<bool>(pDest, KVL_VARIANT_BOOL, &KVLVariantStruct::boolValue, value);
}

KVL_RESULT KVLVariantAssignInt64(KVLVariantStruct* pDest, kvl_int64 value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<kvl_int64>(pDest, KVL_VARIANT_INT64, &KVLVariantStruct::int64Value, value);
}

KVL_RESULT KVLVariantAssignDouble(KVLVariantStruct* pDest, double value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<double>(pDest, KVL_VARIANT_DOUBLE, &KVLVariantStruct::doubleValue, value);
}

KVL_RESULT KVLVariantAssignRect(KVLVariantStruct* pDest, const KVLRect& value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<KVLRect>(pDest, KVL_VARIANT_RECT, &KVLVariantStruct::rectValue, value);
}

KVL_RESULT KVLVariantAssignSize(KVLVariantStruct* pDest, const KVLSize& value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<KVLSize>(pDest, KVL_VARIANT_SIZE, &KVLVariantStruct::sizeValue, value);
}

KVL_RESULT KVLVariantAssignPoint(KVLVariantStruct* pDest, const KVLPoint& value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<KVLPoint>(pDest, KVL_VARIANT_POINT, &KVLVariantStruct::pointValue, value);
}

KVL_RESULT KVLVariantAssignRate(KVLVariantStruct* pDest, const KVLRate& value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<KVLRate>(pDest, KVL_VARIANT_RATE, &KVLVariantStruct::rateValue, value);
}

KVL_RESULT KVLVariantAssignRatio(KVLVariantStruct* pDest, const KVLRatio& value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<KVLRatio>(pDest, KVL_VARIANT_RATIO, &KVLVariantStruct::ratioValue, value);
}

KVL_RESULT KVLVariantAssignColor(KVLVariantStruct* pDest, const KVLColor& value)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return StorePlain<KVLColor>(pDest, KVL_VARIANT_COLOR, &KVLVariantStruct::colorValue, value);
}

KVL_RESULT KVLVariantAssignString(KVLVariantStruct* pDest, const char* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    // A null text is refused here and the old value stays, whereas KVLVariantCopy carries a null
    // text over from its source.
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    return StoreStringCopy(pDest, pValue);
}

KVL_RESULT KVLVariantAssignWString(KVLVariantStruct* pDest, const wchar_t* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    return StoreWStringCopy(pDest, pValue);
}

KVL_RESULT KVLVariantAssignInterface(KVLVariantStruct* pDest, KVLInterface* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    // The variant adds its own reference and the caller keeps the one it had. Null is accepted.
    return StoreInterface(pDest, pValue);
}

// Returns a block the caller owns, or null for a null text or a failed allocation. It must come
// from malloc, because ReleasePayload and KVLVariantFreeString give it back with free.
char* KVLVariantDuplicateString(const char* text)
{
    if (!text)
        return nullptr;
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy)
        memcpy(copy, text, n);
    return copy;
}

wchar_t* KVLVariantDuplicateWString(const wchar_t* text)
{
    if (!text)
        return nullptr;
    // Counts characters including the terminator; only the allocation is in bytes, as wmemcpy
    // counts characters too.
    size_t n = wcslen(text) + 1;
    wchar_t* copy = static_cast<wchar_t*>(malloc(n * sizeof(wchar_t)));
    if (copy)
        wmemcpy(copy, text, n);
    return copy;
}

// The matching release for the two duplicate functions; null is allowed. A text still held by a
// variant must not be passed here, since clearing the variant would free it again.
void KVLVariantFreeString(void* text) { free(text); }
void KVLVariantFreeWString(void* text) { free(text); }
}
}
