// The file stream: URL forms, open modes, share modes, the failure checks and bad URLs.
#include "StreamSupport.h"

using namespace kvl;
using kvltest::StreamPtr;

namespace
{
// Opens files through KVLOpenDataStream and checks what reaches the disk, which result each call
// gives and which trace line it leaves. Each test gets its own temporary folder from the fixture,
// prepares files there with plain helpers and opens them by URL. StreamPtr releases the stream at
// the end of its scope, which is why many tests use inner blocks: the file must be closed before
// its bytes are compared or it is opened again. Tests of relative names change the current
// directory of the whole process and must set it back.
class FileStream : public testing::Test
{
protected:
    // Opens the URL; the result of KVLOpenDataStream.
    KVL_RESULT Open(const std::wstring& url, KVL_STREAM_OPEN mode, StreamPtr& stream,
                    KVL_FILE_SHARE share = KVL_FILE_SHARE_READ_WRITE)
    {
        return KVLOpenDataStream(url.c_str(), mode, share, &stream);
    }
    // Stops before the terminating zero, so the bytes match a file that holds just the text.
    std::vector<uint8_t> Bytes(const char* text) { return std::vector<uint8_t>(text, text + strlen(text)); }

    kvltest::TempDir dir;
};

TEST_F(FileStream, UrlFormsOpenTheNamedFile)
{
    std::wstring file = dir.Sub(L"clipA.bin");
    kvltest::WriteFileBytes(file, Bytes("payload"));
    std::wstring slashed = file;
    std::replace(slashed.begin(), slashed.end(), L'\\', L'/');
    std::wstring escaped = dir.Sub(L"clip%41.bin");  // %41 is A
    // All six forms must reach clipA.bin. In the form with three slashes, the third stands before
    // the drive letter and must be dropped.
    for (const std::wstring& url : {file, slashed, L"file://" + file, L"file://" + slashed, L"file:///" + slashed, escaped})
    {
        StreamPtr stream;
        ASSERT_EQ(Open(url, KVL_STREAM_OPEN_READ, stream), KVL_OK) << kvltest::Narrow(url);
        char buffer[16] = {};
        size_t got = 0;
        EXPECT_EQ(stream->Read(buffer, sizeof(buffer), &got), KVL_OK);
        EXPECT_EQ(std::string(buffer, got), "payload");
    }
}

TEST_F(FileStream, RelativeNamesKeepTheirFolder)
{
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    CreateDirectoryW(dir.Sub(L"media").c_str(), nullptr);
    // Two files share the name clip.bin with different content, so a URL that lost its folder
    // would read "outer" instead of failing unnoticed.
    kvltest::WriteFileBytes(dir.Sub(L"media\\clip.bin"), Bytes("inner"));
    kvltest::WriteFileBytes(dir.Sub(L"clip.bin"), Bytes("outer"));
    SetCurrentDirectoryW(dir.path.c_str());
    for (const wchar_t* url : {L"media/clip.bin", L"file://media/clip.bin", L"media\\clip.bin"})
    {
        StreamPtr stream;
        // EXPECT and not ASSERT: an early return here would skip the line that restores the
        // current directory.
        EXPECT_EQ(Open(url, KVL_STREAM_OPEN_READ, stream), KVL_OK);
        char buffer[8] = {};
        size_t got = 0;
        if (stream)
            stream->Read(buffer, sizeof(buffer), &got);
        EXPECT_EQ(std::string(buffer, got), "inner") << kvltest::Narrow(url);
    }
    SetCurrentDirectoryW(saved);
}

TEST_F(FileStream, OpenModes)
{
    std::wstring file = dir.Sub(L"modes.bin");
    kvltest::WriteFileBytes(file, Bytes("0123456789"));
    size_t n = 0;
    {
        StreamPtr append;
        ASSERT_EQ(Open(file, KVL_STREAM_OPEN_APPEND, append), KVL_OK);
        kvl_int64 pos = -1;
        // Moves away from the end first, so the next write shows that append mode ignores the
        // position.
        ASSERT_EQ(append->Seek(KVL_SEEK_FROM_BEGIN, 0, &pos), KVL_OK);
        EXPECT_EQ(append->Write("ab", 2, &n), KVL_OK);  // lands at the end all the same
        char buffer[4] = {};
        // The write left the position at the end, so the read needs its own seek.
        append->Seek(KVL_SEEK_FROM_BEGIN, 0, nullptr);
        EXPECT_EQ(append->Read(buffer, 3, &n), KVL_OK);  // and the file reads
        EXPECT_EQ(std::string(buffer, n), "012");
    }
    EXPECT_EQ(kvltest::FileBytes(file), Bytes("0123456789ab"));
    {
        StreamPtr reader;
        ASSERT_EQ(Open(file, KVL_STREAM_OPEN_READ, reader), KVL_OK);
        EXPECT_EQ(reader->Write("x", 1, &n), KVL_FAIL);  // read-only
        // n still held 3 from the read above, so the failed write has to set it to 0.
        EXPECT_EQ(n, 0u);
        kvl_int64 size = 0;
        ASSERT_EQ(reader->GetSize(&size), KVL_OK);
        EXPECT_EQ(size, 12);
    }
    {
        StreamPtr writer;
        ASSERT_EQ(Open(file, KVL_STREAM_OPEN_WRITE, writer), KVL_OK);  // truncates
        EXPECT_EQ(writer->Write("xyz", 3, &n), KVL_OK);
        EXPECT_EQ(n, 3u);
        char c;
        EXPECT_EQ(writer->Read(&c, 1, &n), KVL_FAIL);  // write-only
    }
    EXPECT_EQ(kvltest::FileBytes(file), Bytes("xyz"));
    {
        StreamPtr both;
        ASSERT_EQ(Open(file, KVL_STREAM_OPEN_READ_WRITE, both), KVL_OK);  // truncates too
        kvl_int64 size = -1;
        both->GetSize(&size);
        EXPECT_EQ(size, 0);
        both->Write("hello", 5, &n);
        kvl_int64 pos = -1;
        // The file has 5 bytes and the offset is added, so -2 gives 3. The memory stream subtracts
        // its offset from the end instead.
        EXPECT_EQ(both->Seek(KVL_SEEK_FROM_END, -2, &pos), KVL_OK);  // the platform adds to the end
        EXPECT_EQ(pos, 3);
        char buffer[2];
        EXPECT_EQ(both->Read(buffer, 2, &n), KVL_OK);
        EXPECT_EQ(std::string(buffer, 2), "lo");
        // Both remaining bytes are consumed, so this read finds nothing. It reports the end and
        // leaves the position at 5.
        EXPECT_EQ(both->Read(buffer, 2, &n), KVL_EOF);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(both->GetPosition(&pos), KVL_OK);
        EXPECT_EQ(pos, 5);
    }
    StreamPtr missing;
    EXPECT_EQ(Open(dir.Sub(L"none.bin"), KVL_STREAM_OPEN_READ, missing), KVL_FAIL);
    // A failed open leaves the caller's pointer null.
    EXPECT_FALSE(missing);
}

TEST_F(FileStream, ReadOfZeroBytesIsEndOfFileAnywhere)
{
    std::wstring file = dir.Sub(L"zero.bin");
    kvltest::WriteFileBytes(file, Bytes("abc"));
    StreamPtr stream;
    ASSERT_EQ(Open(file, KVL_STREAM_OPEN_READ, stream), KVL_OK);
    char c;
    size_t n = 99;
    // Three bytes are still ahead of the position; the request for none is what makes the result
    // KVL_EOF. The 99 shows that the count is written.
    EXPECT_EQ(stream->Read(&c, 0, &n), KVL_EOF);
    EXPECT_EQ(n, 0u);
}

TEST_F(FileStream, ShareModesAreEnforced)
{
    std::wstring file = dir.Sub(L"share.bin");
    kvltest::WriteFileBytes(file, Bytes("s"));
    // The first stream reads and grants others the listed share; the second asks for its mode with
    // the widest share. Append needs write access, so a share of READ blocks it, and a share of
    // WRITE blocks a reader.
    struct
    {
        KVL_FILE_SHARE first;
        KVL_STREAM_OPEN second;
        bool secondOpens;
    } cases[] = {
        {KVL_FILE_SHARE_NONE, KVL_STREAM_OPEN_READ, false},     {KVL_FILE_SHARE_READ, KVL_STREAM_OPEN_READ, true},
        {KVL_FILE_SHARE_READ, KVL_STREAM_OPEN_APPEND, false},   {KVL_FILE_SHARE_WRITE, KVL_STREAM_OPEN_READ, false},
        {KVL_FILE_SHARE_READ_WRITE, KVL_STREAM_OPEN_APPEND, true},
    };
    for (const auto& c : cases)
    {
        // Both close at the end of each round, so no case inherits a lock from the one before.
        StreamPtr first, second;
        ASSERT_EQ(Open(file, KVL_STREAM_OPEN_READ, first, c.first), KVL_OK);
        EXPECT_EQ(Open(file, c.second, second) == KVL_OK, c.secondOpens) << c.first << " then " << c.second;
    }
}

TEST_F(FileStream, ReopeningClosesFirstAndAFailedOpenLeavesItClosed)
{
    std::wstring a = dir.Sub(L"a.bin");
    kvltest::WriteFileBytes(a, Bytes("a"));
    StreamPtr stream;
    ASSERT_EQ(Open(a, KVL_STREAM_OPEN_READ, stream, KVL_FILE_SHARE_NONE), KVL_OK);
    // Opens another file on the same object without closing it first.
    ASSERT_EQ(stream->Open(dir.Sub(L"b.bin").c_str(), KVL_STREAM_OPEN_WRITE, KVL_FILE_SHARE_NONE), KVL_OK);
    // a.bin was closed: its deny-all share is gone.
    StreamPtr again;
    EXPECT_EQ(Open(a, KVL_STREAM_OPEN_READ, again), KVL_OK);
    // The folder does not exist, so this open fails after b.bin has been closed. The stream must
    // not fall back to the old file.
    EXPECT_EQ(stream->Open(dir.Sub(L"none\\x.bin").c_str(), KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ), KVL_FAIL);
    kvltest::ScopedWriter trace(L"FileStreamClosed");
    kvl_int64 pos;
    EXPECT_EQ(stream->GetPosition(&pos), KVL_FILE_NOT_OPEN);
    EXPECT_EQ(trace.writer.Count(L"GetPosition() - File not Open"), 1u);
    EXPECT_EQ(stream->Close(), KVL_OK);  // closed already
}

TEST_F(FileStream, ClosedStreamChecks)
{
    StreamPtr stream;
    ASSERT_EQ(Open(dir.Sub(L"c.bin"), KVL_STREAM_OPEN_WRITE, stream), KVL_OK);
    ASSERT_EQ(stream->Close(), KVL_OK);
    // Starts after the close, so only the seven refused calls below can add lines.
    kvltest::ScopedWriter trace(L"FileStreamChecks");
    char c = 0;
    kvl_int64 value = 0;
    EXPECT_EQ(stream->Read(&c, 1, nullptr), KVL_FILE_NOT_OPEN);
    EXPECT_EQ(stream->Write(&c, 1, nullptr), KVL_FILE_NOT_OPEN);
    EXPECT_EQ(stream->Seek(KVL_SEEK_FROM_BEGIN, 0, nullptr), KVL_FILE_NOT_OPEN);
    EXPECT_EQ(stream->GetSize(&value), KVL_FILE_NOT_OPEN);
    // The pointer is checked before the open state: the same call with a valid pointer gives
    // KVL_FILE_NOT_OPEN.
    EXPECT_EQ(stream->GetSize(nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(stream->GetPosition(nullptr), KVL_INVALID_POINTER);
    EXPECT_EQ(stream->Open(nullptr, KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ), KVL_INVALID_POINTER);
    const wchar_t* messages[] = {L"Read() - File not open", L"Write() - File not Open", L"Seek() - File not Open",
                                 L"GetSize() - File not open", L"pSize != NULL", L"pPosition != NULL", L"pFileUrl != NULL"};
    for (const wchar_t* m : messages)
        EXPECT_EQ(trace.writer.Count(m), 1u) << kvltest::Narrow(m);
    // Seven calls, seven lines: with the counts above, no check reports twice or adds a line of
    // another kind.
    ASSERT_EQ(trace.writer.lines.size(), 7u);
    for (const std::wstring& scope : trace.writer.scopes)
        EXPECT_EQ(scope, L"KVLDataStreamFileImpl");
}

TEST_F(FileStream, ALeadingSlashNamesARelativeFile)
{
    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    CreateDirectoryW(dir.Sub(L"data").c_str(), nullptr);
    kvltest::WriteFileBytes(dir.Sub(L"data\\x"), Bytes("relative"));
    // Both URLs must resolve to data\x below this folder; taken as rooted paths they would look on
    // the drive's top level.
    SetCurrentDirectoryW(dir.path.c_str());
    for (const wchar_t* url : {L"/data/x", L"file:///data/x"})
    {
        StreamPtr stream;
        EXPECT_EQ(Open(url, KVL_STREAM_OPEN_READ, stream), KVL_OK) << kvltest::Narrow(url);
        char buffer[16] = {};
        size_t got = 0;
        if (stream)
            stream->Read(buffer, sizeof(buffer), &got);
        EXPECT_EQ(std::string(buffer, got), "relative") << kvltest::Narrow(url);
    }
    SetCurrentDirectoryW(saved);
}

TEST_F(FileStream, BadUrlsOpenNothing)
{
    std::wstring plain = dir.Sub(L"100");
    kvltest::WriteFileBytes(plain, Bytes("x"));
    struct
    {
        std::wstring url;
        KVL_RESULT result;
        // Text expected in the trace once, or null when the trace must stay empty.
        const wchar_t* line;
    } cases[] = {
        // Callers probe schemes: an unknown one is no fault of theirs, and has no line.
        {L"FILE://" + plain, KVL_NOT_SUPPORTED, nullptr},
        {L"nosuch://x", KVL_NOT_SUPPORTED, nullptr},
        {L"file://", KVL_INVALID_ARG, L"Open() - no file in"},
        {L"", KVL_INVALID_ARG, L"Open() - no file in"},
        {L"file://?x=1", KVL_INVALID_ARG, L"Open() - no file in"},
        {plain + L"%", KVL_INVALID_ARG, L"malformed escape"},
        {plain + L"%4", KVL_INVALID_ARG, L"malformed escape"},
        {plain + L"%zz", KVL_INVALID_ARG, L"malformed escape"},
        // %00 would end the name early and open "100" instead.
        {plain + L"%00.bin", KVL_INVALID_ARG, L"malformed escape"},
    };
    for (const auto& c : cases)
    {
        kvltest::ScopedWriter trace(L"BadUrls");
        // A made-up address that is only compared. A failed open must not overwrite the caller's
        // pointer, not even with null.
        KVLDataStream* untouched = reinterpret_cast<KVLDataStream*>(0x1234);
        // Write mode on purpose: a bad URL that opened something after all would truncate or
        // create a file, which the checks after the loop would see.
        EXPECT_EQ(KVLOpenDataStream(c.url.c_str(), KVL_STREAM_OPEN_WRITE, KVL_FILE_SHARE_READ_WRITE, &untouched), c.result)
            << kvltest::Narrow(c.url);
        EXPECT_EQ(untouched, reinterpret_cast<KVLDataStream*>(0x1234));
        if (c.line)
            EXPECT_EQ(trace.writer.Count(c.line), 1u) << kvltest::Narrow(c.url);
        else
            EXPECT_TRUE(trace.writer.lines.empty()) << kvltest::Narrow(c.url);
    }
    // Nothing was created or truncated.
    EXPECT_EQ(kvltest::FileBytes(plain), Bytes("x"));
    // This file would exist if %00 had been dropped from the name instead of refused.
    EXPECT_FALSE(kvltest::FileExists(plain + L".bin"));
    EXPECT_EQ(KVLOpenDataStream(plain.c_str(), KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, nullptr), KVL_INVALID_POINTER);
}
}
