// Process and current paths, the application-data folder, directories and files.
#include <windows.h>

#include <wchar.h>

#include <algorithm>

#include "ListingLocale.h"
#include "core/FileSystem.h"

namespace kvl
{
// The holder starts with no object, so anything reading it has to allow for a null Get().
KVLProcessObject<KVLListingLocale> KVLListingLocale::s_instance;

namespace
{
const DWORD kPathBuffer = 1024;
const wchar_t kAppDataSuffix[] = L"\\ORL\\";

// KVLFilePathParser ends a folder with a backslash, which is taken off here: "C:\app\x.exe" gives
// "C:\app", and a path without any separator gives an empty string.
kvl_wstring FolderWithoutSeparator(const kvl_wstring& path)
{
    KVLFilePathParser parser(path.c_str());
    kvl_wstring folder = parser.GetFolder();
    if (!folder.empty() && (folder.back() == L'\\' || folder.back() == L'/'))
        folder.pop_back();
    return folder;
}

// FILETIME counts ticks of 100 nanoseconds, hence the division by 10000000. The cast to signed
// comes before the subtraction, so times before the Unix epoch turn out negative instead of
// wrapping.
kvl_int64 UnixSeconds(const FILETIME& ft)
{
    ULARGE_INTEGER u;
    u.LowPart = ft.dwLowDateTime;
    u.HighPart = ft.dwHighDateTime;
    return (kvl_int64(u.QuadPart) - 116444736000000000LL) / 10000000;
}

bool IsReparsePoint(DWORD attributes)
{
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool IsDotEntry(const wchar_t* name) { return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0; }
}

kvl_wstring kvl_get_process_path()
{
    wchar_t buffer[kPathBuffer];
    DWORD n = GetModuleFileNameW(nullptr, buffer, kPathBuffer);
    // A path cut to fit would name another file: answer none.
    if (n == 0 || n >= kPathBuffer)
        return kvl_wstring();
    return kvl_wstring(buffer, n);
}

kvl_wstring kvl_get_process_folder() { return FolderWithoutSeparator(kvl_get_process_path()); }

kvl_wstring kvl_get_current_path()
{
    wchar_t buffer[kPathBuffer];
    // When the buffer is too small the call returns the size it needs, so the same comparison
    // catches both failure and a path that does not fit.
    DWORD n = GetCurrentDirectoryW(kPathBuffer, buffer);
    if (n == 0 || n >= kPathBuffer)
        return kvl_wstring();
    return kvl_wstring(buffer, n);
}

kvl_wstring kvl_get_current_folder() { return FolderWithoutSeparator(kvl_get_current_path()); }

// The list is emptied first, so a false return leaves no old entries. An empty directory listed
// with "*" usually still matches its dot entries and returns true with no items.
bool kvl_enumerate_directory(const wchar_t* pattern, kvl_file_item_list& items)
{
    items.clear();
    if (!pattern)
        return false;
    WIN32_FIND_DATAW data;
    HANDLE h = FindFirstFileW(pattern, &data);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    do
    {
        if (IsDotEntry(data.cFileName))
            continue;
        kvl_file_item_descriptor item = {};
        item.attributes = data.dwFileAttributes;
        item.creationTime = UnixSeconds(data.ftCreationTime);
        item.lastAccessTime = UnixSeconds(data.ftLastAccessTime);
        item.lastWriteTime = UnixSeconds(data.ftLastWriteTime);
        // The two halves join into 64 bits: high 1 and low 5 give 4294967301.
        item.size = (kvl_uint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
        wcsncpy(item.name, data.cFileName, 259);
        // wcsncpy adds no terminator when the name fills all 259 characters, so the last slot is
        // set by hand.
        item.name[259] = L'\0';
        items.push_back(item);
    } while (FindNextFileW(h, &data));
    FindClose(h);

    KVLListingLocale* listing = KVLListingLocale::s_instance.Get();
    // This local copy keeps the facet alive while the sort uses the reference to it. Without a
    // listing object, the current global locale decides the order.
    std::locale locale = listing ? listing->Get() : std::locale();
    const std::collate<wchar_t>& collate = std::use_facet<std::collate<wchar_t>>(locale);
    // Directories come before files, and collation decides only between two entries of the same
    // kind.
    std::sort(items.begin(), items.end(), [&collate](const kvl_file_item_descriptor& a, const kvl_file_item_descriptor& b) {
        bool aDir = (a.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        bool bDir = (b.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (aDir != bDir)
            return aDir;
        return collate.compare(a.name, a.name + wcslen(a.name), b.name, b.name + wcslen(b.name)) < 0;
    });
    return true;
}

extern "C" {
bool kvl_get_application_data_path(wchar_t* buffer, kvl_uint32 size)
{
    if (!buffer)
        return false;
    // With no buffer the call returns the length including the terminator, while the second call
    // returns it without. A value that grew in between gives length >= needed and is refused.
    DWORD needed = GetEnvironmentVariableW(L"APPDATA", nullptr, 0);
    if (needed == 0)
        return false;
    kvl_wstring value(needed, L'\0');
    DWORD length = GetEnvironmentVariableW(L"APPDATA", &value[0], needed);
    if (length == 0 || length >= needed)
        return false;
    value.resize(length);
    size_t suffix = wcslen(kAppDataSuffix);
    // The 1 is for the terminator: a 20-character value plus the 5-character suffix needs a size
    // of 26.
    if (length + 1 + suffix > size)
        return false;
    value += kAppDataSuffix;
    wmemcpy(buffer, value.c_str(), value.size() + 1);
    return true;
}

// Parents are created from the top down: "C:\a\b" makes "C:\a", then "C:\a\b". CreateDirectoryW
// fails on a directory that exists, which does not stop the loop.
bool kvl_make_dir(const wchar_t* path)
{
    if (!path || !*path)
        return true;
    kvl_wstring p(path);
    for (size_t i = 1; i < p.size(); ++i)
    {
        if (p[i] != L'\\' || p[i - 1] == L':')
            continue;
        CreateDirectoryW(p.substr(0, i).c_str(), nullptr);
    }
    // With a trailing backslash the loop has already created the last directory.
    if (p.back() != L'\\')
        CreateDirectoryW(p.c_str(), nullptr);
    return true;
}

bool kvl_dir_exists(const wchar_t* path)
{
    if (!path || !*path)
        return false;
    kvl_wstring p(path);
    // The length test keeps a lone separator from becoming an empty path.
    if (p.size() > 1 && (p.back() == L'\\' || p.back() == L'/'))
        p.pop_back();
    DWORD attributes = GetFileAttributesW(p.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool kvl_delete_file(const wchar_t* path) { return path && DeleteFileW(path) != 0; }

// Works depth first, because RemoveDirectoryW takes only an empty directory. The first failure
// ends the work, and entries deleted before it stay deleted.
bool kvl_delete_dir(const wchar_t* path, bool recursive)
{
    if (!path || !*path)
        return false;
    // A junction or a directory link goes as a link: what it points to lies outside the tree.
    if (!recursive || IsReparsePoint(GetFileAttributesW(path)))
        return RemoveDirectoryW(path) != 0;
    kvl_wstring folder(path);
    if (folder.back() != L'\\')
        folder += L'\\';
    kvl_file_item_list items;
    // The search handle is closed before any deletion starts. If listing fails, the list is empty
    // and the final RemoveDirectoryW decides the result.
    kvl_enumerate_directory((folder + L"*").c_str(), items);
    for (const kvl_file_item_descriptor& item : items)
    {
        kvl_wstring child = folder + item.name;
        bool removed = false;
        if (!(item.attributes & FILE_ATTRIBUTE_DIRECTORY))
            removed = kvl_delete_file(child.c_str());
        else if (IsReparsePoint(item.attributes))
            removed = RemoveDirectoryW(child.c_str()) != 0;
        else
            removed = kvl_delete_dir(child.c_str(), true);
        if (!removed)
            return false;
    }
    return RemoveDirectoryW(path) != 0;
}

bool kvl_file_stat(const wchar_t* path, struct _stat64* pStat) { return path && pStat && _wstat64(path, pStat) == 0; }

// The caller owns the returned stream and must close it with fclose.
FILE* kvl_file_open(const wchar_t* path, const wchar_t* mode) { return path && mode ? _wfopen(path, mode) : nullptr; }
}
}
