// Proves the build and the platform: the library loads both ways, the 32-bit layouts and
// the Microsoft printf rules hold, every export the headers declare exists, and Direct3D 11
// and OpenCL answer through Wine (a broken display or driver setup fails here, loudly).
#include <windows.h>

#include <d3d11.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <wchar.h>

#include <CL/cl.h>
#include <string>
#include <vector>

#include "core/Core.h"

namespace
{
// A bare file name, so the loader's search order finds the DLL; the same string later looks up the
// module that is already loaded.
const wchar_t kLibrary[] = L"kvl-core-windesktop32.dll";

struct ExpectedExport
{
    const char* name;
    bool isClass;
};

// The include supplies only KVL_EXPECTED_EXPORT(name, kind) entries, and the macro turns each into
// one initialiser; a kind of 1 marks a class, anything else a plain name.
const ExpectedExport kExpected[] = {
#define KVL_EXPECTED_EXPORT(name, kind) {name, kind == 1},
#include "ExpectedExports.inc"
#undef KVL_EXPECTED_EXPORT
};

// Walks the PE headers of the module as mapped in memory: an HMODULE is the image's base address,
// and each offset in the export directory is relative to it. Exports that have only an ordinal are
// not in the name table, so they don't appear in the result.
std::vector<std::string> ExportNames(HMODULE module)
{
    auto base = reinterpret_cast<const unsigned char*>(module);
    auto dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    auto nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    auto names = reinterpret_cast<const DWORD*>(base + exports->AddressOfNames);
    std::vector<std::string> out;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i)
        out.push_back(reinterpret_cast<const char*>(base + names[i]));
    return out;
}

// A C name is exported as is; a C++ name appears in its mangled form as <length><name>.
bool Exported(const std::vector<std::string>& exports, const ExpectedExport& e)
{
    // For KVLGetVersion this gives "13KVLGetVersion". The length in front keeps a longer name with
    // the same beginning from matching, since its own count differs.
    std::string mangled = std::to_string(strlen(e.name)) + e.name;
    for (const std::string& x : exports)
    {
        // A class has no symbol of its own, so it counts as exported once a mangled name, such as
        // that of a member, contains it.
        if (!e.isClass && x == e.name)
            return true;
        if (x.compare(0, 2, "_Z") == 0 && x.find(mangled) != std::string::npos)
            return true;
    }
    return false;
}
}

TEST(Harness, LoadsByFileNameAndThroughImportLibrary)
{
    // The import library has already mapped the DLL at process start, so this only adds a
    // reference, which the FreeLibrary at the end gives back.
    HMODULE byName = LoadLibraryW(kLibrary);
    ASSERT_NE(byName, nullptr) << "LoadLibrary failed: " << GetLastError();
    auto fromTable = reinterpret_cast<const wchar_t* (*)(KVL_RESULT)>(GetProcAddress(byName, "KVLGetResultText"));
    ASSERT_NE(fromTable, nullptr);
    // Equal addresses show that both routes reach one loaded copy, not two with separate state.
    EXPECT_EQ(reinterpret_cast<void*>(fromTable), reinterpret_cast<void*>(&kvl::KVLGetResultText));
    EXPECT_STREQ(fromTable(KVL_NEED_MORE_INPUT), L"KVL_NEED_MORE_INPUT");
    EXPECT_EQ(GetModuleHandleW(kLibrary), byName);
    EXPECT_TRUE(FreeLibrary(byName));
}

TEST(Harness, ThirtyTwoBitLayouts)
{
    EXPECT_EQ(sizeof(void*), 4u);
    EXPECT_EQ(sizeof(wchar_t), 2u);
    EXPECT_EQ(sizeof(size_t), 4u);
    EXPECT_EQ(sizeof(KVL_RESULT), 4u);
}

TEST(Harness, WideFormatFollowsMicrosoftRules)
{
    const wchar_t* wide = L"wide";
    const char* narrow = "narrow";
    // Too large for 32 bits, so a formatter that reads %I64d as an int prints a different number.
    long long big = -1234567890123LL;
    wchar_t buffer[128];
    // In the wide family %s takes a wide string and %S a narrow one; ISO rules would read %s as
    // narrow.
    _snwprintf(buffer, 128, L"%s|%hs|%S|%I64d", wide, narrow, narrow, big);
    EXPECT_STREQ(buffer, L"wide|narrow|narrow|-1234567890123");
    // The library's own formatter and the narrow family keep the same rules.
    EXPECT_EQ(kvl::kvl_string_format(L"%s|%hs|%S|%I64d", wide, narrow, narrow, big),
              kvl::kvl_wstring(L"wide|narrow|narrow|-1234567890123"));
    char narrowBuffer[64];
    // In the narrow family the meanings swap: %s is narrow and %S wide, so the arguments change
    // places too.
    _snprintf(narrowBuffer, 64, "%s|%ls|%S|%I64d", narrow, wide, wide, big);
    EXPECT_STREQ(narrowBuffer, "narrow|wide|wide|-1234567890123");
    EXPECT_EQ(kvl::kvl_string_format("%s|%I64d", narrow, big), kvl::kvl_string("narrow|-1234567890123"));
}

TEST(Harness, EveryDeclaredExportExists)
{
    HMODULE module = GetModuleHandleW(kLibrary);
    ASSERT_NE(module, nullptr);
    std::vector<std::string> exports = ExportNames(module);
    // A nearly empty list would let the loop below pass without checking much.
    ASSERT_GT(sizeof(kExpected) / sizeof(kExpected[0]), 100u) << "the header scan found almost nothing";
    for (const ExpectedExport& e : kExpected)
        EXPECT_TRUE(Exported(exports, e)) << "not exported: " << e.name;
}

TEST(Harness, Direct3D11DeviceThroughWine)
{
    ID3D11Device* device = nullptr;
    ID3D11DeviceContext* context = nullptr;
    D3D_FEATURE_LEVEL level = D3D_FEATURE_LEVEL_9_1;
    HRESULT hr = D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0, D3D11_SDK_VERSION,
                                   &device, &level, &context);
    ASSERT_TRUE(SUCCEEDED(hr)) << "D3D11CreateDevice failed, HR = 0x" << std::hex << hr
                               << " (is an X display running?)";
    EXPECT_GE(level, D3D_FEATURE_LEVEL_10_0);
    context->Release();
    device->Release();
}

TEST(Harness, OpenCLPlatformThroughWine)
{
    // The full path picks the system's copy whatever other opencl.dll the search order could find.
    HMODULE cl = LoadLibraryW(L"C:\\windows\\system32\\opencl.dll");
    ASSERT_NE(cl, nullptr) << "no opencl.dll";
    // CL_API_CALL must be part of the pointer type: on 32-bit Windows it is stdcall, and a
    // mismatch would unbalance the stack.
    auto getPlatforms = reinterpret_cast<cl_int(CL_API_CALL*)(cl_uint, cl_platform_id*, cl_uint*)>(
        GetProcAddress(cl, "clGetPlatformIDs"));
    auto getInfo = reinterpret_cast<cl_int(CL_API_CALL*)(cl_platform_id, cl_platform_info, size_t, void*, size_t*)>(
        GetProcAddress(cl, "clGetPlatformInfo"));
    ASSERT_NE(getPlatforms, nullptr);
    ASSERT_NE(getInfo, nullptr);
    cl_uint count = 0;
    // The first call asks only for the number of platforms; the second fetches one handle, which
    // is valid because the count is at least 1.
    ASSERT_EQ(getPlatforms(0, nullptr, &count), CL_SUCCESS);
    ASSERT_GE(count, 1u) << "no OpenCL platform (is the i386 PoCL ICD installed?)";
    cl_platform_id platform = nullptr;
    ASSERT_EQ(getPlatforms(1, &platform, nullptr), CL_SUCCESS);
    char vendor[256] = {};
    ASSERT_EQ(getInfo(platform, CL_PLATFORM_VENDOR, sizeof(vendor), vendor, nullptr), CL_SUCCESS);
    EXPECT_GT(strlen(vendor), 0u);
    FreeLibrary(cl);
}
