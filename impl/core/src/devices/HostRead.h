// What a device may offer beside the public interface: putting a region of its memory
// straight into host memory, with no mapping and no second copy between. Copies into host
// memory ask for it first.
#pragma once

#include "core/Device.h"

namespace kvl
{
class KVLHostRead
{
public:
    // The region (x, y, width, height) of the device's record into the host record at
    // (dstX, dstY), both checked by the caller. KVL_NOT_SUPPORTED where it cannot (the caller
    // maps instead), with nothing written; otherwise the result.
    virtual KVL_RESULT ReadIntoHost(KVLSurfaceData* pSrc, kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height,
                                    KVLSurfaceData* pHostDst, kvl_int32 dstX, kvl_int32 dstY) = 0;

protected:
    ~KVLHostRead() {}
};
}
