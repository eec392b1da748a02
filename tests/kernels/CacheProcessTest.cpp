// Two real processes share the disk cache: the first compiles and stores, the second creates
// the program from the stored binary. A binary the driver refuses is a miss that is built
// again and stored where the next process finds it.
#include "ChildProcess.h"
#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
struct Counts
{
    long source = -1, binary = -1, result = -1;
};

Counts RunHelper(const wchar_t* mode, const std::wstring& file, const std::wstring& appData)
{
    kvltest::ChildResult r = kvltest::RunChild(BinFolder() + L"kernel_cache_helper.exe",
                                               std::wstring(mode) + L" \"" + file + L"\" \"" + appData + L"\"");
    Counts c;
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(sscanf(r.output.c_str(), "source=%ld binary=%ld result=%ld", &c.source, &c.binary, &c.result), 3)
        << r.output;
    return c;
}

class CacheProcesses : public ::testing::Test
{
protected:
    void SetUp() override
    {
        file = folder.Sub(L"kernel.cl");
        WriteFile(file, FreshSource("__kernel void nv12_to_bgra(__global uchar* p) { p[get_global_id(0)] = 3; }\n"));
    }
    kvltest::TempDir folder;
    kvltest::TempDir appData;
    std::wstring file;
};
}

TEST_F(CacheProcesses, TheSecondProcessCreatesTheProgramFromTheStoredBinary)
{
    Counts first = RunHelper(L"plain", file, appData.path);
    EXPECT_EQ(first.result, KVL_OK);
    EXPECT_EQ(first.source, 1);
    EXPECT_EQ(first.binary, 0);
    Counts second = RunHelper(L"plain", file, appData.path);
    EXPECT_EQ(second.result, KVL_OK);
    EXPECT_EQ(second.source, 0);
    EXPECT_EQ(second.binary, 1);
}

TEST_F(CacheProcesses, ARefusedCachedBinaryIsBuiltAgainAndStoredForTheNextProcess)
{
    Counts poisoned = RunHelper(L"poison", file, appData.path);
    EXPECT_EQ(poisoned.result, KVL_OK);
    EXPECT_EQ(poisoned.binary, 1);  // the refused one
    EXPECT_EQ(poisoned.source, 1);
    Counts next = RunHelper(L"plain", file, appData.path);
    EXPECT_EQ(next.result, KVL_OK);
    EXPECT_EQ(next.source, 0);
    EXPECT_EQ(next.binary, 2);  // refused again, then the replacement
}

TEST_F(CacheProcesses, AnEmptyCachedEntryIsPassedOverAndTheBinaryStoredWhereTheNextProcessFindsIt)
{
    Counts first = RunHelper(L"empty", file, appData.path);
    EXPECT_EQ(first.result, KVL_OK);
    EXPECT_EQ(first.source, 1);
    Counts next = RunHelper(L"plain", file, appData.path);
    EXPECT_EQ(next.result, KVL_OK);
    EXPECT_EQ(next.source, 0);  // not built again on every run
    EXPECT_EQ(next.binary, 2);  // the empty entry refused, then the stored binary
}

TEST_F(CacheProcesses, PathsWithPercentSignsAreTakenAsTheyAre)
{
    // "%41" would read as "A" if the library decoded its own paths: the kernel file and the
    // cache folder would then be looked for elsewhere.
    kvltest::TempDir base;
    std::wstring odd = base.Sub(L"k%41");
    CreateDirectoryW(odd.c_str(), nullptr);
    std::wstring kernel = odd + L"\\kernel%41.cl";
    WriteFile(kernel, FreshSource("__kernel void nv12_to_bgra(__global uchar* p) { p[0] = 4; }\n"));
    Counts first = RunHelper(L"plain", kernel, odd);
    EXPECT_EQ(first.result, KVL_OK);
    EXPECT_EQ(first.source, 1);
    Counts second = RunHelper(L"plain", kernel, odd);
    EXPECT_EQ(second.result, KVL_OK);
    EXPECT_EQ(second.source, 0);
    EXPECT_EQ(second.binary, 1);
}
