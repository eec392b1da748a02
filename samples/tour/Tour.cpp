// A tour of the core library: tracing with a writer of its own and a log file, a failed
// check, typed and described properties, debug events and a performance report.
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>

#include <thread>
#include <vector>

#include "MediaTour.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// Prints every line it receives, marked so the tour's own output stands apart.
class StdoutWriter : public KVLTraceWriter
{
public:
    // The line is printed as it arrives, with no newline added. The running count lets main work
    // out how many lines got through during the asynchronous step.
    void Write(const wchar_t*, const wchar_t* line) override
    {
        ++lines;
        wprintf(L"  | %s", line);
    }
    void Flush() override { fflush(stdout); }
    int lines = 0;
};

struct TourComponent
{
    static const wchar_t* TraceScope() { return L"TourComponentImpl"; }
    // A null name leaves through the macro with its error code, so KVL_OK is reached only with a
    // usable pointer.
    static KVL_RESULT Open(const wchar_t* pName)
    {
        KVL_RETURN_IF_INVALID_POINTER(pName);
        return KVL_OK;
    }
};

class KVLTourEncoder : public virtual KVLPropertyStorageEx
{
public:
    static KVLGuid IID() { return KVLMakeGuid(0x70757231, 0x0001, 0x0002, 1, 2, 3, 4, 5, 6, 7, 8); }
};

// The last entry ends the table by its null name. Its value 0 is also the value of CQP, so the
// value cannot serve as the end mark.
const KVLEnumDescriptionEntry kRateControl[] = {{0, L"CQP"}, {1, L"CBR"}, {2, L"VBR"}, {0, nullptr}};

// Returning the struct by value is fine because a 64-bit integer variant owns no memory that would
// need clearing.
KVLVariantStruct Int(kvl_int64 n)
{
    KVLVariantStruct v;
    KVLVariantInit(&v);
    KVLVariantAssignInt64(&v, n);
    return v;
}

// An object with described properties: a bitrate, a rate-control mode and a read-only id.
class TourEncoder : public KVLInterfaceImpl<KVLTourEncoder>, public KVLPropertyStorageExImpl
{
public:
    TourEncoder()
    {
        // An empty variant fills the range slots of the properties that have no limits.
        KVLVariantStruct none;
        KVLVariantInit(&none);
        m_table[0] = KVLPropertyInfoImpl(L"Bitrate", L"bits per second", KVL_VARIANT_INT64, -1, Int(4000000),
                                         Int(100000), Int(100000000), true, nullptr);
        m_table[1] = KVLPropertyInfoImpl(L"RateControl", L"rate-control mode", KVL_VARIANT_INT64, -1, Int(1), none,
                                         none, true, kRateControl);
        m_table[2] = KVLPropertyInfoImpl(L"DeviceId", L"the device", KVL_VARIANT_INT64, -1, Int(7), none, none,
                                         KVL_PROPERTY_ACCESS_READ, nullptr);
        // Registration comes last, once all three entries of m_table have been filled; the base
        // classes are constructed before that member exists.
        RegisterProperties(m_table, 3);
    }
    // Both bases bring a QueryInterface, so this override joins them: the property storage is
    // asked first, and what it does not know goes to the implementation of KVLTourEncoder.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** pp) override
    {
        if (KVLPropertyStorageExImpl::QueryInterface(iid, pp) == KVL_OK)
            return KVL_OK;
        return KVLInterfaceImpl<KVLTourEncoder>::QueryInterface(iid, pp);
    }

private:
    KVLPropertyInfoImpl m_table[3];
};

// Counts how often the fragment occurs in a UTF-16 file; a file that cannot be opened counts as 0.
// Binary mode keeps the C runtime from translating bytes, and wchar_t is two bytes on Windows, so
// the data can be read straight into it.
int CountInFile(const std::wstring& path, const wchar_t* fragment)
{
    FILE* f = _wfopen(path.c_str(), L"rb");
    if (!f)
        return 0;
    // The whole text is gathered before the search, so a match lying across two 4096-character
    // reads is still found.
    std::wstring text;
    wchar_t buffer[4096];
    size_t n;
    while ((n = fread(buffer, sizeof(wchar_t), 4096, f)) > 0)
        text.append(buffer, n);
    fclose(f);
    int count = 0;
    for (size_t at = text.find(fragment); at != std::wstring::npos; at = text.find(fragment, at + 1))
        ++count;
    return count;
}

// Prints a property as text along with the result of reading it. When no string comes out of the
// conversion, a dash is shown instead. Both variants are cleared at the end because a string
// variant owns its text.
void Show(KVLPropertyStorage* bag, const wchar_t* name)
{
    KVLVariantStruct v, text;
    KVLVariantInit(&v);
    KVLVariantInit(&text);
    KVL_RESULT r = bag->GetProperty(name, &v);
    KVLVariantChangeType(&text, &v, KVL_VARIANT_WSTRING);
    wprintf(L"    %-12s = %-12s (%s)\n", name, text.type == KVL_VARIANT_WSTRING ? text.wstringValue : L"-",
            KVLGetResultText(r));
    KVLVariantClear(&v);
    KVLVariantClear(&text);
}
}

int main()
{
    wprintf(L"kvl core tour\n\n");
    // The writer lives on main's stack, so it has to be unregistered before main returns.
    StdoutWriter writer;
    KVLTraceRegisterWriter(L"Tour", &writer);
    KVLTraceSetWriterLevel(L"Tour", KVL_TRACE_DEBUG);

    wprintf(L"1. Trace lines through a writer of the tour's own (level Debug):\n");
    KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Tour", 1, L"the library answers: %s", KVLGetResultText(KVL_OK));
    // Enter and exit must stay paired, or later lines would be traced as if still inside the
    // scope.
    KVLTraceEnterScope();
    KVLTraceW(nullptr, 0, KVL_TRACE_DEBUG, L"Tour", 2, L"inside a scope: %d x %d", 1920, 1080);
    KVLTraceExitScope();
    KVLTraceW(nullptr, 0, KVL_TRACE_TRACE, L"Tour", 0, L"level Trace: filtered out, never formatted");

    wprintf(L"\n2. A failed check writes one Error line and returns its code:\n");
    KVL_RESULT r = TourComponent::Open(nullptr);
    wprintf(L"   TourComponent::Open(nullptr) returned %d (%s)\n", r, KVLGetResultText(r));

    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring log = std::wstring(temp) + L"kvl_tour\\logs\\tour.log";
    wprintf(L"\n3. The trace also goes to a UTF-16 log file:\n");
    r = KVLTraceSetPath(log.c_str());
    KVLTraceEnableWriter(L"File", true);
    KVLTraceW(nullptr, 0, KVL_TRACE_WARNING, L"Tour", 0, L"this line is in the log file too");
    wprintf(L"   KVLTraceSetPath: %s; log at %s\n", KVLGetResultText(r), log.c_str());

    wprintf(L"\n4. Asynchronous mode: 4 threads, 250 lines each, merged in time order by the writer thread:\n");
    // The count is taken before the workers start, so that the difference printed below covers
    // this step alone.
    int before = writer.lines;
    // Info lines now fall below this writer's level, which keeps the workers' 1000 lines (4 x 250)
    // off the console. Levels are set per writer, so the log file is not affected by this call.
    KVLTraceSetWriterLevel(L"Tour", KVL_TRACE_WARNING);
    KVLTraceEnableAsync(true);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing t while the threads
    // run.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                KVLTraceW(nullptr, 0, KVL_TRACE_INFO, L"Tour", 2, L"worker %d line %d", t, i);
        });
    // All workers must have finished before the flush; otherwise lines could still arrive after it
    // and be absent from the count taken in the log file.
    for (auto& th : threads)
        th.join();
    KVLTraceFlush();
    KVLTraceEnableAsync(false);
    KVLTraceSetWriterLevel(L"Tour", KVL_TRACE_DEBUG);
    wprintf(L"   the tour's writer took %d of them (its level is Warning now); the log file has %d\n",
            writer.lines - before, CountInFile(log, L"]    Info: worker "));

    wprintf(L"\n5. Described properties (typed, enumerated, read-only):\n");
    KVLInterfacePtr<TourEncoder> encoder(new TourEncoder);
    KVLVariantStruct v;
    KVLVariantInit(&v);
    // The value is deliberately a narrow string although Bitrate is declared as a 64-bit integer,
    // so this set depends on the storage converting it. VBR below is likewise given by name and
    // stands for 2 in kRateControl.
    KVLVariantAssignString(&v, "8000000");
    encoder->SetProperty(L"Bitrate", v);
    KVLVariantAssignWString(&v, L"VBR");
    encoder->SetProperty(L"RateControl", v);
    Show(encoder, L"Bitrate");
    Show(encoder, L"RateControl");
    Show(encoder, L"DeviceId");
    r = encoder->SetProperty(L"DeviceId", Int(9));
    wprintf(L"    set DeviceId      -> %s (read-only)\n", KVLGetResultText(r));
    KVLVariantAssignWString(&v, L"Turbo");
    r = encoder->SetProperty(L"RateControl", v);
    wprintf(L"    set RateControl=Turbo -> %s (not one of CQP, CBR, VBR)\n", KVLGetResultText(r));
    // The variant still holds Turbo, but here it is the name that matches no registered property.
    r = encoder->SetProperty(L"Unknown", v);
    wprintf(L"    set Unknown       -> %s\n", KVLGetResultText(r));
    KVLVariantClear(&v);

    wprintf(L"\n6. Debug events and a performance report:\n");
    for (int i = 0; i < 3; ++i)
        KVLDebugHitEvent(L"Tour", L"FrameDecoded");
    wprintf(L"   Tour/FrameDecoded hit %I64d times (the totals go to the debugger output at unload)\n",
            KVLDebugGetEventsCount(L"Tour", L"FrameDecoded"));
    KVLEnablePerformanceMonitor(true);
    KVLTraceSetWriterLevel(L"Tour", KVL_TRACE_INFO);
    KVLPerformanceCounter* counter = nullptr;
    KVLPerformanceMonitor::Get()->CreateCounter(L"TourDecoder", &counter);
    counter->AddMetric(L"Decode");
    counter->AddMetric(L"Convert");
    for (int i = 0; i < 5; ++i)
    {
        counter->StartMetric(L"Decode");
        Sleep(2);
        counter->StopMetric(L"Decode");
        // The five times added are 500000, 600000 and so on up to 900000, which makes 3500000 in
        // total and 700000 on average.
        counter->AddMetricTime(L"Convert", 500000 + 100000 * kvl_uint64(i));
    }
    counter->Reset();
    counter->Release();

    KVLTraceEnableWriter(L"File", false);
    // From here the library no longer holds a pointer to the local writer, and the media steps
    // print without its marked lines.
    KVLTraceUnregisterWriter(L"Tour");
    // The demo script passes a clip FFmpeg made for the kvl-convert step.
    int argc = 0;
    // main receives no arguments of its own, so the wide command line is split here. Entry 0 is
    // the program, hence the test for more than one. The strings share one block, which must stay
    // allocated until RunMediaTour has returned.
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    RunMediaTour(argv && argc > 1 ? argv[1] : nullptr);
    LocalFree(argv);
    wprintf(L"\ndone\n");
    return 0;
}
