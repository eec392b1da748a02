// The full path of a module the process has already loaded, found by its file name.
#pragma once

#include "core/String.h"

namespace kvl
{
// Empty when no module of that name is loaded or its path does not fit 2000 characters.
kvl_wstring KVLGetLoadedModulePath(const wchar_t* moduleName);
}
