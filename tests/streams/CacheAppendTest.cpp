// Two processes appending to one cache file at once: every entry of both is found whole.
#include "compute/CacheImpl.h"
#include "StreamSupport.h"

using namespace kvl;

namespace
{
// Starts two helper processes that append to one cache file, then loads the file and checks the
// merged result. Start passes a helper its writer number, the entry count and an event name; the
// test sets that event once both have started. Finish must return for both before the file is
// read.
struct Child
{
    PROCESS_INFORMATION pi = {};
    bool started = false;
};

Child Start(const std::wstring& args)
{
    Child c;
    STARTUPINFOW si = {};
    si.cb = sizeof(si);
    std::wstring command = L"cache_append_helper.exe " + args;
    c.started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &c.pi) != 0;
    return c;
}

// Waits up to two minutes, then ends the helper with code 99, so that a hang shows as a nonzero
// result. It closes both handles, so call it once per started child.
DWORD Finish(Child& c)
{
    DWORD code = 0xFFFFFFFF;
    if (WaitForSingleObject(c.pi.hProcess, 120000) != WAIT_OBJECT_0)
        TerminateProcess(c.pi.hProcess, 99);
    GetExitCodeProcess(c.pi.hProcess, &code);
    CloseHandle(c.pi.hProcess);
    CloseHandle(c.pi.hThread);
    return code;
}

TEST(CacheAppend, TwoProcessesAppendingAtOnceLoseNoEntry)
{
    kvltest::TempDir dir;
    std::wstring file = dir.Sub(L"shared.cache");
    const int kEntries = 300;
    std::wstring eventName = L"kvltest.cache.start." + std::to_wstring(GetCurrentProcessId());
    // Manual reset: one SetEvent releases both waiters and also lets through a helper that starts
    // waiting later.
    HANDLE go = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    ASSERT_NE(go, nullptr);
    std::wstring tail = L" " + std::to_wstring(kEntries) + L" " + eventName;
    Child first = Start(L"\"" + file + L"\" 1" + tail);
    Child second = Start(L"\"" + file + L"\" 2" + tail);
    ASSERT_TRUE(first.started && second.started);
    SetEvent(go);
    EXPECT_EQ(Finish(first), 0u);
    EXPECT_EQ(Finish(second), 0u);
    CloseHandle(go);

    KVLInterfacePtr<KVLCacheStreamImpl> stream(new KVLCacheStreamImpl(file.c_str()));
    auto index = stream->GetIndex();
    EXPECT_EQ(index.size(), size_t(2 * kEntries));
    // Entries of both writers interleave in the file (they ran at once), none is torn.
    size_t switches = 0;
    for (size_t i = 1; i < index.size(); ++i)
        switches += (index[i].key >> 32) != (index[i - 1].key >> 32);
    EXPECT_GT(switches, 0u);
    for (kvl_uint32 writer = 1; writer <= 2; ++writer)
    {
        for (int i = 0; i < kEntries; ++i)
        {
            std::vector<uint8_t> data;
            ASSERT_EQ(stream->Read((kvl_uint64(writer) << 32) | kvl_uint32(i + 1), &data), KVL_OK);
            // The length runs from 1 to 251: i = 250 gives 251 bytes, i = 251 gives one. The fill
            // value is the low 8 bits of writer + i.
            ASSERT_EQ(data, std::vector<uint8_t>(i % 251 + 1, uint8_t(writer + i))) << writer << " " << i;
        }
    }
}
}
