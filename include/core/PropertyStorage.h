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
/// Told of every change of a bag it is registered with. Not counted: unregister before it ends.
class KVLPropertyStorageObserver
{
public:
    /// After name was set (called on the setting thread, under the bag's observer lock).
    virtual void OnPropertyChanged(const wchar_t* name) = 0;
};

/// A bag of named variants, kept in ordinal (case-sensitive) name order.
class KVLPropertyStorage : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xc7cec05b, 0xcfb9, 0x48af, 0xac, 0xe3, 0xf6, 0x8d, 0xf8, 0x39, 0x5f, 0xe3);
    }
    /// Stores a copy; the caller keeps its variant.
    virtual KVL_RESULT SetProperty(const wchar_t* pName, KVLVariantStruct value) = 0;
    /// Copies the value into *pValue; KVL_NOT_FOUND (untouched) when absent.
    virtual KVL_RESULT GetProperty(const wchar_t* pName, KVLVariantStruct* pValue) = 0;
    /// True when a property of that name exists (a derived bag may hide some from copies).
    virtual bool HasProperty(const wchar_t* pName) = 0;
    /// The number of properties.
    virtual kvl_int32 GetPropertyCount() = 0;
    /// The index-th property in name order; the name cut to nameSize - 1 characters.
    virtual KVL_RESULT GetPropertyAt(kvl_int32 index, wchar_t* name, kvl_uint32 nameSize,
                                     KVLVariantStruct* pValue) = 0;
    /// Removes and clears every property without telling the observers; KVL_OK.
    virtual KVL_RESULT Clear() = 0;
    /// Copies this bag's properties into pDest in name order: skips names this bag hides and,
    /// unless overwrite, names pDest has; deep duplicates interface values that answer KVLDuplicable.
    /// A read-only property pDest refuses is passed over; any other refusal stops with its code.
    virtual KVL_RESULT AddTo(KVLPropertyStorage* pDest, bool overwrite, bool deep) = 0;
    /// Clears pDest, then AddTo(pDest, true, deep); nothing when pDest is this bag. Null: KVL_INVALID_POINTER.
    virtual KVL_RESULT CopyTo(KVLPropertyStorage* pDest, bool deep) = 0;
    /// Registers an observer (not counted); the same one twice is told twice.
    virtual void AddObserver(KVLPropertyStorageObserver* pObserver) = 0;
    /// Removes every registration of the observer.
    virtual void RemoveObserver(KVLPropertyStorageObserver* pObserver) = 0;
};

/// Objects of other libraries may answer this to be duplicated by a deep AddTo; no class of
/// this library does.
class KVLDuplicable : public virtual KVLInterface
{
public:
    /// The identifier a deep AddTo asks for.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xbae69a4d, 0xd445, 0x4851, 0x9b, 0xc1, 0x3f, 0xf7, 0xe1, 0xb5, 0x5f, 0xcb);
    }
    /// A new object equal to this one, with one reference, in *ppDuplicate.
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
    /// The scope name of this class's trace lines.
    static const wchar_t* TraceScope() { return L"KVLPropertyStorageImpl"; }

    /// An empty bag.
    KVLPropertyStorageImpl();
    /// Clears every property.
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
