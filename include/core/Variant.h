/// @file
/// The tagged value of the system: every property, default, limit and value exchanged with
/// component libraries. Handled only through these functions, so strings are always
/// allocated and freed by this library (the C heap) and interfaces always counted.
/// A variant is a value: callers serialise access to a shared one.
#pragma once

#include "Interface.h"
#include "Platform.h"
#include "Result.h"

namespace kvl
{
enum KVL_VARIANT_TYPE : int32_t
{
    KVL_VARIANT_EMPTY = 0,
    KVL_VARIANT_BOOL = 1,
    KVL_VARIANT_INT64 = 2,
    KVL_VARIANT_DOUBLE = 3,
    KVL_VARIANT_RECT = 4,
    KVL_VARIANT_SIZE = 5,
    KVL_VARIANT_POINT = 6,
    KVL_VARIANT_RATE = 7,
    KVL_VARIANT_RATIO = 8,
    KVL_VARIANT_COLOR = 9,
    KVL_VARIANT_STRING = 10,     ///< owned zero-terminated UTF-8 text
    KVL_VARIANT_WSTRING = 11,    ///< owned zero-terminated wide text
    KVL_VARIANT_INTERFACE = 12,  ///< one counted reference (the pointer may be null)
};

struct KVLRect
{
    kvl_int32 left;
    kvl_int32 top;
    kvl_int32 right;
    kvl_int32 bottom;
};

struct KVLSize
{
    kvl_int32 width;
    kvl_int32 height;
};

struct KVLPoint
{
    kvl_int32 x;
    kvl_int32 y;
};

struct KVLRate
{
    kvl_uint32 num;
    kvl_uint32 den;
};

struct KVLRatio
{
    kvl_uint32 num;
    kvl_uint32 den;
};

struct KVLColor
{
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t a;
};

struct KVLVariantStruct
{
    KVL_VARIANT_TYPE type;
    union
    {
        bool boolValue;
        kvl_int64 int64Value;
        double doubleValue;
        KVLRect rectValue;
        KVLSize sizeValue;
        KVLPoint pointValue;
        KVLRate rateValue;
        KVLRatio ratioValue;
        KVLColor colorValue;
        char* stringValue;
        wchar_t* wstringValue;
        KVLInterface* pInterface;
    };
};

extern "C" {
/// Sets the type to empty; the value is not touched. Call before any other use.
KVL_CORE_LINK KVL_RESULT KVLVariantInit(KVLVariantStruct* pVariant);
/// Frees an owned string, releases an interface, sets the type to empty.
KVL_CORE_LINK KVL_RESULT KVLVariantClear(KVLVariantStruct* pVariant);
KVL_CORE_LINK KVL_RESULT KVLVariantCopy(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc);
/// *pEqual: same type and same value (a NaN equals nothing). KVL_INVALID_ARG for an unknown type.
KVL_CORE_LINK KVL_RESULT KVLVariantCompare(const KVLVariantStruct* pFirst, const KVLVariantStruct* pSecond,
                                           bool* pEqual);
/// Converts pSrc (or pDest itself when pSrc is null) to newType into pDest. The destination
/// ends either of the new type or empty, never with its old value. A text that does not read
/// as the target gives KVL_INVALID_ARG with the rule's value stored.
KVL_CORE_LINK KVL_RESULT KVLVariantChangeType(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc,
                                              KVL_VARIANT_TYPE newType);

KVL_CORE_LINK KVL_RESULT KVLVariantAssignBool(KVLVariantStruct* pDest, bool value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignInt64(KVLVariantStruct* pDest, kvl_int64 value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignDouble(KVLVariantStruct* pDest, double value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignRect(KVLVariantStruct* pDest, const KVLRect& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignSize(KVLVariantStruct* pDest, const KVLSize& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignPoint(KVLVariantStruct* pDest, const KVLPoint& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignRate(KVLVariantStruct* pDest, const KVLRate& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignRatio(KVLVariantStruct* pDest, const KVLRatio& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignColor(KVLVariantStruct* pDest, const KVLColor& value);
/// Copies the text. Out of memory: KVL_OUT_OF_MEMORY, the variant of the new type with a
/// null pointer (clearing it is harmless).
KVL_CORE_LINK KVL_RESULT KVLVariantAssignString(KVLVariantStruct* pDest, const char* pValue);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignWString(KVLVariantStruct* pDest, const wchar_t* pValue);
/// Takes one reference on a non-null interface.
KVL_CORE_LINK KVL_RESULT KVLVariantAssignInterface(KVLVariantStruct* pDest, KVLInterface* pValue);

/// Heap copies (C heap), null for a null argument or when allocation fails.
KVL_CORE_LINK char* KVLVariantDuplicateString(const char* text);
KVL_CORE_LINK wchar_t* KVLVariantDuplicateWString(const wchar_t* text);
KVL_CORE_LINK void KVLVariantFreeString(void* text);
KVL_CORE_LINK void KVLVariantFreeWString(void* text);
}
}
