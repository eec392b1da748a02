// One trace line written synchronously to the log file, flushed every line, side by side
// with spdlog's file sink flushed on every line.
#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

// Times the same number of log lines through KVL's trace writer and through spdlog, each into a
// temporary folder that is removed at the end. The trace settings are global to the process, so
// they are changed before the KVL samples and put back before spdlog runs.
double SpdlogFileLineNs(const wchar_t* folder, int lines);

void BenchLogFile()
{
    bench::Header("log file: one line in synchronous mode, flushed each line");
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring folder = std::wstring(temp) + L"kvl_bench_log";
    kvl_make_dir(folder.c_str());
    std::wstring path = folder + L"\\bench.log";
    KVLTraceSetPath(path.c_str());
    KVLTraceEnableWriter(L"File", true);
    // The returned state is kept so it can be restored afterwards. With this writer left on, each
    // line would also pay for debug output.
    bool debugOutput = KVLTraceEnableWriter(L"DebugOutput", false);
    const int kLines = 20000;
    double ours = bench::Median([&] {
        // Setting the path happens before the clock starts, so only the trace calls are counted.
        KVLTraceSetPath(path.c_str());
        double start = bench::NowNs();
        for (int i = 0; i < kLines; ++i)
            KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Bench", 2, L"frame %d decoded in %d us", i, 1234);
        return (bench::NowNs() - start) / kLines;
    }, 5);
    KVLTraceEnableWriter(L"File", false);
    KVLTraceEnableWriter(L"DebugOutput", debugOutput);
    KVLTraceSetPath(nullptr);
    double spd = bench::Median([&] { return SpdlogFileLineNs(folder.c_str(), kLines); }, 5);
    bench::Row("KVLTraceW to the File writer", ours);
    bench::Row("spdlog basic_file_sink, flush_on(trace)", spd);
    bench::Ratio("ours / spdlog", ours, spd, "<= 1x");
    kvl_delete_dir(folder.c_str(), true);
}
