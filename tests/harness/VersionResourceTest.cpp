// The DLL's file properties, as Windows reads them, carry the version of the public header,
// and the exported query answers the same.
#include <windows.h>

#include <gtest/gtest.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "core/Core.h"

namespace
{
// Reads the version resource of the loaded DLL afresh for each test. SetUp fills the block, and
// the tests and String then query it with VerQueryValueW, which hands back pointers into that
// block instead of copies.
class VersionResource : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Finds the DLL this process has already loaded and takes no reference, so nothing is
        // freed. A failed ASSERT in SetUp keeps the test body from running on an empty block.
        HMODULE module = GetModuleHandleW(L"kvl-core-windesktop32.dll");
        ASSERT_NE(module, nullptr);
        wchar_t path[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(module, path, MAX_PATH), 0u);
        // Keeps what follows the last backslash, or the whole path if there is none.
        fileName = wcsrchr(path, L'\\') ? wcsrchr(path, L'\\') + 1 : path;
        DWORD size = GetFileVersionInfoSizeW(path, nullptr);
        ASSERT_GT(size, 0u) << "no version resource, error " << GetLastError();
        block.resize(size);
        ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
    }

    // A value of the first string table the translation list names; empty when missing.
    std::wstring String(const wchar_t* name)
    {
        struct Translation
        {
            WORD language;
            WORD codePage;
        }* translations = nullptr;
        // For the translation list this comes back in bytes; fewer than one language and code page
        // pair counts as no list.
        UINT length = 0;
        if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations),
                            &length) ||
            length < sizeof(Translation))
            return L"";
        // _snwprintf: the ISO swprintf reads %s as narrow once windows.h comes first.
        wchar_t key[128];
        // The table's name is both numbers as four hex digits each, zeros included: language
        // 0x0409 with code page 0x04B0 gives \StringFileInfo\040904b0\FileVersion.
        _snwprintf(key, 128, L"\\StringFileInfo\\%04x%04x\\%s", translations->language, translations->codePage, name);
        wchar_t* value = nullptr;
        if (!VerQueryValueW(block.data(), key, reinterpret_cast<void**>(&value), &length) || !value)
            return L"";
        // The return type copies the text, so the result doesn't depend on the block.
        return value;
    }

    // Must stay unchanged while a pointer from VerQueryValueW is in use.
    std::vector<unsigned char> block;
    std::wstring fileName;
};

std::wstring HeaderVersionText()
{
    return std::to_wstring(KVL_CORE_VERSION_MAJOR) + L"." + std::to_wstring(KVL_CORE_VERSION_MINOR) + L"." +
           std::to_wstring(KVL_CORE_VERSION_PATCH);
}
}

TEST_F(VersionResource, FixedVersionsAreTheHeaders)
{
    VS_FIXEDFILEINFO* info = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(info->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first. Version 2.3.4 becomes 0x00020003 here and 0x00040000
    // below, where the unused fourth part is 0.
    const DWORD high = MAKELONG(KVL_CORE_VERSION_MINOR, KVL_CORE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, KVL_CORE_VERSION_PATCH);
    EXPECT_EQ(info->dwFileVersionMS, high);
    EXPECT_EQ(info->dwFileVersionLS, low);
    EXPECT_EQ(info->dwProductVersionMS, high);
    EXPECT_EQ(info->dwProductVersionLS, low);
    EXPECT_EQ(info->dwFileType, DWORD(VFT_DLL));
}

TEST_F(VersionResource, StringsNameThisFileAndVersion)
{
    const std::wstring version = HeaderVersionText();
    // Cuts at the last dot, so kvl-core-windesktop32.dll gives kvl-core-windesktop32.
    const std::wstring baseName = fileName.substr(0, fileName.rfind(L'.'));
    const struct
    {
        const wchar_t* name;
        std::wstring expected;
    } cases[] = {
        {L"FileVersion", version},
        {L"ProductVersion", version},
        {L"OriginalFilename", fileName},
        {L"InternalName", baseName},
    };
    for (const auto& c : cases)
        EXPECT_EQ(String(c.name), c.expected) << c.name;
    // The table above compares the resource with the name of the loaded file; this pins that name
    // itself.
    EXPECT_EQ(fileName, L"kvl-core-windesktop32.dll");
    EXPECT_FALSE(String(L"FileDescription").empty());
    EXPECT_FALSE(String(L"ProductName").empty());
}

TEST(Version, QueryAnswersTheHeadersPackedVersion)
{
    const kvl::kvl_uint32 version = kvl::KVLGetVersion();
    EXPECT_EQ(version, kvl::kvl_uint32(KVL_CORE_VERSION));
    // The packed form has 8 bits of major, 8 of minor and 16 of patch: 2.3.4 is 0x02030004. Taking
    // it apart also checks that no part spills into its neighbour.
    EXPECT_EQ(version >> 24, kvl::kvl_uint32(KVL_CORE_VERSION_MAJOR));
    EXPECT_EQ((version >> 16) & 0xFF, kvl::kvl_uint32(KVL_CORE_VERSION_MINOR));
    EXPECT_EQ(version & 0xFFFF, kvl::kvl_uint32(KVL_CORE_VERSION_PATCH));
}
