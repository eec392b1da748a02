// The memory stream: positions, the cut on a shorter write, zeros in gaps, the checks, and a
// position that would wrap the address space.
#include "StreamSupport.h"

using namespace kvl;
using kvltest::StreamPtr;

namespace
{
// Exercises the memory stream through writes, seeks and reads, and compares its size, position and
// content with expected values. The fixture creates a new, still unallocated stream for each test;
// the first write gives it storage and Close takes that away again. WriteFill continues at the
// current position, so the order of seeks and writes decides the layout. ReadAll moves the
// position to the end as a side effect.
class MemoryStream : public testing::Test
{
protected:
    // Created with READ, yet the tests write to it: the open mode does not limit a memory stream.
    void SetUp() override { ASSERT_EQ(KVLCreateMemoryDataStream(KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_NONE, &stream), KVL_OK); }

    void WriteFill(size_t size, uint8_t value)
    {
        std::vector<uint8_t> bytes(size, value);
        size_t n = 0;
        ASSERT_EQ(stream->Write(bytes.data(), size, &n), KVL_OK);
        ASSERT_EQ(n, size);
    }
    kvl_int64 Size()
    {
        kvl_int64 size = -1;
        EXPECT_EQ(stream->GetSize(&size), KVL_OK);
        return size;
    }
    kvl_int64 SeekTo(KVL_SEEK_FROM origin, kvl_int64 offset)
    {
        kvl_int64 pos = -1;
        EXPECT_EQ(stream->Seek(origin, offset, &pos), KVL_OK);
        return pos;
    }
    std::vector<uint8_t> ReadAll()
    {
        SeekTo(KVL_SEEK_FROM_BEGIN, 0);
        // Asks for 8 bytes more than the stream reports, so content beyond its size would show up
        // in n and in the comparison.
        std::vector<uint8_t> bytes(size_t(Size()) + 8);
        size_t n = 0;
        EXPECT_EQ(stream->Read(bytes.data(), bytes.size(), &n), KVL_OK);
        bytes.resize(n);
        return bytes;
    }

    StreamPtr stream;
};

TEST_F(MemoryStream, BeforeTheFirstWrite)
{
    kvltest::ScopedWriter trace(L"MemoryFresh");
    char c;
    EXPECT_EQ(stream->Read(&c, 1, nullptr), KVL_NOT_INITIALIZED);
    EXPECT_EQ(Size(), 0);
    // There is no file to name, so a null URL is accepted here, unlike in the file stream.
    EXPECT_EQ(stream->Open(nullptr, KVL_STREAM_OPEN_APPEND, KVL_FILE_SHARE_NONE), KVL_OK);
    EXPECT_TRUE(stream->IsSeekable());
    EXPECT_EQ(trace.writer.Count(L"Read() - Stream is not allocated"), 1u);
}

TEST_F(MemoryStream, ShorterWriteCutsTheStream)
{
    WriteFill(100, 1);
    EXPECT_EQ(SeekTo(KVL_SEEK_FROM_BEGIN, 10), 10);
    // A write sets the end to position plus length: 10 + 5 = 15, and the other 85 old bytes are
    // gone.
    WriteFill(5, 2);
    EXPECT_EQ(Size(), 15);
    kvl_int64 pos = -1;
    stream->GetPosition(&pos);
    EXPECT_EQ(pos, 15);
}

TEST_F(MemoryStream, GapsReadAsZeroAlsoWhereOldBytesWere)
{
    WriteFill(10, 7);
    SeekTo(KVL_SEEK_FROM_BEGIN, 20);
    WriteFill(1, 9);
    std::vector<uint8_t> expected(21, 0);
    std::fill(expected.begin(), expected.begin() + 10, 7);
    expected[20] = 9;
    EXPECT_EQ(ReadAll(), expected);

    // Cut to 4, then write past the old end: bytes 4.. were 7s and 0s, now read as zero.
    SeekTo(KVL_SEEK_FROM_BEGIN, 2);
    WriteFill(2, 5);
    // The stream now has 4 bytes. Writing 2 at 12 makes it 14, and bytes 4 to 11 form the gap that
    // must be cleared.
    SeekTo(KVL_SEEK_FROM_BEGIN, 12);
    WriteFill(2, 6);
    expected.assign(14, 0);
    expected[0] = expected[1] = 7;
    expected[2] = expected[3] = 5;
    expected[12] = expected[13] = 6;
    EXPECT_EQ(ReadAll(), expected);
}

TEST_F(MemoryStream, SeekOrigins)
{
    WriteFill(100, 1);
    EXPECT_EQ(SeekTo(KVL_SEEK_FROM_END, 10), 90);  // counted back from the end
    EXPECT_EQ(SeekTo(KVL_SEEK_FROM_CURRENT, 5), 95);
    EXPECT_EQ(SeekTo(KVL_SEEK_FROM_CURRENT, -20), 75);
    EXPECT_EQ(SeekTo(KVL_SEEK_FROM(7), 3), 75);  // unknown origin: unmoved
    EXPECT_EQ(SeekTo(KVL_SEEK_FROM_BEGIN, 0x100000020LL), 0x20);  // low 32 bits only
}

TEST_F(MemoryStream, ReadsAtAndBeyondTheEnd)
{
    WriteFill(10, 3);
    char buffer[4];
    size_t n = 99;
    // The write left the position at 10, the end. The result is KVL_OK with a count of 0, where
    // the file stream gives KVL_EOF.
    EXPECT_EQ(stream->Read(buffer, 4, &n), KVL_OK);  // at the end
    EXPECT_EQ(n, 0u);
    SeekTo(KVL_SEEK_FROM_BEGIN, 50);
    n = 99;
    EXPECT_EQ(stream->Read(buffer, 4, &n), KVL_OK);
    EXPECT_EQ(n, 0u);
    SeekTo(KVL_SEEK_FROM_BEGIN, 8);
    EXPECT_EQ(stream->Read(buffer, 4, &n), KVL_OK);
    EXPECT_EQ(n, 2u);
}

TEST_F(MemoryStream, CloseReturnsToUnallocated)
{
    WriteFill(64, 1);
    EXPECT_EQ(stream->Close(), KVL_OK);
    EXPECT_EQ(Size(), 0);
    kvl_int64 pos = -1;
    // Without the reset to 0, the write below would start at 64 and leave a gap in front.
    stream->GetPosition(&pos);
    EXPECT_EQ(pos, 0);
    char c;
    EXPECT_EQ(stream->Read(&c, 1, nullptr), KVL_NOT_INITIALIZED);
    WriteFill(3, 4);
    EXPECT_EQ(ReadAll(), std::vector<uint8_t>(3, 4));
}

TEST_F(MemoryStream, ManySmallWritesKeepEveryByte)
{
    std::vector<uint8_t> expected;
    for (int i = 0; i < 20000; ++i)
    {
        uint8_t chunk[7];
        // The values run on from chunk to chunk modulo 256, so a lost or repeated chunk breaks the
        // sequence. 140000 bytes in total make the storage grow far past its first size.
        for (int j = 0; j < 7; ++j)
            chunk[j] = uint8_t(i * 7 + j);
        ASSERT_EQ(stream->Write(chunk, 7, nullptr), KVL_OK);
        expected.insert(expected.end(), chunk, chunk + 7);
    }
    EXPECT_EQ(ReadAll(), expected);
}

TEST_F(MemoryStream, APositionThatWouldWrapIsRefused)
{
    WriteFill(16, 1);
    // The seek itself succeeds. Adding the 32 bytes gives 0x100000010, which in 32 bits would wrap
    // to 0x10 and look like a small write.
    SeekTo(KVL_SEEK_FROM_BEGIN, 0xFFFFFFF0LL);
    kvltest::ScopedWriter trace(L"MemoryWrap");
    uint8_t data[32] = {};
    size_t n = 99;
    EXPECT_EQ(stream->Write(data, sizeof(data), &n), KVL_OUT_OF_MEMORY);
    // The refused write leaves the count alone, unlike a failed write on the file stream, which
    // sets it to 0.
    EXPECT_EQ(n, 99u);
    EXPECT_EQ(trace.writer.Count(L"exceeds the address space"), 1u);
    EXPECT_EQ(Size(), 16);
    // From the end backwards past the start wraps too.
    SeekTo(KVL_SEEK_FROM_END, 17);
    // 16 - 17 is -1, or 0xFFFFFFFF as an unsigned 32-bit position, so adding 32 wraps again.
    EXPECT_EQ(stream->Write(data, sizeof(data), &n), KVL_OUT_OF_MEMORY);
    EXPECT_EQ(std::vector<uint8_t>(16, 1), ReadAll());
}

TEST_F(MemoryStream, NullArgumentChecks)
{
    kvltest::ScopedWriter trace(L"MemoryChecks");
    // The stream is still unallocated, yet the answer is not KVL_NOT_INITIALIZED: the pointer is
    // checked first.
    EXPECT_EQ(stream->Read(nullptr, 1, nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(stream->Write(nullptr, 1, nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(stream->GetPosition(nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(stream->GetSize(nullptr), KVL_INVALID_POINTER);
    for (const wchar_t* m : {L"Read() - pData==NULL", L"Write() - pData==NULL", L"GetPosition() - pPosition==NULL",
                             L"pSize != NULL"})
        EXPECT_EQ(trace.writer.Count(m), 1u) << kvltest::Narrow(m);
    for (const std::wstring& scope : trace.writer.scopes)
        EXPECT_EQ(scope, L"KVLDataStreamMemoryImpl");
    EXPECT_EQ(KVLCreateMemoryDataStream(KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_NONE, nullptr), KVL_INVALID_POINTER);
}
}
