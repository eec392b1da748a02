/*
 * A property bag in which each property must be described before it can be set. The descriptions
 * come from an array given to RegisterProperties, while m_values holds only values that were
 * actually set; reading falls back to the described default. A public write checks the access
 * flags, is cast to the described type, stored as a copy, and then announced first to
 * OnPropertyChanged and then to the observers. The "private" calls take the same path without the
 * access check. RegisterProperties has to come first, since without descriptions no name is found.
 */
#include <wchar.h>

#include "values/PropertyMapOps.h"
#include "core/Check.h"
#include "core/PropertyStorageEx.h"

namespace kvl
{
// An exported object, not a reference: callers built against the declaration use its address
// as the section itself. It needs nothing else of the library, so the static initialiser
// builds it as the library loads.
KVLCriticalSection KVLPropertyStorageExImpl::ms_csMaps;

// QueryInterface compares against exactly this value, so changing it would make existing callers
// fail to get the interface.
KVLGuid KVLPropertyStorageEx::IID()
{
    return KVLMakeGuid(0x16b8958d, 0xe943, 0x4a33, 0xa3, 0x5a, 0x88, 0x5a, 0xd8, 0x28, 0xf2, 0x67);
}

// Casts a value to a property's type; the content type is ignored. With a list of names, an
// integer property accepts either a listed number or a listed name. For Low=1 and High=2, the text
// "2" and the double 2.7 both read as 2 and match, "High" matches by name, and 7 is refused with
// KVL_INVALID_ARG. On that path the destination changes only when an entry matches.
KVL_RESULT CastVariantToKVLProperty(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc, KVL_VARIANT_TYPE type,
                                    kvl_int32, const KVLEnumDescriptionEntry* pEnumDescription)
{
    if (type != KVL_VARIANT_INT64 || !pEnumDescription)
        return KVLVariantChangeType(pDest, pSrc, type);
    KVLVariantStruct number;
    KVLVariantInit(&number);
    // Tried before the names, so a text beginning with digits counts as its number if that number
    // is listed, and an empty text counts as 0.
    if (KVLVariantChangeType(&number, pSrc, KVL_VARIANT_INT64) == KVL_OK)
    {
        // The list has no count; an entry with a null name ends it.
        for (const KVLEnumDescriptionEntry* e = pEnumDescription; e->name; ++e)
            if (e->value == number.int64Value)
                return KVLVariantAssignInt64(pDest, number.int64Value);
    }
    KVLVariantStruct text;
    KVLVariantInit(&text);
    // Some types have no wide text, a double for one; an unlisted double therefore returns the
    // conversion's error here.
    KVL_RESULT result = KVLVariantChangeType(&text, pSrc, KVL_VARIANT_WSTRING);
    if (result != KVL_OK)
        return result;
    result = KVL_INVALID_ARG;
    // A wide text may be null even after a successful conversion, hence the check before wcscmp.
    for (const KVLEnumDescriptionEntry* e = pEnumDescription; e->name && text.wstringValue; ++e)
        if (wcscmp(e->name, text.wstringValue) == 0)
        {
            result = KVLVariantAssignInt64(pDest, e->value);
            break;
        }
    KVLVariantClear(&text);
    return result;
}

KVLPropertyStorageExImpl::KVLPropertyStorageExImpl() : m_pPropertiesInfo(nullptr), m_propertiesCount(0) {}

KVLPropertyStorageExImpl::~KVLPropertyStorageExImpl() { KVLPropertyMapClear(m_values); }

void KVLPropertyStorageExImpl::AddObserver(KVLPropertyStorageObserver* pObserver)
{
    KVLObservableImpl<KVLPropertyStorageObserver>::AddObserver(pObserver);
}

void KVLPropertyStorageExImpl::RemoveObserver(KVLPropertyStorageObserver* pObserver)
{
    KVLObservableImpl<KVLPropertyStorageObserver>::RemoveObserver(pObserver);
}

// Keeps the pointer, not a copy: the array must outlive this object, and SetAccessType writes into
// it. Values already stored are left as they are.
KVL_RESULT KVLPropertyStorageExImpl::RegisterProperties(KVLPropertyInfoImpl* pPropertiesInfo, kvl_uint32 count)
{
    KVL_RETURN_IF_INVALID_POINTER(pPropertiesInfo);
    m_pPropertiesInfo = pPropertiesInfo;
    m_propertiesCount = count;
    return KVL_OK;
}

void KVLPropertyStorageExImpl::OnPropertyChanged(const wchar_t*) {}

KVLPropertyInfoImpl* KVLPropertyStorageExImpl::Find(const wchar_t* name)
{
    // A null name or a bag with nothing registered finds nothing. If two descriptions share a
    // name, the first one wins.
    for (kvl_uint32 i = 0; name && m_pPropertiesInfo && i < m_propertiesCount; ++i)
        if (wcscmp(m_pPropertiesInfo[i].name, name) == 0)
            return &m_pPropertiesInfo[i];
    return nullptr;
}

// Counts the descriptions, whereas GetPropertyCount and GetPropertyAt deal only with values that
// have been set.
kvl_uint32 KVLPropertyStorageExImpl::GetPropertiesInfoCount() { return m_propertiesCount; }

KVL_RESULT KVLPropertyStorageExImpl::GetPropertyInfo(kvl_uint32 index, const KVLPropertyInfo** ppParamInfo)
{
    KVL_RETURN_IF_INVALID_POINTER(ppParamInfo);
    // Callers pass indexes below the count; anything else is refused, not read.
    KVL_RETURN_IF_FALSE(index < m_propertiesCount, KVL_OUT_OF_RANGE);
    *ppParamInfo = &m_pPropertiesInfo[index];
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageExImpl::GetPropertyInfo(const wchar_t* name, const KVLPropertyInfo** ppParamInfo)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(ppParamInfo);
    KVLPropertyInfoImpl* info = Find(name);
    if (!info)
        return KVL_NOT_FOUND;
    *ppParamInfo = info;
    return KVL_OK;
}

// True for a described property even when no value was set; HasPrivateProperty is the test for a
// stored value.
bool KVLPropertyStorageExImpl::HasProperty(const wchar_t* name) { return Find(name) != nullptr; }

kvl_int32 KVLPropertyStorageExImpl::GetPropertyCount() { return kvl_int32(m_values.size()); }

KVL_RESULT KVLPropertyStorageExImpl::GetPropertyAt(kvl_int32 index, wchar_t* name, kvl_uint32 nameSize,
                                                   KVLVariantStruct* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    // KVLPropertyMapAt subtracts one from the size for the terminator, so zero must be stopped
    // here.
    KVL_RETURN_IF_FALSE(nameSize != 0, KVL_INVALID_ARG);
    return KVLPropertyMapAt(m_values, index, name, nameSize, pValue);
}

KVL_RESULT KVLPropertyStorageExImpl::SetProperty(const wchar_t* name, KVLVariantStruct value)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    const KVLPropertyInfo* info = nullptr;
    KVL_RESULT result = GetPropertyInfo(name, &info);
    if (result != KVL_OK)
        return result;
    // An unknown name has already returned KVL_NOT_FOUND, so a refusal here means that the
    // property exists but is read-only to outside callers.
    if (!(info->accessType & KVL_PROPERTY_ACCESS_WRITE))
        return KVL_ACCESS_DENIED;
    return SetPrivateProperty(name, value);
}

KVL_RESULT KVLPropertyStorageExImpl::GetProperty(const wchar_t* name, KVLVariantStruct* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    const KVLPropertyInfo* info = nullptr;
    KVL_RESULT result = GetPropertyInfo(name, &info);
    if (result != KVL_OK)
        return result;
    if (!(info->accessType & KVL_PROPERTY_ACCESS_READ))
        return KVL_ACCESS_DENIED;
    return GetPrivateProperty(name, pValue);
}

// Casts the value as a later set would, without storing it. The output must be an initialised
// variant, since the cast may release what it holds, and the caller clears it afterwards.
KVL_RESULT KVLPropertyStorageExImpl::ValidateProperty(const wchar_t* name, KVLVariantStruct value,
                                                      KVLVariantStruct* pOutValidated)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(pOutValidated);
    const KVLPropertyInfo* pParamInfo = nullptr;
    KVL_RETURN_IF_FAILED(GetPropertyInfo(name, &pParamInfo));
    KVL_RETURN_IF_FAILED(CastVariantToKVLProperty(pOutValidated, &value, pParamInfo->type, pParamInfo->contentType,
                                                  pParamInfo->pEnumDescription));
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageExImpl::SetPrivateProperty(const wchar_t* name, KVLVariantStruct value)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLVariantStruct validated;
    KVLVariantInit(&validated);
    KVL_RESULT result = ValidateProperty(name, value, &validated);
    // The map takes its own copy, so both the caller's value and the validated one remain to be
    // released by their owners.
    if (result == KVL_OK)
        result = KVLPropertyMapSet(m_values, name, validated);
    if (result == KVL_OK)
    {
        // Runs after the value is stored, so a handler that reads the property sees the new value.
        // Setting an equal value is announced too.
        OnPropertyChanged(name);
        NotifyObservers<const wchar_t*>(&KVLPropertyStorageObserver::OnPropertyChanged, name);
    }
    KVLVariantClear(&validated);
    return result;
}

KVL_RESULT KVLPropertyStorageExImpl::GetPrivateProperty(const wchar_t* name, KVLVariantStruct* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    // A set value wins over the default. Access flags are not looked at here; GetProperty does
    // that.
    auto it = m_values.find(std::wstring_view(name));
    if (it != m_values.end())
        return KVLVariantCopy(pValue, &it->second);
    KVLPropertyInfoImpl* info = Find(name);
    if (!info)
        return KVL_NOT_FOUND;
    return KVLVariantCopy(pValue, &info->defaultValue);
}

bool KVLPropertyStorageExImpl::HasPrivateProperty(const wchar_t* name) { return name && m_values.find(std::wstring_view(name)) != m_values.end(); }

KVL_RESULT KVLPropertyStorageExImpl::SetAccessType(const wchar_t* name, KVL_PROPERTY_ACCESS_TYPE access)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVLPropertyInfoImpl* info = Find(name);
    if (!info)
        return KVL_NOT_FOUND;
    info->accessType = access;
    // Announced like a change of value, although only the access has changed.
    OnPropertyChanged(name);
    NotifyObservers<const wchar_t*>(&KVLPropertyStorageObserver::OnPropertyChanged, name);
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageExImpl::Clear()
{
    // No change is announced; afterwards each described property reads as its default again.
    KVLPropertyMapClear(m_values);
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageExImpl::AddTo(KVLPropertyStorage* pDest, bool overwrite, bool deep)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    // Only set values are copied, not defaults. A failure ends the walk and leaves the entries
    // copied so far in the destination.
    for (const auto& entry : m_values)
    {
        const wchar_t* name = entry.first.c_str();
        // If the destination is a described bag, its HasProperty is true for each described name,
        // so without overwrite those are skipped even if they still have their default.
        if (!overwrite && pDest->HasProperty(name))
            continue;
        bool duplicateFailed = false, duplicated = false;
        KVL_RESULT result = KVLPropertyCopyValue(name, entry.second, pDest, deep, &duplicateFailed, &duplicated);
        if (duplicateFailed)
            KVL_RETURN_IF_FAILED(result, L"AddTo() - failed to duplicate buffer=%s", name);
        // A plain copy passes over a destination that refuses the value as invalid.
        if (result == KVL_OK || (!duplicated && result == KVL_INVALID_ARG))
            continue;
        // Other refusals end the copy, KVL_ACCESS_DENIED among them, which the plain bag's AddTo
        // passes over.
        KVL_RETURN_IF_FAILED(result, L"AddTo() - failed to copy property=%s", name);
    }
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageExImpl::CopyTo(KVLPropertyStorage* pDest, bool deep)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return KVLPropertyCopyTo(this, pDest, deep);
}

KVL_RESULT KVLPropertyStorageExImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    KVLPropertyStorageEx* self = this;
    // The caller casts the void pointer back to the interface it asked for, so the pointer stored
    // must have exactly that type.
    if (iid == KVLPropertyStorageEx::IID())
        *ppInterface = self;
    else if (iid == KVLPropertyStorage::IID())
        *ppInterface = static_cast<KVLPropertyStorage*>(self);
    else
        return KVL_NO_INTERFACE;
    // The caller receives a reference of its own and has to release it. An unknown interface takes
    // no reference and leaves the output untouched.
    self->Acquire();
    return KVL_OK;
}
}
