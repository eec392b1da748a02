// The scheme registry: "file" from load, lookups by exact name, first entry wins.
#include <atomic>
#include <thread>

#include "StreamSupport.h"

using namespace kvl;
using kvltest::StreamPtr;

namespace
{
// Runs the process-wide stream factory against a stub stream and two maker functions that count
// their calls, so a test can tell which registered entry built a stream. The fixture zeroes both
// counts before a test and afterwards unregisters the makers until no "mem" entry is left, because
// registrations outlive the fixture object. Tests register makers, ask for streams through the
// factory or through KVLOpenDataStream, then compare the counts and the number of live stub
// streams.
std::atomic<int> g_madeA(0);
std::atomic<int> g_madeB(0);

// The streams of a test scheme: each remembers the URL it was opened with.
class SchemeStream : public KVLInterfaceImpl<KVLDataStream>
{
public:
    KVL_RESULT Open(const wchar_t* url, KVL_STREAM_OPEN, KVL_FILE_SHARE) override
    {
        opened = url;
        return opened.find(L"fail") == std::wstring::npos ? KVL_OK : KVL_FILE_NOT_OPEN;
    }
    KVL_RESULT Close() override { return KVL_OK; }
    KVL_RESULT Read(void*, size_t, size_t*) override { return KVL_EOF; }
    KVL_RESULT Write(const void*, size_t, size_t*) override { return KVL_FAIL; }
    KVL_RESULT Seek(KVL_SEEK_FROM, kvl_int64, kvl_int64*) override { return KVL_FAIL; }
    KVL_RESULT GetPosition(kvl_int64*) override { return KVL_FAIL; }
    KVL_RESULT GetSize(kvl_int64*) override { return KVL_FAIL; }
    bool IsSeekable() override { return false; }

    std::wstring opened;
    // SetUp does not zero this count, so a stream leaked by one test would show up as a non-zero
    // count in a later one.
    static std::atomic<int> s_alive;
    SchemeStream() { ++s_alive; }

protected:
    // Protected, so test code cannot delete a stream or put one on the stack; it has to give its
    // reference back with Release.
    ~SchemeStream() override { --s_alive; }
};
std::atomic<int> SchemeStream::s_alive(0);

// The two makers build the same stream and differ in address and counter, which is what lets a
// test unregister one of them and see which one ran.
KVLDataStream* MakeA()
{
    ++g_madeA;
    return new SchemeStream;
}
KVLDataStream* MakeB()
{
    ++g_madeB;
    return new SchemeStream;
}

class Registry : public testing::Test
{
protected:
    void SetUp() override
    {
        g_madeA = 0;
        g_madeB = 0;
    }
    void TearDown() override
    {
        // Whatever a test left registered goes.
        while (Has(L"mem"))
        {
            factory.UnregisterScheme(&MakeA);
            factory.UnregisterScheme(&MakeB);
        }
    }
    bool Has(const wchar_t* name)
    {
        for (size_t i = 0; i < factory.GetSchemeCount(); ++i)
            if (wcscmp(factory.GetSchemeName(i), name) == 0)
                return true;
        return false;
    }
    KVLDataStreamFactory& factory = KVLDataStreamFactory::get();
};

TEST_F(Registry, FileIsRegisteredAtLoadAndNamesEndAtTheCount)
{
    ASSERT_GE(factory.GetSchemeCount(), 1u);
    EXPECT_STREQ(factory.GetSchemeName(0), L"file");
    // An index equal to the count gives null, so a caller can also walk the names until null.
    EXPECT_EQ(factory.GetSchemeName(factory.GetSchemeCount()), nullptr);
}

TEST_F(Registry, CreateStreamHandsOutOneReferenceOrNotSupported)
{
    factory.RegisterScheme(L"mem", &MakeA);
    KVLDataStream* p = nullptr;
    ASSERT_EQ(factory.CreateStream(L"mem", &p), KVL_OK);
    // A count of 0 after one Release shows that the caller held the only reference.
    EXPECT_EQ(p->Release(), 0);
    EXPECT_EQ(g_madeA, 1);

    // A made-up address, compared but not dereferenced: it shows that a failed lookup does not
    // write the out pointer.
    KVLDataStream* untouched = reinterpret_cast<KVLDataStream*>(0x1234);
    // Another case, a prefix, a trailing space and an empty name: none may match "mem".
    for (const wchar_t* name : {L"MEM", L"me", L"mem ", L""})
    {
        EXPECT_EQ(factory.CreateStream(name, &untouched), KVL_NOT_SUPPORTED);
        EXPECT_EQ(untouched, reinterpret_cast<KVLDataStream*>(0x1234));
    }
    // Still 1 from the successful call above, so the four refused lookups ran no maker.
    EXPECT_EQ(g_madeA, 1);
}

TEST_F(Registry, FirstEntryOfANameWinsUntilUnregistered)
{
    factory.RegisterScheme(L"mem", &MakeA);
    factory.RegisterScheme(L"mem", &MakeB);
    KVLDataStream* p = nullptr;
    ASSERT_EQ(factory.CreateStream(L"mem", &p), KVL_OK);
    p->Release();
    // The duplicate name was accepted, but the earlier entry answered.
    EXPECT_EQ(g_madeB, 0);
    // Entries are removed by maker, not by name, so the second "mem" entry stays and becomes the
    // first match.
    factory.UnregisterScheme(&MakeA);
    ASSERT_EQ(factory.CreateStream(L"mem", &p), KVL_OK);
    p->Release();
    EXPECT_EQ(g_madeB, 1);
}

TEST_F(Registry, NamesStayValidWhileOtherEntriesComeAndGo)
{
    size_t base = factory.GetSchemeCount();
    factory.RegisterScheme(L"mem", &MakeA);
    // New entries go to the end, so the old count is the index of the one just added.
    const wchar_t* name = factory.GetSchemeName(base);
    ASSERT_NE(name, nullptr);
    // Enough entries to move any array of them.
    for (int i = 0; i < 40; ++i)
        factory.RegisterScheme((L"x" + std::to_wstring(i)).c_str(), &MakeB);
    // The pointer was taken before the 40 additions; it must still be readable, so the text may
    // not move with the entries.
    EXPECT_STREQ(name, L"mem");
    for (int i = 0; i < 40; ++i)
        factory.UnregisterScheme(&MakeB);
    EXPECT_STREQ(name, L"mem");
    EXPECT_EQ(factory.GetSchemeCount(), base + 1);
}

TEST_F(Registry, OpenDataStreamGoesThroughTheScheme)
{
    factory.RegisterScheme(L"mem", &MakeA);
    StreamPtr stream;
    ASSERT_EQ(KVLOpenDataStream(L"mem://anything?x=1", KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, &stream), KVL_OK);
    // The cast below relies on this: MakeA built the stream, so it is a SchemeStream.
    EXPECT_EQ(g_madeA, 1);
    // The whole URL, not the path alone.
    EXPECT_EQ(static_cast<SchemeStream*>(stream.Get())->opened, L"mem://anything?x=1");
    void* pSeen = nullptr;
    ASSERT_EQ(stream->QueryInterface(KVLDataStream::IID(), &pSeen), KVL_OK);
    EXPECT_EQ(pSeen, static_cast<KVLDataStream*>(stream));
    stream->Release();  // the QueryInterface reference
    EXPECT_EQ(stream->QueryInterface(KVLGuid(), &pSeen), KVL_NO_INTERFACE);
    // The holder's reference has to go before the live count is read, otherwise the stream would
    // still count as alive.
    stream.Reset();
    EXPECT_EQ(SchemeStream::s_alive, 0);
}

TEST_F(Registry, AFailedOpenDestroysTheStreamAndLeavesTheOutPointer)
{
    factory.RegisterScheme(L"mem", &MakeA);
    KVLDataStream* untouched = reinterpret_cast<KVLDataStream*>(0x1234);
    EXPECT_EQ(KVLOpenDataStream(L"mem://fail", KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, &untouched), KVL_FILE_NOT_OPEN);
    EXPECT_EQ(untouched, reinterpret_cast<KVLDataStream*>(0x1234));
    EXPECT_EQ(g_madeA, 1);
    // One stream made and none alive: it was built, its Open failed, and it was released again.
    EXPECT_EQ(SchemeStream::s_alive, 0);
}

TEST_F(Registry, ConcurrentRegistrationsAndLookupsLoseNothing)
{
    size_t base = factory.GetSchemeCount();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 200; ++i)
            {
                // Each thread registers before it looks up, so an entry exists by then, though the
                // first match may belong to another thread.
                factory.RegisterScheme(L"mem", &MakeA);
                KVLDataStream* p = nullptr;
                if (factory.CreateStream(L"mem", &p) == KVL_OK)
                    p->Release();
            }
        });
    for (auto& th : threads)
        th.join();
    // 4 threads with 200 registrations each give 800; a lost update would leave fewer.
    EXPECT_EQ(factory.GetSchemeCount(), base + 800);
    // One call for each registration brings the count back to its start.
    for (int i = 0; i < 800; ++i)
        factory.UnregisterScheme(&MakeA);
    EXPECT_EQ(factory.GetSchemeCount(), base);
}
}
