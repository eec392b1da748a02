// Thread traces over the driver layer's capture: one dump per shader engine that captured
// something, named after the frame and the engine, in the current directory.
#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
// Captures thread traces around kernel launches and reads the dumps back as arrays of records. The
// fixture moves the process into a temporary folder for each test, because the dumps are written
// under relative names. Capture starts a trace, launches the kernel and stops with a frame number;
// Dump then loads a file by the name built from that frame and an engine.
class ThreadTrace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetCurrentDirectoryW(MAX_PATH, previous);
        SetCurrentDirectoryW(folder.path.c_str());
    }
    // Runs before the folder member is destroyed. Windows cannot remove a directory that is still
    // a process's current one.
    void TearDown() override { SetCurrentDirectoryW(previous); }

    static std::vector<OrlThreadTraceRecord> Dump(const wchar_t* name)
    {
        std::vector<OrlThreadTraceRecord> records;
        FILE* f = _wfopen(name, L"rb");
        // A missing file looks the same as an empty one, so callers check the size before touching
        // records[0].
        if (!f)
            return records;
        OrlThreadTraceRecord r;
        // Reads whole records only; an incomplete one at the end is dropped.
        while (fread(&r, sizeof(r), 1, f) == 1)
            records.push_back(r);
        fclose(f);
        return records;
    }

    // Launches the kernel `launches` times between Start and Stop(frame).
    static void Capture(ComputeSession& s, kvl_uint64 id, int launches, kvl_uint32 frame)
    {
        KVLInterfacePtr<KVLKernelCompute> k;
        // A failed ASSERT leaves only this helper, and the calling test carries on.
        ASSERT_EQ(s.pDeviceCompute->GetKernel(id, &k), KVL_OK);
        KVLInterfacePtr<KVLBuffer> b;
        s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &b);
        ASSERT_EQ(s.pDeviceCompute->StartThreadTrace(), KVL_OK);
        size_t n = 16;
        for (int i = 0; i < launches; ++i)
        {
            k->SetArgBuffer(0, b);
            k->Enqueue(1, nullptr, &n, nullptr);
        }
        ASSERT_EQ(s.pDeviceCompute->StopThreadTrace(frame), KVL_OK);
    }

    kvltest::TempDir folder;
    wchar_t previous[MAX_PATH];
};

const char kTraced[] = "__kernel void traced(__global int* p) { p[get_global_id(0)] = 1; }\n";
}

TEST_F(ThreadTrace, EachEngineThatCapturedGetsItsDumpAndAnotherCaptureOverwritesIt)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    kvl_uint64 id = Register(FreshSource(kTraced), "traced");
    Capture(s, id, 6, 7);
    const wchar_t* names[] = {L"kvl_tt_frm0007_se00.dump", L"kvl_tt_frm0007_se01.dump", L"kvl_tt_frm0007_se02.dump",
                              L"kvl_tt_frm0007_se03.dump"};
    // Six launches: 0 and 4 go to engine 0, 1 and 5 to engine 1, 2 to engine 2 and 3 to engine 3.
    const size_t expected[] = {2, 2, 1, 1};  // launch k on engine k mod 4
    for (int e = 0; e < 4; ++e)
    {
        std::vector<OrlThreadTraceRecord> records = Dump(names[e]);
        ASSERT_EQ(records.size(), expected[e]) << e;
        EXPECT_EQ(records[0].magic, kOrlThreadTraceMagic);
        EXPECT_EQ(records[0].engine, cl_uint(e));
        EXPECT_STREQ(records[0].kernelName, "traced");
    }
    Capture(s, id, 2, 7);
    // Two launches give engines 0 and 1 one record each. Appending to the earlier dumps would give
    // three.
    EXPECT_EQ(Dump(names[0]).size(), 1u);
    EXPECT_EQ(Dump(names[1]).size(), 1u);
    // Engines that captured nothing get no file; their old dumps stay as they were.
    Capture(s, id, 1, 8);
    EXPECT_EQ(Dump(L"kvl_tt_frm0008_se00.dump").size(), 1u);
    EXPECT_EQ(GetFileAttributesW(L"kvl_tt_frm0008_se01.dump"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(ThreadTrace, SixteenShaderEnginesAreRefused)
{
    // Set before the session is created and declared ahead of it, so it stays in force until the
    // session is gone.
    ScopedEnv engines(L"ORL_OPENCL_SHADER_ENGINES", L"16");
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    kvltest::ScopedWriter w(L"ThreadTrace");
    EXPECT_EQ(s.pDeviceCompute->StartThreadTrace(), KVL_FAIL);
    EXPECT_EQ(w.writer.Count(L"Assertion failed:m_numShaderEngines < MaxShaderEnginesNum"), 1u);
    s.End();
    EXPECT_EQ(s.Live(), 0u);
}

TEST_F(ThreadTrace, AStartThatFailedIsTriedAgainByTheNext)
{
    ComputeSession s;
    ASSERT_TRUE(s.Ready());
    Layer layer;
    kvl_uint64 id = Register(FreshSource(kTraced), "traced");
    // The faults hit three different calls of the start, so each round leaves a different amount
    // of work to undo.
    for (const char* fault : {"clSetThreadTraceParamORL:1:-30", "clCreateBuffer:2:-4", "clSetThreadTraceBuffersORL:1:-30"})
    {
        SCOPED_TRACE(fault);
        {
            ScopedFaults faults(layer, fault);
            EXPECT_EQ(s.pDeviceCompute->StartThreadTrace(), KVL_OPENCL_FAILED);
        }
        EXPECT_EQ(s.pDeviceCompute->StopThreadTrace(1), KVL_WRONG_STATE);  // nothing was started
    }
    // A complete capture after three failed starts; its single launch lands on engine 0.
    Capture(s, id, 1, 9);
    EXPECT_EQ(Dump(L"kvl_tt_frm0009_se00.dump").size(), 1u);
}
