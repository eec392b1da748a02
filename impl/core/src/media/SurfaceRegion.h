// Region predicates over the plane geometry: whether a rectangle in picture pixels lies inside
// a picture or inside every plane of a record. Sums in 64 bits, so no coordinate can wrap.
#pragma once

#include "core/Device.h"

namespace kvl
{
// True when (x, y, width, height) lies inside boundWidth x boundHeight; negative values never do.
inline bool KVLRectangleInside(kvl_int64 x, kvl_int64 y, kvl_int64 width, kvl_int64 height, kvl_int64 boundWidth,
                               kvl_int64 boundHeight)
{
    return x >= 0 && y >= 0 && width >= 0 && height >= 0 && x + width <= boundWidth && y + height <= boundHeight;
}

// True when (x, y, width, height) in picture pixels lies inside every plane of the record,
// after the per-plane rounding of the format's geometry.
bool KVLSurfaceRegionInside(const KVLSurfaceData& data, kvl_int32 x, kvl_int32 y, kvl_int32 width,
                            kvl_int32 height);
}
