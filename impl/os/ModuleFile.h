// The full file name of a module already loaded in the process, by its module name.
#pragma once

#include "core/Platform.h"

namespace kvl
{
// False when no module of that name is loaded or its name does not fit in `size`
// characters (a name cut to fit would name another file).
bool kvl_get_module_file_name(const wchar_t* moduleName, wchar_t* buffer, kvl_uint32 size);
}
