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
/// How a stream opens its target.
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

/// Where a Seek position counts from.
enum KVL_SEEK_FROM
{
    KVL_SEEK_FROM_BEGIN = 0,
    KVL_SEEK_FROM_CURRENT = 1,
    KVL_SEEK_FROM_END = 2,
};

/// A stream of bytes with a position. Streams of the registry are made closed; Open binds one
/// to its target. Used by one thread at a time.
class KVLDataStream : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xdb08fe70, 0xb743, 0x4c26, 0xb2, 0x77, 0xa5, 0xc8, 0xe8, 0x14, 0xda, 0x04);
    }
    /// Opens the URL (or path) in that mode, letting others share as shareMode says; a stream
    /// that is open already is closed first. KVL_FAIL when the target cannot be opened,
    /// KVL_INVALID_ARG for a URL that names no file.
    virtual KVL_RESULT Open(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode) = 0;
    /// Closes the target; later reads and writes fail until the next Open.
    virtual KVL_RESULT Close() = 0;
    /// Reads up to size bytes from the position, the count in *pRead: KVL_EOF with 0 at the end,
    /// KVL_FILE_NOT_OPEN before Open. pRead and pWritten may be null.
    virtual KVL_RESULT Read(void* pData, size_t size, size_t* pRead) = 0;
    /// Writes size bytes at the position (at the end in append mode), the count in *pWritten;
    /// KVL_FAIL when fewer went, KVL_FILE_NOT_OPEN before Open.
    virtual KVL_RESULT Write(const void* pData, size_t size, size_t* pWritten) = 0;
    /// Moves the position to origin + position; the new position in *pNewPosition (may be null).
    virtual KVL_RESULT Seek(KVL_SEEK_FROM origin, kvl_int64 position, kvl_int64* pNewPosition) = 0;
    /// The byte position of the next read or write.
    virtual KVL_RESULT GetPosition(kvl_int64* pPosition) = 0;
    /// The target's size in bytes.
    virtual KVL_RESULT GetSize(kvl_int64* pSize) = 0;
    /// True when Seek can move the position.
    virtual bool IsSeekable() = 0;
};

/// Makes a new stream whose reference count is still zero.
typedef KVLDataStream* (*KVLDataStreamCreator)();

/// The scheme registry. Entries are kept in registration order; the first entry of a name wins.
class KVL_CORE_LINK KVLDataStreamFactory
{
public:
    KVLDataStreamFactory();
    /// Copies make a new, empty base (the registry itself is one object).
    KVLDataStreamFactory(const KVLDataStreamFactory&);
    /// Keeps this object as it is.
    KVLDataStreamFactory& operator=(const KVLDataStreamFactory&);
    virtual ~KVLDataStreamFactory();

    /// The process-wide registry, built as the library loads with "file" registered.
    static KVLDataStreamFactory& get();

    /// A new stream of the scheme (exact, case-sensitive match), acquired once, in *ppStream;
    /// KVL_NOT_SUPPORTED and *ppStream untouched when no entry has that name.
    virtual KVL_RESULT CreateStream(const wchar_t* scheme, KVLDataStream** ppStream) = 0;
    /// Appends an entry (the name is copied); an earlier entry of the same name keeps winning.
    virtual void RegisterScheme(const wchar_t* scheme, KVLDataStreamCreator creator) = 0;
    /// Removes the first entry made with this creator.
    virtual void UnregisterScheme(KVLDataStreamCreator creator) = 0;
    /// The number of entries.
    virtual size_t GetSchemeCount() = 0;
    /// Null when index is not below the count; valid until that entry is removed.
    virtual const wchar_t* GetSchemeName(size_t index) = 0;
};

extern "C" {
/// Opens the URL through the stream of its scheme ("file" when it has none). On success the
/// caller owns one reference; on failure *ppStream is left as it was. An unknown scheme is
/// KVL_NOT_SUPPORTED with no trace line (callers probe schemes). A leading slash is dropped
/// from a file's name as it is before a drive letter: "/data/x" and "file:///data/x" open
/// data/x, "file:///C:/x" opens C:/x.
KVL_CORE_LINK KVL_RESULT KVLOpenDataStream(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode, KVLDataStream** ppStream);
/// An empty memory stream with one reference. The modes are accepted and ignored.
KVL_CORE_LINK KVL_RESULT KVLCreateMemoryDataStream(KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode, KVLDataStream** ppStream);
}
}
