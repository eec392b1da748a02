// The "file" scheme: a file opened through the C runtime's descriptors in untranslated mode.
#pragma once

#include "core/DataStream.h"
#include "core/String.h"

#include <stdint.h>

#include <vector>

namespace kvl
{
class KVLDataStreamFileImpl : public KVLInterfaceImpl<KVLDataStream>
{
public:
    KVLDataStreamFileImpl();

    KVL_RESULT Open(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode) override;
    KVL_RESULT Close() override;
    KVL_RESULT Read(void* pData, size_t size, size_t* pRead) override;
    KVL_RESULT Write(const void* pData, size_t size, size_t* pWritten) override;
    KVL_RESULT Seek(KVL_SEEK_FROM origin, kvl_int64 position, kvl_int64* pNewPosition) override;
    KVL_RESULT GetPosition(kvl_int64* pPosition) override;
    KVL_RESULT GetSize(kvl_int64* pSize) override;
    bool IsSeekable() override { return true; }

    // The registry's creator for "file".
    static KVLDataStream* Create();
    static const wchar_t* TraceScope() { return L"KVLDataStreamFileImpl"; }

protected:
    ~KVLDataStreamFileImpl() override;

private:
    kvl_int32 m_iFileDescriptor;  // -1 while closed
    kvl_wstring m_url;            // as last given to Open
};

// Cuts the file at the path (a path, not a URL) back to `size` bytes: an append that failed
// half way is taken back by whoever holds the file's append lock.
KVL_RESULT KVLTruncateFile(const wchar_t* path, kvl_int64 size);
// A file's size and last write time (100 ns units) by path; false when there is no file.
struct KVLFileStamp
{
    kvl_int64 size = -1;
    kvl_uint64 written = 0;
    bool operator==(const KVLFileStamp& o) const { return size == o.size && written == o.written; }
};
bool KVLGetFileStamp(const wchar_t* path, KVLFileStamp* pStamp);
// The whole of a file of at most `limit` bytes by path, in one read; false when there is none
// or it is larger. For the library's own small files, which no caller's scheme serves.
bool KVLReadSmallFile(const wchar_t* path, size_t limit, std::vector<uint8_t>* pBytes);
// Puts the file `from` in the place of `to` in one step (paths, not URLs): a reader of `to`
// finds the old file or the new one, never a part.
KVL_RESULT KVLReplaceFile(const wchar_t* from, const wchar_t* to);
}
