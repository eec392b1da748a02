// Result texts, identifiers, reference counting, QueryInterface and observer lists.
#include <atomic>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace kvl;

namespace
{
// The smallest interface with a method of its own: calling Value through a queried pointer shows
// that the pointer really leads to this type.
class KVLProbe : public virtual KVLInterface
{
public:
    static KVLGuid IID() { return KVLMakeGuid(0x11111111, 0x2222, 0x3333, 1, 2, 3, 4, 5, 6, 7, 8); }
    virtual int Value() = 0;
};

// Shared by the tests below, so each one that reads it sets it to zero first. It is atomic because
// an object may be released from several threads.
std::atomic<int> g_deleted(0);

class ProbeImpl : public KVLInterfaceImpl<KVLProbe>
{
public:
    int Value() override { return 42; }

protected:
    // Protected, so the object cannot live on the stack or be deleted directly; it goes away
    // through Release.
    ~ProbeImpl() override { ++g_deleted; }
};

class Observer
{
public:
    virtual void OnEvent() = 0;
    virtual void OnNamed(const wchar_t* name) = 0;
};

class CountingObserver : public Observer
{
public:
    void OnEvent() override { ++events; }
    void OnNamed(const wchar_t* name) override { names.push_back(name); }
    int events = 0;
    std::vector<std::wstring> names;
};

class Subject : public KVLObservableImpl<Observer>
{
public:
    void Fire() { NotifyObservers(&Observer::OnEvent); }
    void FireNamed(const wchar_t* name) { NotifyObservers<const wchar_t*>(&Observer::OnNamed, name); }
    void Clear() { ClearObservers(); }
};
}

TEST(Result, TextsOfEveryCode)
{
    EXPECT_STREQ(KVLGetResultText(KVL_OK), L"KVL_OK");
    EXPECT_STREQ(KVLGetResultText(KVL_RESULT(25)), L"KVL_NEED_MORE_INPUT");
    EXPECT_STREQ(KVLGetResultText(KVL_RESULT(26)), L"KVL_INPUT_FULL");
    EXPECT_STREQ(KVLGetResultText(KVL_RESULT(40)), L"KVL_LNK_QUERY_OUTPUT_FAILED");
    // The codes run up to 40. The first number past them and a negative one both get the fallback
    // text.
    EXPECT_STREQ(KVLGetResultText(KVL_RESULT(41)), L"Unknown KVL error");
    EXPECT_STREQ(KVLGetResultText(KVL_RESULT(-1)), L"Unknown KVL error");
    EXPECT_EQ(int(KVL_LNK_QUERY_OUTPUT_FAILED), 40);
}

TEST(Guid, ComparesEveryField)
{
    KVLGuid a = KVLInterface::IID();
    EXPECT_EQ(a, KVLMakeGuid(0x9d872f34, 0x90dc, 0x4b93, 0xb6, 0xb2, 0x6c, 0xa3, 0x7c, 0x85, 0x25, 0xdb));
    // Fields 0 to 2 are data1 to data3, and 3 to 10 are the eight bytes of data4, so field 3
    // changes data4[0]. Flipping one bit leaves a single difference for the comparison to find.
    for (int field = 0; field < 11; ++field)
    {
        KVLGuid b = a;
        if (field == 0)
            b.data1 ^= 1;
        else if (field == 1)
            b.data2 ^= 1;
        else if (field == 2)
            b.data3 ^= 1;
        else
            b.data4[field - 3] ^= 1;
        EXPECT_NE(a, b) << "field " << field;
    }
    EXPECT_EQ(KVLSharedHandleGUID.Data1, 0xbf7e044fu);
    EXPECT_EQ(KVLSharedHandleGUID.Data4[7], 0x3d);
    EXPECT_EQ(KVLTextureArrayIndexGUID().Data1, 0x28115527u);
    // Two calls must return a reference to one and the same object, not to equal copies.
    EXPECT_EQ(&KVLTextureArrayIndexGUID(), &KVLTextureArrayIndexGUID());
}

TEST(Interface, CountsAndDeletesOnce)
{
    g_deleted = 0;
    KVLProbe* p = new ProbeImpl;
    // A new object starts at zero, so the first Acquire answers 1 and two releases are needed to
    // delete it.
    EXPECT_EQ(p->Acquire(), 1);
    EXPECT_EQ(p->Acquire(), 2);
    EXPECT_EQ(p->Release(), 1);
    EXPECT_EQ(g_deleted.load(), 0);
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(g_deleted.load(), 1);
}

TEST(Interface, QueryInterfaceAnswersOwnAndRootIdentifiers)
{
    KVLInterfacePtr<KVLProbe> probe(new ProbeImpl);
    void* out = nullptr;
    ASSERT_EQ(probe->QueryInterface(KVLInterface::IID(), &out), KVL_OK);
    EXPECT_EQ(out, static_cast<KVLInterface*>(probe.Get()));
    // RefCount is not part of the interface, hence the cast. One reference belongs to probe and
    // one to out.
    EXPECT_EQ(static_cast<ProbeImpl*>(probe.Get())->RefCount(), 2);
    static_cast<KVLInterface*>(out)->Release();
    ASSERT_EQ(probe->QueryInterface(KVLProbe::IID(), &out), KVL_OK);
    EXPECT_EQ(static_cast<KVLProbe*>(out)->Value(), 42);
    static_cast<KVLProbe*>(out)->Release();
    // Any recognisable non-null value will do: a refused query must leave the output as it was,
    // not set it to null.
    void* untouched = &out;
    EXPECT_EQ(probe->QueryInterface(KVLMakeGuid(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11), &untouched), KVL_NO_INTERFACE);
    EXPECT_EQ(untouched, &out);
    EXPECT_EQ(static_cast<ProbeImpl*>(probe.Get())->RefCount(), 1);
}

TEST(Interface, ConcurrentAcquireReleaseDeletesExactlyOnce)
{
    for (int round = 0; round < 20; ++round)
    {
        g_deleted = 0;
        KVLProbe* p = new ProbeImpl;
        // The test's own reference keeps the count above zero while eight threads each run 2000
        // pairs. Without it, one thread could delete the object under another.
        p->Acquire();
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([p] {
                for (int i = 0; i < 2000; ++i)
                {
                    p->Acquire();
                    p->Release();
                }
            });
        for (auto& t : threads)
            t.join();
        EXPECT_EQ(g_deleted.load(), 0);
        // Runs only after every thread is joined, so this release must be the last one and the one
        // that deletes.
        EXPECT_EQ(p->Release(), 0);
        EXPECT_EQ(g_deleted.load(), 1);
    }
}

TEST(InterfacePtr, HoldsOneReference)
{
    g_deleted = 0;
    ProbeImpl* raw = new ProbeImpl;
    {
        KVLInterfacePtr<KVLProbe> a(raw);
        EXPECT_EQ(raw->RefCount(), 1);
        KVLInterfacePtr<KVLProbe> b = a;
        EXPECT_EQ(raw->RefCount(), 2);
        // Assigning the object already held must neither leak a reference nor lose one.
        b = a;  // same object again
        EXPECT_EQ(raw->RefCount(), 2);
        // A move hands over b's reference, so the count stays at 2; clearing c then gives that one
        // back and leaves only a's.
        KVLInterfacePtr<KVLProbe> c(std::move(b));
        EXPECT_EQ(raw->RefCount(), 2);
        c = nullptr;
        EXPECT_EQ(raw->RefCount(), 1);
    }
    // The end of the block destroys a, which held the last reference; raw must not be used from
    // here on.
    EXPECT_EQ(g_deleted.load(), 1);
    KVLInterfacePtr<KVLProbe> empty;
    empty.Reset();
    EXPECT_EQ(empty.Get(), nullptr);
}

TEST(Observable, DuplicatesNotifyTwiceAndOneRemoveTakesBoth)
{
    Subject s;
    CountingObserver a, b;
    s.AddObserver(&a);
    s.AddObserver(&b);
    s.AddObserver(&a);
    // The list is a, b, a: a hears the event twice and b once. Removing a takes both of its
    // entries, so the next event reaches only b.
    s.Fire();
    EXPECT_EQ(a.events, 2);
    EXPECT_EQ(b.events, 1);
    s.RemoveObserver(&a);
    s.Fire();
    EXPECT_EQ(a.events, 2);
    EXPECT_EQ(b.events, 2);
    s.FireNamed(L"Width");
    ASSERT_EQ(b.names.size(), 1u);
    EXPECT_EQ(b.names[0], L"Width");
    s.RemoveObserver(&a);  // absent: nothing happens
    s.Clear();
    s.Fire();
    EXPECT_EQ(b.events, 2);
}

TEST(Observable, ObserverMayAddObserversDuringNotification)
{
    // Adds an observer from inside its own notification. The list may grow while it is being
    // walked, so the walk must not rely on the length or the storage it started with.
    struct Adder : Observer
    {
        Subject* subject;
        CountingObserver* late;
        void OnEvent() override { subject->AddObserver(late); }
        void OnNamed(const wchar_t*) override {}
    };
    Subject s;
    CountingObserver late;
    Adder adder;
    adder.subject = &s;
    adder.late = &late;
    s.AddObserver(&adder);
    s.Fire();
    EXPECT_EQ(late.events, 1) << "the walk in progress reaches the new observer";
}

// The flag is shared by the whole process: the first check holds only if no earlier test left it
// off, and the last call puts it back to true for those that follow.
TEST(Asserts, FlagStartsTrueAndFollowsEnable)
{
    EXPECT_TRUE(KVLAssertsEnabled());
    KVLAssertsEnable(false);
    EXPECT_FALSE(KVLAssertsEnabled());
    KVLAssertsEnable(true);
    EXPECT_TRUE(KVLAssertsEnabled());
}
