/*
 * Reads the command line into the fields of Options in one pass from left to right, then checks
 * the combinations that no single argument can settle. The first fault stops the pass with one
 * line in *pError, which wmain prints above the usage text. Size and count parsing refuse trailing
 * characters, so a mistyped number is not taken in part.
 */
#include "Options.h"
#include "Text.h"

#include <stdlib.h>
#include <wchar.h>

#include "FrameLayout.h"

using namespace kvl;

namespace kvlconvert
{
namespace
{
// Reads "640x480" in two steps: the first number must stop at x or X, the second at the end of the
// text. "640x" and "640x480p" are both refused. *pW and *pH are written only on success.
bool ParseSize(const std::wstring& text, int* pW, int* pH)
{
    wchar_t* end = nullptr;
    long long w = wcstoll(text.c_str(), &end, 10);
    if (end == text.c_str() || (*end != L'x' && *end != L'X'))
        return false;
    const wchar_t* second = end + 1;
    long long h = wcstoll(second, &end, 10);
    // The range test also catches overflow, since wcstoll returns its largest or smallest value
    // for a number that does not fit.
    if (end == second || *end || w < 1 || h < 1 || w > 16384 || h > 16384)
        return false;
    *pW = int(w);
    *pH = int(h);
    return true;
}

// Zero is a valid count, as --frame 0 is the first frame. Negatives are refused because wmain
// reads a negative frame or frames as "not given".
bool ParseCount(const std::wstring& text, long long* pValue)
{
    wchar_t* end = nullptr;
    long long v = wcstoll(text.c_str(), &end, 10);
    if (end == text.c_str() || *end || v < 0)
        return false;
    *pValue = v;
    return true;
}
}

const char* Options::Usage()
{
    return "usage: kvl-convert INPUT -o OUTPUT [options]\n"
           "  INPUT              a YUV4MPEG2 file (.y4m), or raw frames with -s and -f; a path or a URL\n"
           "                     of any scheme the library has registered\n"
           "  -s WxH -f FORMAT   raw input: picture size and format (NV12 I420 YV12 YUY2 BGRA RGBA GRAY8)\n"
           "  -o OUTPUT          .y4m, .bmp or raw; a printf number in the name (out%03d.bmp) writes one\n"
           "                     file per frame; NUL drops the frames (timing)\n"
           "  -o-format FORMAT   output format (default: the input's; BGRA for .bmp)\n"
           "  -o-size WxH        output size (default: the input's)\n"
           "  --memory KIND      host dx9 dx11 opengl opencl: where the frames live (default host)\n"
           "  --with TOOL        converter processor kernel (default converter)\n"
           "  --frame N          only frame N (0 is the first; default for a single .bmp: 0)\n"
           "  --frames N         at most N frames\n";
}

// An option given twice keeps its last value, while a second input is an error. A lone "-" counts
// as an input, not as an option.
bool Options::Parse(int argc, wchar_t** argv, std::string* pError)
{
    for (int i = 1; i < argc; ++i)
    {
        std::wstring a = argv[i];
        bool hasValue = i + 1 < argc;
        // Looked up for every argument, but the next argument is consumed only when i is advanced
        // below.
        std::wstring v = hasValue ? argv[i + 1] : L"";
        auto need = [&]() {
            if (!hasValue)
                *pError = Narrow(a) + " needs a value";
            return hasValue;
        };
        if (a == L"-h" || a == L"--help")
        {
            help = true;
            // Returns at once, so help works without an input or output and later arguments are
            // not examined.
            return true;
        }
        // Any option that takes a value has to be in this list as well as in the chain below. Left
        // out here, its value would be parsed again as an argument of its own, usually as the
        // input. A value may itself begin with a dash.
        if (a == L"-o" || a == L"-s" || a == L"-f" || a == L"-o-format" || a == L"-o-size" || a == L"--memory" ||
            a == L"--with" || a == L"--frame" || a == L"--frames")
        {
            if (!need())
                return false;
            ++i;
        }
        if (a == L"-o")
            output = v;
        else if (a == L"-s")
        {
            if (!ParseSize(v, &rawWidth, &rawHeight))
            {
                *pError = "-s " + Narrow(v) + ": not a size WxH from 1x1 to 16384x16384";
                return false;
            }
        }
        else if (a == L"-f" || a == L"-o-format")
        {
            // Both options share the lookup; the name of the option then decides whether rawFormat
            // or outputFormat receives the result.
            KVL_SURFACE_FORMAT f = FormatByName(Narrow(v));
            if (f == KVL_SURFACE_UNKNOWN)
            {
                *pError = Narrow(a) + " " + Narrow(v) + ": not one of NV12 I420 YV12 YUY2 BGRA RGBA GRAY8";
                return false;
            }
            (a == L"-f" ? rawFormat : outputFormat) = f;
        }
        else if (a == L"-o-size")
        {
            if (!ParseSize(v, &outputWidth, &outputHeight))
            {
                *pError = "-o-size " + Narrow(v) + ": not a size WxH from 1x1 to 16384x16384";
                return false;
            }
        }
        else if (a == L"--memory")
        {
            memory = MemoryByName(Narrow(v));
            if (memory == KVL_MEMORY_UNKNOWN)
            {
                *pError = "--memory " + Narrow(v) + ": not one of host dx9 dx11 opengl opencl";
                return false;
            }
        }
        else if (a == L"--with")
        {
            if (v == L"converter")
                with = WITH_CONVERTER;
            else if (v == L"processor")
                with = WITH_PROCESSOR;
            else if (v == L"kernel")
                with = WITH_KERNEL;
            else
            {
                *pError = "--with " + Narrow(v) + ": not one of converter processor kernel";
                return false;
            }
        }
        else if (a == L"--frame" || a == L"--frames")
        {
            // The same parser serves both options, with the target field picked by name: --frame
            // selects a position, --frames a maximum.
            if (!ParseCount(v, a == L"--frame" ? &frame : &frames))
            {
                *pError = Narrow(a) + " " + Narrow(v) + ": not a count";
                return false;
            }
        }
        else if (!a.empty() && a[0] == L'-' && a != L"-")
        {
            *pError = "unknown option " + Narrow(a);
            return false;
        }
        else if (input.empty())
            input = a;
        else
        {
            *pError = "one input only (" + Narrow(input) + ", then " + Narrow(a) + ")";
            return false;
        }
    }
    if (input.empty() || output.empty())
    {
        *pError = input.empty() ? "no input" : "no output (-o)";
        return false;
    }
    // ParseSize accepts no width below 1, so rawWidth == 0 means -s was absent. The two sides
    // differ when just one option was given: -s 640x480 alone makes the first true and the second
    // false. With neither, the input is read as YUV4MPEG2, whatever its extension.
    if ((rawFormat == KVL_SURFACE_UNKNOWN) != (rawWidth == 0))
    {
        *pError = "raw input needs both -s WxH and -f FORMAT";
        return false;
    }
    return true;
}
}
