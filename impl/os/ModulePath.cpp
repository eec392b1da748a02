#include "ModulePath.h"

#include <windows.h>

namespace kvl
{
kvl_wstring KVLGetLoadedModulePath(const wchar_t* moduleName)
{
    const DWORD size = 2000;
    HMODULE module = GetModuleHandleW(moduleName);
    if (!module)
        return kvl_wstring();
    wchar_t buffer[size];
    DWORD n = GetModuleFileNameW(module, buffer, size);
    // A path cut to fit would name another folder: answer none.
    if (n == 0 || n >= size)
        return kvl_wstring();
    return kvl_wstring(buffer, n);
}
}
