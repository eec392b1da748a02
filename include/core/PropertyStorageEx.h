/// @file
/// Described properties: each name is registered with a KVLPropertyInfo (type, default,
/// limits, access, enumeration), values are cast to the declared type on the way in, reads of
/// never-set properties answer the default, and the access bits are enforced. Not locked, as
/// the plain bag.
#pragma once

#include <string>

#include "PropertyStorage.h"

namespace kvl
{
/// Bits: 1 read through GetProperty, 2 write through SetProperty.
enum KVL_PROPERTY_ACCESS_TYPE : kvl_uint32
{
    KVL_PROPERTY_ACCESS_PRIVATE = 0,
    KVL_PROPERTY_ACCESS_READ = 1,
    KVL_PROPERTY_ACCESS_WRITE = 2,
    KVL_PROPERTY_ACCESS_READ_WRITE = 3,
    KVL_PROPERTY_ACCESS_FULL = 255,
};

/// One named value of an enumeration; an array of them ends with a null name.
struct KVLEnumDescriptionEntry
{
    kvl_int32 value;
    const wchar_t* name;
};

struct KVL_CORE_LINK KVLPropertyInfo
{
    KVLPropertyInfo();
    virtual ~KVLPropertyInfo();

    const wchar_t* name;
    const wchar_t* description;
    KVL_VARIANT_TYPE type;
    kvl_int32 contentType;  ///< carried for callers, -1 when unset
    KVLVariantStruct defaultValue;
    KVLVariantStruct minValue;
    KVLVariantStruct maxValue;
    KVL_PROPERTY_ACCESS_TYPE accessType;
    const KVLEnumDescriptionEntry* pEnumDescription;
};

/// A description with its own copies of the name and description texts. The default is cast
/// to the declared type (a neutral value when that fails); minimum and maximum are kept only
/// for int64 without enumeration and for double.
class KVL_CORE_LINK KVLPropertyInfoImpl : public KVLPropertyInfo
{
public:
    KVLPropertyInfoImpl();
    KVLPropertyInfoImpl(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type,
                        kvl_int32 contentType, const KVLVariantStruct& defaultValue, const KVLVariantStruct& minValue,
                        const KVLVariantStruct& maxValue, KVL_PROPERTY_ACCESS_TYPE accessType,
                        const KVLEnumDescriptionEntry* pEnumDescription);
    /// fullAccess true: access 255; false: read and write (3).
    KVLPropertyInfoImpl(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type,
                        kvl_int32 contentType, const KVLVariantStruct& defaultValue, const KVLVariantStruct& minValue,
                        const KVLVariantStruct& maxValue, bool fullAccess,
                        const KVLEnumDescriptionEntry* pEnumDescription);
    KVLPropertyInfoImpl(const KVLPropertyInfoImpl& other);
    KVLPropertyInfoImpl& operator=(const KVLPropertyInfoImpl& other);
    ~KVLPropertyInfoImpl() override;

private:
    void Init(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type, kvl_int32 contentType,
              const KVLVariantStruct& defaultValue, const KVLVariantStruct& minValue, const KVLVariantStruct& maxValue,
              KVL_PROPERTY_ACCESS_TYPE accessType, const KVLEnumDescriptionEntry* pEnumDescription);

    std::wstring m_name;
    std::wstring m_description;
};

class KVLPropertyStorageEx : public virtual KVLPropertyStorage
{
public:
    KVL_CORE_LINK static KVLGuid IID();
    virtual kvl_uint32 GetPropertiesInfoCount() = 0;
    virtual KVL_RESULT GetPropertyInfo(const wchar_t* name, const KVLPropertyInfo** ppParamInfo) = 0;
    /// The index must be below GetPropertiesInfoCount.
    virtual KVL_RESULT GetPropertyInfo(kvl_uint32 index, const KVLPropertyInfo** ppParamInfo) = 0;
    /// The value cast to the property's declared type.
    virtual KVL_RESULT ValidateProperty(const wchar_t* name, KVLVariantStruct value,
                                        KVLVariantStruct* pOutValidated) = 0;
};

/// Casts to a declared type: an int64 with an enumeration takes a number that is one of its
/// values or a text that is one of its names.
KVL_CORE_LINK KVL_RESULT CastVariantToKVLProperty(KVLVariantStruct* pDest, const KVLVariantStruct* pSrc,
                                                  KVL_VARIANT_TYPE type, kvl_int32 contentType,
                                                  const KVLEnumDescriptionEntry* pEnumDescription);

class KVL_CORE_LINK KVLPropertyStorageExImpl : public virtual KVLPropertyStorageEx,
                                               public KVLObservableImpl<KVLPropertyStorageObserver>
{
public:
    static const wchar_t* TraceScope() { return L"KVLPropertyStorageExImpl"; }
    /// Process-wide, for callers that guard their description tables; nothing here locks it.
    /// Built as the library loads, destroyed as it unloads.
    static KVLCriticalSection ms_csMaps;

    KVLPropertyStorageExImpl();
    ~KVLPropertyStorageExImpl() override;

    void AddObserver(KVLPropertyStorageObserver* pObserver) override;
    void RemoveObserver(KVLPropertyStorageObserver* pObserver) override;
    /// Keeps the (not owned) table, replacing any earlier one.
    virtual KVL_RESULT RegisterProperties(KVLPropertyInfoImpl* pPropertiesInfo, kvl_uint32 count);
    virtual void OnPropertyChanged(const wchar_t* name);

    KVL_RESULT SetProperty(const wchar_t* name, KVLVariantStruct value) override;
    KVL_RESULT GetProperty(const wchar_t* name, KVLVariantStruct* pValue) override;
    bool HasProperty(const wchar_t* name) override;
    kvl_int32 GetPropertyCount() override;
    KVL_RESULT GetPropertyAt(kvl_int32 index, wchar_t* name, kvl_uint32 nameSize, KVLVariantStruct* pValue) override;
    KVL_RESULT Clear() override;
    KVL_RESULT AddTo(KVLPropertyStorage* pDest, bool overwrite, bool deep) override;
    KVL_RESULT CopyTo(KVLPropertyStorage* pDest, bool deep) override;

    kvl_uint32 GetPropertiesInfoCount() override;
    KVL_RESULT GetPropertyInfo(const wchar_t* name, const KVLPropertyInfo** ppParamInfo) override;
    KVL_RESULT GetPropertyInfo(kvl_uint32 index, const KVLPropertyInfo** ppParamInfo) override;
    KVL_RESULT ValidateProperty(const wchar_t* name, KVLVariantStruct value, KVLVariantStruct* pOutValidated) override;

    /// Answers KVLPropertyStorageEx and KVLPropertyStorage.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

protected:
    /// Without access checks: the owning object's own way in and out.
    KVL_RESULT SetPrivateProperty(const wchar_t* name, KVLVariantStruct value);
    KVL_RESULT GetPrivateProperty(const wchar_t* name, KVLVariantStruct* pValue);
    bool HasPrivateProperty(const wchar_t* name);
    KVL_RESULT SetAccessType(const wchar_t* name, KVL_PROPERTY_ACCESS_TYPE access);

private:
    KVLPropertyInfoImpl* Find(const wchar_t* name);

    KVLPropertyInfoImpl* m_pPropertiesInfo;
    kvl_uint32 m_propertiesCount;
    KVLPropertyMap m_values;
};
}
