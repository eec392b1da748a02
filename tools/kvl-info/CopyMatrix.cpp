/*
 * Measures how fast whole frames move between the memory kinds that start on this machine, and
 * which path the library took. MeasureCopyMatrix starts the kinds and, for each format, runs
 * Matrix::Measure over pairs of them, once as a region copy and once as a Convert. Measure paints
 * a host surface, times the operation, compares debug counters from before and after to name the
 * path, and reads the bytes back to check them. CopyMatrixNode and PrintCopyMatrix only present
 * the finished result, as a tree of nodes and as text tables.
 */
#include "CopyMatrix.h"

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/Core.h"

using namespace kvl;

namespace
{
// NV12 and BGRA at 1080p over three runs; the other formats once, at a quarter of the
// width and height, so the whole matrix takes a few seconds.
const int kWidth = 1920;
const int kHeight = 1080;
const int kOtherWidth = 480;
const int kOtherHeight = 270;
const KVL_MEMORY_TYPE kKinds[] = {KVL_MEMORY_HOST,   KVL_MEMORY_DX9,    KVL_MEMORY_DX11,
                                  KVL_MEMORY_OPENGL, KVL_MEMORY_OPENCL, KVL_MEMORY_TVQ};
// NV12 and BGRA first, measured over more runs; the others once each.
const KVL_SURFACE_FORMAT kFormats[] = {KVL_SURFACE_NV12,    KVL_SURFACE_BGRA, KVL_SURFACE_RGBA,
                                       KVL_SURFACE_ARGB,    KVL_SURFACE_GRAY8, KVL_SURFACE_YUV420P,
                                       KVL_SURFACE_YV12,    KVL_SURFACE_YUY2, KVL_SURFACE_U8V8};
// Each name is the start of a KVLCopyPath event name, so the spelling must match the library's.
// The order matters too: PathTaken returns the first one whose count grew.
const wchar_t* const kPaths[] = {L"SameDevice", L"InteropDestination", L"InteropSource",
                                 L"ThroughHost", L"Interop",           L"InteropBack"};

std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += *text < 128 ? char(*text) : '?';
    return out;
}

double NowMs()
{
    LARGE_INTEGER t, f;
    QueryPerformanceCounter(&t);
    QueryPerformanceFrequency(&f);
    return double(t.QuadPart) * 1000.0 / double(f.QuadPart);
}

KVLSurfaceEx* Ex(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    if (p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx) == KVL_OK)
        pEx->Release();
    return pEx;
}

// The counts of every path between the two kinds, in the order of kPaths.
std::vector<kvl_int64> PathCounts(KVL_MEMORY_TYPE from, KVL_MEMORY_TYPE to)
{
    std::vector<kvl_int64> counts;
    for (const wchar_t* path : kPaths)
    {
        wchar_t event[64];
        // _snwprintf leaves a full buffer without a closing zero, so it may write 63 characters
        // and the last place is set by hand.
        _snwprintf(event, 63, L"%ls:%ls->%ls", path, KVLGetMemoryTypeName(from), KVLGetMemoryTypeName(to));
        event[63] = 0;
        counts.push_back(KVLDebugGetEventsCount(L"KVLCopyPath", event));
    }
    return counts;
}

// Both lists come from PathCounts for the same pair, so index i is the same path in each. With {4,
// 0, 0, 7, 0, 0} before and {4, 0, 0, 8, 0, 0} after, only index 3 grew and the answer is
// ThroughHost.
std::string PathTaken(const std::vector<kvl_int64>& before, const std::vector<kvl_int64>& after)
{
    for (size_t i = 0; i < before.size(); ++i)
        if (after[i] > before[i])
            return Narrow(kPaths[i]);
    return "none";
}

// Bytes that tell planes, rows and columns apart; alpha bytes too.
void Paint(KVLSurface* p, unsigned seed)
{
    for (kvl_uint32 i = 0; i < p->GetPlanesCount(); ++i)
    {
        KVLPlane* plane = p->GetPlaneAt(i);
        size_t bytes = size_t(plane->GetWidth()) * plane->GetPixelSizeInBytes();
        for (int y = 0; y < plane->GetHeight(); ++y)
        {
            unsigned char* row = static_cast<unsigned char*>(plane->GetNative()) + size_t(y) * plane->GetHPitch();
            // A step in x, y or plane shifts the value by a different amount: byte 3 of row 2 in
            // plane 1 with seed 0 is 21 + 26 + 101 = 148. The mask wraps sums above 255.
            for (size_t x = 0; x < bytes; ++x)
                row[x] = static_cast<unsigned char>((x * 7 + size_t(y) * 13 + i * 101 + seed) & 0xFF);
        }
    }
}

// Compares only the pixel bytes of each row, stepping by each surface's own pitch, as the padding
// may differ. Takes b to have a's format and size, and both to be readable from the CPU, as the
// two host surfaces Measure passes are.
bool Same(KVLSurface* a, KVLSurface* b)
{
    for (kvl_uint32 i = 0; i < a->GetPlanesCount(); ++i)
    {
        KVLPlane* pa = a->GetPlaneAt(i);
        KVLPlane* pb = b->GetPlaneAt(i);
        size_t bytes = size_t(pa->GetWidth()) * pa->GetPixelSizeInBytes();
        for (int y = 0; y < pa->GetHeight(); ++y)
            if (memcmp(static_cast<unsigned char*>(pa->GetNative()) + size_t(y) * pa->GetHPitch(),
                       static_cast<unsigned char*>(pb->GetNative()) + size_t(y) * pb->GetHPitch(), bytes) != 0)
                return false;
    }
    return true;
}

// Counts pixel bytes without row padding, so the throughput does not depend on the pitch: BGRA at
// 1920x1080 is 1920 * 4 * 1080 = 8,294,400.
size_t FrameBytes(KVLSurface* p)
{
    size_t bytes = 0;
    for (kvl_uint32 i = 0; i < p->GetPlanesCount(); ++i)
    {
        KVLPlane* plane = p->GetPlaneAt(i);
        bytes += size_t(plane->GetWidth()) * plane->GetPixelSizeInBytes() * size_t(plane->GetHeight());
    }
    return bytes;
}

void SetResult(Node& cell, KVL_RESULT r)
{
    cell.Set("result", Node::Number(r));
    cell.Set("resultText", Narrow(KVLGetResultText(r)));
}

// Adding 0.5 before the cut to an integer rounds to nearest for values from zero up: 4.2137 at
// scale 1000 becomes 4214.2, then 4214, then 4.214.
double Round(double value, double scale) { return double(static_cast<long long>(value * scale + 0.5)) / scale; }

class Matrix
{
public:
    explicit Matrix(KVLContext* pContext) : m_pContext(pContext) {}

    // One whole-frame region copy or conversion of a painted surface, `runs` times.
    CopyCell Measure(KVL_SURFACE_FORMAT format, int width, int height, KVL_MEMORY_TYPE from, KVL_MEMORY_TYPE to,
                     bool convert, int runs)
    {
        CopyCell cell;
        cell.from = from;
        cell.to = to;
        cell.convert = convert;
        KVLInterfacePtr<KVLSurface> pattern, check;
        KVL_RESULT r = m_pContext->AllocSurface(KVL_MEMORY_HOST, format, width, height, &pattern);
        if (r == KVL_OK)
            r = m_pContext->AllocSurface(KVL_MEMORY_HOST, format, width, height, &check);
        std::vector<double> times;
        for (int run = 0; run < runs && r == KVL_OK; ++run)
        {
            // The seed changes with each run, shifting every byte by 31, so what an earlier run
            // left in check cannot pass for this run's frame.
            Paint(pattern, unsigned(run) * 31u + unsigned(from) * 7u + unsigned(to));
            KVLInterfacePtr<KVLSurface> src, dst;
            // Placing and allocating come before the clock starts, so only the operation is timed.
            // The source is new each run because Convert moves it to the other kind.
            r = Place(pattern, from, &src);
            if (r == KVL_OK && !convert)
                r = m_pContext->AllocSurface(to, format, width, height, &dst);
            if (r != KVL_OK)
                break;
            // The counts are taken tightly around the operation because Place before it and the
            // read-back after it are copies too.
            std::vector<kvl_int64> before = PathCounts(from, to);
            double t = NowMs();
            r = convert ? src->Convert(to) : Ex(src)->CopySurfaceRegion(dst, 0, 0, 0, 0, 0, 0);
            times.push_back(NowMs() - t);
            cell.path = PathTaken(before, PathCounts(from, to));
            if (r != KVL_OK)
                break;
            KVLSurface* pArrived = convert ? src.Get() : dst.Get();
            // A read-back that fails makes the run unverified but leaves r alone. The first run
            // sets the flag, and one bad run, the first included, keeps it false.
            bool same = Ex(pArrived)->CopySurfaceRegion(check, 0, 0, 0, 0, 0, 0) == KVL_OK && Same(pattern, check);
            cell.verified = (run == 0 || cell.verified) && same;
        }
        cell.result = r;
        if (r != KVL_OK)
            return cell;
        std::sort(times.begin(), times.end());
        // The middle of three sorted times is index 1; of one, index 0. The list is not empty
        // here, as the caller asks for 3 runs or 1 and r is KVL_OK.
        cell.medianMs = times[times.size() / 2];
        // Bytes over ms * 1e6 is gigabytes (1e9) a second: 8,294,400 bytes in 2 ms give about
        // 4.15. A time of zero yields 0 instead of a division.
        cell.gbps = cell.medianMs > 0 ? double(FrameBytes(pattern)) / (cell.medianMs * 1e6) : 0.0;
        cell.runs = int(times.size());
        return cell;
    }

private:
    // A surface of the kind holding the pattern's bytes.
    KVL_RESULT Place(KVLSurface* pPattern, KVL_MEMORY_TYPE kind, KVLSurface** ppSurface)
    {
        KVLInterfacePtr<KVLSurface> p;
        KVLPlane* p0 = pPattern->GetPlaneAt(0);
        KVL_RESULT r = m_pContext->AllocSurface(kind, pPattern->GetFormat(), p0->GetWidth(), p0->GetHeight(), &p);
        if (r == KVL_OK)
            r = Ex(pPattern)->CopySurfaceRegion(p, 0, 0, 0, 0, 0, 0);
        // Detach hands the reference to the caller; on failure p lets go of the surface and
        // *ppSurface stays as it was.
        if (r == KVL_OK)
            *ppSurface = p.Detach();
        return r;
    }

    KVLContext* m_pContext;
};

KVL_RESULT Init(KVLContext* pContext, KVL_MEMORY_TYPE kind)
{
    switch (kind)
    {
    case KVL_MEMORY_DX11:
    {
        KVL_RESULT r = pContext->InitDX11(nullptr, KVL_DX11_1);
        return r == KVL_OK ? r : pContext->InitDX11(nullptr, KVL_DX11_0);
    }
    case KVL_MEMORY_DX9:
        return pContext->InitDX9(nullptr);
    case KVL_MEMORY_OPENGL:
        return pContext->InitOpenGL(nullptr, nullptr, nullptr);
    case KVL_MEMORY_OPENCL:
        return pContext->InitOpenCL(nullptr);
    case KVL_MEMORY_TVQ:
    {
        KVLInterfacePtr<KVLContextEx> pEx;
        pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
        // InitTVQ is on the extended interface; a context without it reports the kind as not
        // supported.
        return pEx ? pEx->InitTVQ() : KVL_NOT_SUPPORTED;
    }
    default:
        return KVL_OK;
    }
}
}

CopyMatrixResult MeasureCopyMatrix()
{
    CopyMatrixResult result;
    KVLInterfacePtr<KVLContext> pContext;
    if (KVLCreateContext(&pContext) != KVL_OK)
        return result;
    // The graphics kinds first: the compute devices decide interop against what is there.
    for (KVL_MEMORY_TYPE kind : kKinds)
    {
        KVL_RESULT r = Init(pContext, kind);
        // Each outcome is kept for the report, but only the kinds in initialised are measured.
        result.kinds.push_back({kind, r});
        if (r == KVL_OK)
            result.initialised.push_back(kind);
    }
    const std::vector<KVL_MEMORY_TYPE>& kinds = result.initialised;
    {
        // Matrix holds the context without a reference, and the surfaces live inside this block,
        // so all of them are gone before Terminate.
        Matrix matrix(pContext);
        for (KVL_SURFACE_FORMAT format : kFormats)
        {
            bool main = format == KVL_SURFACE_NV12 || format == KVL_SURFACE_BGRA;
            // Beyond NV12 and BGRA, only the pairs that both take the format, and only
            // formats two kinds take.
            std::vector<bool> takes;
            int taking = 0;
            for (KVL_MEMORY_TYPE kind : kinds)
            {
                KVLInterfacePtr<KVLSurface> probe;
                takes.push_back(pContext->AllocSurface(kind, format, 64, 64, &probe) == KVL_OK);
                taking += takes.back() ? 1 : 0;
            }
            if (!main && taking < 2)
                continue;
            CopyFormatRows rows;
            rows.format = format;
            rows.width = main ? kWidth : kOtherWidth;
            rows.height = main ? kHeight : kOtherHeight;
            // A kind is paired with itself too, so four kinds give 4 * 4 * 2 = 32 cells for NV12
            // or BGRA. Those two are measured even where a kind refuses them, and the cell then
            // carries the failing result.
            for (size_t i = 0; i < kinds.size(); ++i)
                for (size_t j = 0; j < kinds.size(); ++j)
                    for (bool convert : {false, true})
                        if (main || (takes[i] && takes[j]))
                            rows.cells.push_back(
                            matrix.Measure(format, rows.width, rows.height, kinds[i], kinds[j], convert, main ? 3 : 1));
            result.formats.push_back(rows);
        }
    }
    pContext->Terminate();
    return result;
}

Node CopyMatrixNode(const CopyMatrixResult& m)
{
    Node node = Node::Object();
    // Each child is filled before its parent gets another one, so no reference from Set or Add is
    // used after a later insertion beside it.
    Node& kinds = node.Set("kinds", Node::Array());
    for (const auto& k : m.kinds)
    {
        Node& row = kinds.Add(Node::Object());
        row.Set("kind", Narrow(KVLGetMemoryTypeName(k.first)));
        row.Set("initialised", Node::Bool(k.second == KVL_OK));
        SetResult(row, k.second);
    }
    Node& formats = node.Set("formats", Node::Array());
    for (const CopyFormatRows& f : m.formats)
    {
        Node& entry = formats.Add(Node::Object());
        entry.Set("format", Narrow(KVLSurfaceGetFormatName(f.format)));
        entry.Set("size", std::to_string(f.width) + "x" + std::to_string(f.height));
        Node& copies = entry.Set("copies", Node::Array());
        for (const CopyCell& c : f.cells)
        {
            Node& cell = copies.Add(Node::Object());
            cell.Set("from", Narrow(KVLGetMemoryTypeName(c.from)));
            cell.Set("to", Narrow(KVLGetMemoryTypeName(c.to)));
            cell.Set("operation", c.convert ? "Convert" : "CopySurfaceRegion");
            SetResult(cell, c.result);
            // A failed cell ends here, so a reader of the tree must look at result before path and
            // the times.
            if (c.result != KVL_OK)
                continue;
            cell.Set("path", c.path);
            cell.Set("medianMs", Node::Number(Round(c.medianMs, 1000.0)));
            cell.Set("GBps", Node::Number(Round(c.gbps, 100.0)));
            cell.Set("runs", Node::Number(c.runs));
            cell.Set("verified", Node::Bool(c.verified));
        }
    }
    return node;
}

namespace
{
// "ThroughHost 4.21", the result text where the pair cannot copy, "!" where bytes differed.
std::string CellText(const CopyCell& c)
{
    if (c.result != KVL_OK)
    {
        // Dropping the prefix keeps the column short: a text of KVL_NOT_SUPPORTED would read
        // NOT_SUPPORTED.
        std::string text = Narrow(KVLGetResultText(c.result));
        return text.compare(0, 4, "KVL_") == 0 ? text.substr(4) : text;
    }
    char buffer[64];
    snprintf(buffer, sizeof(buffer), "%s %.2f%s", c.path.c_str(), c.medianMs, c.verified ? "" : " !");
    return buffer;
}
}

void PrintCopyMatrix(const CopyMatrixResult& m, FILE* out)
{
    fprintf(out, "copy paths of whole frames: the path taken and the median ms (! the bytes did not arrive)\n");
    for (const auto& k : m.kinds)
        if (k.second != KVL_OK)
            fprintf(out, "  %s does not initialise here (%s)\n", Narrow(KVLGetMemoryTypeName(k.first)).c_str(),
                    Narrow(KVLGetResultText(k.second)).c_str());
    // The padding never cuts a longer text. "InteropDestination 4.21 !", with the longest path
    // name and the mark, takes 25 places and still leaves a gap.
    const int kColumn = 26;
    for (const CopyFormatRows& f : m.formats)
        for (bool convert : {false, true})
        {
            fprintf(out, "\n%s %dx%d, %s\n  %-9s", Narrow(KVLSurfaceGetFormatName(f.format)).c_str(), f.width, f.height,
                    convert ? "Convert (the surface moves)" : "CopySurfaceRegion", "from\\to");
            for (KVL_MEMORY_TYPE to : m.initialised)
                fprintf(out, "%-*s", kColumn, Narrow(KVLGetMemoryTypeName(to)).c_str());
            for (KVL_MEMORY_TYPE from : m.initialised)
            {
                fprintf(out, "\n  %-9s", Narrow(KVLGetMemoryTypeName(from)).c_str());
                for (KVL_MEMORY_TYPE to : m.initialised)
                {
                    // Stays when no cell matches, as for a format one of the two kinds does not
                    // take.
                    std::string text = "-";
                    for (const CopyCell& c : f.cells)
                        if (c.from == from && c.to == to && c.convert == convert)
                            text = CellText(c);
                    fprintf(out, "%-*s", kColumn, text.c_str());
                }
            }
            fprintf(out, "\n");
        }
}
