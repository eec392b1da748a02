/// @file
/// Pixel formats of surfaces and the geometry of their planes. Constant data and pure
/// functions: nothing is allocated or locked, any format value and plane index is safe.
#pragma once

#include "PropertyStorageEx.h"

namespace kvl
{
/// The pixel formats of surfaces; UNKNOWN marks a surface without memory.
enum KVL_SURFACE_FORMAT : int32_t
{
    KVL_SURFACE_UNKNOWN = 0,
    KVL_SURFACE_NV12 = 1,     ///< 4:2:0: a Y plane, then one plane of interleaved U and V
    KVL_SURFACE_YV12 = 2,     ///< 4:2:0: Y, V and U planes
    KVL_SURFACE_BGRA = 3,     ///< packed 8-bit B, G, R, A (lowest address first)
    KVL_SURFACE_ARGB = 4,     ///< packed 8-bit A, R, G, B
    KVL_SURFACE_RGBA = 5,     ///< packed 8-bit R, G, B, A
    KVL_SURFACE_GRAY8 = 6,    ///< one 8-bit channel
    KVL_SURFACE_YUV420P = 7,  ///< 4:2:0: Y, U and V planes (I420)
    KVL_SURFACE_U8V8 = 8,     ///< two 8-bit channels, U then V
    KVL_SURFACE_YUY2 = 9,     ///< packed 4:2:2: Y U Y V per two pixels
};

/// What one plane of a format holds.
enum KVL_PLANE_TYPE : int32_t
{
    KVL_PLANE_UNKNOWN = 0,
    KVL_PLANE_PACKED = 1,
    KVL_PLANE_Y = 2,
    KVL_PLANE_UV = 3,
    KVL_PLANE_U = 4,
    KVL_PLANE_V = 5,
};

/// The colour components a pixel read reports.
enum KVL_SURFACE_COMPONENT_ENUM : int32_t
{
    KVL_SURFACE_COMPONENT_NONE = 0,
    KVL_SURFACE_COMPONENT_Y = 1,
    KVL_SURFACE_COMPONENT_U = 2,
    KVL_SURFACE_COMPONENT_V = 3,
    KVL_SURFACE_COMPONENT_R = 4,
    KVL_SURFACE_COMPONENT_G = 5,
    KVL_SURFACE_COMPONENT_B = 6,
    KVL_SURFACE_COMPONENT_A = 7,
};

/// Where one component lies in a format's planes.
struct KVLSurfaceComponentDesc
{
    kvl_int32 component;   ///< KVL_SURFACE_COMPONENT_ENUM, 0 in unused entries
    kvl_int32 planeIndex;  ///< plane that holds the component
    kvl_int32 offset;      ///< byte offset inside one plane pixel
    kvl_int32 size;        ///< bytes
};

/// The geometry of one plane of a format.
struct KVLSurfacePlaneDesc
{
    kvl_int32 planeType;         ///< KVL_PLANE_TYPE
    kvl_int32 subsamplingX;      ///< picture columns one plane pixel covers
    kvl_int32 subsamplingY;      ///< picture rows one plane pixel covers
    kvl_int32 pixelSizeInBytes;  ///< bytes of one plane pixel
};

/// A format's layout: its components and planes, and its black pixel.
struct KVLSurfaceFormatDescription
{
    kvl_int32 format;  ///< KVL_SURFACE_FORMAT
    /// 0 one or two channels without colour meaning, 1 RGB with alpha, 2 planar YUV 4:2:0,
    /// 3 packed YUV 4:2:2.
    kvl_int32 layoutClass;
    kvl_int32 componentNumber;  ///< valid entries of components
    /// The components, componentNumber of them valid.
    KVLSurfaceComponentDesc components[4];
    kvl_int32 planeNumber;  ///< 1 to 3
    /// The planes, planeNumber of them valid.
    KVLSurfacePlaneDesc planes[3];
    /// Bytes of one black pixel, lowest byte first (YUY2: the two-pixel group Y U Y V;
    /// planar YUV: Y U V).
    kvl_uint32 blackPixel;
};

/// The ten value/name rows (UNKNOWN first), then an entry with a null name.
extern "C" KVL_CORE_LINK const KVLEnumDescriptionEntry KVL_SURFACE_FORMAT_ENUM_DESCRIPTION[];

extern "C" {
/// The format's name ("UNKNOWN" for 0), "Unexpected" for a value not in the table.
KVL_CORE_LINK const wchar_t* KVLSurfaceGetFormatName(KVL_SURFACE_FORMAT format);
/// Case-insensitive; "I420" is YUV420P; no match (or null) gives KVL_SURFACE_UNKNOWN.
KVL_CORE_LINK KVL_SURFACE_FORMAT KVLSurfaceGetFormatByName(const wchar_t* name);
/// Null when the format has no description.
KVL_CORE_LINK const KVLSurfaceFormatDescription* KVLSurfaceGetFormatDescription(KVL_SURFACE_FORMAT format);
/// The format's plane count; 0 for a format without description.
KVL_CORE_LINK kvl_uint32 KVLSurfaceGetNumberOfPlanes(KVL_SURFACE_FORMAT format);
/// 0 for a format without description or a plane at or past the plane count.
KVL_CORE_LINK kvl_int32 KVLSurfaceGetPlanePixelSizeInBytes(KVL_SURFACE_FORMAT format, kvl_uint32 plane);
/// What the plane holds; KVL_PLANE_UNKNOWN for a format without description or a plane past
/// the count.
KVL_CORE_LINK KVL_PLANE_TYPE KVLSurfaceGetPlaneType(KVL_SURFACE_FORMAT format, kvl_uint32 plane);
/// Stores both values only when both pointers are set and the plane exists.
KVL_CORE_LINK void KVLSurfaceGetPlaneSubsamplingRegion(KVL_SURFACE_FORMAT format, kvl_uint32 plane, int* pX,
                                                       int* pY);
/// Index of the first plane of that type; 0 also means "not found".
KVL_CORE_LINK kvl_uint32 KVLSurfaceGetPlaneIndex(KVL_SURFACE_FORMAT format, KVL_PLANE_TYPE type);
/// The format's component count; 0 for a format without description.
KVL_CORE_LINK kvl_uint32 KVLSurfaceGetComponentCount(KVL_SURFACE_FORMAT format);
/// The first of the valid component entries for that component, or null.
KVL_CORE_LINK const KVLSurfaceComponentDesc* KVLSurfaceGetComponentDescription(KVL_SURFACE_FORMAT format,
                                                                               KVL_SURFACE_COMPONENT_ENUM component);
///@{

/// Plane sizes from the picture size (width, height) or plane 0's row bytes (hPitch).
/// Subsampled planes round odd values up. KVL_SURFACE_UNKNOWN gives 0 with an error line;
/// values above 9 (and negative ones) give 0 silently.
KVL_CORE_LINK kvl_int32 KVLSurfaceGetPlaneWidth(KVL_SURFACE_FORMAT format, int width, kvl_uint32 plane);
KVL_CORE_LINK kvl_int32 KVLSurfaceGetPlaneHeight(KVL_SURFACE_FORMAT format, int height, kvl_uint32 plane);
KVL_CORE_LINK kvl_int32 KVLSurfaceGetPlaneHPitch(KVL_SURFACE_FORMAT format, int hPitch, kvl_uint32 plane);
///@}
}
}
