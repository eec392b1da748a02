// Loading and unloading the library, and contexts that load and unload the OpenCL driver,
// leave nothing behind in the heap the process shares with them (see
// tests/helpers/UnloadMemoryHelper.cpp).
#include <gtest/gtest.h>

#include <stdlib.h>

#include "ChildProcess.h"

namespace
{
struct UnloadCase
{
    const wchar_t* mode;
    const char* what;
};

const UnloadCase kCases[] = {
    {L"core", "the library loaded, used and unloaded"},
    {L"opencl", "contexts that load and unload the OpenCL driver"},
};
}

TEST(UnloadMemory, RepeatedCyclesLeaveNoHeapBehind)
{
    for (const UnloadCase& c : kCases)
    {
        SCOPED_TRACE(c.what);
        kvltest::ChildResult r = kvltest::RunChild(L"unload_memory_helper.exe", c.mode);
        ASSERT_TRUE(r.finished);
        ASSERT_EQ(r.exitCode, 0u) << r.output;
        size_t at = r.output.find("growth=");
        ASSERT_NE(at, std::string::npos) << r.output;
        long growth = atol(r.output.c_str() + at + 7);
        // A C++ runtime's exception arena left behind is about 19 KB a cycle; the thread
        // library linked in keeps about 330 bytes (the unloading thread's record, a mutex).
        EXPECT_LT(growth, 1024) << "bytes per cycle";
    }
}
