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
/// The type tag of a variant: which member of its value is meaningful.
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

/// A rectangle by its edges; right and bottom lie outside it (width is right - left).
struct KVLRect
{
    /// First column.
    kvl_int32 left;
    /// First row.
    kvl_int32 top;
    /// Column past the last.
    kvl_int32 right;
    /// Row past the last.
    kvl_int32 bottom;
};

/// A width and height in pixels.
struct KVLSize
{
    /// Columns.
    kvl_int32 width;
    /// Rows.
    kvl_int32 height;
};

/// A position in pixels.
struct KVLPoint
{
    /// Column.
    kvl_int32 x;
    /// Row.
    kvl_int32 y;
};

/// A rate as a fraction, for example frames per second 30000/1001.
struct KVLRate
{
    /// Numerator.
    kvl_uint32 num;
    /// Denominator.
    kvl_uint32 den;
};

/// A ratio as a fraction, for example a pixel aspect ratio 16/15.
struct KVLRatio
{
    /// Numerator.
    kvl_uint32 num;
    /// Denominator.
    kvl_uint32 den;
};

/// An 8-bit RGBA colour.
struct KVLColor
{
    /// Red.
    uint8_t r;
    /// Green.
    uint8_t g;
    /// Blue.
    uint8_t b;
    /// Alpha (255 opaque).
    uint8_t a;
};

/// A tagged value: the type and the member of the union it selects. A plain record, handled
/// only through the KVLVariant functions (Init before first use, Clear when done).
struct KVLVariantStruct
{
    /// Which member below holds the value.
    KVL_VARIANT_TYPE type;
    union
    {
        bool boolValue;  ///< KVL_VARIANT_BOOL
        kvl_int64 int64Value;  ///< KVL_VARIANT_INT64
        double doubleValue;  ///< KVL_VARIANT_DOUBLE
        KVLRect rectValue;  ///< KVL_VARIANT_RECT
        KVLSize sizeValue;  ///< KVL_VARIANT_SIZE
        KVLPoint pointValue;  ///< KVL_VARIANT_POINT
        KVLRate rateValue;  ///< KVL_VARIANT_RATE
        KVLRatio ratioValue;  ///< KVL_VARIANT_RATIO
        KVLColor colorValue;  ///< KVL_VARIANT_COLOR
        char* stringValue;  ///< KVL_VARIANT_STRING: owned, freed by KVLVariantClear
        wchar_t* wstringValue;  ///< KVL_VARIANT_WSTRING: owned, freed by KVLVariantClear
        KVLInterface* pInterface;  ///< KVL_VARIANT_INTERFACE: one reference, released by KVLVariantClear
    };
};

extern "C" {
/// Sets the type to empty; the value is not touched. Call before any other use.
KVL_CORE_LINK KVL_RESULT KVLVariantInit(KVLVariantStruct* pVariant);
/// Frees an owned string, releases an interface, sets the type to empty.
KVL_CORE_LINK KVL_RESULT KVLVariantClear(KVLVariantStruct* pVariant);
/// Clears pDest, then copies pSrc into it (strings duplicated, interfaces counted once more).
/// Null pointers: KVL_INVALID_POINTER.
KVL_CORE_LINK KVL_RESULT KVLVariantCopy(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc);
/// *pEqual: same type and same value (a NaN equals nothing). KVL_INVALID_ARG for an unknown type.
KVL_CORE_LINK KVL_RESULT KVLVariantCompare(const KVLVariantStruct* pFirst, const KVLVariantStruct* pSecond,
                                           bool* pEqual);
/// Converts pSrc (or pDest itself when pSrc is null) to newType into pDest. The destination
/// ends either of the new type or empty, never with its old value. A text that does not read
/// as the target gives KVL_INVALID_ARG with the rule's value stored.
KVL_CORE_LINK KVL_RESULT KVLVariantChangeType(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc,
                                              KVL_VARIANT_TYPE newType);

/// @name Assigning values
///@{

/// Clears pDest (returning its failure), then stores the type and the value; KVL_OK.
KVL_CORE_LINK KVL_RESULT KVLVariantAssignBool(KVLVariantStruct* pDest, bool value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignInt64(KVLVariantStruct* pDest, kvl_int64 value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignDouble(KVLVariantStruct* pDest, double value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignRect(KVLVariantStruct* pDest, const KVLRect& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignSize(KVLVariantStruct* pDest, const KVLSize& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignPoint(KVLVariantStruct* pDest, const KVLPoint& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignRate(KVLVariantStruct* pDest, const KVLRate& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignRatio(KVLVariantStruct* pDest, const KVLRatio& value);
KVL_CORE_LINK KVL_RESULT KVLVariantAssignColor(KVLVariantStruct* pDest, const KVLColor& value);
///@}
/// Copies the text. Out of memory: KVL_OUT_OF_MEMORY, the variant of the new type with a
/// null pointer (clearing it is harmless).
KVL_CORE_LINK KVL_RESULT KVLVariantAssignString(KVLVariantStruct* pDest, const char* pValue);
/// Copies the wide text, as KVLVariantAssignString does.
KVL_CORE_LINK KVL_RESULT KVLVariantAssignWString(KVLVariantStruct* pDest, const wchar_t* pValue);
/// Takes one reference on a non-null interface.
KVL_CORE_LINK KVL_RESULT KVLVariantAssignInterface(KVLVariantStruct* pDest, KVLInterface* pValue);

/// Heap copies (C heap), null for a null argument or when allocation fails.
KVL_CORE_LINK char* KVLVariantDuplicateString(const char* text);
/// A wide heap copy (C heap), null for a null argument or when allocation fails.
KVL_CORE_LINK wchar_t* KVLVariantDuplicateWString(const wchar_t* text);
/// Frees a string from KVLVariantDuplicateString (or a variant's text); null is ignored.
KVL_CORE_LINK void KVLVariantFreeString(void* text);
/// Frees a wide string from KVLVariantDuplicateWString; null is ignored.
KVL_CORE_LINK void KVLVariantFreeWString(void* text);
}
}
