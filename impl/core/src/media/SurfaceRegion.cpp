/*
 * Checks a rectangle in picture pixels against a surface record by scaling it to each plane's
 * geometry and testing it there.
 */
#include "media/SurfaceRegion.h"

namespace kvl
{
bool KVLSurfaceRegionInside(const KVLSurfaceData& data, kvl_int32 x, kvl_int32 y, kvl_int32 width,
                            kvl_int32 height)
{
    // Negatives go before scaling, whose rounding could hide a small one's sign; an empty
    // rectangle is allowed.
    if (x < 0 || y < 0 || width < 0 || height < 0)
        return false;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(data.format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        if (!KVLRectangleInside(KVLSurfaceGetPlaneWidth(data.format, x, i), KVLSurfaceGetPlaneHeight(data.format, y, i),
                                KVLSurfaceGetPlaneWidth(data.format, width, i),
                                KVLSurfaceGetPlaneHeight(data.format, height, i), data.pPlanesWidth[i],
                                data.pPlanesHeight[i]))
            return false;
    }
    return true;
}
}
