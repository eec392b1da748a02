// The binary cache: the record format to the byte, the index over damaged files, the cache
// folder and its fallback.
#include <thread>

#include "compute/CacheImpl.h"
#include "StreamSupport.h"

using namespace kvl;

namespace
{
// Checks the binary cache both as raw bytes and through its read, write and index calls. Records
// are built by hand with KeyRecord and Record, joined with +, put into a temporary file and loaded
// by a new stream; the write tests go the other way and compare the file with such bytes. The
// CacheStream fixture supplies the file and a mark that tells an absent key from an empty entry.
// The CacheFolder fixture lets tests redirect APPDATA and puts the old value back afterwards.
typedef std::vector<uint8_t> Bytes;

// Least significant byte first: 0x0102 is appended as 02 01 00 00.
void Put32(Bytes& b, kvl_uint32 v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// A well-formed key record has size 8. Other sizes build bad records on purpose: 4 keeps only the
// low half of the key, 12 adds four zero bytes after it.
Bytes KeyRecord(kvl_uint64 key, kvl_uint32 size = 8)
{
    Bytes b{0x33};
    Put32(b, size);
    // The test i < 8 also keeps the shift below 64 bits, where it would be undefined.
    for (kvl_uint32 i = 0; i < size; ++i)
        b.push_back(i < 8 ? uint8_t(key >> (8 * i)) : 0);
    return b;
}

Bytes Record(uint8_t tag, const Bytes& payload)
{
    Bytes b{tag};
    Put32(b, kvl_uint32(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return b;
}

// The left side is taken by value, so the copy is extended and the caller's bytes stay as they
// were.
Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CacheStream : public testing::Test
{
protected:
    // A new stream object on the test's file, as a later process would open it.
    KVLInterfacePtr<KVLCacheStreamImpl> Load()
    {
        KVLInterfacePtr<KVLCacheStreamImpl> stream(new KVLCacheStreamImpl(file.c_str()));
        return stream;
    }
    // Read answers KVL_OK for an absent key too and leaves the vector alone. The result is
    // therefore kUntouched for an absent key and an empty vector for an entry of no bytes.
    Bytes ReadKey(KVLCacheStreamImpl* stream, kvl_uint64 key)
    {
        Bytes data{0xEE};  // the "untouched" mark
        EXPECT_EQ(stream->Read(key, &data), KVL_OK);
        return data;
    }

    kvltest::TempDir dir;
    // Initialized from dir, so it must stay declared after it.
    std::wstring file = dir.Sub(L"Version 1.2 X.GPU1.cache");
    const Bytes kUntouched{0xEE};
};

TEST_F(CacheStream, WriteAppendsTheRecordsByteForByte)
{
    const kvl_uint64 key = 0x0102030405060708ull;
    Bytes data{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    {
        auto stream = Load();
        ASSERT_EQ(stream->Write(key, data.data(), 10), KVL_OK);
        EXPECT_EQ(ReadKey(stream, key), data);  // from the writer's own index
    }
    // The key record takes 1 + 4 + 8 = 13 bytes and the data head 5, so the data starts at offset
    // 18, as the index must report below.
    Bytes expected{0x33, 8, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0x66, 10, 0, 0, 0};
    expected = expected + data;
    EXPECT_EQ(kvltest::FileBytes(file), expected);
    auto later = Load();
    auto index = later->GetIndex();
    ASSERT_EQ(index.size(), 1u);
    EXPECT_EQ(index[0].key, key);
    EXPECT_EQ(index[0].offset, 18u);
    EXPECT_EQ(index[0].size, 10u);
    EXPECT_EQ(ReadKey(later, key), data);
    EXPECT_EQ(ReadKey(later, key + 1), kUntouched);
}

TEST_F(CacheStream, AnEmptyBinaryIsAnEntry)
{
    auto stream = Load();
    ASSERT_EQ(stream->Write(5, nullptr, 0), KVL_OK);
    // Read through a new stream, so the empty entry has to come from the file and not from the
    // writer's own index.
    EXPECT_EQ(ReadKey(Load(), 5), Bytes());
    // A null pointer is accepted above because the size is 0; with a size of 1 it is refused.
    EXPECT_EQ(stream->Write(6, nullptr, 1), KVL_INVALID_POINTER);
    EXPECT_EQ(stream->Read(5, nullptr), KVL_INVALID_POINTER);
}

TEST_F(CacheStream, TheFirstBinaryOfAKeyStaysInUse)
{
    kvltest::WriteFileBytes(file, KeyRecord(7) + Record(0x66, {'A'}) + KeyRecord(7) + Record(0x66, {'B', 'B'}));
    auto stream = Load();
    EXPECT_EQ(stream->GetIndex().size(), 2u);
    EXPECT_EQ(ReadKey(stream, 7), Bytes{'A'});
    Bytes c{'C'};
    // The key is already present, so this write must not change what a lookup on the same stream
    // returns.
    stream->Write(7, c.data(), 1);
    EXPECT_EQ(ReadKey(stream, 7), Bytes{'A'});
}

// One damaged file and what must survive in it. The key lines are counted in the trace: a key
// record with a size other than 8 is reported once, while cut or oversized records add no such
// line.
struct DamageCase
{
    const char* what;
    Bytes file;
    std::vector<std::pair<kvl_uint64, Bytes>> found;  // every other key is absent
    size_t keyLines;                                  // "size == sizeof(key)" lines
};

TEST_F(CacheStream, DamagedFilesLoadWhatIsWholeAndNothingElse)
{
    const Bytes good = KeyRecord(1) + Record(0x66, {1, 1, 1});
    Bytes truncatedData = good + KeyRecord(2) + Record(0x66, {2, 2, 2, 2});
    // The last record still claims 4 bytes but only 3 are there, so key 2 must not be found.
    truncatedData.resize(truncatedData.size() - 1);
    Bytes random;
    for (int i = 0; i < 4096; ++i)
        random.push_back(uint8_t((i * 2654435761u) >> 13));
    // The size field claims 0xFFFFFFFF bytes and a single byte follows. Adding such a size to an
    // offset in 32 bits would wrap and seem to fit.
    Bytes hugeSize = good + Bytes{0x66, 0xFF, 0xFF, 0xFF, 0xFF, 9};
    const DamageCase cases[] = {
        {"empty file", {}, {}, 0},
        {"data before any key", Record(0x66, {9, 9}) + good, {{1, {1, 1, 1}}}, 0},
        {"other tags skipped by size", Record('x', {0x33, 0x66, 1}) + good, {{1, {1, 1, 1}}}, 0},
        {"key record of size 4", KeyRecord(3, 4) + Record(0x66, {3}) + good, {{1, {1, 1, 1}}}, 1},
        {"key record of size 12", KeyRecord(3, 12) + Record(0x66, {3}) + good, {{1, {1, 1, 1}}}, 1},
        {"data cut short", truncatedData, {{1, {1, 1, 1}}}, 0},
        {"key cut short", good + Bytes{0x33, 8, 0, 0, 0, 2, 2}, {{1, {1, 1, 1}}}, 0},
        {"head cut short", good + Bytes{0x66, 1, 0}, {{1, {1, 1, 1}}}, 0},
        {"size beyond the file", hugeSize, {{1, {1, 1, 1}}}, 0},
        {"random bytes", random, {}, 0},
    };
    for (const DamageCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        kvltest::WriteFileBytes(file, c.file);
        kvltest::ScopedWriter trace(L"CacheDamage");
        auto stream = Load();
        EXPECT_EQ(trace.writer.Count(L"size == sizeof(key)"), c.keyLines);
        for (const std::wstring& scope : trace.writer.scopes)
            EXPECT_EQ(scope, L"CacheImpl");
        auto index = stream->GetIndex();
        // Holds for the random bytes as well: whatever is taken for a record there must still lie
        // inside the file.
        for (const auto& entry : index)
            EXPECT_LE(entry.offset + entry.size, c.file.size());
        // Random bytes may happen to form a record, so their entry count is not fixed. The
        // std::string makes this a comparison of text, not of pointers.
        if (c.what != std::string("random bytes"))
        {
            EXPECT_EQ(index.size(), c.found.size());
        }
        for (const auto& f : c.found)
            EXPECT_EQ(ReadKey(stream, f.first), f.second);
        // Key 2 belongs to the cut records and key 3 to those of the wrong size; 9 occurs only as
        // data.
        for (kvl_uint64 absent : {2ull, 3ull, 9ull})
            EXPECT_EQ(ReadKey(stream, absent), kUntouched);
    }
}

TEST_F(CacheStream, ABinaryCutAfterLoadingIsAbsent)
{
    kvltest::WriteFileBytes(file, KeyRecord(4) + Record(0x66, Bytes(100, 4)));
    auto stream = Load();
    Bytes shrunk = kvltest::FileBytes(file);
    // The file had 13 + 5 + 100 = 118 bytes. At 60, both heads are intact but only 42 data bytes
    // remain, while the loaded index still lists 100.
    shrunk.resize(60);
    kvltest::WriteFileBytes(file, shrunk);
    EXPECT_EQ(ReadKey(stream, 4), kUntouched);
    DeleteFileW(file.c_str());
    EXPECT_EQ(ReadKey(stream, 4), kUntouched);
}

TEST_F(CacheStream, AWriteThatCannotOpenTheFileWritesNothing)
{
    std::wstring folderless = dir.Sub(L"missing\\x.cache");
    KVLInterfacePtr<KVLCacheStreamImpl> stream(new KVLCacheStreamImpl(folderless.c_str()));
    kvltest::ScopedWriter trace(L"CacheNoFile");
    Bytes data{1};
    EXPECT_EQ(stream->Write(1, data.data(), 1), KVL_FAIL);
    EXPECT_EQ(trace.writer.Count(L"cannot open"), 1u);
    // The failed write must not leave an entry in memory that the file does not have.
    EXPECT_TRUE(stream->GetIndex().empty());
    EXPECT_FALSE(kvltest::FileExists(folderless));
}

TEST_F(CacheStream, AnAppendThatFailsHalfWayIsTakenBack)
{
    auto stream = Load();
    Bytes a{1, 2, 3};
    ASSERT_EQ(stream->Write(1, a.data(), 3), KVL_OK);
    const Bytes before = kvltest::FileBytes(file);
    // Over the C runtime's largest transfer: the key record and the data head go out, the
    // data does not.
    EXPECT_EQ(stream->Write(2, a.data(), 0x80000000u), KVL_FAIL);
    // A leftover head would claim 0x80000000 bytes, and a loader that skips by size would pass
    // over whatever is appended behind it, such as key 3 below.
    EXPECT_EQ(kvltest::FileBytes(file), before);
    // Another process's later entry stays reachable.
    Bytes b{4, 5};
    KVLInterfacePtr<KVLCacheStreamImpl> other = Load();
    ASSERT_EQ(other->Write(3, b.data(), 2), KVL_OK);
    auto later = Load();
    EXPECT_EQ(ReadKey(later, 1), a);
    EXPECT_EQ(ReadKey(later, 2), kUntouched);
    EXPECT_EQ(ReadKey(later, 3), b);
}

TEST_F(CacheStream, AnAppendLockLeftByADeadWriterIsTakenOver)
{
    kvl::kvl_wstring name = KVLCacheStreamImpl::AppendLockName(file.c_str());
    std::thread dead([&] {
        // The handle stays open on purpose: closing the last one would destroy the named mutex,
        // and there would be no abandoned lock to take over.
        HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());  // owned, never released
        (void)m;
    });
    // Windows marks the mutex abandoned when its owning thread ends, so the thread must be over
    // before the first write.
    dead.join();
    auto stream = Load();
    Bytes a{7};
    EXPECT_EQ(stream->Write(1, a.data(), 1), KVL_OK);
    EXPECT_EQ(stream->Write(2, a.data(), 1), KVL_OK);
    EXPECT_EQ(Load()->GetIndex().size(), 2u);
}

TEST_F(CacheStream, TheIndexBesideTheFileIsUsedOnlyWhileItMatches)
{
    {
        auto few = Load();
        Bytes one{1};
        ASSERT_EQ(few->Write(1000, one.data(), 1), KVL_OK);
    }
    // Loading is what may write the index file, so this load comes before the check that there is
    // none.
    Load();
    EXPECT_FALSE(kvltest::FileExists(file + L".idx"));  // a few records need none
    DeleteFileW(file.c_str());
    const std::wstring index = file + L".idx";
    {
        auto writer = Load();
        for (kvl_uint64 key = 1; key <= 40; ++key)
        {
            // Each key has its own length and fill, key 20 being 20000 bytes of 20, so an entry
            // read from a wrong place shows up.
            Bytes data = Bytes(size_t(key) * 1000, uint8_t(key));
            ASSERT_EQ(writer->Write(key, data.data(), kvl_uint32(data.size())), KVL_OK);
        }
    }
    const Bytes cache = kvltest::FileBytes(file);
    auto first = Load();  // parses the records and writes the index
    EXPECT_TRUE(kvltest::FileExists(index));
    EXPECT_EQ(kvltest::FileBytes(file), cache);  // the cache file itself is untouched
    auto expected = first->GetIndex();
    ASSERT_EQ(expected.size(), 40u);
    // Compares order and positions as well as keys, so an index read from the side file must equal
    // the one parsed from the records.
    auto same = [&](KVLCacheStreamImpl* stream) {
        auto got = stream->GetIndex();
        if (got.size() != expected.size())
            return false;
        for (size_t i = 0; i < got.size(); ++i)
            if (got[i].key != expected[i].key || got[i].offset != expected[i].offset || got[i].size != expected[i].size)
                return false;
        return true;
    };
    EXPECT_TRUE(same(Load()));
    // Entries appended after the index are found behind it.
    Bytes extra{9, 9, 9};
    ASSERT_EQ(Load()->Write(99, extra.data(), 3), KVL_OK);
    {
        auto grown = Load();
        EXPECT_EQ(grown->GetIndex().size(), 41u);
        EXPECT_EQ(ReadKey(grown, 99), extra);
    }
    // Taken again with the 41st entry, since the damaged indexes below are compared with the grown
    // file.
    expected = Load()->GetIndex();
    // An index that does not match its file is passed over: damaged, cut short, or one of
    // another file of the same records in other places.
    const Bytes good = kvltest::FileBytes(index);
    Bytes flipped = good;
    // One changed bit in the middle leaves the length right, so a check of the size alone would
    // not notice it.
    flipped[flipped.size() / 2] ^= 0x40;
    Bytes cut(good.begin(), good.begin() + good.size() / 2);
    for (const Bytes& damaged : {flipped, cut, Bytes{'K', 'V', 'L'}})
    {
        kvltest::WriteFileBytes(index, damaged);
        EXPECT_TRUE(same(Load()));
    }
    kvltest::WriteFileBytes(index, good);
    // The new entry in front takes 13 + 5 + 1 = 19 bytes and moves the 41 old ones by that much.
    // The index beside the file is intact but its offsets no longer fit, so the records must be
    // parsed again.
    kvltest::WriteFileBytes(file, KeyRecord(500) + Record(0x66, {5}) + kvltest::FileBytes(file));
    auto moved = Load();
    EXPECT_EQ(moved->GetIndex().size(), 42u);
    EXPECT_EQ(ReadKey(moved, 500), Bytes{5});
    EXPECT_EQ(ReadKey(moved, 20), Bytes(20000, 20));
}

class CacheFolder : public testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t buffer[32768];
        DWORD n = GetEnvironmentVariableW(L"APPDATA", buffer, 32768);
        // The call returns 0 for a missing variable and the required size when the buffer is too
        // small; only a length between these means the value was copied.
        m_had = n > 0 && n < 32768;
        if (m_had)
            m_saved = buffer;
    }
    // Setting a null value deletes the variable, which restores the state of a machine that had
    // none.
    void TearDown() override { SetEnvironmentVariableW(L"APPDATA", m_had ? m_saved.c_str() : nullptr); }

    kvltest::TempDir dir;

private:
    bool m_had = false;
    std::wstring m_saved;
};

TEST_F(CacheFolder, LivesUnderAppDataAndStreamsNameItsFiles)
{
    SetEnvironmentVariableW(L"APPDATA", dir.path.c_str());
    kvltest::ScopedWriter trace(L"CacheFolder");
    KVLCacheImpl cache;
    EXPECT_EQ(std::wstring(cache.GetFolder().c_str()), dir.path + L"\\ORL\\cl.cache");
    EXPECT_TRUE(kvl_dir_exists(cache.GetFolder().c_str()));
    EXPECT_TRUE(trace.writer.lines.empty());

    KVLCacheStream* pStream = nullptr;
    ASSERT_EQ(cache.GetStream(L"a.cache", &pStream), KVL_OK);
    Bytes data{1, 2};
    EXPECT_EQ(pStream->Write(1, data.data(), 2), KVL_OK);
    // A count of 0 shows that the cache object keeps no reference to the stream it handed out.
    EXPECT_EQ(pStream->Release(), 0);
    // 13 bytes of key record, 5 of data head and 2 of data.
    EXPECT_EQ(kvltest::FileBytes(dir.path + L"\\ORL\\cl.cache\\a.cache").size(), 20u);

    // Each name is empty or could lead out of the cache folder: a parent step, a subfolder, a
    // drive.
    for (const wchar_t* bad : {L"", L"..\\x", L"a/b", L"C:x"})
    {
        pStream = nullptr;
        EXPECT_EQ(cache.GetStream(bad, &pStream), KVL_INVALID_ARG);
        EXPECT_EQ(pStream, nullptr);
    }
    EXPECT_EQ(cache.GetStream(nullptr, &pStream), KVL_INVALID_POINTER);
}

TEST_F(CacheFolder, FallsBackBesideTheProgramWhenAppDataIsMissingOrTooLong)
{
    std::wstring own = kvl_get_process_folder().c_str() + std::wstring(L"\\ORL");
    // Noted before the cache creates anything, so that the cleanup at the end removes the folder
    // only if this test made it.
    bool existed = kvl_dir_exists(own.c_str());
    std::wstring fallback = own + L"\\cl.cache";
    std::wstring tooLong = L"C:\\" + std::wstring(1100, L'x');
    // The cast gives both list elements the same type, which the braced list needs. The null value
    // deletes APPDATA; the other is 1103 characters long.
    for (const wchar_t* value : {static_cast<const wchar_t*>(nullptr), tooLong.c_str()})
    {
        SetEnvironmentVariableW(L"APPDATA", value);
        kvltest::ScopedWriter trace(L"CacheFallback");
        KVLCacheImpl cache;
        EXPECT_EQ(std::wstring(cache.GetFolder().c_str()), fallback);
        EXPECT_TRUE(kvl_dir_exists(fallback.c_str()));
        ASSERT_EQ(trace.writer.lines.size(), 1u);
        EXPECT_NE(trace.writer.lines[0].find(L"APPDATA is missing or too long"), std::wstring::npos);
        EXPECT_NE(trace.writer.lines[0].find(fallback), std::wstring::npos);
    }
    if (!existed)
        kvl_delete_dir(own.c_str(), true);
}
}
