/// @file
/// Data streams: a reference-counted stream of bytes, opened by URL through the process-wide
/// scheme registry ("file" is registered when the library loads), and the memory stream.
/// The registry may be used from any thread; one stream is used by one thread at a time.
#pragma once

#include "Interface.h"
#include "Platform.h"
#include "Result.h"

namespace kvl
{
enum KVL_STREAM_OPEN
{
    KVL_STREAM_OPEN_READ = 0,        ///< an existing file, for reading (also any unknown value)
    KVL_STREAM_OPEN_WRITE = 1,       ///< create or truncate, write only
    KVL_STREAM_OPEN_READ_WRITE = 2,  ///< create or truncate, read and write
    KVL_STREAM_OPEN_APPEND = 3,      ///< create if missing, read and write, every write at the end
};

/// What other openers of the same file may do while it is open.
enum KVL_FILE_SHARE
{
    KVL_FILE_SHARE_NONE = 0,
    KVL_FILE_SHARE_READ = 1,
    KVL_FILE_SHARE_WRITE = 2,
    KVL_FILE_SHARE_READ_WRITE = 3,
};

enum KVL_SEEK_FROM
{
    KVL_SEEK_FROM_BEGIN = 0,
    KVL_SEEK_FROM_CURRENT = 1,
    KVL_SEEK_FROM_END = 2,
};

class KVLDataStream : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xdb08fe70, 0xb743, 0x4c26, 0xb2, 0x77, 0xa5, 0xc8, 0xe8, 0x14, 0xda, 0x04);
    }
    virtual KVL_RESULT Open(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode) = 0;
    virtual KVL_RESULT Close() = 0;
    /// pRead and pWritten may be null.
    virtual KVL_RESULT Read(void* pData, size_t size, size_t* pRead) = 0;
    virtual KVL_RESULT Write(const void* pData, size_t size, size_t* pWritten) = 0;
    /// pNewPosition may be null.
    virtual KVL_RESULT Seek(KVL_SEEK_FROM origin, kvl_int64 position, kvl_int64* pNewPosition) = 0;
    virtual KVL_RESULT GetPosition(kvl_int64* pPosition) = 0;
    virtual KVL_RESULT GetSize(kvl_int64* pSize) = 0;
    virtual bool IsSeekable() = 0;
};

/// Makes a new stream whose reference count is still zero.
typedef KVLDataStream* (*KVLDataStreamCreator)();

/// The scheme registry. Entries are kept in registration order; the first entry of a name wins.
class KVL_CORE_LINK KVLDataStreamFactory
{
public:
    KVLDataStreamFactory();
    KVLDataStreamFactory(const KVLDataStreamFactory&);
    KVLDataStreamFactory& operator=(const KVLDataStreamFactory&);
    virtual ~KVLDataStreamFactory();

    static KVLDataStreamFactory& get();

    /// A new stream of the scheme (exact, case-sensitive match), acquired once, in *ppStream;
    /// KVL_NOT_SUPPORTED and *ppStream untouched when no entry has that name.
    virtual KVL_RESULT CreateStream(const wchar_t* scheme, KVLDataStream** ppStream) = 0;
    virtual void RegisterScheme(const wchar_t* scheme, KVLDataStreamCreator creator) = 0;
    /// Removes the first entry made with this creator.
    virtual void UnregisterScheme(KVLDataStreamCreator creator) = 0;
    virtual size_t GetSchemeCount() = 0;
    /// Null when index is not below the count; valid until that entry is removed.
    virtual const wchar_t* GetSchemeName(size_t index) = 0;
};

extern "C" {
/// Opens the URL through the stream of its scheme ("file" when it has none). On success the
/// caller owns one reference; on failure *ppStream is left as it was.
KVL_CORE_LINK KVL_RESULT KVLOpenDataStream(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode, KVLDataStream** ppStream);
/// An empty memory stream with one reference. The modes are accepted and ignored.
KVL_CORE_LINK KVL_RESULT KVLCreateMemoryDataStream(KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode, KVLDataStream** ppStream);
}
}
