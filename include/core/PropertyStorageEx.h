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
    kvl_int32 value;      ///< the enumeration value
    const wchar_t* name;  ///< its name; null ends the array
};

/// The description of one property: its type, default, limits, access and names of values.
/// The texts and the enumeration table are not owned (KVLPropertyInfoImpl owns its texts).
struct KVL_CORE_LINK KVLPropertyInfo
{
    KVLPropertyInfo();
    virtual ~KVLPropertyInfo();

    const wchar_t* name;         ///< the property's name (compared case-sensitively)
    const wchar_t* description;  ///< a sentence for people
    KVL_VARIANT_TYPE type;       ///< the declared type values are cast to
    kvl_int32 contentType;  ///< carried for callers, -1 when unset
    KVLVariantStruct defaultValue;  ///< what a bag holds before anything is set
    KVLVariantStruct minValue;      ///< lowest value taken (int64 without enumeration, double); else empty
    KVLVariantStruct maxValue;      ///< highest value taken, as minValue
    KVL_PROPERTY_ACCESS_TYPE accessType;  ///< what callers may do with it
    const KVLEnumDescriptionEntry* pEnumDescription;  ///< names of an int64's values, or null; not owned
};

/// A description with its own copies of the name and description texts. The default is cast
/// to the declared type (a neutral value when that fails); minimum and maximum are kept only
/// for int64 without enumeration and for double.
class KVL_CORE_LINK KVLPropertyInfoImpl : public KVLPropertyInfo
{
public:
    KVLPropertyInfoImpl();
    /// Copies the texts and the values (see the class notes on the default and the limits).
    KVLPropertyInfoImpl(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type,
                        kvl_int32 contentType, const KVLVariantStruct& defaultValue, const KVLVariantStruct& minValue,
                        const KVLVariantStruct& maxValue, KVL_PROPERTY_ACCESS_TYPE accessType,
                        const KVLEnumDescriptionEntry* pEnumDescription);
    /// fullAccess true: access 255; false: read and write (3).
    KVLPropertyInfoImpl(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type,
                        kvl_int32 contentType, const KVLVariantStruct& defaultValue, const KVLVariantStruct& minValue,
                        const KVLVariantStruct& maxValue, bool fullAccess,
                        const KVLEnumDescriptionEntry* pEnumDescription);
    /// A copy with texts and values of its own.
    KVLPropertyInfoImpl(const KVLPropertyInfoImpl& other);
    /// Replaces this description with a copy of other's.
    KVLPropertyInfoImpl& operator=(const KVLPropertyInfoImpl& other);
    ~KVLPropertyInfoImpl() override;

private:
    void Init(const wchar_t* name, const wchar_t* description, KVL_VARIANT_TYPE type, kvl_int32 contentType,
              const KVLVariantStruct& defaultValue, const KVLVariantStruct& minValue, const KVLVariantStruct& maxValue,
              KVL_PROPERTY_ACCESS_TYPE accessType, const KVLEnumDescriptionEntry* pEnumDescription);

    std::wstring m_name;
    std::wstring m_description;
};

/// A bag whose properties are declared: values are cast to the declared type, checked against
/// the limits and the access type, and read-only properties refuse callers.
class KVLPropertyStorageEx : public virtual KVLPropertyStorage
{
public:
    /// The identifier QueryInterface answers for this interface.
    KVL_CORE_LINK static KVLGuid IID();
    /// The number of declared properties.
    virtual kvl_uint32 GetPropertiesInfoCount() = 0;
    /// The description of the named property (owned by the bag); KVL_NOT_FOUND when undeclared.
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

/// The declared bag: a description table registered by the owner, values validated on every
/// set; undeclared names pass through as in the plain bag.
class KVL_CORE_LINK KVLPropertyStorageExImpl : public virtual KVLPropertyStorageEx,
                                               public KVLObservableImpl<KVLPropertyStorageObserver>
{
public:
    /// The scope name of this class's trace lines.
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
    /// The object's own hook, called before the observers.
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
    /// Reads a value whatever its access type.
    KVL_RESULT GetPrivateProperty(const wchar_t* name, KVLVariantStruct* pValue);
    /// True when the value exists, whatever its access type.
    bool HasPrivateProperty(const wchar_t* name);
    /// Changes a declared property's access type and tells the observers; KVL_NOT_FOUND when
    /// undeclared.
    KVL_RESULT SetAccessType(const wchar_t* name, KVL_PROPERTY_ACCESS_TYPE access);

private:
    KVLPropertyInfoImpl* Find(const wchar_t* name);

    KVLPropertyInfoImpl* m_pPropertiesInfo;
    kvl_uint32 m_propertiesCount;
    KVLPropertyMap m_values;
};
}
