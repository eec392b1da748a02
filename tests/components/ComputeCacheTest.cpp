// The converter's kernels are built once per machine: a second process creates their
// program from the binary the first one stored in the disk cache.
#include "ChildProcess.h"
#include "../compute/ComputeSupport.h"

namespace
{
struct Counts
{
    long source = -1, binary = -1, result = -1, memory = -1;
};

Counts RunHelper(const std::wstring& appData)
{
    kvltest::ChildResult r =
        kvltest::RunChild(computetest::BinFolder() + L"converter_cache_helper.exe", L"\"" + appData + L"\"");
    Counts c;
    EXPECT_TRUE(r.finished);
    EXPECT_EQ(4, sscanf(r.output.c_str(), "source=%ld binary=%ld result=%ld memory=%ld", &c.source, &c.binary,
                        &c.result, &c.memory))
        << r.output;
    return c;
}
}

TEST(ConverterKernelCache, TheSecondProcessLoadsTheKernelsFromTheDiskCache)
{
    kvltest::TempDir appData;
    Counts first = RunHelper(appData.path);
    EXPECT_EQ(KVL_OK, first.result);
    EXPECT_EQ(kvl::KVL_MEMORY_OPENCL, first.memory);
    EXPECT_EQ(1, first.source);  // compiled once
    Counts second = RunHelper(appData.path);
    EXPECT_EQ(KVL_OK, second.result);
    EXPECT_EQ(kvl::KVL_MEMORY_OPENCL, second.memory);
    EXPECT_EQ(0, second.source);
    // At least once: the registry may make the program anew for the second of its two kernels.
    EXPECT_GE(second.binary, 1);
}
