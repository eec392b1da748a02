/// @file
/// Property bags: named variants kept in ordinal (case-sensitive) name order, with
/// observers told of every change. The map is not locked: one bag is used by one thread at a
/// time; observers are notified under the observer lock on the thread that set the value.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "Interface.h"
#include "Variant.h"

namespace kvl
{
class KVLPropertyStorageObserver
{
public:
    virtual void OnPropertyChanged(const wchar_t* name) = 0;
};

class KVLPropertyStorage : public virtual KVLInterface
{
public:
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xc7cec05b, 0xcfb9, 0x48af, 0xac, 0xe3, 0xf6, 0x8d, 0xf8, 0x39, 0x5f, 0xe3);
    }
    /// Stores a copy; the caller keeps its variant.
    virtual KVL_RESULT SetProperty(const wchar_t* pName, KVLVariantStruct value) = 0;
    /// Copies the value into *pValue; KVL_NOT_FOUND (untouched) when absent.
    virtual KVL_RESULT GetProperty(const wchar_t* pName, KVLVariantStruct* pValue) = 0;
    virtual bool HasProperty(const wchar_t* pName) = 0;
    virtual kvl_int32 GetPropertyCount() = 0;
    /// The index-th property in name order; the name cut to nameSize - 1 characters.
    virtual KVL_RESULT GetPropertyAt(kvl_int32 index, wchar_t* name, kvl_uint32 nameSize,
                                     KVLVariantStruct* pValue) = 0;
    virtual KVL_RESULT Clear() = 0;
    virtual KVL_RESULT AddTo(KVLPropertyStorage* pDest, bool overwrite, bool deep) = 0;
    virtual KVL_RESULT CopyTo(KVLPropertyStorage* pDest, bool deep) = 0;
    virtual void AddObserver(KVLPropertyStorageObserver* pObserver) = 0;
    virtual void RemoveObserver(KVLPropertyStorageObserver* pObserver) = 0;
};

/// Objects of other libraries may answer this to be duplicated by a deep AddTo; no class of
/// this library does.
class KVLDuplicable : public virtual KVLInterface
{
public:
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xbae69a4d, 0xd445, 0x4851, 0x9b, 0xc1, 0x3f, 0xf7, 0xe1, 0xb5, 0x5f, 0xcb);
    }
    virtual KVL_RESULT Duplicate(KVLInterface** ppDuplicate) = 0;
};

/// Ordinal order; looked up by text without building a string.
typedef std::map<std::wstring, KVLVariantStruct, std::less<>> KVLPropertyMap;

/// The plain bag. Combine it with KVLInterfaceImpl over an interface that derives virtually
/// from KVLPropertyStorage, and answer QueryInterface through both.
class KVL_CORE_LINK KVLPropertyStorageImpl : public virtual KVLPropertyStorage,
                                             public KVLObservableImpl<KVLPropertyStorageObserver>
{
public:
    static const wchar_t* TraceScope() { return L"KVLPropertyStorageImpl"; }

    KVLPropertyStorageImpl();
    ~KVLPropertyStorageImpl() override;

    /// Declared first: after the observer list's own slots, the object's hook comes next.
    void AddObserver(KVLPropertyStorageObserver* pObserver) override;
    void RemoveObserver(KVLPropertyStorageObserver* pObserver) override;
    /// The object's own hook, called before the observers.
    virtual void OnPropertyChanged(const wchar_t* name);

    KVL_RESULT SetProperty(const wchar_t* pName, KVLVariantStruct value) override;
    KVL_RESULT GetProperty(const wchar_t* pName, KVLVariantStruct* pValue) override;
    bool HasProperty(const wchar_t* pName) override;
    kvl_int32 GetPropertyCount() override;
    KVL_RESULT GetPropertyAt(kvl_int32 index, wchar_t* name, kvl_uint32 nameSize, KVLVariantStruct* pValue) override;
    KVL_RESULT Clear() override;
    KVL_RESULT AddTo(KVLPropertyStorage* pDest, bool overwrite, bool deep) override;
    KVL_RESULT CopyTo(KVLPropertyStorage* pDest, bool deep) override;
    /// Answers KVLPropertyStorage only.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

private:
    KVLPropertyMap m_properties;
};
}
