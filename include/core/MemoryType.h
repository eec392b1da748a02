/// @file
/// The kinds of memory a data object can live in, and the DirectX versions a context asks for.
#pragma once

#include "Platform.h"

namespace kvl
{
/// The kinds of memory a data object can live in; each has one device per context.
enum KVL_MEMORY_TYPE : int32_t
{
    KVL_MEMORY_UNKNOWN = 0,  ///< no memory (an empty data object)
    KVL_MEMORY_HOST = 1,     ///< process memory
    KVL_MEMORY_DX9 = 2,      ///< Direct3D 9 surfaces
    KVL_MEMORY_DX11 = 3,     ///< Direct3D 11 textures
    KVL_MEMORY_OPENCL = 4,   ///< OpenCL buffers and images
    KVL_MEMORY_OPENGL = 5,   ///< OpenGL textures
    KVL_MEMORY_XV = 6,       ///< no device in this library
    KVL_MEMORY_GRALLOC = 7,  ///< no device in this library
    KVL_MEMORY_TVQ = 101,    ///< the GPU vendor's media-compute OpenCL
};

/// The Direct3D 11 feature level a context's DX11 device is made for, or asked for.
enum KVL_DX_VERSION : int32_t
{
    KVL_DX11_0 = 110,  ///< feature level 11.0, ID3D11Device
    KVL_DX11_1 = 111,  ///< feature level 11.1, ID3D11Device1
};

extern "C" {
/// "HOST", "DX9", "DX11", "OPENCL", "OPENGL", "TVQ"; "UNKNOWN" for any other value.
KVL_CORE_LINK const wchar_t* KVLGetMemoryTypeName(KVL_MEMORY_TYPE type);
/// Exact, case-sensitive; no match (or null) gives KVL_MEMORY_UNKNOWN.
KVL_CORE_LINK KVL_MEMORY_TYPE KVLGetMemoryTypeByName(const wchar_t* name);
}
}
