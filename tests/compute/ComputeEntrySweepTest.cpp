// A driver without one of the entries the library resolves: for every entry, every OpenCL
// use the library has runs with the layer leaving that entry out. Each operation may fail
// (Init refuses a library without what the device cannot work without, the others answer
// KVL_NOT_SUPPORTED); none may call the null entry. A call of one is a crash of the child.
#include <thread>
#include <vector>

#include "ChildProcess.h"
#include "ComputeSupport.h"
#include "EntryNames.h"

using namespace computetest;

namespace
{
// Loads opencl.dll by its full path from the binaries' folder and looks for the export that only a
// suitable layer has. The reference taken by the load is given back before returning.
bool LayerLeavesEntriesOut()
{
    HMODULE layer = LoadLibraryW((BinFolder() + L"opencl.dll").c_str());
    bool has = layer && GetProcAddress(layer, "OrlLayerSetMissing") != nullptr;
    if (layer)
        FreeLibrary(layer);
    return has;
}
}

TEST(EntrySweep, NoMissingEntryIsEverCalled)
{
    if (!LayerLeavesEntriesOut())
        GTEST_SKIP() << "the driver layer cannot leave entries out";
    kvltest::TempDir cwd;
    const size_t kShares = 9;
    // Rounds up so that the shares cover all names: 100 names would give (100 + 8) / 9 = 12 a
    // share, with the last share starting at 96 and holding 4.
    size_t per = (kEntryNameCount + kShares - 1) / kShares;
    std::vector<kvltest::ChildResult> results(kShares);
    std::vector<std::thread> children;
    // The index is captured by value because the loop goes on changing it. Each thread writes only
    // its own element of a vector that is already at full size, so no lock is needed.
    for (size_t i = 0; i < kShares; ++i)
        children.emplace_back([&, i] {
            wchar_t args[64];
            // The child gets its first index and its count, then the quoted folder. Share 2 of 12
            // names each is started with 24 and 12.
            _snwprintf(args, 64, L"%u %u ", unsigned(i * per), unsigned(per));
            results[i] = kvltest::RunChild(BinFolder() + L"entry_sweep_helper.exe",
                                           std::wstring(args) + L"\"" + cwd.path + L"\"", 60000);
        });
    // The threads use locals of this test by reference and fill the results, so all are joined
    // before anything is read.
    for (std::thread& t : children)
        t.join();
    for (size_t i = 0; i < kShares; ++i)
    {
        const kvltest::ChildResult& r = results[i];
        wchar_t report[64];
        // The first index is part of the name, which keeps the children apart in their common
        // folder: share 2 of 12 names reports in sweep24.txt.
        _snwprintf(report, 64, L"\\sweep%u.txt", unsigned(i * per));
        std::string output;
        // A report that cannot be opened leaves the output empty, and the checks below then fail
        // instead of passing unnoticed.
        if (FILE* f = _wfopen((cwd.path + report).c_str(), L"rb"))
        {
            char buffer[4096];
            size_t got;
            while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0)
                output.append(buffer, got);
            fclose(f);
        }
        EXPECT_TRUE(r.finished) << "share " << i << " hung after:\n" << output;
        EXPECT_EQ(r.exitCode, 0u) << "share " << i << " ended after:\n" << output;
        // The second bound stops a share that reaches past the table. The line break after the
        // name keeps an entry from passing on the line of a longer name that begins alike.
        for (size_t n = i * per; n < (i + 1) * per && n < kEntryNameCount; ++n)
            EXPECT_NE(output.find(std::string("ok ") + kEntryNames[n] + "\n"), std::string::npos)
                << kEntryNames[n] << " did not come through";
        EXPECT_NE(output.find("done"), std::string::npos);
    }
}

TEST(EntrySweep, InitRefusesALibraryWithoutWhatTheDeviceNeedsAndSaysWhat)
{
    if (!LayerLeavesEntriesOut())
        GTEST_SKIP() << "the driver layer cannot leave entries out";
    for (const char* name : {"clGetPlatformIDs", "clReleaseContext", "clEnqueueMapImage"})
    {
        wchar_t wide[64];
        _snwprintf(wide, 64, L"%hs", name);
        // Set before the session is made and, by reverse destruction, restored only after it is
        // gone. The writer below likewise has to exist before the session to catch the lines of
        // its start.
        ScopedEnv missing(L"ORL_OPENCL_MISSING", wide);
        kvltest::ScopedWriter trace(L"EntryInit");
        ComputeSession s;
        EXPECT_EQ(s.initResult, KVL_NOT_SUPPORTED) << name;
        EXPECT_EQ(trace.writer.Count((std::wstring(L"has no ") + wide).c_str()), 1u) << name;
    }
}

TEST(EntrySweep, AnOpenCL11LibraryServesWithoutTheNewerEntries)
{
    if (!LayerLeavesEntriesOut())
        GTEST_SKIP() << "the driver layer cannot leave entries out";
    // These four entries came with OpenCL 1.2, so a 1.1 library lacks them and the device still
    // has to start.
    ScopedEnv missing(L"ORL_OPENCL_MISSING", L"clReleaseDevice;clRetainDevice;clEnqueueFillBuffer;clEnqueueFillImage");
    ComputeSession s;
    ASSERT_EQ(s.initResult, KVL_OK);
    KVLInterfacePtr<KVLBuffer> buffer;
    ASSERT_EQ(s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &buffer), KVL_OK);
    KVLInterfacePtr<KVLBufferEx> ex;
    buffer->QueryInterface(KVLBufferEx::IID(), (void**)&ex);
    kvltest::ScopedWriter trace(L"EntryFill");
    kvl_uint32 pattern = 1;
    // The range of 64 bytes is a whole number of 4-byte patterns, so the refusal comes from the
    // missing entry and not from the arguments.
    EXPECT_EQ(ex->Fill(0, 64, &pattern, 4), KVL_NOT_SUPPORTED);
    EXPECT_EQ(trace.writer.Count(L"has no clEnqueueFillBuffer"), 1u);
    // Both pointers refer to the same buffer. They are let go before the session ends, so that
    // none of the test's own references remains when live objects are counted.
    ex.Reset();
    buffer.Reset();
    s.End();  // ends without the device release entry
    EXPECT_EQ(s.Live(), 0u);
}
