// What the device makes of driver strings and numbers it cannot take as they stand: the
// program cache file name, the image pitch alignment, and the cache stream it opens.
#include "ComputeSupport.h"
#include "compute/DeviceComputeRules.h"

using namespace computetest;

// Both strings come from the driver and end up in one file name, so separators, wildcards, colons
// and control characters turn into underscores. A dot straight after a written dot does too: the
// joining dot plus "..\..\evil" gives "._._.__evil", which leaves no ".." to climb out of the
// folder. CON and COM1 name devices to Windows even with an extension, hence the leading
// underscore.
TEST(ComputeRules, CacheFileNameKeepsDriverStringsInsideTheFolder)
{
    struct Case
    {
        const char* version;
        const char* device;
        const wchar_t* name;
    } cases[] = {
        {"OpenCL 1.2 X", "GPU1", L"Version 1.2 X.GPU1.cache"},
        {"OpenCL 1.2 OpenCL", "a/b\\c", L"Version 1.2 Version.a_b_c.cache"},
        {"OpenCL 2.0", "..\\..\\evil", L"Version 2.0._._.__evil.cache"},
        {"OpenCL 1.2", "dev:stream", L"Version 1.2.dev_stream.cache"},
        {"OpenCL 1.2", "C:\\x", L"Version 1.2.C__x.cache"},
        {"OpenCL 1.2", "a*b?c\"d<e>f|g", L"Version 1.2.a_b_c_d_e_f_g.cache"},
        {"OpenCL 1.2", "tab\there\x01", L"Version 1.2.tab_here_.cache"},
        {"OpenCL 1.2", "gpu. ", L"Version 1.2.gpu._.cache"},
        {"CON", "gpu", L"_CON.gpu.cache"},
        {"com1 ", "gpu", L"_com1 .gpu.cache"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::wstring(KVLProgramCacheFileName(c.version, c.device).c_str()), c.name) << c.device;
}

// A power of two is taken even when it is below the default, so 64 and 1 pass. 96 is 64 + 32, and
// 0 needs its own refusal because the usual x & (x - 1) test lets it through.
TEST(ComputeRules, PitchAlignmentOfZeroOrNotAPowerOfTwoKeepsTheDefault)
{
    EXPECT_EQ(KVLUsablePitchAlignment(0, 256), 256u);
    EXPECT_EQ(KVLUsablePitchAlignment(96, 256), 256u);
    EXPECT_EQ(KVLUsablePitchAlignment(64, 256), 64u);
    EXPECT_EQ(KVLUsablePitchAlignment(1, 256), 1u);
}

TEST(ComputeRules, ProgramCacheStreamIsOpenedOnceForThePlatformAndDevice)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    KVLCacheStream* pStream = s.pDeviceCompute->GetProgramCacheStream();
    ASSERT_NE(pStream, nullptr);
    // An equal pointer shows that the second call reuses the stream opened by the first.
    EXPECT_EQ(s.pDeviceCompute->GetProgramCacheStream(), pStream);
    const kvl_uint64 key = 0x1234abcdULL;
    // sizeof counts the closing zero, so 7 bytes go in and 7 must come back.
    const char data[] = "binary";
    ASSERT_EQ(pStream->Write(key, data, sizeof(data)), KVL_OK);
    std::vector<uint8_t> out;
    ASSERT_EQ(pStream->Read(key, &out), KVL_OK);
    EXPECT_EQ(out.size(), sizeof(data));
}

TEST(ComputeRules, GetKernelRefusesANullOutPointer)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    kvltest::ScopedWriter w(L"ComputeGetKernel");
    EXPECT_EQ(s.pDeviceCompute->GetKernel(1, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(w.writer.Count(L"GetKernel() invalid param: kernel==NULL"), 1u);
}
