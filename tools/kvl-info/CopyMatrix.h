// The copy matrix: for every pair of memory kinds a context initialises here, and every
// surface format both sides take, the path a whole-frame CopySurfaceRegion and a Convert
// take (from the "KVLCopyPath" counts), the median time over a few runs, and whether the
// bytes arrived (each copy is read back and compared); the result code where a pair
// cannot copy. NV12 and BGRA are measured for every pair, the other formats for the pairs
// that take them.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Json.h"
#include "core/Core.h"

struct CopyCell
{
    kvl::KVL_MEMORY_TYPE from = kvl::KVL_MEMORY_UNKNOWN;
    kvl::KVL_MEMORY_TYPE to = kvl::KVL_MEMORY_UNKNOWN;
    bool convert = false;  // Convert, else CopySurfaceRegion
    KVL_RESULT result = KVL_OK;
    std::string path = "none";  // one of the six path names when it moved
    double medianMs = 0;
    double gbps = 0;
    int runs = 0;
    bool verified = false;
};

struct CopyFormatRows
{
    kvl::KVL_SURFACE_FORMAT format = kvl::KVL_SURFACE_UNKNOWN;
    int width = 0;
    int height = 0;
    std::vector<CopyCell> cells;
};

struct CopyMatrixResult
{
    std::vector<std::pair<kvl::KVL_MEMORY_TYPE, KVL_RESULT>> kinds;  // every kind tried, with its result
    std::vector<kvl::KVL_MEMORY_TYPE> initialised;
    std::vector<CopyFormatRows> formats;
};

// Runs the copies: a few seconds.
CopyMatrixResult MeasureCopyMatrix();
Node CopyMatrixNode(const CopyMatrixResult& matrix);
// Tables a person reads at a glance: rows source, columns destination.
void PrintCopyMatrix(const CopyMatrixResult& matrix, FILE* out);
