// Described properties: registration, defaults, access, the cast with enumeration names.
#include "TestSupport.h"

using namespace kvl;

namespace
{
// The table is passed on without a length, so the entry with the null name marks its end and must
// stay last. Order counts too: the first entry, 1 for Low, is what a default that fits no entry
// falls back to.
const KVLEnumDescriptionEntry kLevels[] = {{1, L"Low"}, {2, L"High"}, {0, nullptr}};

KVLVariantStruct Empty()
{
    KVLVariantStruct v;
    KVLVariantInit(&v);
    return v;
}

// An int64 variant holds its number inline, which is why the tests can pass these temporaries
// straight into calls without clearing them.
KVLVariantStruct Int(kvl_int64 n)
{
    KVLVariantStruct v = Empty();
    KVLVariantAssignInt64(&v, n);
    return v;
}

// Owns its variant's payload for the span of a test.
struct Text
{
    // Pass the member v to the storage, not the Text itself: a copied Text would share the
    // payload, and both destructors would clear it.
    explicit Text(const wchar_t* w)
    {
        KVLVariantInit(&v);
        KVLVariantAssignWString(&v, w);
    }
    explicit Text(const char* s)
    {
        KVLVariantInit(&v);
        KVLVariantAssignString(&v, s);
    }
    ~Text() { KVLVariantClear(&v); }
    KVLVariantStruct v;
};

// Virtual inheritance lets Described, which also derives from the storage implementation, hold one
// shared interface base. Otherwise converting it to KVLPropertyStorage*, as every call to Get
// does, would be ambiguous.
class KVLTestDescribed : public virtual KVLPropertyStorageEx
{
public:
    static KVLGuid IID() { return KVLMakeGuid(0x6b6b6b6b, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }
};

class Described : public KVLInterfaceImpl<KVLTestDescribed>, public KVLPropertyStorageExImpl
{
public:
    // Each entry sets up a different case: names for numbers, limits with a content type, text
    // without a default, read-only and write-only. Order matters, since a test fetches index 1 and
    // expects Width.
    Described()
        : m_table{
              KVLPropertyInfoImpl(L"Level", L"quality", KVL_VARIANT_INT64, -1, Int(2), Empty(), Empty(),
                                  KVL_PROPERTY_ACCESS_READ_WRITE, kLevels),
              KVLPropertyInfoImpl(L"Width", L"pixels", KVL_VARIANT_INT64, 7, Int(640), Int(16), Int(4096), true,
                                  nullptr),
              KVLPropertyInfoImpl(L"Name", L"label", KVL_VARIANT_WSTRING, -1, Empty(), Empty(), Empty(), true,
                                  nullptr),
              KVLPropertyInfoImpl(L"Serial", L"read only", KVL_VARIANT_INT64, -1, Int(5), Empty(), Empty(),
                                  KVL_PROPERTY_ACCESS_READ, nullptr),
              KVLPropertyInfoImpl(L"Secret", L"write only", KVL_VARIANT_INT64, -1, Int(0), Empty(), Empty(),
                                  KVL_PROPERTY_ACCESS_WRITE, nullptr),
          }
    {
        // Runs in the constructor body because m_table is fully built only by then. The count must
        // equal the array size, and the first storage test expects 5 as well.
        RegisterProperties(m_table, 5);
    }
    // Both bases bring a QueryInterface, so this override settles which one answers. The storage
    // implementation is asked first, and an id it turns down goes to the interface base, whose
    // result is returned as it is.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** pp) override
    {
        if (KVLPropertyStorageExImpl::QueryInterface(iid, pp) == KVL_OK)
            return KVL_OK;
        return KVLInterfaceImpl<KVLTestDescribed>::QueryInterface(iid, pp);
    }
    // Keeps a copy of the name as a string, so the record stays valid whatever becomes of the
    // caller's pointer.
    void OnPropertyChanged(const wchar_t* name) override { own.push_back(name); }
    using KVLPropertyStorageExImpl::GetPrivateProperty;
    using KVLPropertyStorageExImpl::HasPrivateProperty;
    using KVLPropertyStorageExImpl::SetAccessType;
    using KVLPropertyStorageExImpl::SetPrivateProperty;
    std::vector<std::wstring> own;

private:
    KVLPropertyInfoImpl m_table[5];
};

// Stands for an outside listener, as opposed to the object's own hook: it sees only the changes
// made between AddObserver and RemoveObserver.
class Recorder : public KVLPropertyStorageObserver
{
public:
    void OnPropertyChanged(const wchar_t* name) override { names.push_back(name); }
    std::vector<std::wstring> names;
};

// The variant starts at -999, so a call that succeeds without writing shows up as -999 rather than
// a plausible number, and a result of another type gives -1. A wrong result code is recorded but
// does not stop the test, and callers that expect a failure ignore the returned number.
kvl_int64 Get(KVLPropertyStorage* s, const wchar_t* name, KVL_RESULT expected = KVL_OK)
{
    KVLVariantStruct v = Int(-999);
    EXPECT_EQ(s->GetProperty(name, &v), expected) << kvltest::Narrow(name);
    kvl_int64 n = v.type == KVL_VARIANT_INT64 ? v.int64Value : -1;
    KVLVariantClear(&v);
    return n;
}
}

TEST(PropertyInfo, ConstructorsAndInitialisationRules)
{
    KVLPropertyInfoImpl plain;
    EXPECT_STREQ(plain.name, L"");
    EXPECT_EQ(plain.type, KVL_VARIANT_EMPTY);
    EXPECT_EQ(plain.contentType, -1);
    EXPECT_EQ(plain.accessType, 255u);
    EXPECT_EQ(plain.pEnumDescription, nullptr);

    Text abc("abc");
    // The text "abc" is no number, so each of the three values takes its fallback: 0 for the
    // default and the signed 32-bit range for the limits, although the type is 64-bit.
    KVLPropertyInfoImpl bad(L"n", L"d", KVL_VARIANT_INT64, -1, abc.v, abc.v, abc.v, false, nullptr);
    EXPECT_EQ(bad.accessType, 3u) << "the bool constructor with false";
    EXPECT_EQ(bad.defaultValue.int64Value, 0);
    EXPECT_EQ(bad.minValue.int64Value, -2147483648LL);
    EXPECT_EQ(bad.maxValue.int64Value, 2147483647LL);

    // Empty limits are not treated like unusable ones: they become 0 rather than the wide fallback
    // range. Serial is registered with empty limits too and still accepts 9 and 10, so a range of
    // 0 to 0 does not restrict values.
    KVLPropertyInfoImpl empty(L"n", L"d", KVL_VARIANT_INT64, -1, Empty(), Empty(), Empty(), true, nullptr);
    EXPECT_EQ(empty.minValue.type, KVL_VARIANT_INT64);
    EXPECT_EQ(empty.minValue.int64Value, 0);
    EXPECT_EQ(empty.maxValue.int64Value, 0);

    // Each limit is converted on its own: the unusable minimum falls back to -2147483648.0 while
    // the integer 3 becomes the maximum 3.0.
    KVLPropertyInfoImpl range(L"n", L"d", KVL_VARIANT_DOUBLE, -1, abc.v, abc.v, Int(3), true, nullptr);
    EXPECT_EQ(range.minValue.doubleValue, -2147483648.0);
    EXPECT_EQ(range.maxValue.doubleValue, 3.0);

    KVLPropertyInfoImpl text(L"n", L"d", KVL_VARIANT_STRING, -1, Empty(), Int(1), Int(2), true, nullptr);
    EXPECT_STREQ(text.defaultValue.stringValue, "");
    EXPECT_EQ(text.minValue.type, KVL_VARIANT_EMPTY) << "limits only for numbers";

    // "abc" matches neither Low nor High, so the default becomes 1. The limits 0 and 9 are dropped
    // even though the type is numeric, because the table already decides which values are allowed.
    KVLPropertyInfoImpl enumerated(L"n", L"d", KVL_VARIANT_INT64, -1, abc.v, Int(0), Int(9), true, kLevels);
    EXPECT_EQ(enumerated.defaultValue.int64Value, 1) << "the first entry";
    EXPECT_EQ(enumerated.minValue.type, KVL_VARIANT_EMPTY);

    // An empty variant given as a colour default yields alpha 255, not a colour with every channel
    // at zero.
    KVLVariantStruct black = Empty();
    KVLPropertyInfoImpl color(L"c", L"d", KVL_VARIANT_COLOR, -1, black, black, black, true, nullptr);
    EXPECT_EQ(color.defaultValue.colorValue.a, 255);

    KVLPropertyInfoImpl copy(enumerated);
    EXPECT_STREQ(copy.name, L"n");
    // Compares the two addresses, whereas the check before it compares the characters.
    EXPECT_NE(copy.name, enumerated.name) << "its own copy of the text";
    // Assigns over an object that already holds values: the maximum was empty after the copy and
    // must now be the one from bad.
    copy = bad;
    EXPECT_EQ(copy.maxValue.int64Value, 2147483647LL);
}

TEST(PropertyStorageEx, RegisteredNamesDefaultsAndClear)
{
    KVLInterfacePtr<Described> d(new Described);
    EXPECT_EQ(d->GetPropertiesInfoCount(), 5u);
    EXPECT_TRUE(d->HasProperty(L"Width"));
    EXPECT_FALSE(d->HasProperty(L"width"));
    // Descriptions and stored values are counted apart: five properties are registered, yet none
    // has a value. Reading a default or having a set refused leaves this count at 0.
    EXPECT_EQ(d->GetPropertyCount(), 0);
    EXPECT_EQ(Get(d, L"Width"), 640);
    EXPECT_EQ(d->SetProperty(L"Unknown", Int(1)), KVL_NOT_FOUND);
    EXPECT_EQ(d->GetPropertyCount(), 0);
    EXPECT_EQ(d->SetProperty(L"Width", Int(1920)), KVL_OK);
    EXPECT_EQ(Get(d, L"Width"), 1920);
    EXPECT_EQ(d->GetPropertyCount(), 1);
    EXPECT_TRUE(d->HasPrivateProperty(L"Width"));
    // Clear drops the stored 1920 but keeps the registration, so the next read falls back to the
    // default 640.
    d->Clear();
    EXPECT_EQ(Get(d, L"Width"), 640);
    EXPECT_FALSE(d->HasPrivateProperty(L"Width"));
    Get(d, L"Unknown", KVL_NOT_FOUND);

    const KVLPropertyInfo* info = nullptr;
    ASSERT_EQ(d->GetPropertyInfo(1u, &info), KVL_OK);
    EXPECT_STREQ(info->name, L"Width");
    EXPECT_EQ(info->contentType, 7);
    ASSERT_EQ(d->GetPropertyInfo(L"Name", &info), KVL_OK);
    EXPECT_EQ(info->type, KVL_VARIANT_WSTRING);
    EXPECT_EQ(d->GetPropertyInfo(L"nope", &info), KVL_NOT_FOUND);
}

TEST(PropertyStorageEx, EnumerationNamesAndValues)
{
    KVLInterfacePtr<Described> d(new Described);
    Text high(L"High");
    EXPECT_EQ(d->SetProperty(L"Level", high.v), KVL_OK);
    EXPECT_EQ(Get(d, L"Level"), 2);
    EXPECT_EQ(d->SetProperty(L"Level", Int(1)), KVL_OK);
    EXPECT_EQ(Get(d, L"Level"), 1);
    Text narrow("Low");
    EXPECT_EQ(d->SetProperty(L"Level", narrow.v), KVL_OK);
    // Created only after the accepted sets, so the captured lines belong to the two rejected ones
    // alone.
    kvltest::ScopedWriter w(L"DescribedTest");
    EXPECT_EQ(d->SetProperty(L"Level", Int(3)), KVL_INVALID_ARG);
    Text lower(L"high");
    EXPECT_EQ(d->SetProperty(L"Level", lower.v), KVL_INVALID_ARG) << "names are case-sensitive";
    // The 1 comes from the narrow "Low" set earlier. As the default is 2, it also shows that the
    // refused sets did not reset the property.
    EXPECT_EQ(Get(d, L"Level"), 1) << "a refused set leaves the old value";
    ASSERT_EQ(w.writer.lines.size(), 2u) << "one Error line per rejected set";
    // The log line quotes the failing call as it is spelled in the source, so renaming one of
    // these arguments there means changing this text too.
    EXPECT_NE(w.writer.lines[0].find(L"KVL_ERROR 4 : KVL_INVALID_ARG: CastVariantToKVLProperty(pOutValidated, &value, "
                                     L"pParamInfo->type, pParamInfo->contentType, pParamInfo->pEnumDescription)"),
              std::wstring::npos);
    EXPECT_EQ(w.writer.scopes[0], L"KVLPropertyStorageExImpl");
}

TEST(PropertyStorageEx, ValuesAreCastToTheDeclaredType)
{
    KVLInterfacePtr<Described> d(new Described);
    Text width("1280");
    ASSERT_EQ(d->SetProperty(L"Width", width.v), KVL_OK);
    EXPECT_EQ(Get(d, L"Width"), 1280);
    ASSERT_EQ(d->SetProperty(L"Name", Int(42)), KVL_OK);
    // Name is declared as wide text, so the integer 42 comes back as a string. That payload
    // belongs to this variant and is cleared at the end.
    KVLVariantStruct out = Empty();
    d->GetProperty(L"Name", &out);
    EXPECT_EQ(out.type, KVL_VARIANT_WSTRING);
    EXPECT_STREQ(out.wstringValue, L"42");
    KVLVariantStruct validated = Empty();
    EXPECT_EQ(d->ValidateProperty(L"Width", width.v, &validated), KVL_OK);
    EXPECT_EQ(validated.int64Value, 1280);
    EXPECT_EQ(d->GetPropertyCount(), 2) << "validation stores nothing";
    KVLVariantClear(&out);
    KVLVariantClear(&validated);
}

TEST(PropertyStorageEx, AccessBitsAndPrivateAccess)
{
    KVLInterfacePtr<Described> d(new Described);
    EXPECT_EQ(d->SetProperty(L"Serial", Int(9)), KVL_ACCESS_DENIED);
    // The private setter skips the access check that has just refused the same value, but it still
    // runs the object's own hook.
    EXPECT_EQ(d->SetPrivateProperty(L"Serial", Int(9)), KVL_OK);
    EXPECT_EQ(Get(d, L"Serial"), 9);
    EXPECT_EQ(d->SetProperty(L"Secret", Int(7)), KVL_OK);
    Get(d, L"Secret", KVL_ACCESS_DENIED);
    KVLVariantStruct v = Empty();
    EXPECT_EQ(d->GetPrivateProperty(L"Secret", &v), KVL_OK);
    EXPECT_EQ(v.int64Value, 7);

    Recorder r;
    d->AddObserver(&r);
    EXPECT_EQ(d->SetAccessType(L"Nope", KVL_PROPERTY_ACCESS_FULL), KVL_NOT_FOUND);
    EXPECT_TRUE(r.names.empty());
    EXPECT_EQ(d->SetAccessType(L"Serial", KVL_PROPERTY_ACCESS_READ_WRITE), KVL_OK);
    ASSERT_EQ(r.names.size(), 1u);
    EXPECT_EQ(r.names[0], L"Serial");
    EXPECT_EQ(d->SetProperty(L"Serial", Int(10)), KVL_OK);
    EXPECT_EQ(r.names.size(), 2u);
    // The four are the private set of Serial, the set of Secret, the access change and the last
    // set of Serial. The observer joined after the first two and so has two names; the refused
    // calls add nothing to either list.
    EXPECT_EQ(d->own.size(), 4u) << "the object's own hook runs for every accepted set and access change";
    // The recorder is a local declared after d and is destroyed first, so it must be detached
    // before the scope ends.
    d->RemoveObserver(&r);
}

TEST(PropertyStorageEx, CopiesBetweenDescribedAndPlainBags)
{
    KVLInterfacePtr<Described> a(new Described), b(new Described);
    a->SetProperty(L"Width", Int(800));
    a->SetPrivateProperty(L"Serial", Int(77));
    // Serial comes first in name order; the destination refuses it as read-only, and for
    // this bag only KVL_INVALID_ARG is passed over: the copy stops there.
    kvltest::ScopedWriter w(L"DescribedTest");
    EXPECT_EQ(a->AddTo(b, true, false), KVL_ACCESS_DENIED);
    EXPECT_EQ(w.writer.Count(L"KVL_ERROR 3 : KVL_ACCESS_DENIED: AddTo() - failed to copy property=Serial"), 1u);
    // Width still has its default because the copy ended at Serial, before reaching it.
    EXPECT_EQ(Get(b, L"Width"), 640);

    KVLInterfacePtr<Described> c(new Described);
    a->SetAccessType(L"Serial", KVL_PROPERTY_ACCESS_FULL);
    c->SetAccessType(L"Serial", KVL_PROPERTY_ACCESS_FULL);
    ASSERT_EQ(a->CopyTo(c, false), KVL_OK);
    EXPECT_EQ(Get(c, L"Width"), 800);
    EXPECT_EQ(Get(c, L"Serial"), 77);
    // Only values that were set are copied: Level, Name and Secret have just their defaults in the
    // source and do not count here.
    EXPECT_EQ(c->GetPropertyCount(), 2);
}

TEST(PropertyStorageEx, QueryInterfaceAndExportedLock)
{
    KVLInterfacePtr<Described> d(new Described);
    void* p = nullptr;
    ASSERT_EQ(d->QueryInterface(KVLPropertyStorageEx::IID(), &p), KVL_OK);
    // The pointer is cast back to exactly the interface that was asked for, since with several
    // bases the addresses may differ. Each successful query adds a reference, and without these
    // releases the count below would not be 1.
    static_cast<KVLPropertyStorageEx*>(p)->Release();
    ASSERT_EQ(d->QueryInterface(KVLPropertyStorage::IID(), &p), KVL_OK);
    static_cast<KVLPropertyStorage*>(p)->Release();
    ASSERT_EQ(d->QueryInterface(KVLInterface::IID(), &p), KVL_OK);
    static_cast<KVLInterface*>(p)->Release();
    EXPECT_EQ(d->RefCount(), 1);
    KVLLock lock(&KVLPropertyStorageExImpl::ms_csMaps);
    EXPECT_TRUE(lock.IsLocked());
}

TEST(PropertyStorageEx, NullArgumentsGiveTheirCodeAndOneLineEach)
{
    KVLInterfacePtr<Described> d(new Described);
    kvltest::ScopedWriter w(L"DescribedTest");
    KVLVariantStruct v = Empty();
    const KVLPropertyInfo* info = nullptr;
    wchar_t name[8];
    // The calls run while the array is being filled. A braced list is evaluated from left to
    // right, so log line i belongs to case i, and the writer has to exist beforehand. The index 0
    // is written 0u because a plain 0 could also mean a null name.
    struct Case
    {
        KVL_RESULT result;
        KVL_RESULT expected;
        const wchar_t* message;
    } cases[] = {
        {d->SetProperty(nullptr, v), KVL_INVALID_POINTER, L"invalid pointer : name"},
        {d->GetProperty(L"Width", nullptr), KVL_INVALID_POINTER, L"invalid pointer : pValue"},
        {d->GetPropertyInfo(L"Width", static_cast<const KVLPropertyInfo**>(nullptr)), KVL_INVALID_POINTER,
         L"invalid pointer : ppParamInfo"},
        {d->GetPropertyInfo(0u, static_cast<const KVLPropertyInfo**>(nullptr)), KVL_INVALID_POINTER,
         L"invalid pointer : ppParamInfo"},
        {d->ValidateProperty(L"Width", v, nullptr), KVL_INVALID_POINTER, L"invalid pointer : pOutValidated"},
        {d->RegisterProperties(nullptr, 0), KVL_INVALID_POINTER, L"invalid pointer : pPropertiesInfo"},
        {d->AddTo(nullptr, true, false), KVL_INVALID_POINTER, L"invalid pointer : pDest"},
        {d->CopyTo(nullptr, false), KVL_INVALID_POINTER, L"invalid pointer : pDest"},
        {d->GetPropertyAt(0, name, 0, &v), KVL_INVALID_ARG, L"nameSize != 0"},
        {d->GetPropertyInfo(9u, &info), KVL_OUT_OF_RANGE, L"index < m_propertiesCount"},
        {d->SetPrivateProperty(nullptr, v), KVL_INVALID_POINTER, L"invalid pointer : name"},
        {d->SetAccessType(nullptr, KVL_PROPERTY_ACCESS_FULL), KVL_INVALID_POINTER, L"invalid pointer : name"},
    };
    const size_t n = sizeof(cases) / sizeof(cases[0]);
    // Stops the test if the count is off, since the loop indexes the captured lines by case
    // number.
    ASSERT_EQ(w.writer.lines.size(), n);
    for (size_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(cases[i].result, cases[i].expected) << i;
        EXPECT_NE(w.writer.lines[i].find(std::wstring(L"Assertion failed:") + cases[i].message), std::wstring::npos)
            << i << ": " << kvltest::Narrow(w.writer.lines[i]);
        EXPECT_EQ(w.writer.scopes[i], L"KVLPropertyStorageExImpl");
    }
    EXPECT_EQ(d->GetPropertyInfo(L"Width", &info), KVL_OK) << "the registration survived the null one";
}
