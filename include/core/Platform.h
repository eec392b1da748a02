/// @file
/// Build-wide definitions shared by every public header: the export attribute and the
/// fixed-width types the interfaces are written in.
///
/// What callers rely on:
/// - The same compiler and C runtime as the library (32-bit mingw-w64 GCC, libstdc++, msvcrt),
///   C++17: interfaces pass standard-library strings, vectors and maps, CRT heap blocks
///   (kvl_alloc, variant strings) and FILE pointers across the DLL boundary.
/// - Format texts given to the library (kvl_string_format, trace lines, check messages) follow
///   the Microsoft printf rules: in a wide format %s is wide, %hs and %S narrow, %I64d 64-bit.
///   The DLL does the formatting, so this holds whatever __USE_MINGW_ANSI_STDIO the caller
///   compiles with; callers need not share the library's own setting.
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(KVL_CORE_EXPORTS)
#define KVL_CORE_LINK __declspec(dllexport)
#else
/// Marks what the core DLL exports: dllexport while it is built, dllimport for callers.
#define KVL_CORE_LINK __declspec(dllimport)
#endif

namespace kvl
{
typedef int32_t kvl_int32;    ///< signed 32 bits
typedef uint32_t kvl_uint32;  ///< unsigned 32 bits
typedef int64_t kvl_int64;    ///< signed 64 bits
typedef uint64_t kvl_uint64;  ///< unsigned 64 bits

/// Timeouts are milliseconds; this one waits without limit.
const kvl_uint32 KVL_INFINITE = 0xFFFFFFFFu;
}
