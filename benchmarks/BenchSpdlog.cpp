// The spdlog anchor for the log file benchmark, header-only.
#include <spdlog/sinks/basic_file_sink.h>
#include <spdlog/spdlog.h>

#include "BenchHarness.h"
#include "core/String.h"

double SpdlogFileLineNs(const wchar_t* folder, int lines)
{
    kvl::kvl_string path = kvl::kvl_from_unicode_to_utf8(kvl::kvl_wstring(folder) + L"\\spdlog.log");
    auto logger = spdlog::basic_logger_mt("bench", path.c_str(), true);
    // Info ranks above trace, so each line is flushed to the file inside the timed loop.
    logger->flush_on(spdlog::level::trace);
    double start = bench::NowNs();
    for (int i = 0; i < lines; ++i)
        logger->info("frame {} decoded in {} us", i, 1234);
    double ns = (bench::NowNs() - start) / lines;
    // The registry refuses a name it already holds, so a second run would throw without this.
    spdlog::drop("bench");
    return ns;
}
