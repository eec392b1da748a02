// Where the samples of one frame lie, in a file and in a host surface. A layout lists the
// frame's components (Y, U, V, or the packed bytes of an RGB or YUY2 row): the plane that
// holds each, its first byte and step inside a row, and how many samples and rows it has.
// Files hold planes one after another with no padding; chroma of odd sizes rounds up, as
// YUV4MPEG2 and FFmpeg's raw video do.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "core/Core.h"

namespace kvlconvert
{
struct Component
{
    char name;       // 'Y', 'U', 'V', or 'P' for the packed bytes of a whole row
    int plane;
    int offset;      // bytes from the start of a row
    int step;        // bytes from one sample to the next
    int count;       // samples in a row
    int rows;
};

// How the planes of a file follow each other.
enum FileLayoutKind
{
    FILE_I420,  // Y, U, V planes (YUV4MPEG2 4:2:0, raw I420)
    FILE_YV12,  // Y, V, U planes
    FILE_NV12,  // Y plane, then U and V interleaved
    FILE_Y422,  // Y, U, V planes with full-height chroma (YUV4MPEG2 4:2:2)
    FILE_YUY2,  // Y U Y V groups
    FILE_BGRA,
    FILE_RGBA,
    FILE_GRAY,  // luma only (GRAY8, YUV4MPEG2 mono)
};

struct FrameLayout
{
    std::vector<Component> components;
    std::vector<uint64_t> planeBytes;  // per plane
    std::vector<int> rowBytes;         // per plane
    uint64_t frameBytes = 0;

    // The samples of a file of that kind at that picture size.
    static FrameLayout OfFile(FileLayoutKind kind, int width, int height);
    // The samples of a surface format (its planes as the surface holds them).
    static FrameLayout OfSurface(kvl::KVL_SURFACE_FORMAT format, int width, int height);
};

// The largest frame this 32-bit program takes: what it can allocate a few times over.
const uint64_t kMaxFrameBytes = 512ull << 20;

// Copies the samples of a packed file frame into a host surface, and back. Every component
// of the file must exist in the surface's layout (the caller pairs them).
void FileToSurface(const FrameLayout& file, const uint8_t* pData, kvl::KVLSurface* pSurface);
void SurfaceToFile(kvl::KVLSurface* pSurface, const FrameLayout& file, uint8_t* pData);
// True when every component of the file has a partner in the surface format.
bool Pairs(const FrameLayout& file, kvl::KVL_SURFACE_FORMAT format);

// Surface formats by the names the tool accepts (I420 is YUV420P); UNKNOWN when none.
kvl::KVL_SURFACE_FORMAT FormatByName(const std::string& name);
std::string FormatName(kvl::KVL_SURFACE_FORMAT format);
// The raw file layout of a surface format.
FileLayoutKind RawLayoutOf(kvl::KVL_SURFACE_FORMAT format);
}
