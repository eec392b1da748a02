/*
 * Builds and owns the description of one property: its name, text, type, default, limits, access
 * and optional list of named values. The constructors that take values, the copy constructor and
 * assignment all go through Init, which casts the given default and limits to the property's type
 * and replaces what does not cast. The public name and description are bare pointers into the
 * strings each record holds, so a record must never be copied member by member.
 */
#include "core/PropertyStorageEx.h"

namespace kvl
{
namespace
{
// A number restricted to a list of named values has no range; its list already says what is
// allowed. Only a free integer or a double gets limits.
bool IsNumericRange(KVL_VARIANT_TYPE type, const KVLEnumDescriptionEntry* pEnum)
{
    return (type == KVL_VARIANT_INT64 && !pEnum) || type == KVL_VARIANT_DOUBLE;
}

// The value a description falls back to when its given default does not cast.
void NeutralValue(KVLVariantStruct* v, KVL_VARIANT_TYPE type, const KVLEnumDescriptionEntry* pEnum)
{
    switch (type)
    {
    case KVL_VARIANT_BOOL:
        KVLVariantAssignBool(v, false);
        break;
    case KVL_VARIANT_INT64:
        // With a list, the fallback must itself be a listed value, so the first entry is taken. A
        // list whose first entry has no name is empty and gives 0.
        KVLVariantAssignInt64(v, pEnum && pEnum[0].name ? pEnum[0].value : 0);
        break;
    case KVL_VARIANT_DOUBLE:
        KVLVariantAssignDouble(v, 0.0);
        break;
    case KVL_VARIANT_RECT:
        KVLVariantAssignRect(v, KVLRect{0, 0, 0, 0});
        break;
    case KVL_VARIANT_SIZE:
        KVLVariantAssignSize(v, KVLSize{0, 0});
        break;
    case KVL_VARIANT_POINT:
        KVLVariantAssignPoint(v, KVLPoint{0, 0});
        break;
    case KVL_VARIANT_RATE:
        KVLVariantAssignRate(v, KVLRate{0, 0});
        break;
    case KVL_VARIANT_RATIO:
        KVLVariantAssignRatio(v, KVLRatio{0, 0});
        break;
    case KVL_VARIANT_COLOR:
        // Opaque black: the last field is alpha.
        KVLVariantAssignColor(v, KVLColor{0, 0, 0, 255});
        break;
    case KVL_VARIANT_STRING:
        KVLVariantAssignString(v, "");
        break;
    case KVL_VARIANT_WSTRING:
        KVLVariantAssignWString(v, L"");
        break;
    default:
        KVLVariantClear(v);  // an interface default that does not cast stays empty
        break;
    }
}

// Casts a limit to the property's type, with no list of names. Only a failed cast takes the
// fallback: the text "abc" does, but an empty variant converts to 0 with KVL_OK, so a limit left
// empty ends as 0.
void Limit(KVLVariantStruct* v, const KVLVariantStruct& given, KVL_VARIANT_TYPE type, double fallback)
{
    if (CastVariantToKVLProperty(v, &given, type, -1, nullptr) == KVL_OK)
        return;
    if (type == KVL_VARIANT_INT64)
        KVLVariantAssignInt64(v, kvl_int64(fallback));
    else
        KVLVariantAssignDouble(v, fallback);
}
}

KVLPropertyInfo::KVLPropertyInfo()
    : name(L""),
      description(L""),
      type(KVL_VARIANT_EMPTY),
      contentType(-1),
      accessType(KVL_PROPERTY_ACCESS_FULL),
      pEnumDescription(nullptr)
{
    // The variants must be marked empty here, because Init clears them before storing and clearing
    // reads the type to decide what to free.
    KVLVariantInit(&defaultValue);
    KVLVariantInit(&minValue);
    KVLVariantInit(&maxValue);
}

KVLPropertyInfo::~KVLPropertyInfo() {}

KVLPropertyInfoImpl::KVLPropertyInfoImpl()
{
    // Repoints the base's literals at this record's own strings, as Init does, so the pointers
    // follow the same rule in every record.
    name = m_name.c_str();
    description = m_description.c_str();
}

KVLPropertyInfoImpl::KVLPropertyInfoImpl(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type,
                                         kvl_int32 contentType, const KVLVariantStruct& defaultValue,
                                         const KVLVariantStruct& minValue, const KVLVariantStruct& maxValue,
                                         KVL_PROPERTY_ACCESS_TYPE accessType,
                                         const KVLEnumDescriptionEntry* pEnumDescription)
{
    Init(name, description, type, contentType, defaultValue, minValue, maxValue, accessType, pEnumDescription);
}

KVLPropertyInfoImpl::KVLPropertyInfoImpl(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type,
                                         kvl_int32 contentType, const KVLVariantStruct& defaultValue,
                                         const KVLVariantStruct& minValue, const KVLVariantStruct& maxValue,
                                         bool fullAccess, const KVLEnumDescriptionEntry* pEnumDescription)
{
    // The flag chooses between two kinds of access only; false still allows both reading and
    // writing.
    Init(name, description, type, contentType, defaultValue, minValue, maxValue,
         fullAccess ? KVL_PROPERTY_ACCESS_FULL : KVL_PROPERTY_ACCESS_READ_WRITE, pEnumDescription);
}

// The base is default-constructed on purpose: Init needs empty variants to clear, and name and
// description must point at this record's strings, not the other's.
KVLPropertyInfoImpl::KVLPropertyInfoImpl(const KVLPropertyInfoImpl& other) : KVLPropertyInfo()
{
    Init(other.name, other.description, other.type, other.contentType, other.defaultValue, other.minValue,
         other.maxValue, other.accessType, other.pEnumDescription);
}

KVLPropertyInfoImpl& KVLPropertyInfoImpl::operator=(const KVLPropertyInfoImpl& other)
{
    if (this != &other)
        Init(other.name, other.description, other.type, other.contentType, other.defaultValue, other.minValue,
             other.maxValue, other.accessType, other.pEnumDescription);
    return *this;
}

KVLPropertyInfoImpl::~KVLPropertyInfoImpl()
{
    // The base destructor releases nothing, so the texts and interface references held by the
    // three variants are given back here.
    KVLVariantClear(&defaultValue);
    KVLVariantClear(&minValue);
    KVLVariantClear(&maxValue);
}

void KVLPropertyInfoImpl::Init(const wchar_t* newName, const wchar_t* newDescription, KVL_VARIANT_TYPE newType,
                               kvl_int32 newContentType, const KVLVariantStruct& newDefault,
                               const KVLVariantStruct& newMin, const KVLVariantStruct& newMax,
                               KVL_PROPERTY_ACCESS_TYPE newAccess, const KVLEnumDescriptionEntry* pEnum)
{
    // The given variants may belong to this very record (assignment to itself's copy).
    KVLVariantStruct givenDefault, givenMin, givenMax;
    KVLVariantInit(&givenDefault);
    KVLVariantInit(&givenMin);
    KVLVariantInit(&givenMax);
    KVLVariantCopy(&givenDefault, &newDefault);
    KVLVariantCopy(&givenMin, &newMin);
    KVLVariantCopy(&givenMax, &newMax);

    // A null name or description becomes an empty string, so the public pointers are never null
    // and can be compared with wcscmp.
    m_name = newName ? newName : L"";
    m_description = newDescription ? newDescription : L"";
    // Taken again after each assignment, since assigning a string may move its buffer.
    name = m_name.c_str();
    description = m_description.c_str();
    type = newType;
    contentType = newContentType;
    accessType = newAccess;
    pEnumDescription = pEnum;

    // For a type without a range the limits stay empty from here on.
    KVLVariantClear(&defaultValue);
    KVLVariantClear(&minValue);
    KVLVariantClear(&maxValue);
    // The test relies on the type values running without a gap from BOOL to INTERFACE; an EMPTY
    // type keeps an empty default. For a list with the values 5 and 6, an empty default reads as
    // 0, matches no entry and is replaced by 5.
    if (type >= KVL_VARIANT_BOOL && type <= KVL_VARIANT_INTERFACE &&
        CastVariantToKVLProperty(&defaultValue, &givenDefault, type, contentType, pEnum) != KVL_OK)
        NeutralValue(&defaultValue, type, pEnum);
    if (IsNumericRange(type, pEnum))
    {
        Limit(&minValue, givenMin, type, -2147483648.0);
        Limit(&maxValue, givenMax, type, 2147483647.0);
    }
    KVLVariantClear(&givenDefault);
    KVLVariantClear(&givenMin);
    KVLVariantClear(&givenMax);
}
}
