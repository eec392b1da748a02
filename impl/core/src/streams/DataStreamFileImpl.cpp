/*
 * Implements file streams on C runtime descriptors, plus a few helpers that work on plain paths.
 * Open turns the URL into a local path and obtains the descriptor that the other stream methods
 * use; while it is -1 they report KVL_FILE_NOT_OPEN, except Close, which succeeds. The file
 * position is kept by the runtime, not by the object, so reads, writes and seeks all move the same
 * one. The path helpers open and close their own handles and share nothing with a stream.
 */
#include "streams/DataStreamFileImpl.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <limits.h>
#include <share.h>
#include <stdio.h>
#include <sys/stat.h>

#include "streams/Url.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
// Write and read-write both create the file and empty an existing one. Append also creates it but
// keeps the contents, and the runtime moves to the end before each write. Any other mode is
// read-only and needs an existing file.
int OpenFlags(KVL_STREAM_OPEN mode)
{
    switch (mode)
    {
    case KVL_STREAM_OPEN_WRITE:
        return _O_BINARY | _O_WRONLY | _O_CREAT | _O_TRUNC;
    case KVL_STREAM_OPEN_READ_WRITE:
        return _O_BINARY | _O_RDWR | _O_CREAT | _O_TRUNC;
    case KVL_STREAM_OPEN_APPEND:
        return _O_BINARY | _O_RDWR | _O_CREAT | _O_APPEND;
    default:
        return _O_BINARY | _O_RDONLY;
    }
}

// The stream's values say what others may still do, the runtime's say what is denied, so the two
// look inverted: sharing for read becomes deny write.
int ShareFlags(KVL_FILE_SHARE share)
{
    switch (share)
    {
    case KVL_FILE_SHARE_NONE:
        return _SH_DENYRW;
    case KVL_FILE_SHARE_READ:
        return _SH_DENYWR;
    case KVL_FILE_SHARE_WRITE:
        return _SH_DENYRD;
    case KVL_FILE_SHARE_READ_WRITE:
        return _SH_DENYNO;
    default:
        return 0;
    }
}

int SeekOrigin(KVL_SEEK_FROM origin)
{
    switch (origin)
    {
    case KVL_SEEK_FROM_CURRENT:
        return SEEK_CUR;
    case KVL_SEEK_FROM_END:
        return SEEK_END;
    default:
        return SEEK_SET;
    }
}

// The C runtime counts in int: one call moves at most this much.
const size_t kMaxTransfer = INT_MAX;
}

KVLDataStreamFileImpl::KVLDataStreamFileImpl() : m_iFileDescriptor(-1) {}

KVLDataStreamFileImpl::~KVLDataStreamFileImpl() { Close(); }

// Throws bad_alloc when memory is short, which CreateStream catches. The first reference is
// acquired there, not here.
KVLDataStream* KVLDataStreamFileImpl::Create() { return new KVLDataStreamFileImpl; }

KVL_RESULT KVLDataStreamFileImpl::Open(const wchar_t* pFileUrl, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode)
{
    // The old file is closed before the new arguments are checked, so a failed Open leaves the
    // stream closed.
    if (m_iFileDescriptor != -1)
        Close();
    KVL_RETURN_IF_FALSE(pFileUrl != NULL, KVL_INVALID_POINTER);
    m_url = pFileUrl;
    kvl_wstring path;
    KVL_RETURN_IF_FALSE(KVLUrl::Unescape(KVLUrl(pFileUrl).GetLocalPath(), path), KVL_INVALID_ARG,
                        L"Open() - malformed escape in %s", pFileUrl);
    KVL_RETURN_IF_FALSE(!path.empty(), KVL_INVALID_ARG, L"Open() - no file in %s", pFileUrl);
    // The permission bits matter only when this call creates the file.
    m_iFileDescriptor = _wsopen(path.c_str(), OpenFlags(openMode), ShareFlags(shareMode), 0666);
    return m_iFileDescriptor == -1 ? KVL_FAIL : KVL_OK;
}

KVL_RESULT KVLDataStreamFileImpl::Close()
{
    if (m_iFileDescriptor == -1)
        return KVL_OK;
    int result = _close(m_iFileDescriptor);
    // Forgotten even if closing failed: the runtime may hand the same number to another file,
    // which a second close would then hit.
    m_iFileDescriptor = -1;
    return result == 0 ? KVL_OK : KVL_FAIL;
}

KVL_RESULT KVLDataStreamFileImpl::Read(void* pData, size_t size, size_t* pRead)
{
    KVL_RETURN_IF_FALSE(m_iFileDescriptor != -1, KVL_FILE_NOT_OPEN, L"Read() - File not open");
    // A request above INT_MAX is shortened, not refused, so KVL_OK can come with fewer bytes than
    // asked for and callers must go by *pRead. Reading 16 bytes from a 10-byte file gives 10 with
    // KVL_OK, then 0 with KVL_EOF.
    int got = _read(m_iFileDescriptor, pData, unsigned(size < kMaxTransfer ? size : kMaxTransfer));
    // A failed read reports 0 bytes, never a count of all bits set.
    if (pRead)
        *pRead = got > 0 ? size_t(got) : 0;
    if (got == 0)
        return KVL_EOF;
    return got < 0 ? KVL_FAIL : KVL_OK;
}

KVL_RESULT KVLDataStreamFileImpl::Write(const void* pData, size_t size, size_t* pWritten)
{
    KVL_RETURN_IF_FALSE(m_iFileDescriptor != -1, KVL_FILE_NOT_OPEN, L"Write() - File not Open");
    // Unlike a read, an oversized write is refused whole and nothing reaches the file. A write cut
    // short, as by a full disk, returns KVL_FAIL with the bytes that did go out in *pWritten.
    int put = size <= kMaxTransfer ? _write(m_iFileDescriptor, pData, unsigned(size)) : -1;
    if (pWritten)
        *pWritten = put > 0 ? size_t(put) : 0;
    return put >= 0 && size_t(put) == size ? KVL_OK : KVL_FAIL;
}

KVL_RESULT KVLDataStreamFileImpl::Seek(KVL_SEEK_FROM origin, kvl_int64 position, kvl_int64* pNewPosition)
{
    KVL_RETURN_IF_FALSE(m_iFileDescriptor != -1, KVL_FILE_NOT_OPEN, L"Seek() - File not Open");
    kvl_int64 reached = _lseeki64(m_iFileDescriptor, position, SeekOrigin(origin));
    if (reached == -1)
        return KVL_FAIL;
    if (pNewPosition)
        *pNewPosition = reached;
    return KVL_OK;
}

KVL_RESULT KVLDataStreamFileImpl::GetPosition(kvl_int64* pPosition)
{
    KVL_RETURN_IF_FALSE(pPosition != NULL, KVL_INVALID_POINTER);
    KVL_RETURN_IF_FALSE(m_iFileDescriptor != -1, KVL_FILE_NOT_OPEN, L"GetPosition() - File not Open");
    kvl_int64 position = _telli64(m_iFileDescriptor);
    if (position == -1)
        return KVL_FAIL;
    *pPosition = position;
    return KVL_OK;
}

KVL_RESULT KVLDataStreamFileImpl::GetSize(kvl_int64* pSize)
{
    KVL_RETURN_IF_FALSE(pSize != NULL, KVL_INVALID_POINTER);
    KVL_RETURN_IF_FALSE(m_iFileDescriptor != -1, KVL_FILE_NOT_OPEN, L"GetSize() - File not open");
    kvl_int64 position = _telli64(m_iFileDescriptor);
    if (position == -1)
        return KVL_FAIL;
    kvl_int64 end = _lseeki64(m_iFileDescriptor, 0, SEEK_END);
    // The position goes back before the result is checked, so the failure return below does not
    // skip it.
    _lseeki64(m_iFileDescriptor, position, SEEK_SET);
    if (end == -1)
        return KVL_FAIL;
    *pSize = end;
    return KVL_OK;
}

KVL_RESULT KVLTruncateFile(const wchar_t* path, kvl_int64 size)
{
    KVL_RETURN_IF_FALSE(path != NULL && size >= 0, KVL_INVALID_ARG);
    // Without the create flag a missing file is an error, not a new empty one.
    int fd = _wsopen(path, _O_BINARY | _O_RDWR, _SH_DENYNO, 0666);
    if (fd == -1)
        return KVL_FAIL;
    bool cut = _chsize_s(fd, size) == 0;
    // Closed in a separate statement, so the descriptor is released even when the cut failed.
    bool closed = _close(fd) == 0;
    return cut && closed ? KVL_OK : KVL_FAIL;
}

KVL_RESULT KVLReplaceFile(const wchar_t* from, const wchar_t* to)
{
    KVL_RETURN_IF_FALSE(from != NULL && to != NULL, KVL_INVALID_ARG);
    // Copying is not allowed by these flags, so a move to another volume fails instead of becoming
    // a gradual copy that readers could catch half done.
    return MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING) ? KVL_OK : KVL_FAIL;
}

bool KVLGetFileStamp(const wchar_t* path, KVLFileStamp* pStamp)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (path == nullptr || !GetFileAttributesExW(path, GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return false;
    // The size comes in two 32-bit halves: high 1 and low 5 make 4294967301. Widening before the
    // shift keeps the high half.
    pStamp->size = kvl_int64((kvl_uint64(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
    pStamp->written = (kvl_uint64(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
    return true;
}

bool KVLReadSmallFile(const wchar_t* path, size_t limit, std::vector<uint8_t>* pBytes)
{
    // Sharing for delete as well lets another process replace or remove the file while it is being
    // read here.
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    LARGE_INTEGER size;
    bool ok = GetFileSizeEx(file, &size) && size.QuadPart >= 0 && kvl_uint64(size.QuadPart) <= limit;
    if (ok)
    {
        pBytes->resize(size_t(size.QuadPart));
        DWORD got = 0;
        // An empty file succeeds without a read. Otherwise the count must match exactly, so a file
        // that shrank after its size was taken is refused; pBytes has been resized by then.
        ok = pBytes->empty() || (ReadFile(file, pBytes->data(), DWORD(pBytes->size()), &got, nullptr) &&
                                 got == pBytes->size());
    }
    CloseHandle(file);
    return ok;
}
}
