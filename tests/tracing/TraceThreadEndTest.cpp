// Threads that end inside a scope while the thread records are busy, and new threads that
// the system gives the same ids: each new thread starts at depth 0.
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "TestSupport.h"

using namespace kvl;

namespace
{
// Counts the "first" lines (each thread's first) and those of them that came indented.
class FirstLineWriter : public KVLTraceWriter
{
public:
    void Write(const wchar_t*, const wchar_t* line) override
    {
        if (!wcsstr(line, L"Info: first"))
            return;
        ++firsts;
        // "YYYY-MM-DD HH:MM:SS.mmm XXXXXXXX " then the indentation, if any, then "[".
        if (wcslen(line) > 33 && line[33] != L'[')
            ++indented;
        DWORD id = 0;
        if (swscanf(line + 24, L"%lX", &id) == 1)
            reused += ids.insert(id).second ? 0 : 1;
    }
    void Flush() override {}

    int firsts = 0;
    int indented = 0;
    // Read by the spawners while the writer counts (lines reach Write one at a time).
    std::atomic<int> reused{0};
    std::set<DWORD> ids;
};

// Its first line at depth 0, then it ends two scopes deep.
DWORD WINAPI ShortThread(void*)
{
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"ThreadEnd", 0, L"first");
    KVLTraceEnterScope();
    KVLTraceEnterScope();
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"ThreadEnd", 0, L"inner");
    return 0;
}

struct Mode
{
    const char* name;
    bool async;
};
}

TEST(TraceThreadEnd, NewThreadWithARecycledIdStartsAtDepthZero)
{
    for (Mode mode : {Mode{"synchronous", false}, Mode{"asynchronous", true}})
    {
        FirstLineWriter writer;
        KVLTraceRegisterWriter(L"ThreadEnd", &writer);
        KVLTraceSetWriterLevel(L"ThreadEnd", KVL_TRACE_INFO);
        if (mode.async)
        {
            ASSERT_EQ(KVLTraceEnableAsync(true), KVL_OK);
        }
        std::atomic<bool> stop(false);
        // Readers keep the records' lock busy, so a thread that ends finds it taken now and
        // then (as another thread makes its record).
        std::vector<std::thread> busy;
        for (int i = 0; i < 4; ++i)
            busy.emplace_back([&stop] {
                while (!stop)
                {
                    KVLTraceEnterScope();
                    KVLTraceExitScope();
                }
            });
        // Until enough ids have come round again (a loaded machine makes threads slower), within
        // a bound.
        const int wantReused = 200;
        std::vector<std::thread> spawners;
        for (int i = 0; i < 6; ++i)
            spawners.emplace_back([&writer, wantReused] {
                DWORD end = GetTickCount() + 8000;
                while (writer.reused < wantReused && GetTickCount() < end)
                {
                    HANDLE h = CreateThread(nullptr, 0, ShortThread, nullptr, 0, nullptr);
                    if (!h)
                        continue;
                    WaitForSingleObject(h, INFINITE);
                    CloseHandle(h);
                }
            });
        for (auto& t : spawners)
            t.join();
        stop = true;
        for (auto& t : busy)
            t.join();
        KVLTraceFlush();
        if (mode.async)
            KVLTraceEnableAsync(false);
        KVLTraceUnregisterWriter(L"ThreadEnd");
        // The ids must come round again for the case to be tried at all.
        EXPECT_GE(writer.reused, wantReused) << mode.name;
        EXPECT_EQ(writer.indented, 0) << mode.name << ": of " << writer.firsts << " first lines";
    }
}
