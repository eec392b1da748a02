// The host block pool under memory pressure, in a child that fills its own address space:
// see tests/helpers/HostPoolHelper.cpp.
#include <gtest/gtest.h>

#include "ChildProcess.h"

TEST(HostPool, KeptBlocksGoBackBeforeAnAllocationFails)
{
    kvltest::ChildResult r = kvltest::RunChild(L"host_pool_helper.exe", L"", 30000);
    ASSERT_TRUE(r.finished) << r.output;
    EXPECT_EQ(0u, r.exitCode) << r.output;
}
