// The plain property bag: order, copies in and out, observers, AddTo and CopyTo.
#include "TestSupport.h"

using namespace kvl;

namespace
{
// Adds an identifier of its own and no methods, so that Bag has an interface to hand to
// KVLInterfaceImpl. The virtual base matters: Bag also reaches KVLPropertyStorage through
// KVLPropertyStorageImpl, and the conversions from Bag* to KVLPropertyStorage* in the tests
// compile only while both paths lead to one shared base.
class KVLTestBag : public virtual KVLPropertyStorage
{
public:
    static KVLGuid IID() { return KVLMakeGuid(0x5a5a5a5a, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }
};

class Bag : public KVLInterfaceImpl<KVLTestBag>, public KVLPropertyStorageImpl
{
public:
    // Both bases bring a QueryInterface, so the choice between them is made here. The storage base
    // is asked first, and the early return keeps one request from being answered, and counted,
    // twice.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** pp) override
    {
        if (KVLPropertyStorageImpl::QueryInterface(iid, pp) == KVL_OK)
            return KVL_OK;
        return KVLInterfaceImpl<KVLTestBag>::QueryInterface(iid, pp);
    }
    // Hides one name from this query only; the value stays stored and counted. The null test has
    // to come first, because comparing a std::wstring with a null pointer is undefined. A null
    // name goes on to the base, which reports it.
    bool HasProperty(const wchar_t* name) override
    {
        if (name && hidden == name)
            return false;
        return KVLPropertyStorageImpl::HasProperty(name);
    }
    // The bag's own change hook, kept apart from the registered observers so that a test can count
    // the two separately.
    void OnPropertyChanged(const wchar_t* name) override { ownChanges.push_back(name); }
    std::wstring hidden;
    std::vector<std::wstring> ownChanges;
};

// A destination whose SetProperty answers a fixed code for one name.
class Refusing : public Bag
{
public:
    // Answers before the base is reached, so a refused value is never stored. Other names, and a
    // null one, take the normal path.
    KVL_RESULT SetProperty(const wchar_t* name, KVLVariantStruct value) override
    {
        if (name && refused == name)
            return answer;
        return Bag::SetProperty(name, value);
    }
    std::wstring refused;
    // The default is the code that AddTo passes over; a test sets another one to make AddTo stop.
    KVL_RESULT answer = KVL_ACCESS_DENIED;
};

// Repeated names are kept, so the size of the list counts notifications and not distinct
// properties.
class Recorder : public KVLPropertyStorageObserver
{
public:
    void OnPropertyChanged(const wchar_t* name) override { names.push_back(name); }
    std::vector<std::wstring> names;
};

// An object that knows how to duplicate itself for a deep copy.
class Duplicable : public KVLInterfaceImpl<KVLDuplicable>
{
public:
    // The result given here decides whether Duplicate succeeds; any code but KVL_OK makes it
    // refuse.
    explicit Duplicable(KVL_RESULT result) : m_result(result) {}
    // On success the caller receives one reference and must release it: a new object starts at
    // zero, hence the Acquire. On failure *pp is not written.
    KVL_RESULT Duplicate(KVLInterface** pp) override
    {
        if (m_result != KVL_OK)
            return m_result;
        *pp = new Duplicable(KVL_OK);
        (*pp)->Acquire();
        return KVL_OK;
    }

private:
    KVL_RESULT m_result;
};

// The variant can be returned and passed by value without a clear, since an integer owns no memory
// or reference.
KVLVariantStruct Int(kvl_int64 n)
{
    KVLVariantStruct v;
    KVLVariantInit(&v);
    KVLVariantAssignInt64(&v, n);
    return v;
}

// Reads int64Value without looking at the type, so it suits only properties that hold integers. A
// failed read marks the test as failed but does not stop it. The number is taken out before the
// clear.
kvl_int64 GetInt(KVLPropertyStorage* s, const wchar_t* name)
{
    KVLVariantStruct v;
    KVLVariantInit(&v);
    EXPECT_EQ(s->GetProperty(name, &v), KVL_OK) << kvltest::Narrow(name);
    kvl_int64 n = v.int64Value;
    KVLVariantClear(&v);
    return n;
}
}

TEST(PropertyStorage, OrdinalOrderAndIndexedAccess)
{
    KVLInterfacePtr<Bag> bag(new Bag);
    bag->SetProperty(L"B", Int(1));
    bag->SetProperty(L"a", Int(2));
    bag->SetProperty(L"A", Int(3));
    EXPECT_EQ(bag->GetPropertyCount(), 3);
    // Names sort by character code, whatever the order of the sets: A is 65, B is 66 and a is 97.
    const wchar_t* order[] = {L"A", L"B", L"a"};
    for (int i = 0; i < 3; ++i)
    {
        wchar_t name[16];
        KVLVariantStruct v;
        KVLVariantInit(&v);
        ASSERT_EQ(bag->GetPropertyAt(i, name, 16, &v), KVL_OK);
        EXPECT_STREQ(name, order[i]);
    }
    wchar_t name[16] = L"x";
    KVLVariantStruct v;
    KVLVariantInit(&v);
    // With three properties the valid indexes end at 2, so 3 is refused.
    EXPECT_EQ(bag->GetPropertyAt(3, name, 16, &v), KVL_INVALID_ARG);
    // A negative index is answered with the first property: -1 gives A, written over the old
    // content of name.
    EXPECT_EQ(bag->GetPropertyAt(-1, name, 16, &v), KVL_OK);
    EXPECT_STREQ(name, L"A");
    bag->SetProperty(L"Width", Int(640));
    wchar_t small[3];
    // W is 87, which puts Width between B and a, at index 2. The size counts the terminator, so
    // three characters hold W, i and the null: a long name is cut and the call still succeeds.
    ASSERT_EQ(bag->GetPropertyAt(2, small, 3, &v), KVL_OK);  // A, B, Width, a
    EXPECT_STREQ(small, L"Wi");
    {
        kvltest::ScopedWriter w(L"BagTest");
        // A size of zero leaves no room even for the terminator, so this is refused with an
        // assertion and not treated as a cut.
        EXPECT_EQ(bag->GetPropertyAt(0, small, 0, &v), KVL_INVALID_ARG);
        EXPECT_EQ(w.writer.Count(L"Assertion failed:nameSize != 0"), 1u);
        EXPECT_EQ(w.writer.scopes.at(0), L"KVLPropertyStorageImpl");
    }
    bag->Clear();
    EXPECT_EQ(bag->GetPropertyAt(0, name, 16, &v), KVL_INVALID_ARG);
}

TEST(PropertyStorage, ValuesAreCopiesAndAbsentNamesAreNotFound)
{
    KVLInterfacePtr<Bag> bag(new Bag);
    KVLVariantStruct s;
    KVLVariantInit(&s);
    KVLVariantAssignString(&s, "first");
    bag->SetProperty(L"Name", s);
    // Changes the caller's variant after the set; the bag must still answer "first", which it can
    // only do from its own copy.
    KVLVariantAssignString(&s, "changed");
    KVLVariantStruct out;
    KVLVariantInit(&out);
    ASSERT_EQ(bag->GetProperty(L"Name", &out), KVL_OK);
    EXPECT_STREQ(out.stringValue, "first");
    // 99 is a marker: a lookup that cleared or wrote its output before finding the name missing
    // would lose it.
    KVLVariantAssignInt64(&out, 99);
    EXPECT_EQ(bag->GetProperty(L"Missing", &out), KVL_NOT_FOUND);
    EXPECT_EQ(out.int64Value, 99) << "untouched";
    EXPECT_TRUE(bag->HasProperty(L"Name"));
    EXPECT_FALSE(bag->HasProperty(L"name"));
    {
        kvltest::ScopedWriter w(L"BagTest");
        EXPECT_FALSE(bag->HasProperty(nullptr));
        EXPECT_EQ(bag->SetProperty(nullptr, s), KVL_INVALID_POINTER);
        EXPECT_EQ(bag->GetProperty(L"Name", nullptr), KVL_INVALID_POINTER);
        // One line for each of the three calls, in call order, so each index below belongs to one
        // call. The assert stops the test before a missing line is indexed.
        ASSERT_EQ(w.writer.lines.size(), 3u);
        EXPECT_NE(w.writer.lines[0].find(L"Assertion failed:pName != NULL"), std::wstring::npos);
        EXPECT_NE(w.writer.lines[1].find(L"Assertion failed:invalid pointer : pName"), std::wstring::npos);
        EXPECT_NE(w.writer.lines[2].find(L"Assertion failed:invalid pointer : pValue"), std::wstring::npos);
    }
    KVLVariantClear(&s);
    KVLVariantClear(&out);
}

TEST(PropertyStorage, ObserversAndOwnHookSeeEverySet)
{
    KVLInterfacePtr<Bag> bag(new Bag);
    Recorder r;
    bag->AddObserver(&r);
    // The same observer is registered twice on purpose: one set then gives it two notifications,
    // while the bag's own hook runs once.
    bag->AddObserver(&r);
    bag->SetProperty(L"Width", Int(1));
    EXPECT_EQ(r.names.size(), 2u);
    EXPECT_EQ(bag->ownChanges.size(), 1u);
    // One removal takes out both entries, so the list stays at two names through the next set and
    // the Clear.
    bag->RemoveObserver(&r);
    bag->SetProperty(L"Width", Int(2));
    bag->Clear();
    EXPECT_EQ(r.names.size(), 2u);
}

TEST(PropertyStorage, CopyToAndAddTo)
{
    KVLInterfacePtr<Bag> src(new Bag), dst(new Bag);
    src->SetProperty(L"Both", Int(1));
    src->SetProperty(L"Only", Int(2));
    dst->SetProperty(L"Both", Int(10));
    dst->SetProperty(L"Theirs", Int(30));
    // The source is the object called. The second argument says whether values already in the
    // destination are replaced: Both stays 10 here and becomes 1 in the next call. The third asks
    // for a deep copy.
    ASSERT_EQ(src->AddTo(dst, false, false), KVL_OK);
    EXPECT_EQ(GetInt(dst, L"Both"), 10) << "kept without overwrite";
    EXPECT_EQ(GetInt(dst, L"Only"), 2);
    ASSERT_EQ(src->AddTo(dst, true, false), KVL_OK);
    EXPECT_EQ(GetInt(dst, L"Both"), 1);
    // Unlike AddTo, CopyTo also drops what the source lacks: the destination goes from Both, Only
    // and Theirs to the first two.
    ASSERT_EQ(src->CopyTo(dst, false), KVL_OK);
    EXPECT_EQ(dst->GetPropertyCount(), 2);
    EXPECT_FALSE(dst->HasProperty(L"Theirs"));
    // Copying onto itself must not empty the bag first, or there would be nothing left to copy.
    EXPECT_EQ(src->CopyTo(src, false), KVL_OK);
    EXPECT_EQ(src->GetPropertyCount(), 2);

    src->hidden = L"Only";  // the bag's own HasProperty keeps it out of copies
    KVLInterfacePtr<Bag> third(new Bag);
    src->AddTo(third, true, false);
    EXPECT_FALSE(third->HasProperty(L"Only"));
    EXPECT_TRUE(third->HasProperty(L"Both"));
}

TEST(PropertyStorage, AddToPassesOverReadOnlyAndStopsAtOtherFailures)
{
    KVLInterfacePtr<Bag> src(new Bag);
    src->SetProperty(L"A", Int(1));
    src->SetProperty(L"B", Int(2));
    src->SetProperty(L"C", Int(3));
    KVLInterfacePtr<Refusing> dst(new Refusing);
    dst->refused = L"B";
    // B is refused with KVL_ACCESS_DENIED and passed over; A and C arrive, and the result is still
    // KVL_OK.
    EXPECT_EQ(src->AddTo(dst, true, false), KVL_OK);
    EXPECT_EQ(dst->GetPropertyCount(), 2);

    KVLInterfacePtr<Refusing> failing(new Refusing);
    failing->refused = L"B";
    failing->answer = KVL_OUT_OF_MEMORY;
    kvltest::ScopedWriter w(L"BagTest");
    // The walk follows name order: A is stored, B fails with a code that is not passed over, and C
    // is never tried.
    EXPECT_EQ(src->AddTo(failing, true, false), KVL_OUT_OF_MEMORY);
    EXPECT_TRUE(failing->HasProperty(L"A")) << "what was added before the failure stays";
    EXPECT_FALSE(failing->HasProperty(L"C"));
    ASSERT_EQ(w.writer.lines.size(), 1u);
    EXPECT_NE(w.writer.lines[0].find(L"KVL_ERROR 6 : KVL_OUT_OF_MEMORY: AddTo() - failed to copy property=B"),
              std::wstring::npos);
}

TEST(PropertyStorage, DeepAddToDuplicatesWhatCanBeDuplicated)
{
    KVLInterfacePtr<Bag> src(new Bag), dst(new Bag);
    KVLInterfacePtr<Duplicable> good(new Duplicable(KVL_OK));
    KVLVariantStruct v;
    KVLVariantInit(&v);
    KVLVariantAssignInterface(&v, good);
    src->SetProperty(L"Buffer", v);
    ASSERT_EQ(src->AddTo(dst, true, true), KVL_OK);
    KVLVariantStruct out;
    KVLVariantInit(&out);
    dst->GetProperty(L"Buffer", &out);
    // The cast gives the address of the object's KVLInterface part, the same part the variant
    // points to; only then does comparing the two pointers tell whether it is one object.
    EXPECT_NE(out.pInterface, static_cast<KVLInterface*>(good.Get())) << "a duplicate";
    KVLVariantClear(&out);
    // The shallow copy overwrites the duplicate in dst with the source's own object.
    ASSERT_EQ(src->AddTo(dst, true, false), KVL_OK);
    dst->GetProperty(L"Buffer", &out);
    EXPECT_EQ(out.pInterface, static_cast<KVLInterface*>(good.Get())) << "shallow: shared";
    KVLVariantClear(&out);

    KVLInterfacePtr<Duplicable> bad(new Duplicable(KVL_FAIL));
    // Assigning bad makes v give back its reference to good, and the next set does the same for
    // the one in src.
    KVLVariantAssignInterface(&v, bad);
    src->SetProperty(L"Buffer", v);
    kvltest::ScopedWriter w(L"BagTest");
    EXPECT_EQ(src->AddTo(dst, true, true), KVL_FAIL);
    EXPECT_EQ(w.writer.Count(L"KVL_ERROR 1 : KVL_FAIL: AddTo() - failed to duplicate buffer=Buffer"), 1u);
    KVLVariantClear(&v);
    // Each holder has to let go before the counts are read: v, src and dst. What remains is the
    // single reference of each smart pointer.
    src->Clear();
    dst->Clear();
    EXPECT_EQ(good->RefCount(), 1);
    EXPECT_EQ(bad->RefCount(), 1);
}

TEST(PropertyStorage, QueryInterfaceThroughBothBases)
{
    KVLInterfacePtr<Bag> bag(new Bag);
    void* p = nullptr;
    ASSERT_EQ(bag->QueryInterface(KVLPropertyStorage::IID(), &p), KVL_OK);
    // The void pointer must be cast back to exactly the type whose identifier was asked for, since
    // the bases of one object can lie at different addresses.
    EXPECT_EQ(p, static_cast<KVLPropertyStorage*>(bag.Get()));
    static_cast<KVLPropertyStorage*>(p)->Release();
    ASSERT_EQ(bag->QueryInterface(KVLInterface::IID(), &p), KVL_OK);
    static_cast<KVLInterface*>(p)->Release();
    // A refused query takes no reference. Both successful ones were released, so the count ends at
    // 1.
    EXPECT_EQ(bag->QueryInterface(KVLPropertyStorageEx::IID(), &p), KVL_NO_INTERFACE);
    EXPECT_EQ(bag->RefCount(), 1);
}
