// The binary cache: the process-wide folder object and the stream of one cache file.
//
// A cache file is a sequence of records: tag (1 byte), payload size N (4 bytes, little-
// endian), N payload bytes. Tag '3' is a key record (N = 8, the 64-bit key), tag 'f' a data
// record holding the binary of the key record before it; other tags are skipped. Each entry is
// a key record followed at once by its data record, appended at the end of the file.
#pragma once

#include <memory>
#include <vector>

#include "core/Cache.h"
#include "streams/DataStreamFileImpl.h"
#include "core/String.h"
#include "core/Thread.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLCacheImpl : public KVLCache
{
public:
    // The folder is %APPDATA%\ORL\cl.cache, or, when APPDATA is missing or too long,
    // ORL\cl.cache beside the program (said in one trace line). Every missing level is made.
    KVLCacheImpl();

    KVL_RESULT GetStream(const wchar_t* name, KVLCacheStream** ppStream) override;
    const kvl_wstring& GetFolder() const { return m_folder; }

    // The process's cache, made by the first caller; null while the library is not loaded.
    static KVLCacheImpl* Instance();
    // Unload: destroys the cache if it was ever made.
    static void Destroy();
    static const wchar_t* TraceScope() { return L"KVLCacheImpl"; }
    // Guards the making of the instance; built at load.
    static KVLProcessObject<KVLCriticalSection> s_createLock;

private:
    kvl_wstring m_folder;
    static KVLCacheImpl* s_instance;  // written under s_createLock
};

class KVLCacheStreamImpl : public KVLInterfaceImpl<KVLCacheStream>
{
public:
    // Loads the index of the file (an absent or unreadable file is an empty cache).
    explicit KVLCacheStreamImpl(const wchar_t* path);

    KVL_RESULT Read(kvl_uint64 key, std::vector<uint8_t>* pData) override;
    KVL_RESULT Write(kvl_uint64 key, const void* pData, kvl_uint32 size) override;

    struct Entry
    {
        kvl_uint64 key;
        kvl_uint64 offset;  // of the data in the file
        kvl_uint32 size;
    };
    // Under the stream's lock: the entries in file order.
    std::vector<Entry> GetIndex();

    static const wchar_t* TraceScope() { return L"KVLCacheStreamImpl"; }
    // The name of the mutex that makes appends to the file whole across processes.
    static kvl_wstring AppendLockName(const kvl_wstring& path);

private:
    ~KVLCacheStreamImpl() override;
    // A file below the index size is kept as read at opening, with its stamp: the first
    // Reads of a device that just opened its cache need no second open of the file.
    void KeepSmallFile(KVLDataStream* pStream, kvl_int64 size, const KVLFileStamp& stamp);

    kvl_wstring m_path;
    kvl_wstring m_url;  // opens m_path as it is
    std::vector<Entry> m_index;  // guarded by m_lock
    std::vector<uint8_t> m_bytes;  // guarded by m_lock; empty once the file may have changed
    KVLFileStamp m_bytesStamp;
    KVLCriticalSection m_lock;
    // Named after the file: makes each append whole against other processes' appends. Made
    // by the first Write (guarded by m_lock): a stream that only reads needs none.
    std::unique_ptr<KVLMutex> m_pAppendLock;
};
}
