// Build-wide definitions shared by every public header: the export attribute and the
// fixed-width types the interfaces are written in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(KVL_CORE_EXPORTS)
#define KVL_CORE_LINK __declspec(dllexport)
#else
#define KVL_CORE_LINK __declspec(dllimport)
#endif

namespace kvl
{
typedef int32_t kvl_int32;
typedef uint32_t kvl_uint32;
typedef int64_t kvl_int64;
typedef uint64_t kvl_uint64;

// Timeouts are milliseconds; this one waits without limit.
const kvl_uint32 KVL_INFINITE = 0xFFFFFFFFu;
}
