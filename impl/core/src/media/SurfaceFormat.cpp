// The format descriptions and the plane-geometry rules. Constant data and pure functions.
#include "core/SurfaceFormat.h"

#include "core/Check.h"

namespace kvl
{
namespace
{
typedef KVLSurfaceFormatDescription Desc;

// Walked from the start; the first record of a format wins.
const Desc kFormats[] = {
    {KVL_SURFACE_NV12, 2, 3, {{1, 0, 0, 1}, {2, 1, 0, 1}, {3, 1, 1, 1}, {0, 0, 0, 0}},
     2, {{KVL_PLANE_Y, 1, 1, 1}, {KVL_PLANE_UV, 2, 2, 2}, {0, 0, 0, 0}}, 0x00808000u},
    {KVL_SURFACE_BGRA, 1, 4, {{4, 0, 2, 1}, {5, 0, 1, 1}, {6, 0, 0, 1}, {7, 0, 3, 1}},
     1, {{KVL_PLANE_PACKED, 1, 1, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0xFF000000u},
    {KVL_SURFACE_ARGB, 1, 4, {{4, 0, 1, 1}, {5, 0, 2, 1}, {6, 0, 3, 1}, {7, 0, 0, 1}},
     1, {{KVL_PLANE_PACKED, 1, 1, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0x000000FFu},
    {KVL_SURFACE_RGBA, 1, 4, {{4, 0, 0, 1}, {5, 0, 1, 1}, {6, 0, 2, 1}, {7, 0, 3, 1}},
     1, {{KVL_PLANE_PACKED, 1, 1, 4}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0xFF000000u},
    {KVL_SURFACE_GRAY8, 0, 1, {{1, 0, 0, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
     1, {{KVL_PLANE_PACKED, 1, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0x00000000u},
    {KVL_SURFACE_YUV420P, 2, 3, {{1, 0, 0, 1}, {2, 1, 0, 1}, {3, 2, 0, 1}, {0, 0, 0, 0}},
     3, {{KVL_PLANE_Y, 1, 1, 1}, {KVL_PLANE_U, 2, 2, 1}, {KVL_PLANE_V, 2, 2, 1}}, 0x00808000u},
    {KVL_SURFACE_YV12, 2, 3, {{1, 0, 0, 1}, {2, 2, 0, 1}, {3, 1, 0, 1}, {0, 0, 0, 0}},
     3, {{KVL_PLANE_Y, 1, 1, 1}, {KVL_PLANE_V, 2, 2, 1}, {KVL_PLANE_U, 2, 2, 1}}, 0x00808000u},
    {KVL_SURFACE_U8V8, 0, 2, {{2, 0, 0, 1}, {3, 0, 1, 1}, {0, 0, 0, 0}, {0, 0, 0, 0}},
     1, {{KVL_PLANE_UV, 1, 1, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0x00008080u},
    // The component list holds the whole two-pixel group Y U Y V; only Y and U count.
    {KVL_SURFACE_YUY2, 3, 2, {{1, 0, 0, 1}, {2, 0, 1, 1}, {1, 0, 2, 1}, {3, 0, 3, 1}},
     1, {{KVL_PLANE_PACKED, 2, 1, 2}, {0, 0, 0, 0}, {0, 0, 0, 0}}, 0x80008000u},
};

// Returns a pointer into the constant table, so the result stays valid for the whole run and is
// not freed. KVL_SURFACE_UNKNOWN has no record, so it gives null like a value outside the
// enumeration; the exported functions below turn that null into 0, KVL_PLANE_UNKNOWN or null.
const Desc* Find(KVL_SURFACE_FORMAT format)
{
    for (const Desc& desc : kFormats)
    {
        if (desc.format == format)
            return &desc;
    }
    return nullptr;
}

// Each record has room for three planes, but slots from planeNumber on are blank. The bound check
// keeps those from being handed out: plane 2 of NV12 gives null, while plane 2 of YV12 is its U
// plane.
const KVLSurfacePlaneDesc* FindPlane(KVL_SURFACE_FORMAT format, kvl_uint32 plane)
{
    const Desc* desc = Find(format);
    if (!desc || plane >= kvl_uint32(desc->planeNumber))
        return nullptr;
    return &desc->planes[plane];
}

// Rounds up to the next even number: 5 gives 6 and 4 stays 4. The sum is done unsigned because
// adding 1 to the largest int would be undefined in signed arithmetic.
inline kvl_int32 Even(int n) { return kvl_int32((kvl_uint32(n) + 1u) & ~1u); }
// Half of n, rounded up, so an odd size keeps its last column or row of chroma: 5 gives 3. It
// equals Even(n) / 2 for ordinary sizes, which keeps luma and chroma planes matched.
inline kvl_int32 Half(int n) { return kvl_int32((kvl_uint32(n) + 1u) >> 1); }

enum SizeRule
{
    kRuleNone,      // values out of range: 0, silently
    kRuleUnknown,   // KVL_SURFACE_UNKNOWN: 0 with an error line
    kRuleNV12,
    kRulePlanar,    // YV12, YUV420P
    kRuleSingle,    // one plane: n for any plane index
};

// The geometry functions depend on this switch and not on kFormats. A format added to the table
// alone would have a description, yet its plane widths, heights and pitches would come out as 0
// through kRuleNone.
inline SizeRule RuleOf(KVL_SURFACE_FORMAT format)
{
    switch (format)
    {
    case KVL_SURFACE_UNKNOWN:
        return kRuleUnknown;
    case KVL_SURFACE_NV12:
        return kRuleNV12;
    case KVL_SURFACE_YV12:
    case KVL_SURFACE_YUV420P:
        return kRulePlanar;
    case KVL_SURFACE_BGRA:
    case KVL_SURFACE_ARGB:
    case KVL_SURFACE_RGBA:
    case KVL_SURFACE_GRAY8:
    case KVL_SURFACE_U8V8:
    case KVL_SURFACE_YUY2:
        return kRuleSingle;
    }
    return kRuleNone;
}

// The size rules' error line for KVL_SURFACE_UNKNOWN, under the surface's scope.
struct UnknownFormat
{
    static const wchar_t* TraceScope() { return L"KVLSurfaceImpl"; }
    // The condition is the constant 0, so the macro writes its line and returns 0 each time. The
    // file and line in the message are those of this function, not of the switch that met the
    // unknown format.
    __attribute__((noinline)) static kvl_int32 Report()
    {
        KVL_RETURN_IF_FALSE(0, 0, L"Unhandled case in switch statement file %hs line #%d", __FILE__, __LINE__);
        return 0;
    }
};

// Width and height: NV12 has two planes, the planar formats three.
inline kvl_int32 PlaneExtent(KVL_SURFACE_FORMAT format, int n, kvl_uint32 plane)
{
    switch (RuleOf(format))
    {
    case kRuleSingle:
        return n;
    case kRuleNV12:
        return plane == 0 ? Even(n) : plane == 1 ? Half(n) : 0;
    case kRulePlanar:
        // Luma is rounded up so that two chroma samples cover it exactly: a height of 1081 gives
        // 1082 for plane 0 and 541 for planes 1 and 2. A plane index past the last gives 0.
        return plane == 0 ? Even(n) : plane <= 2 ? Half(n) : 0;
    case kRuleUnknown:
        return UnknownFormat::Report();
    case kRuleNone:
        break;
    }
    return 0;
}
}

// The null name ends the table, and both lookups below stop on it rather than on the value. A new
// entry has to go before it, or it will not be found.
extern "C" const KVLEnumDescriptionEntry KVL_SURFACE_FORMAT_ENUM_DESCRIPTION[] = {
    {KVL_SURFACE_UNKNOWN, L"UNKNOWN"}, {KVL_SURFACE_NV12, L"NV12"},   {KVL_SURFACE_YV12, L"YV12"},
    {KVL_SURFACE_BGRA, L"BGRA"},       {KVL_SURFACE_ARGB, L"ARGB"},   {KVL_SURFACE_RGBA, L"RGBA"},
    {KVL_SURFACE_GRAY8, L"GRAY8"},     {KVL_SURFACE_YUV420P, L"YUV420P"}, {KVL_SURFACE_U8V8, L"U8V8"},
    {KVL_SURFACE_YUY2, L"YUY2"},       {0, nullptr},
};

namespace
{
// Folds the letters a to z only; other characters must match exactly. The mismatch test comes
// before the end test, so a prefix is not a match: for NV1 against NV12 the terminator meets the 2
// and the result is false.
bool EqualsIgnoringCase(const wchar_t* a, const wchar_t* b)
{
    for (;; ++a, ++b)
    {
        wchar_t ca = *a >= L'a' && *a <= L'z' ? wchar_t(*a - 32) : *a;
        wchar_t cb = *b >= L'a' && *b <= L'z' ? wchar_t(*b - 32) : *b;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}
}

extern "C" {
// The result is never null, so it can go straight into a trace line. A value missing from the
// table gives a fixed text that is itself no format name.
const wchar_t* KVLSurfaceGetFormatName(KVL_SURFACE_FORMAT format)
{
    for (const KVLEnumDescriptionEntry* entry = KVL_SURFACE_FORMAT_ENUM_DESCRIPTION; entry->name; ++entry)
    {
        if (entry->value == format)
            return entry->name;
    }
    return L"Unexpected";
}

// I420 is a second name for YUV420P and is tried first because the table does not list it. A null
// or unmatched name gives KVL_SURFACE_UNKNOWN, the same answer as for the listed name UNKNOWN.
KVL_SURFACE_FORMAT KVLSurfaceGetFormatByName(const wchar_t* name)
{
    if (!name)
        return KVL_SURFACE_UNKNOWN;
    if (EqualsIgnoringCase(name, L"I420"))
        return KVL_SURFACE_YUV420P;
    for (const KVLEnumDescriptionEntry* entry = KVL_SURFACE_FORMAT_ENUM_DESCRIPTION; entry->name; ++entry)
    {
        if (EqualsIgnoringCase(name, entry->name))
            return KVL_SURFACE_FORMAT(entry->value);
    }
    return KVL_SURFACE_UNKNOWN;
}

const KVLSurfaceFormatDescription* KVLSurfaceGetFormatDescription(KVL_SURFACE_FORMAT format)
{
    return Find(format);
}

kvl_uint32 KVLSurfaceGetNumberOfPlanes(KVL_SURFACE_FORMAT format)
{
    const Desc* desc = Find(format);
    return desc ? kvl_uint32(desc->planeNumber) : 0;
}

// The size is that of one sample position in the plane: 1 byte for the Y plane of NV12, 2 for its
// UV plane, where a U and V pair is one pixel. A missing plane gives 0, so check before dividing
// by it.
kvl_int32 KVLSurfaceGetPlanePixelSizeInBytes(KVL_SURFACE_FORMAT format, kvl_uint32 plane)
{
    const KVLSurfacePlaneDesc* desc = FindPlane(format, plane);
    return desc ? desc->pixelSizeInBytes : 0;
}

KVL_PLANE_TYPE KVLSurfaceGetPlaneType(KVL_SURFACE_FORMAT format, kvl_uint32 plane)
{
    const KVLSurfacePlaneDesc* desc = FindPlane(format, plane);
    return desc ? KVL_PLANE_TYPE(desc->planeType) : KVL_PLANE_UNKNOWN;
}

// On an unknown format or plane the outputs are left untouched, not cleared. Callers must preset
// them, and they rely on this: ComponentPlace starts from 1, GetPixelThroughCopy from 0.
void KVLSurfaceGetPlaneSubsamplingRegion(KVL_SURFACE_FORMAT format, kvl_uint32 plane, int* pX, int* pY)
{
    const KVLSurfacePlaneDesc* desc = FindPlane(format, plane);
    if (!desc || !pX || !pY)
        return;
    *pX = desc->subsamplingX;
    *pY = desc->subsamplingY;
}

// The index depends on the plane order of the format: V is plane 1 in YV12 but plane 2 in YUV420P.
// 0 is also the answer when the format or the type is not found, so 0 alone does not prove that
// the plane exists.
kvl_uint32 KVLSurfaceGetPlaneIndex(KVL_SURFACE_FORMAT format, KVL_PLANE_TYPE type)
{
    const Desc* desc = Find(format);
    if (!desc)
        return 0;
    for (kvl_int32 i = 0; i < desc->planeNumber; ++i)
    {
        if (desc->planes[i].planeType == type)
            return kvl_uint32(i);
    }
    return 0;
}

kvl_uint32 KVLSurfaceGetComponentCount(KVL_SURFACE_FORMAT format)
{
    const Desc* desc = Find(format);
    return desc ? kvl_uint32(desc->componentNumber) : 0;
}

// The first match within componentNumber wins. YUY2 lists Y twice and the entry at offset 0 is
// returned; its V entry lies past the count of two, so asking for it gives null.
const KVLSurfaceComponentDesc* KVLSurfaceGetComponentDescription(KVL_SURFACE_FORMAT format,
                                                                 KVL_SURFACE_COMPONENT_ENUM component)
{
    const Desc* desc = Find(format);
    if (!desc)
        return nullptr;
    for (kvl_int32 i = 0; i < desc->componentNumber; ++i)
    {
        if (desc->components[i].component == component)
            return &desc->components[i];
    }
    return nullptr;
}

kvl_int32 KVLSurfaceGetPlaneWidth(KVL_SURFACE_FORMAT format, int width, kvl_uint32 plane)
{
    return PlaneExtent(format, width, plane);
}

kvl_int32 KVLSurfaceGetPlaneHeight(KVL_SURFACE_FORMAT format, int height, kvl_uint32 plane)
{
    return PlaneExtent(format, height, plane);
}

// For a pitch of 1921, NV12 gives 1922 whatever the plane index, while the planar formats give
// 1922 for plane 0 and 961 for planes 1 and 2.
kvl_int32 KVLSurfaceGetPlaneHPitch(KVL_SURFACE_FORMAT format, int hPitch, kvl_uint32 plane)
{
    switch (RuleOf(format))
    {
    case kRuleSingle:
        return hPitch;
    case kRuleNV12:
        // Chroma rows of half as many two-byte pixels: the same bytes as luma.
        return Even(hPitch);
    case kRulePlanar:
        return plane == 0 ? Even(hPitch) : plane <= 2 ? Half(hPitch) : 0;
    case kRuleUnknown:
        return UnknownFormat::Report();
    case kRuleNone:
        break;
    }
    return 0;
}
}
}
