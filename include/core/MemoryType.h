/// @file
/// The kinds of memory a data object can live in, and the DirectX versions a context asks for.
#pragma once

#include "Platform.h"

namespace kvl
{
enum KVL_MEMORY_TYPE : int32_t
{
    KVL_MEMORY_UNKNOWN = 0,
    KVL_MEMORY_HOST = 1,
    KVL_MEMORY_DX9 = 2,
    KVL_MEMORY_DX11 = 3,
    KVL_MEMORY_OPENCL = 4,
    KVL_MEMORY_OPENGL = 5,
    KVL_MEMORY_XV = 6,       ///< no device in this library
    KVL_MEMORY_GRALLOC = 7,  ///< no device in this library
    KVL_MEMORY_TVQ = 101,    ///< the GPU vendor's media-compute OpenCL
};

enum KVL_DX_VERSION : int32_t
{
    KVL_DX11_0 = 110,
    KVL_DX11_1 = 111,
};

extern "C" {
/// "HOST", "DX9", "DX11", "OPENCL", "OPENGL", "TVQ"; "UNKNOWN" for any other value.
KVL_CORE_LINK const wchar_t* KVLGetMemoryTypeName(KVL_MEMORY_TYPE type);
/// Exact, case-sensitive; no match (or null) gives KVL_MEMORY_UNKNOWN.
KVL_CORE_LINK KVL_MEMORY_TYPE KVLGetMemoryTypeByName(const wchar_t* name);
}
}
