/*
 * A plain property bag that accepts any name with a value of any known type, together with the map
 * walks and copy steps that the described bag also uses. Variants have no destructor, so each path
 * that drops a map entry has to clear its value first. Setting stores a copy, then calls
 * OnPropertyChanged and the observers. CopyTo clears the destination and calls AddTo, which passes
 * each entry through KVLPropertyCopyValue to the destination's own SetProperty.
 */
#include <wchar.h>

#include <new>

#include "values/PropertyMapOps.h"
#include "core/Check.h"

namespace kvl
{
// Steps from the beginning on each call, so reading all entries by index takes quadratic time, and
// adding or removing entries between calls shifts the indexes. pValue must be initialised, because
// the copy releases its old content.
KVL_RESULT KVLPropertyMapAt(const KVLPropertyMap& map, kvl_int32 index, wchar_t* name, kvl_uint32 nameSize,
                            KVLVariantStruct* pValue)
{
    if (map.empty())
        return KVL_INVALID_ARG;
    auto it = map.begin();
    for (kvl_int32 i = 0; i < index; ++i)
        if (++it == map.end())
            return KVL_INVALID_ARG;
    // A long name is cut to fit: with room for 4 characters "Volume" comes back as "Vol". nameSize
    // must not be 0, or the subtraction would wrap; both bags check this.
    size_t n = std::min<size_t>(it->first.size(), nameSize - 1);
    wmemcpy(name, it->first.c_str(), n);
    name[n] = L'\0';
    KVLVariantCopy(pValue, &it->second);
    return KVL_OK;
}

void KVLPropertyMapClear(KVLPropertyMap& map)
{
    // Erasing an entry would not free its text or release its interface, so this comes before the
    // map is emptied.
    for (auto& entry : map)
        KVLVariantClear(&entry.second);
    map.clear();
}

KVL_RESULT KVLPropertyMapSet(KVLPropertyMap& map, const wchar_t* name, const KVLVariantStruct& value)
{
    auto it = map.find(std::wstring_view(name));
    // A new entry starts as an empty variant, so that the copy below can release the "old" value
    // in the same way for new and existing names.
    if (it == map.end())
    {
        KVLVariantStruct empty;
        KVLVariantInit(&empty);
        try
        {
            it = map.emplace(name, empty).first;
        }
        catch (const std::bad_alloc&)
        {
            // The map is unchanged at this point, and nothing has been allocated that needs
            // freeing.
            return KVL_OUT_OF_MEMORY;
        }
    }
    // The copy clears the old value first; a failure to copy a text is not reported here.
    KVLVariantCopy(&it->second, &value);
    return KVL_OK;
}

KVLPropertyStorageImpl::KVLPropertyStorageImpl() {}

KVLPropertyStorageImpl::~KVLPropertyStorageImpl() { Clear(); }

KVL_RESULT KVLPropertyStorageImpl::SetProperty(const wchar_t* pName, KVLVariantStruct value)
{
    KVL_RETURN_IF_INVALID_POINTER(pName);
    KVL_RETURN_IF_FAILED(KVLPropertyMapSet(m_properties, pName, value));
    // The value is already stored, so a handler reading it back sees the new one.
    OnPropertyChanged(pName);
    NotifyObservers<const wchar_t*>(&KVLPropertyStorageObserver::OnPropertyChanged, pName);
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageImpl::GetProperty(const wchar_t* pName, KVLVariantStruct* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(pName);
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    auto it = m_properties.find(std::wstring_view(pName));
    if (it == m_properties.end())
        return KVL_NOT_FOUND;
    // The caller gets its own copy of a text, or its own reference to an interface, and must clear
    // it.
    KVLVariantCopy(pValue, &it->second);
    return KVL_OK;
}

bool KVLPropertyStorageImpl::HasProperty(const wchar_t* pName)
{
    KVL_ASSERT(pName != NULL);
    return pName && m_properties.find(std::wstring_view(pName)) != m_properties.end();
}

kvl_int32 KVLPropertyStorageImpl::GetPropertyCount() { return kvl_int32(m_properties.size()); }

KVL_RESULT KVLPropertyStorageImpl::GetPropertyAt(kvl_int32 index, wchar_t* name, kvl_uint32 nameSize,
                                                 KVLVariantStruct* pValue)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(pValue);
    // KVLPropertyMapAt needs room for at least the terminator.
    KVL_RETURN_IF_FALSE(nameSize != 0, KVL_INVALID_ARG);
    return KVLPropertyMapAt(m_properties, index, name, nameSize, pValue);
}

KVL_RESULT KVLPropertyStorageImpl::Clear()
{
    // Observers are not told about the removed values.
    KVLPropertyMapClear(m_properties);
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageImpl::AddTo(KVLPropertyStorage* pDest, bool overwrite, bool deep)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    for (const auto& entry : m_properties)
    {
        const wchar_t* name = entry.first.c_str();
        // An entry that this object's HasProperty does not report is left out of the copy.
        if (!HasProperty(name))
            continue;
        if (!overwrite && pDest->HasProperty(name))
            continue;
        bool duplicateFailed = false;
        KVL_RESULT result = KVLPropertyCopyValue(name, entry.second, pDest, deep, &duplicateFailed, nullptr);
        if (duplicateFailed)
            KVL_RETURN_IF_FAILED(result, L"AddTo() - failed to duplicate buffer=%s", name);
        // A property the destination will not let be written is skipped and the rest still copied.
        // Unlike in the described bag, KVL_INVALID_ARG ends the copy here.
        if (result == KVL_OK || result == KVL_ACCESS_DENIED)
            continue;
        KVL_RETURN_IF_FAILED(result, L"AddTo() - failed to copy property=%s", name);
    }
    return KVL_OK;
}

KVL_RESULT KVLPropertyStorageImpl::CopyTo(KVLPropertyStorage* pDest, bool deep)
{
    KVL_RETURN_IF_INVALID_POINTER(pDest);
    return KVLPropertyCopyTo(this, pDest, deep);
}

void KVLPropertyStorageImpl::AddObserver(KVLPropertyStorageObserver* pObserver)
{
    KVLObservableImpl<KVLPropertyStorageObserver>::AddObserver(pObserver);
}

void KVLPropertyStorageImpl::RemoveObserver(KVLPropertyStorageObserver* pObserver)
{
    KVLObservableImpl<KVLPropertyStorageObserver>::RemoveObserver(pObserver);
}

KVL_RESULT KVLPropertyStorageImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    if (iid != KVLPropertyStorage::IID())
        return KVL_NO_INTERFACE;
    KVLPropertyStorage* self = this;
    *ppInterface = self;
    self->Acquire();
    return KVL_OK;
}

void KVLPropertyStorageImpl::OnPropertyChanged(const wchar_t*) {}

KVL_RESULT KVLPropertyCopyTo(KVLPropertyStorage* pSelf, KVLPropertyStorage* pDest, bool deep)
{
    // Copying a bag to itself has to stop here, as the Clear below would empty the source.
    if (pDest == pSelf)
        return KVL_OK;
    // Not undone on failure: if AddTo stops early, the destination has lost its old values and
    // holds only part of the new ones.
    pDest->Clear();
    return pSelf->AddTo(pDest, true, deep);
}

KVL_RESULT KVLPropertyCopyValue(const wchar_t* name, const KVLVariantStruct& value, KVLPropertyStorage* pDest,
                                bool deep, bool* pDuplicateFailed, bool* pDuplicated)
{
    *pDuplicateFailed = false;
    if (pDuplicated)
        *pDuplicated = false;
    // Only a non-null interface in a deep copy is duplicated. An object without KVLDuplicable is
    // passed on as it is, so both bags then share it.
    if (deep && value.type == KVL_VARIANT_INTERFACE && value.pInterface)
    {
        void* p = nullptr;
        if (value.pInterface->QueryInterface(KVLDuplicable::IID(), &p) == KVL_OK)
        {
            KVLInterfacePtr<KVLDuplicable> duplicable;
            // QueryInterface returned a reference already taken; the smart pointer takes it over
            // instead of adding another.
            duplicable.Attach(static_cast<KVLDuplicable*>(p));
            KVLInterface* copy = nullptr;
            KVL_RESULT result = duplicable->Duplicate(&copy);
            // Success without an object also counts as a failed duplication and is reported as
            // KVL_FAIL.
            if (result != KVL_OK || !copy)
            {
                *pDuplicateFailed = true;
                return result != KVL_OK ? result : KVL_FAIL;
            }
            if (pDuplicated)
                *pDuplicated = true;
            KVLVariantStruct v;
            KVLVariantInit(&v);
            KVLVariantAssignInterface(&v, copy);
            copy->Release();  // the variant holds the duplicate now
            result = pDest->SetProperty(name, v);
            // Drops the last reference held here; the duplicate lives on only if the destination
            // took one of its own.
            KVLVariantClear(&v);
            return result;
        }
    }
    return pDest->SetProperty(name, value);
}
}
