// Memory-type names.
#include "core/MemoryType.h"

#include <wchar.h>

namespace kvl
{
namespace
{
struct MemoryTypeName
{
    KVL_MEMORY_TYPE type;
    const wchar_t* name;
};

// Both lookups read this one table, so a type added here works in either direction.
const MemoryTypeName kNames[] = {
    {KVL_MEMORY_HOST, L"HOST"},     {KVL_MEMORY_DX9, L"DX9"},       {KVL_MEMORY_DX11, L"DX11"},
    {KVL_MEMORY_OPENCL, L"OPENCL"}, {KVL_MEMORY_OPENGL, L"OPENGL"}, {KVL_MEMORY_TVQ, L"TVQ"},
};
}

extern "C" {
// Returns a static string that the caller must not free; a type without a row gives UNKNOWN.
const wchar_t* KVLGetMemoryTypeName(KVL_MEMORY_TYPE type)
{
    for (const MemoryTypeName& row : kNames)
    {
        if (row.type == type)
            return row.name;
    }
    return L"UNKNOWN";
}

KVL_MEMORY_TYPE KVLGetMemoryTypeByName(const wchar_t* name)
{
    // wcscmp cannot take a null pointer.
    if (!name)
        return KVL_MEMORY_UNKNOWN;
    for (const MemoryTypeName& row : kNames)
    {
        // The comparison is case-sensitive: DX11 is found, dx11 is not.
        if (wcscmp(row.name, name) == 0)
            return row.type;
    }
    return KVL_MEMORY_UNKNOWN;
}
}
}
