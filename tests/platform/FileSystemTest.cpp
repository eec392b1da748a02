// Process paths, folders and files, on real files in a temporary folder.
#include <stdio.h>

#include "TestSupport.h"

using namespace kvl;

namespace
{
// Directory symbolic links. Wine's CreateSymbolicLinkW reports success and makes nothing,
// and its file calls cannot remove a link either; it does show a host symbolic link as a
// directory reparse point, so under Wine the links are made and removed on the host.
typedef char*(__cdecl* UnixNameFn)(const wchar_t*);

UnixNameFn UnixName()
{
    return reinterpret_cast<UnixNameFn>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name"));
}

long HostCall(long number, const char* first, const char* second)
{
    long result = -1;
    asm volatile("int $0x80" : "=a"(result) : "a"(number), "b"(first), "c"(second) : "memory");
    return result;
}

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target)
{
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
        GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        return true;
    UnixNameFn unixName = UnixName();
    if (!unixName)
        return false;
    char* from = unixName(target.c_str());
    char* to = unixName(link.c_str());
    bool made = from && to && HostCall(83, from, to) == 0;  // symlink(2)
    HeapFree(GetProcessHeap(), 0, from);
    HeapFree(GetProcessHeap(), 0, to);
    return made;
}

void RemoveDirectoryLink(const std::wstring& link)
{
    if (GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES || RemoveDirectoryW(link.c_str()))
        return;
    if (UnixNameFn unixName = UnixName())
    {
        char* path = unixName(link.c_str());
        if (path)
            HostCall(10, path, nullptr);  // unlink(2)
        HeapFree(GetProcessHeap(), 0, path);
    }
}

void WriteFile(const std::wstring& path, const char* text)
{
    FILE* f = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fputs(text, f);
    fclose(f);
}
}

TEST(ProcessPaths, ProcessAndCurrentFolders)
{
    wchar_t module[1024];
    GetModuleFileNameW(nullptr, module, 1024);
    EXPECT_EQ(kvl_get_process_path(), kvl_wstring(module));
    kvl_wstring folder = kvl_get_process_folder();
    EXPECT_EQ(kvl_wstring(module).substr(0, folder.size() + 1), folder + L"\\");
    EXPECT_NE(folder.back(), L'\\');

    kvltest::TempDir dir;
    std::wstring sub = dir.Sub(L"cwd");
    CreateDirectoryW(sub.c_str(), nullptr);
    wchar_t saved[1024];
    GetCurrentDirectoryW(1024, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(sub.c_str()));
    EXPECT_EQ(kvl_string_ci_compare(kvl_get_current_path(), kvl_wstring(sub.c_str())), 0);
    // The last component counts as a file name: the parent folder comes back.
    EXPECT_EQ(kvl_string_ci_compare(kvl_get_current_folder(), kvl_wstring(dir.path.c_str())), 0);
    SetCurrentDirectoryW(saved);
}

TEST(ApplicationData, AppendsOrlAndRespectsTheBuffer)
{
    wchar_t saved[1024];
    DWORD had = GetEnvironmentVariableW(L"APPDATA", saved, 1024);
    SetEnvironmentVariableW(L"APPDATA", L"C:\\Users\\me\\AppData");
    wchar_t out[64];
    ASSERT_TRUE(kvl_get_application_data_path(out, 64));
    EXPECT_STREQ(out, L"C:\\Users\\me\\AppData\\ORL\\");
    wchar_t small[10] = L"untouched";
    EXPECT_FALSE(kvl_get_application_data_path(small, 10));
    EXPECT_STREQ(small, L"untouched");
    size_t exact = wcslen(L"C:\\Users\\me\\AppData\\ORL\\") + 1;
    EXPECT_TRUE(kvl_get_application_data_path(out, kvl_uint32(exact)));
    EXPECT_FALSE(kvl_get_application_data_path(out, kvl_uint32(exact - 1)));
    SetEnvironmentVariableW(L"APPDATA", nullptr);
    EXPECT_FALSE(kvl_get_application_data_path(out, 64));
    if (had)
        SetEnvironmentVariableW(L"APPDATA", saved);
}

TEST(Directories, MakeTestListAndDelete)
{
    kvltest::TempDir dir;
    std::wstring deep = dir.Sub(L"one\\two\\three");
    EXPECT_TRUE(kvl_make_dir(deep.c_str()));
    EXPECT_TRUE(kvl_dir_exists(deep.c_str()));
    EXPECT_TRUE(kvl_dir_exists((deep + L"\\").c_str()));
    EXPECT_TRUE(kvl_make_dir(deep.c_str())) << "existing folders are fine";
    EXPECT_TRUE(kvl_make_dir(dir.Sub(L"ends\\with\\").c_str()));
    EXPECT_TRUE(kvl_dir_exists(dir.Sub(L"ends\\with").c_str()));

    WriteFile(dir.Sub(L"b.txt"), "bb");
    WriteFile(dir.Sub(L"a.txt"), "a");
    EXPECT_FALSE(kvl_dir_exists(dir.Sub(L"a.txt").c_str()));
    EXPECT_FALSE(kvl_dir_exists(dir.Sub(L"missing").c_str()));

    kvl_file_item_list items;
    ASSERT_TRUE(kvl_enumerate_directory(dir.Sub(L"*").c_str(), items));
    ASSERT_EQ(items.size(), 4u);
    const wchar_t* order[] = {L"ends", L"one", L"a.txt", L"b.txt"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_STREQ(items[i].name, order[i]) << i;
    EXPECT_TRUE(items[0].attributes & 16);
    EXPECT_FALSE(items[2].attributes & 16);
    EXPECT_EQ(items[3].size, 2u);
    EXPECT_LE(llabs(items[2].lastWriteTime - kvl_get_current_utc_time()), 120);
    EXPECT_FALSE(kvl_enumerate_directory(dir.Sub(L"nothing*").c_str(), items));
    EXPECT_TRUE(items.empty());

    EXPECT_FALSE(kvl_delete_dir(dir.Sub(L"one").c_str(), false)) << "not empty";
    EXPECT_TRUE(kvl_delete_dir(dir.Sub(L"one").c_str(), true));
    EXPECT_FALSE(kvl_dir_exists(dir.Sub(L"one").c_str()));
    EXPECT_FALSE(kvl_delete_dir(L"", true));
}

TEST(Files, StatOpenDelete)
{
    kvltest::TempDir dir;
    std::wstring path = dir.Sub(L"f.bin");
    FILE* f = kvl_file_open(path.c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    fwrite("12345", 1, 5, f);
    fclose(f);
    struct _stat64 st;
    ASSERT_TRUE(kvl_file_stat(path.c_str(), &st));
    EXPECT_EQ(st.st_size, 5);
    EXPECT_TRUE(kvl_delete_file(path.c_str()));
    EXPECT_FALSE(kvl_delete_file(path.c_str()));
    EXPECT_FALSE(kvl_file_stat(path.c_str(), &st));
    EXPECT_EQ(kvl_file_open(path.c_str(), L"rb"), nullptr);
    EXPECT_EQ(kvl_file_open(nullptr, L"rb"), nullptr);
}

// A link inside the tree is removed as a link: what it points to stays.
TEST(Directories, RecursiveDeleteRemovesLinksWithoutFollowingThem)
{
    kvltest::TempDir dir;
    std::wstring outside = dir.Sub(L"outside");
    std::wstring tree = dir.Sub(L"tree");
    CreateDirectoryW(outside.c_str(), nullptr);
    WriteFile(outside + L"\\keep.txt", "keep");
    CreateDirectoryW(tree.c_str(), nullptr);
    CreateDirectoryW((tree + L"\\sub").c_str(), nullptr);
    if (!MakeDirectoryLink(tree + L"\\sub\\link", outside) || !MakeDirectoryLink(dir.Sub(L"top"), outside))
        GTEST_SKIP() << "no directory links here";
    ASSERT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((tree + L"\\sub\\link\\keep.txt").c_str()));
    ASSERT_TRUE(GetFileAttributesW((tree + L"\\sub\\link").c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);

    // Where the platform can remove the link the whole tree goes; where it cannot, the
    // delete fails at the link. Either way nothing behind the link is touched.
    bool removed = kvl_delete_dir(tree.c_str(), true);
    EXPECT_EQ(removed, GetFileAttributesW(tree.c_str()) == INVALID_FILE_ATTRIBUTES);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((outside + L"\\keep.txt").c_str()));

    // The path itself a link: at most the link goes, never its target's content.
    kvl_delete_dir(dir.Sub(L"top").c_str(), true);
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((outside + L"\\keep.txt").c_str()));

    RemoveDirectoryLink(tree + L"\\sub\\link");
    RemoveDirectoryLink(dir.Sub(L"top"));
}
