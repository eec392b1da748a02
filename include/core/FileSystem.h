/// @file
/// Paths and the file system. Paths are wide, with the backslash as separator. The
/// functions keep no state; the current directory and the environment are read at each call.
#pragma once

#include <stdio.h>
#include <sys/stat.h>

#include <vector>

#include "Platform.h"
#include "String.h"

namespace kvl
{
/// Splits a path into folder (with its trailing separator), file name and extension.
class KVL_CORE_LINK KVLFilePathParser
{
public:
    /// Holds three empty parts.
    KVLFilePathParser();
    /// Parses path at once (see Parse).
    explicit KVLFilePathParser(const wchar_t* path);
    virtual ~KVLFilePathParser();

    /// False for an empty (or null) path.
    bool Parse(const wchar_t* path);

    /// The extension without its dot; empty when the name has none.
    const kvl_wstring& GetExtension() const { return m_extension; }
    /// The file name without folder and extension.
    const kvl_wstring& GetFileName() const { return m_fileName; }
    /// The folder with its trailing separator; empty for a bare name.
    const kvl_wstring& GetFolder() const { return m_folder; }

private:
    kvl_wstring m_extension;
    kvl_wstring m_fileName;
    kvl_wstring m_folder;
};

/// One entry of a directory listing.
struct kvl_file_item_descriptor
{
    kvl_uint32 attributes;  ///< 16: a directory
    kvl_int64 creationTime;   ///< seconds since 1970 UTC
    /// Seconds since 1970 UTC.
    kvl_int64 lastAccessTime;
    /// Seconds since 1970 UTC.
    kvl_int64 lastWriteTime;
    /// Bytes (0 for a directory).
    kvl_uint64 size;
    /// The entry's name, without folder, terminated.
    wchar_t name[260];
};

/// A directory listing, as kvl_enumerate_directory fills it.
typedef std::vector<kvl_file_item_descriptor> kvl_file_item_list;

/// The running program's full path; empty when it does not fit the platform's path buffer.
KVL_CORE_LINK kvl_wstring kvl_get_process_path();
/// The running program's folder, without a trailing separator; empty as above.
KVL_CORE_LINK kvl_wstring kvl_get_process_folder();
/// The current directory; empty when it cannot be read or does not fit.
KVL_CORE_LINK kvl_wstring kvl_get_current_path();
/// The current directory without a trailing separator.
KVL_CORE_LINK kvl_wstring kvl_get_current_folder();

extern "C" {
/// `%APPDATA%\ORL\` into the buffer; false when APPDATA is missing or the buffer is too small
/// (nothing is written then).
KVL_CORE_LINK bool kvl_get_application_data_path(wchar_t* buffer, kvl_uint32 size);
/// True for a path with a drive (a ':') or a UNC path ("\\\\server"); false for null.
KVL_CORE_LINK bool kvl_path_is_absolute(const wchar_t* path);
/// Makes every '/' of the text '\\', in place; null is ignored.
KVL_CORE_LINK void kvl_path_fix_os_slashes(wchar_t* path);
/// Removes "." and ".." components. The result is at most one character longer than the
/// source ("C:" gives "C:\\", "" gives "\\"): the output must hold wcslen(source) + 2
/// characters, terminator included.
KVL_CORE_LINK bool kvl_get_canonic_path(const wchar_t* source, wchar_t* output);
/// The same into a buffer of `size` characters; false, with nothing written, when the result
/// and its terminator do not fit.
KVL_CORE_LINK bool kvl_get_canonic_path_sized(const wchar_t* source, wchar_t* output, kvl_uint32 size);
/// The path from the base folder to the target into a buffer of 1024 characters; false when
/// the two share no leading component, an argument is null or a path exceeds 1023 characters.
KVL_CORE_LINK bool kvl_get_relative_path_to(const wchar_t* base, const wchar_t* target, wchar_t* output);
/// Creates every folder along the path; always true.
KVL_CORE_LINK bool kvl_make_dir(const wchar_t* path);
/// True when the path (a trailing separator allowed) names a directory.
KVL_CORE_LINK bool kvl_dir_exists(const wchar_t* path);
/// Deletes the file; false for null or when the platform refuses.
KVL_CORE_LINK bool kvl_delete_file(const wchar_t* path);
/// Removes the directory; recursive removes its contents first (a link is removed as a link,
/// never followed). False for an empty path or when anything could not be removed.
KVL_CORE_LINK bool kvl_delete_dir(const wchar_t* path, bool recursive);
/// The C runtime's _wstat64 of the path into *pStat; false for null arguments or a failure.
KVL_CORE_LINK bool kvl_file_stat(const wchar_t* path, struct _stat64* pStat);
/// _wfopen(path, mode); null for null arguments or a failure. The caller closes it with fclose.
KVL_CORE_LINK FILE* kvl_file_open(const wchar_t* path, const wchar_t* mode);
}

/// Directories first, then files, each group by name in the collation of the global locale;
/// "." and ".." left out. False when nothing matches the pattern.
KVL_CORE_LINK bool kvl_enumerate_directory(const wchar_t* pattern, kvl_file_item_list& items);
}
