/// @file
/// The library's version: the one place it is written. The build reads the numbers from here
/// for the DLL's version resource and the CMake package's version file, so the header a caller
/// compiles against, the DLL's exported query and the file properties Windows shows agree.
///
/// Compare KVL_CORE_VERSION with KVLGetVersion() at start-up to catch a program that runs
/// against a DLL other than the one its headers came from. Versions differing in the minor
/// number (or, from 1.0 on, in the major number) are not binary compatible.
#pragma once

/// The major version: from 1 on, a change breaks binary compatibility.
#define KVL_CORE_VERSION_MAJOR 0
/// The minor version: before 1.0, a change breaks binary compatibility.
#define KVL_CORE_VERSION_MINOR 1
/// The patch level: fixes that keep the binary interface.
#define KVL_CORE_VERSION_PATCH 0

/// Major in bits 24..31, minor in 16..23, patch in 0..15: packed versions compare in order.
#define KVL_CORE_VERSION \
    ((KVL_CORE_VERSION_MAJOR << 24) | (KVL_CORE_VERSION_MINOR << 16) | KVL_CORE_VERSION_PATCH)

#ifndef RC_INVOKED
#include "Platform.h"

namespace kvl
{
extern "C" {
/// The version the loaded DLL was built as, packed like KVL_CORE_VERSION.
KVL_CORE_LINK kvl_uint32 KVLGetVersion();
}
}
#endif
