// What the compute device makes of driver answers that it cannot trust as they stand.
#pragma once

#include "core/Platform.h"
#include "core/String.h"

namespace kvl
{
// The program cache file name of a platform version text and a device name:
// "<version>.<device>.cache" with "OpenCL" in the version replaced by "Version". Nothing a
// Windows file name may not hold, nor anything that leaves the cache folder, survives:
// separators, ":" (a stream or drive), wildcards, quotes, control characters, "..", a
// reserved device name as the first part, and trailing dots or spaces.
kvl_wstring KVLProgramCacheFileName(const char* version, const char* deviceName);

// The image pitch alignment to use: the reported one, or the default when the device reports
// 0 or a value that is not a power of two.
kvl_uint32 KVLUsablePitchAlignment(kvl_uint32 reported, kvl_uint32 defaultAlignment);
}
