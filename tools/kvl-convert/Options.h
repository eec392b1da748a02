// The command line of kvl-convert.
#pragma once

#include <string>

#include "Pipeline.h"

namespace kvlconvert
{
struct Options
{
    std::wstring input;
    std::wstring output;
    kvl::KVL_SURFACE_FORMAT rawFormat = kvl::KVL_SURFACE_UNKNOWN;  // -f: raw input
    int rawWidth = 0;                                              // -s
    int rawHeight = 0;
    kvl::KVL_SURFACE_FORMAT outputFormat = kvl::KVL_SURFACE_UNKNOWN;  // -o-format; default: the input's
    int outputWidth = 0;                                              // -o-size; default: the input's
    int outputHeight = 0;
    kvl::KVL_MEMORY_TYPE memory = kvl::KVL_MEMORY_HOST;
    ConvertWith with = WITH_CONVERTER;
    long long frame = -1;   // --frame: only that one (0 is the first)
    long long frames = -1;  // --frames: at most that many
    bool help = false;

    // False with a one-line reason on a bad command line.
    bool Parse(int argc, wchar_t** argv, std::string* pError);
    static const char* Usage();
};
}
