// The version query: the numbers this DLL was compiled with, whatever header the caller has.
#include "core/Version.h"

namespace kvl
{
extern "C" {
kvl_uint32 KVLGetVersion() { return KVL_CORE_VERSION; }
}
}
