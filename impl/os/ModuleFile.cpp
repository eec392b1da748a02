/*
 * Finds a loaded module's handle without adding a reference, and reports success only for an
 * untruncated path.
 */
#include "os/ModuleFile.h"

#include <windows.h>

namespace kvl
{
bool kvl_get_module_file_name(const wchar_t* moduleName, wchar_t* buffer, kvl_uint32 size)
{
    HMODULE module = GetModuleHandleW(moduleName);
    if (module == nullptr || size == 0)
        return false;
    DWORD n = GetModuleFileNameW(module, buffer, size);
    return n != 0 && n < size;
}
}
