/*
 * Describes a frame as a list of named components and moves samples between a packed file frame
 * and a host surface by pairing components of the same name. OfFile lists the components, and Make
 * and Finish derive the row, plane and frame sizes from them; OfSurface reuses the same
 * descriptions for surface formats. Both copy directions run through Copy, which finds each
 * component's partner and hands the rows to CopyRow. The tables at the end translate between
 * format names, surface formats and raw file layouts.
 */
#include "FrameLayout.h"

#include <string.h>

#include <algorithm>

using namespace kvl;

namespace kvlconvert
{
namespace
{
// Rounds up, so an odd last column or row keeps its chroma sample: 5 gives 3, 4 gives 2.
int Half(int n) { return (n + 1) / 2; }

void Finish(FrameLayout& layout)
{
    int planes = 0;
    for (const Component& c : layout.components)
        planes = std::max(planes, c.plane + 1);
    layout.rowBytes.assign(size_t(planes), 0);
    layout.planeBytes.assign(size_t(planes), 0);
    for (const Component& c : layout.components)
    {
        // One past the last byte this component touches in a row. The plane's row is as long as
        // its furthest component: NV12 chroma at width 5 has U ending at 0 + 2 * 2 + 1 = 5 and V
        // at 1 + 2 * 2 + 1 = 6, so the row is 6 bytes.
        int last = c.offset + c.step * (c.count - 1) + 1;
        layout.rowBytes[size_t(c.plane)] = std::max(layout.rowBytes[size_t(c.plane)], last);
    }
    layout.frameBytes = 0;
    // Needs the final row sizes, hence a second pass. The size is assigned, not added, because
    // components that share a plane describe the same bytes; they must have equal row counts.
    for (const Component& c : layout.components)
        layout.planeBytes[size_t(c.plane)] = uint64_t(layout.rowBytes[size_t(c.plane)]) * uint64_t(c.rows);
    for (uint64_t bytes : layout.planeBytes)
        layout.frameBytes += bytes;
}

FrameLayout Make(std::initializer_list<Component> components)
{
    FrameLayout layout;
    layout.components = components;
    Finish(layout);
    return layout;
}

// The plane may be a window into a larger allocation: its offsets count rows and pixels, while the
// pitch counts bytes and may exceed the visible row. GetNative() must give a host pointer here.
uint8_t* PlaneRow(KVLPlane* pPlane, int row)
{
    uint8_t* base = static_cast<uint8_t*>(pPlane->GetNative());
    return base + (size_t(pPlane->GetOffsetY()) + size_t(row)) * size_t(pPlane->GetHPitch()) +
           size_t(pPlane->GetOffsetX()) * size_t(pPlane->GetPixelSizeInBytes());
}

// The pointer goes into the layout's own vector, so it holds only while that layout lives
// unchanged. Null when the name is missing.
const Component* Find(const FrameLayout& layout, char name)
{
    for (const Component& c : layout.components)
        if (c.name == name)
            return &c;
    return nullptr;
}

// Running sum of the plane sizes: I420 at 4x2 has planes of 8, 2 and 2 bytes, which start at 0, 8
// and 10.
std::vector<uint64_t> PlaneStarts(const FrameLayout& file)
{
    std::vector<uint64_t> starts(file.planeBytes.size(), 0);
    for (size_t p = 1; p < starts.size(); ++p)
        starts[p] = starts[p - 1] + file.planeBytes[p - 1];
    return starts;
}

// One component between a file row and a surface row; `toSurface` says which way.
void CopyRow(const Component& f, uint8_t* pFile, const Component& s, uint8_t* pSurface, bool toSurface)
{
    int n = std::min(f.count, s.count);
    // Samples are one byte each, so when both sides are contiguous the count is also the byte
    // length. Otherwise, as between I420 and NV12 chroma, the samples are picked out one at a
    // time.
    if (f.step == 1 && s.step == 1)
    {
        if (toSurface)
            memcpy(pSurface + s.offset, pFile + f.offset, size_t(n));
        else
            memcpy(pFile + f.offset, pSurface + s.offset, size_t(n));
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        uint8_t* a = pFile + f.offset + size_t(i) * f.step;
        uint8_t* b = pSurface + s.offset + size_t(i) * s.step;
        if (toSurface)
            *b = *a;
        else
            *a = *b;
    }
}

void Copy(const FrameLayout& file, uint8_t* pData, KVLSurface* pSurface, bool toSurface)
{
    KVLPlane* p0 = pSurface->GetPlaneAt(0);
    // Only plane numbers, offsets, steps and counts are taken from this layout. Its row sizes
    // would be wrong for addressing, since a surface row may be padded; PlaneRow uses the real
    // pitch.
    FrameLayout surface = FrameLayout::OfSurface(pSurface->GetFormat(), p0->GetWidth(), p0->GetHeight());
    std::vector<uint64_t> starts = PlaneStarts(file);
    for (const Component& f : file.components)
    {
        const Component* s = Find(surface, f.name);
        // A component without a partner is skipped and its destination bytes stay as they were,
        // which is why callers check with Pairs first.
        if (!s)
            continue;
        KVLPlane* pPlane = pSurface->GetPlaneAt(kvl_uint32(s->plane));
        int rows = std::min(f.rows, pPlane->GetHeight());
        for (int r = 0; r < rows; ++r)
        {
            uint8_t* fileRow = pData + starts[size_t(f.plane)] + uint64_t(r) * uint64_t(file.rowBytes[size_t(f.plane)]);
            CopyRow(f, fileRow, *s, PlaneRow(pPlane, r), toSurface);
        }
    }
}
}

FrameLayout FrameLayout::OfFile(FileLayoutKind kind, int w, int h)
{
    int cw = Half(w), ch = Half(h);
    switch (kind)
    {
    case FILE_I420:
        return Make({{'Y', 0, 0, 1, w, h}, {'U', 1, 0, 1, cw, ch}, {'V', 2, 0, 1, cw, ch}});
    case FILE_YV12:
        return Make({{'Y', 0, 0, 1, w, h}, {'V', 1, 0, 1, cw, ch}, {'U', 2, 0, 1, cw, ch}});
    case FILE_NV12:
        return Make({{'Y', 0, 0, 1, w, h}, {'U', 1, 0, 2, cw, ch}, {'V', 1, 1, 2, cw, ch}});
    case FILE_Y422:
        return Make({{'Y', 0, 0, 1, w, h}, {'U', 1, 0, 1, cw, h}, {'V', 2, 0, 1, cw, h}});
    // Width 5 makes three groups: the last V lies at 3 + 4 * 2 = 11, so a row is 12 bytes.
    case FILE_YUY2:
        // An odd width still ends in a whole Y U Y V group; its second Y is padding.
        return Make({{'Y', 0, 0, 2, 2 * cw, h}, {'U', 0, 1, 4, cw, h}, {'V', 0, 3, 4, cw, h}});
    // Both orders share the single component 'P', so bytes are copied as they stand and no
    // channels are swapped. The caller must see that file and surface use the same order.
    case FILE_BGRA:
    case FILE_RGBA:
        return Make({{'P', 0, 0, 1, 4 * w, h}});
    case FILE_GRAY:
        return Make({{'Y', 0, 0, 1, w, h}});
    }
    return FrameLayout();
}

FrameLayout FrameLayout::OfSurface(KVL_SURFACE_FORMAT format, int w, int h)
{
    switch (format)
    {
    case KVL_SURFACE_NV12:
        return OfFile(FILE_NV12, w, h);
    case KVL_SURFACE_YUV420P:
        return OfFile(FILE_I420, w, h);
    case KVL_SURFACE_YV12:
        return OfFile(FILE_YV12, w, h);
    case KVL_SURFACE_YUY2:
        return OfFile(FILE_YUY2, w, h);
    case KVL_SURFACE_BGRA:
    case KVL_SURFACE_RGBA:
        return OfFile(FILE_BGRA, w, h);
    case KVL_SURFACE_GRAY8:
        return OfFile(FILE_GRAY, w, h);
    default:
        return FrameLayout();
    }
}

void FileToSurface(const FrameLayout& file, const uint8_t* pData, KVLSurface* pSurface)
{
    // The cast only lets both directions share Copy; with toSurface true the file bytes are read
    // and not written.
    Copy(file, const_cast<uint8_t*>(pData), pSurface, true);
}

void SurfaceToFile(KVLSurface* pSurface, const FrameLayout& file, uint8_t* pData)
{
    Copy(file, pData, pSurface, false);
}

bool Pairs(const FrameLayout& file, KVL_SURFACE_FORMAT format)
{
    // Only component names matter here, so any small size will do. The test runs one way: a gray
    // file pairs with NV12 because Y is there, but an I420 file does not pair with GRAY8, which
    // lacks U and V. An unsupported surface format has no components and pairs with nothing.
    FrameLayout surface = FrameLayout::OfSurface(format, 2, 2);
    for (const Component& c : file.components)
        if (!Find(surface, c.name))
            return false;
    return !file.components.empty();
}

namespace
{
struct NamedFormat
{
    const char* name;
    KVL_SURFACE_FORMAT format;
};
const NamedFormat kFormats[] = {{"NV12", KVL_SURFACE_NV12},   {"I420", KVL_SURFACE_YUV420P},
                                {"YV12", KVL_SURFACE_YV12},   {"YUY2", KVL_SURFACE_YUY2},
                                {"BGRA", KVL_SURFACE_BGRA},   {"RGBA", KVL_SURFACE_RGBA},
                                {"GRAY8", KVL_SURFACE_GRAY8}};
}

KVL_SURFACE_FORMAT FormatByName(const std::string& name)
{
    std::string upper = name;
    // Makes the lookup ignore case. toupper is undefined for negative values, hence the cast to
    // unsigned char.
    for (char& c : upper)
        c = char(toupper(static_cast<unsigned char>(c)));
    for (const NamedFormat& f : kFormats)
        if (upper == f.name)
            return f.format;
    return KVL_SURFACE_UNKNOWN;
}

std::string FormatName(KVL_SURFACE_FORMAT format)
{
    for (const NamedFormat& f : kFormats)
        if (f.format == format)
            return f.name;
    return "UNKNOWN";
}

FileLayoutKind RawLayoutOf(KVL_SURFACE_FORMAT format)
{
    switch (format)
    {
    case KVL_SURFACE_NV12:
        return FILE_NV12;
    case KVL_SURFACE_YV12:
        return FILE_YV12;
    case KVL_SURFACE_YUY2:
        return FILE_YUY2;
    case KVL_SURFACE_BGRA:
        return FILE_BGRA;
    case KVL_SURFACE_RGBA:
        return FILE_RGBA;
    case KVL_SURFACE_GRAY8:
        return FILE_GRAY;
    // Takes YUV420P, and also any format that has no case of its own.
    default:
        return FILE_I420;
    }
}
}
