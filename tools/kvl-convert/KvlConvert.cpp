// kvl-convert: frames of a YUV4MPEG2 or raw file through the library: into a memory kind,
// converted and scaled by the converter component, the processor or the NV12 -> BGRA
// kernel, and out as YUV4MPEG2, raw or BMP. A progress line on a terminal, a summary per
// stage at the end; any fault is one line on stderr, a non-zero exit and no output left.
//
//     kvl-convert clip.y4m -o-format BGRA --memory dx11 -o frame%03d.bmp
#include <windows.h>

#include <stdio.h>

#include <memory>
#include <string>

#include "CopyPaths.h"
#include "Text.h"
#include "FrameSink.h"
#include "FrameSource.h"
#include "Options.h"
#include "Pipeline.h"

using namespace kvl;
using namespace kvlconvert;

namespace
{
// Indexed by PipelineSettings::with, so the order must follow the values of WITH_CONVERTER,
// WITH_PROCESSOR and WITH_KERNEL.
const char* const kWith[] = {"converter", "processor", "kernel"};

// Asks about stderr, where Progress writes; redirecting stdout alone does not turn the progress
// line off.
bool OnTerminal()
{
    return GetFileType(GetStdHandle(STD_ERROR_HANDLE)) == FILE_TYPE_CHAR;
}

// The common way out once the options are accepted. pSink is null while no sink exists; otherwise
// its files are removed before the message appears. The result is the exit code.
int Fail(const std::string& message, FrameSink* pSink)
{
    if (pSink)
        pSink->Abandon();
    fprintf(stderr, "kvl-convert: %s\n", message.c_str());
    return 1;
}

// The carriage return redraws the same line, and the newline comes with the last call. A negative
// total means the length is unknown and is left out.
void Progress(long long done, long long total, double startMs, bool last)
{
    double seconds = (NowMs() - startMs) / 1000.0;
    double fps = seconds > 0 ? double(done) / seconds : 0.0;
    if (total >= 0)
        fprintf(stderr, "\rframe %lld/%lld  %.1f fps ", done, total, fps);
    else
        fprintf(stderr, "\rframe %lld  %.1f fps ", done, fps);
    if (last)
        fprintf(stderr, "\n");
    fflush(stderr);
}

void Summary(const PipelineSettings& s, long long frames, double totalMs, const StageTimes& t, const CopyPaths& paths,
             const Pipeline& pipeline, const FrameSink& sink)
{
    printf("kvl-convert: %lld frame%s %dx%d %s -> %dx%d %s, memory %s, with %s: %.3f s, %.1f fps\n", frames,
           frames == 1 ? "" : "s", s.inputWidth, s.inputHeight, FormatName(s.inputFormat).c_str(), s.outputWidth,
           s.outputHeight, FormatName(s.outputFormat).c_str(), MemoryName(s.memory).c_str(), kWith[s.with],
           totalMs / 1000.0, totalMs > 0 ? double(frames) * 1000.0 / totalMs : 0.0);
    // The stage times are sums in milliseconds over the run: 250 ms of reading in 100 frames
    // prints as 2.500. The floor of 1 avoids a division by zero.
    double n = frames > 0 ? double(frames) : 1.0;
    printf("  stage       ms/frame\n");
    printf("  read      %10.3f\n", t.read / n);
    printf("  upload    %10.3f\n", t.upload / n);
    printf("  convert   %10.3f\n", t.convert / n);
    printf("  download  %10.3f\n", t.download / n);
    printf("  write     %10.3f\n", t.write / n);
    std::vector<std::pair<std::string, long long>> grown = paths.Since();
    printf("  copy paths%s\n", grown.empty() ? ": none (host memory all the way)" : "");
    for (const auto& g : grown)
        printf("    %-36s %lld\n", g.first.c_str(), g.second);
    for (const std::string& note : pipeline.Notes())
        printf("  note: %s\n", note.c_str());
    const std::vector<std::wstring>& written = sink.Written();
    if (written.size() == 1)
        printf("  wrote %s\n", Narrow(written[0]).c_str());
    else if (!written.empty())
        printf("  wrote %u files, %s ... %s\n", unsigned(written.size()), Narrow(written.front()).c_str(),
               Narrow(written.back()).c_str());
}
}

// Opens the source first, because its format and size supply the defaults for the output, then the
// sink, then the pipeline. Each frame goes through Next, Run and Write, and Finish gives the files
// their names. Exit codes: 0 for success, 1 for a failed run, 2 for bad options.
int wmain(int argc, wchar_t** argv)
{
    // The library's own failure lines are for the log; the tool says what went wrong itself.
    KVLTraceEnableWriter(KVL_TRACE_WRITER_CONSOLE, false);
    Options o;
    std::string error;
    if (!o.Parse(argc, argv, &error))
    {
        fprintf(stderr, "kvl-convert: %s\n%s", error.c_str(), Options::Usage());
        return 2;
    }
    if (o.help)
    {
        printf("%s", Options::Usage());
        return 0;
    }
    // Needed before the sink exists, as it helps choose the output format the sink is created
    // with.
    SinkKind kind = FrameSink::KindOf(o.output);
    std::unique_ptr<FrameSource> source =
        FrameSource::Open(o.input, o.rawFormat, o.rawWidth, o.rawHeight, o.with == WITH_KERNEL, &error);
    if (!source)
        return Fail(error, nullptr);

    PipelineSettings s;
    s.memory = o.memory;
    s.with = o.with;
    s.inputFormat = source->SurfaceFormat();
    s.inputWidth = source->Width();
    s.inputHeight = source->Height();
    // An explicit -o-format wins, then BGRA for BMP or the kernel, then the source's own format. A
    // 4:2:0 clip going to .y4m through the converter thus stays NV12, and the same clip going to
    // .bmp becomes BGRA.
    s.outputFormat = o.outputFormat != KVL_SURFACE_UNKNOWN ? o.outputFormat
                     : kind == SINK_BMP || o.with == WITH_KERNEL ? KVL_SURFACE_BGRA
                                                                 : s.inputFormat;
    s.outputWidth = o.outputWidth ? o.outputWidth : s.inputWidth;
    s.outputHeight = o.outputHeight ? o.outputHeight : s.inputHeight;

    std::unique_ptr<FrameSink> sink =
        FrameSink::Create(o.output, s.outputFormat, s.outputWidth, s.outputHeight, source->Tags(), &error);
    if (!sink)
        return Fail(error, nullptr);
    // One BMP holds one frame: the chosen one, else the first.
    long long first = o.frame >= 0 ? o.frame : 0;
    // Negative means no limit. --frame takes precedence over --frames: with --frame 5 --frames 10
    // one frame is converted.
    long long limit = o.frame >= 0 || (kind == SINK_BMP && !sink->PerFrame()) ? 1 : o.frames;

    CopyPaths paths;
    Pipeline pipeline;
    if (!pipeline.Start(s, &error))
        return Fail(error, sink.get());

    StageTimes t;
    bool progress = OnTerminal();
    long long total = source->FrameCount();
    // total serves the progress line only; the loop below stops by limit or at the end of the
    // input. For 100 frames and --frame 98, 2 remain and the limit of 1 makes it 1.
    if (total >= 0)
        total = std::max(0LL, total - first);
    if (limit >= 0 && (total < 0 || total > limit))
        total = limit;
    double start = NowMs(), lastShown = 0;
    long long done = 0;
    // Skipping lies inside the total time but not in the read stage. An empty error means the file
    // ended early, so the message is made here, with i as the number of frames found.
    for (long long i = 0; i < first; ++i)
        if (!source->Skip(&error))
            return Fail(error.empty() ? Narrow(o.input) + ": frame " + std::to_string(first) +
                                            " asked for, the file has " + std::to_string(i)
                                      : error,
                        sink.get());
    while (limit < 0 || done < limit)
    {
        double t0 = NowMs();
        // The frame is written straight into the pipeline's input surface, which is why s takes
        // its input format and size from the source.
        if (!source->Next(pipeline.Input(), &error))
        {
            if (!error.empty())
                return Fail(error, sink.get());
            break;
        }
        double t1 = NowMs();
        t.read += t1 - t0;
        KVLSurface* pOutput = nullptr;
        // Next has already counted this frame, so its number is Index() - 1. Write gets the same
        // number, which counts from the start of the file: --frame 5 writes frame 5, not frame 0.
        if (!pipeline.Run(&t, &pOutput, &error))
            return Fail(Narrow(o.input) + ": frame " + std::to_string(source->Index() - 1) + ": " + error, sink.get());
        double t2 = NowMs();
        if (!sink->Write(pOutput, source->Index() - 1, &error))
            return Fail(error, sink.get());
        t.write += NowMs() - t2;
        ++done;
        // Redraws at most about every 100 ms, and leaves the final count to the call after Finish,
        // which also ends the line.
        if (progress && done != total && NowMs() - lastShown > 100)
        {
            Progress(done, total, start, false);
            lastShown = NowMs();
        }
    }
    // Skipping can succeed and still leave nothing: in a file of 5 frames, --frame 5 skips all
    // five and Next finds the end. --frame 7 fails earlier, in the skip loop.
    if (done == 0)
        return Fail(Narrow(o.input) + (first > 0 ? ": no frame " + std::to_string(first) : ": no frames"), sink.get());
    // Must succeed before anything is reported as written; on failure Abandon also removes files
    // that already have their own names. Its time counts in the total.
    if (!sink->Finish(&error))
        return Fail(error, sink.get());
    double totalMs = NowMs() - start;
    if (progress)
        Progress(done, total, start, true);
    Summary(s, done, totalMs, t, paths, pipeline, *sink);
    return 0;
}
