// The "File" writer and the log path functions, on real files.
#include <stdio.h>

#include "TestSupport.h"

using namespace kvl;

namespace
{
// Binary mode keeps the byte order mark and the \r\n pairs exactly as they lie on disk, so sizes
// can be compared byte for byte. A file that cannot be opened reads as an empty string, the same
// as an empty file.
std::string ReadBytes(const std::wstring& path)
{
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return std::string();
    std::string bytes;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        bytes.append(buffer, n);
    fclose(f);
    return bytes;
}

std::wstring LogPath()
{
    // The size goes in as the buffer's capacity in wide characters, terminator included, not in
    // bytes.
    wchar_t buffer[1024];
    kvl_uint32 size = 1024;
    EXPECT_EQ(KVLTraceGetPath(buffer, &size), KVL_OK);
    return buffer;
}

// SetUp notes the path in force before the test body changes it. TearDown disables the writer
// before it resets the path, so a later test in the same process does not go on tracing into this
// one's file.
class FileWriter : public testing::Test
{
protected:
    void SetUp() override { m_saved = LogPath(); }
    void TearDown() override
    {
        KVLTraceEnableWriter(L"File", false);
        KVLTraceSetPath(nullptr);  // closes the test's file
    }
    std::wstring m_saved;
};
}

TEST_F(FileWriter, DefaultPathIsTheProcessPathWithLog)
{
    // m_saved was read in SetUp, before this test set any path. When other tests ran earlier in
    // the process, this also relies on their TearDown having brought the default back with a null
    // path.
    EXPECT_EQ(m_saved, std::wstring(kvl_get_process_path().c_str()) + L".log");
}

TEST_F(FileWriter, SetPathCreatesTheFolderAndWritesOnlyTheMark)
{
    kvltest::TempDir dir;
    std::wstring path = dir.Sub(L"new\\deeper\\trace.log");
    ASSERT_EQ(KVLTraceSetPath(path.c_str()), KVL_OK);
    EXPECT_TRUE(kvl_dir_exists(dir.Sub(L"new\\deeper").c_str()));
    // The two bytes are the UTF-16 little-endian byte order mark. Opening the file writes them,
    // before any line is traced.
    EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE"));
    EXPECT_EQ(LogPath(), path);
}

TEST_F(FileWriter, LinesReachTheFileAsComposedAndAtOnce)
{
    kvltest::TempDir dir;
    std::wstring path = dir.Sub(L"lines.log");
    // The mirror takes the same lines as the "File" writer. Lines carry a time and a thread id, so
    // the expected file content is built from what the mirror received instead of being spelled
    // out.
    kvltest::ScopedWriter mirror(L"FileMirror", KVL_TRACE_INFO);
    ASSERT_EQ(KVLTraceSetPath(path.c_str()), KVL_OK);
    KVLTraceEnableWriter(L"File", true);
    KVLTraceW(L"C:\\x\\y.cpp", 12, KVL_TRACE_ERROR, L"FileTest", 1, L"\x00E9rror %d", 1);
    std::string bytes = ReadBytes(path);  // no flush asked for: every line is flushed
    std::wstring expected = L"\xFEFF" + mirror.writer.lines.at(0);
    // wchar_t is two bytes on Windows, so a file of one mark and n characters must hold 2 * (n +
    // 1) bytes. The size is asserted first so that memcmp stays inside both buffers.
    ASSERT_EQ(bytes.size(), expected.size() * 2);
    EXPECT_EQ(memcmp(bytes.data(), expected.data(), bytes.size()), 0);
    // This line must reach neither writer: "second" is then the mirror's entry 1, and the size
    // check below would show extra text in the file.
    KVLTraceW(nullptr, 0, KVL_TRACE_DEBUG, L"FileTest", 0, L"below the level");
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"FileTest", 0, L"second");
    expected += mirror.writer.lines.at(1);
    EXPECT_EQ(ReadBytes(path).size(), expected.size() * 2);

    // Every SetPath starts a new, empty file.
    ASSERT_EQ(KVLTraceSetPath(path.c_str()), KVL_OK);
    EXPECT_EQ(ReadBytes(path), std::string("\xFF\xFE"));
}

TEST_F(FileWriter, AsyncLinesReachTheFileAfterFlush)
{
    kvltest::TempDir dir;
    std::wstring path = dir.Sub(L"async.log");
    ASSERT_EQ(KVLTraceSetPath(path.c_str()), KVL_OK);
    KVLTraceEnableWriter(L"File", true);
    KVLTraceEnableAsync(true);
    for (int i = 0; i < 100; ++i)
        KVLTraceW(nullptr, 0, KVL_TRACE_WARNING, L"FileTest", 1, L"async %d", i);
    // The file is read before asynchronous mode ends, so the flush alone must have brought the
    // queued lines to disk.
    KVLTraceFlush();
    std::string bytes = ReadBytes(path);
    KVLTraceEnableAsync(false);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    // The first and the last line stand for the whole run. The trailing \r\n in the search text
    // shows that each was written to its end.
    EXPECT_NE(text.find(L"Warning: async 0\r\n"), std::wstring::npos);
    EXPECT_NE(text.find(L"Warning: async 99\r\n"), std::wstring::npos);
}

TEST_F(FileWriter, UnopenablePathFailsAndTracingGoesOn)
{
    kvltest::TempDir dir;
    std::wstring readOnly = dir.Sub(L"ro.log");
    FILE* f = _wfopen(readOnly.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fclose(f);
    // The attribute makes opening the file for writing fail.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY);
    // A folder where the file should be, a read-only file, and a path under a file.
    const std::wstring bad[] = {dir.path, readOnly, readOnly + L"\\under.log"};
    for (const std::wstring& path : bad)
    {
        // A new writer for each path starts its line list empty, so the counts are the same in
        // each round: one line for the failure, a second for the trace that follows it.
        kvltest::ScopedWriter w(L"FileFailure", KVL_TRACE_INFO);
        EXPECT_EQ(KVLTraceSetPath(path.c_str()), KVL_FAIL) << kvltest::Narrow(path);
        ASSERT_EQ(w.writer.lines.size(), 1u);
        EXPECT_EQ(w.writer.scopes[0], L"TraceImpl");
        EXPECT_NE(w.writer.lines[0].find(L"Assertion failed:result\r\n"), std::wstring::npos);
        KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"FileTest", 0, L"still traced");
        EXPECT_EQ(w.writer.lines.size(), 2u);
    }
    // Windows refuses to delete a read-only file, so the attribute is taken off while the folder
    // still exists.
    SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(FileWriter, GetPathReportsTheSizeAndCopiesOnlyWhenItFits)
{
    kvltest::TempDir dir;
    std::wstring path = dir.Sub(L"size.log");
    ASSERT_EQ(KVLTraceSetPath(path.c_str()), KVL_OK);
    kvl_uint32 size = 0;
    EXPECT_EQ(KVLTraceGetPath(nullptr, &size), KVL_OK);
    EXPECT_EQ(size, path.size() + 1);
    // "abc" and its terminator fill all four places, so a partial copy of the longer path would
    // show.
    wchar_t small[4] = L"abc";
    size = 4;
    EXPECT_EQ(KVLTraceGetPath(small, &size), KVL_OK);
    EXPECT_STREQ(small, L"abc");
    EXPECT_EQ(size, path.size() + 1);
    std::wstring exact(path.size() + 1, L'\0');
    // size still holds the needed length from the call before, which is exactly the capacity of
    // this buffer: the smallest one that must succeed.
    EXPECT_EQ(KVLTraceGetPath(&exact[0], &size), KVL_OK);
    EXPECT_STREQ(exact.c_str(), path.c_str());
    EXPECT_EQ(KVLTraceGetPath(small, nullptr), KVL_INVALID_POINTER);
}

// Run alone (its own ctest entry): it takes the standard "File" writer away for good.
TEST(WithoutFileWriter, PathFunctionsReportNotInitialized)
{
    kvltest::ScopedWriter w(L"NoFile", KVL_TRACE_INFO);
    KVLTraceUnregisterWriter(L"File");
    EXPECT_EQ(KVLTraceSetPath(L"C:\\x.log"), KVL_NOT_INITIALIZED);
    ASSERT_EQ(w.writer.lines.size(), 1u);
    EXPECT_NE(w.writer.lines[0].find(L"[TraceImpl]   Error: "), std::wstring::npos);
    EXPECT_NE(w.writer.lines[0].find(L"Assertion failed:Cannot find standard FILE trace writer\r\n"), std::wstring::npos);
    kvl_uint32 size = 0;
    EXPECT_EQ(KVLTraceGetPath(nullptr, &size), KVL_NOT_INITIALIZED);
    EXPECT_EQ(w.writer.lines.size(), 2u);
}
