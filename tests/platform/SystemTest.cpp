// Memory, clocks, debugger output and libraries.
#include <time.h>

#include "TestSupport.h"

using namespace kvl;

TEST(Memory, HeapBlocksAreSharedWithTheCRuntime)
{
    void* p = kvl_alloc(64);
    ASSERT_NE(p, nullptr);
    memset(p, 0xAB, 64);
    free(p);  // one heap: a block from the library may be freed by the caller's runtime
    void* q = malloc(16);
    kvl_free(q);
}

TEST(Memory, AlignedAndVirtualBlocks)
{
    for (size_t alignment : {16u, 64u, 4096u})
    {
        void* p = kvl_aligned_alloc(1000, alignment);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % alignment, 0u) << alignment;
        kvl_aligned_free(p);
    }
    unsigned char* v = static_cast<unsigned char*>(kvl_virtual_alloc(1 << 20));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(v) % 4096, 0u);
    v[0] = 1;
    v[(1 << 20) - 1] = 2;  // committed, writable to the end
    EXPECT_NE(kvl_virtual_free(v), 0);
    EXPECT_EQ(kvl_alloc(size_t(-1) / 2 + 1), nullptr);
    // Sizes whose padding for the alignment wraps around: refused, not a small block.
    EXPECT_EQ(kvl_aligned_alloc(0xFFFFFFF0u, 16), nullptr);
    EXPECT_EQ(kvl_aligned_alloc(size_t(-1), 4096), nullptr);
}

TEST(Clock, HighPrecisionClockIn100ns)
{
    kvl_int64 a = kvl_high_precision_clock();
    kvl_int64 b = kvl_high_precision_clock();
    EXPECT_GE(b, a);
    kvl_int64 before = kvl_high_precision_clock();
    Sleep(20);
    kvl_int64 elapsed = kvl_high_precision_clock() - before;
    EXPECT_GE(elapsed, 150000);  // at least 15 ms
    EXPECT_LT(elapsed, 5000000);  // well under half a second
}

TEST(Clock, WallAndTickClocks)
{
    kvl_int64 utc = kvl_get_current_utc_time();
    EXPECT_LE(llabs(utc - kvl_int64(time(nullptr))), 2);
    kvl_uint64 packed = get_time_in_seconds_with_fraction();
    EXPECT_LT(packed & 0xFFFFFFFFu, 1000u);
    EXPECT_LE(llabs(kvl_int64(packed >> 32) - kvl_int64(kvl_uint32(utc))), 2);
    double seconds = kvl_clock();
    EXPECT_GT(seconds, 0.0);
    EXPECT_NEAR(seconds, GetTickCount() / 1000.0, 1.0);
    EXPECT_EQ(get_current_thread_id(), GetCurrentThreadId());
}

TEST(Library, LoadResolveAndFreeCountsReferences)
{
    void* a = kvl_load_library(L"kvl-core-windesktop32.dll");
    void* b = kvl_load_library(L"kvl-core-windesktop32.dll");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, b);
    EXPECT_EQ(kvl_get_proc_address(a, "kvl_clock"), reinterpret_cast<void*>(&kvl_clock));
    EXPECT_EQ(kvl_get_proc_address(a, "no_such_symbol"), nullptr);
    EXPECT_TRUE(kvl_free_library(a));
    EXPECT_TRUE(kvl_free_library(b));
    EXPECT_EQ(kvl_load_library(L"kvl-no-such-library.dll"), nullptr);

    // A library nobody else holds goes away with its last reference.
    ASSERT_EQ(GetModuleHandleW(L"cabinet.dll"), nullptr);
    void* c1 = kvl_load_library(L"cabinet.dll");
    void* c2 = kvl_load_library(L"cabinet.dll");
    ASSERT_NE(c1, nullptr);
    EXPECT_TRUE(kvl_free_library(c1));
    EXPECT_NE(GetModuleHandleW(L"cabinet.dll"), nullptr);
    EXPECT_TRUE(kvl_free_library(c2));
    EXPECT_EQ(GetModuleHandleW(L"cabinet.dll"), nullptr);
    kvl_debug_trace(L"kvl test: debugger output\n");
    kvl_debug_trace(nullptr);
}
