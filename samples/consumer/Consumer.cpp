// A program outside the library's build: checks that the DLL it runs with is the one its
// headers describe (exported version and the file's version resource), and that the
// library's format rules hold although this program keeps the toolchain's own stdio setting.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include <core/Core.h>

namespace
{
// Raised only by Expect and read at the end of main, where a non-zero count becomes exit code 1.
int g_failures = 0;

void Expect(bool ok, const char* what)
{
    printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    // !ok counts as 1 for a failed check and 0 for a passed one, so the run goes on and reports
    // each later check too.
    g_failures += !ok;
}

std::wstring HeaderVersionText()
{
    return std::to_wstring(KVL_CORE_VERSION_MAJOR) + L"." + std::to_wstring(KVL_CORE_VERSION_MINOR) + L"." +
           std::to_wstring(KVL_CORE_VERSION_PATCH);
}

// Without a backslash rfind gives npos, and substr then returns the whole path.
std::wstring Folder(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// A null module gives the path of the running program itself.
std::wstring ModulePath(HMODULE module)
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    return path;
}

void CheckVersionResource(const std::wstring& dllPath)
{
    DWORD size = GetFileVersionInfoSizeW(dllPath.c_str(), nullptr);
    std::vector<unsigned char> block(size);
    // The size is tested first, so a file without a version resource never gets as far as reading
    // into an empty block.
    if (!size || !GetFileVersionInfoW(dllPath.c_str(), 0, size, block.data()))
        return Expect(false, "the DLL has a version resource");

    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    // info is set to point into block, not to a copy, so block must outlive every use of it.
    bool fixed = VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) &&
                 length == sizeof(VS_FIXEDFILEINFO);
    // Each half packs two numbers, the more significant in the high word, and MAKELONG takes the
    // low word first. Version 0.1.0 gives MS = MAKELONG(1, 0) = 1 and LS = 0, the fourth number
    // being 0. Testing fixed first keeps a null info from being read.
    Expect(fixed && info->dwFileVersionMS == MAKELONG(KVL_CORE_VERSION_MINOR, KVL_CORE_VERSION_MAJOR) &&
               info->dwFileVersionLS == MAKELONG(0, KVL_CORE_VERSION_PATCH),
           "file version of the DLL is the header's");
    Expect(fixed && info->dwProductVersionMS == info->dwFileVersionMS &&
               info->dwProductVersionLS == info->dwFileVersionLS,
           "product version of the DLL is the header's");

    wchar_t* text = nullptr;
    // The key names the string table for US English (0409) in Unicode (04B0); text stored under
    // another language or code page is not found.
    bool found = VerQueryValueW(block.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                                reinterpret_cast<void**>(&text), &length) &&
                 text;
    Expect(found && HeaderVersionText() == text, "version text of the DLL is the header's");
}
}

int main()
{
    printf("built against kvl core %d.%d.%d, __USE_MINGW_ANSI_STDIO=%d\n", KVL_CORE_VERSION_MAJOR,
           KVL_CORE_VERSION_MINOR, KVL_CORE_VERSION_PATCH, __USE_MINGW_ANSI_STDIO);
    Expect(kvl::KVLGetVersion() == KVL_CORE_VERSION, "KVLGetVersion() answers KVL_CORE_VERSION");

    // This finds the DLL only if it is already loaded and takes no reference, so there is nothing
    // to free.
    HMODULE dll = GetModuleHandleW(L"kvl-core-windesktop32.dll");
    Expect(dll != nullptr, "kvl-core-windesktop32.dll is loaded");
    if (dll)
    {
        const std::wstring dllPath = ModulePath(dll);
        Expect(Folder(dllPath) == Folder(ModulePath(nullptr)), "the DLL is the copy beside this program");
        CheckVersionResource(dllPath);
    }

    // The library formats by the Microsoft rules whatever this program's stdio setting is.
    Expect(kvl::kvl_string_format(L"%s|%hs|%I64d", L"wide", "narrow", -1234567890123LL) ==
               kvl::kvl_wstring(L"wide|narrow|-1234567890123"),
           "kvl_string_format keeps the Microsoft rules");
    Expect(kvl::kvl_wstring(kvl::KVLGetResultText(KVL_OUT_OF_MEMORY)) == L"KVL_OUT_OF_MEMORY",
           "KVLGetResultText names a result");

    printf("%s\n", g_failures ? "consumer FAILED" : "consumer passed");
    return g_failures ? 1 : 0;
}
