#include "compute/CacheImpl.h"
#include "compute/CacheIndexFile.h"

#include <string.h>
#include <wchar.h>

#include <new>

#include "core/Check.h"
#include "core/DataStream.h"
#include "core/FileSystem.h"
#include "core/Trace.h"
#include "streams/DataStreamFileImpl.h"
#include "streams/Url.h"

namespace kvl
{
KVLProcessObject<KVLCriticalSection> KVLCacheImpl::s_createLock;
KVLCacheImpl* KVLCacheImpl::s_instance = nullptr;

namespace
{
const kvl_uint32 kAppDataBuffer = 1024;
const wchar_t kCacheFolder[] = L"cl.cache";
const wchar_t kFallbackFolder[] = L"ORL\\cl.cache";

const uint8_t kKeyTag = 0x33;
const uint8_t kDataTag = 0x66;
const size_t kRecordHead = 5;                                   // tag and payload size
const size_t kEntryHead = kRecordHead + 8 + kRecordHead;       // key record, data record's head
// Readers let writers in: a reader that denied writing would make another process's append
// fail and its entry be lost. An entry still being appended reads as cut short, so absent.
const KVL_FILE_SHARE kReadShare = KVL_FILE_SHARE_READ_WRITE;
// Another process holds the append lock only for one append.
const kvl_uint32 kAppendWait = 30000;
// From this many entries and bytes on, opening keeps an index beside the file (a smaller file
// parses faster than another file is opened).
const size_t kIndexedEntries = 32;
const kvl_int64 kIndexedSize = 256 * 1024;

kvl_wstring FallbackFolder()
{
    kvl_wstring base = kvl_get_process_folder();
    if (base.empty())
        base = kvl_get_current_path();
    if (base.empty())
        return kFallbackFolder;
    return base + L"\\" + kFallbackFolder;
}

void PutLe(uint8_t* p, kvl_uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        p[i] = uint8_t(value >> (8 * i));
}

kvl_uint64 GetLe(const uint8_t* p, int bytes)
{
    kvl_uint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

}

kvl_wstring KVLCacheStreamImpl::AppendLockName(const kvl_wstring& path)
{
    kvl_wstring upper = kvl_string_to_upper(path);
    kvl_uint64 hash = 0xCBF29CE484222325ull;
    for (wchar_t c : upper)
    {
        hash = (hash ^ (c == L'/' ? L'\\' : c)) * 0x100000001B3ull;
    }
    return kvl_string_format(L"Local\\kvl.cache.%08x%08x", kvl_uint32(hash >> 32), kvl_uint32(hash));
}

namespace
{

// Reads the record heads of a cache file through a small window, seeking over payloads.
class RecordReader
{
public:
    RecordReader(KVLDataStream* pStream, kvl_int64 fileSize, kvl_int64 start)
        : m_pStream(pStream), m_fileSize(fileSize), m_pos(start), m_windowStart(start)
    {
    }

    // The next `count` bytes at the cursor; false when the file ends first.
    bool Take(uint8_t* pOut, size_t count)
    {
        if (kvl_int64(count) > m_fileSize - m_pos)
            return false;
        if (m_pos < m_windowStart || m_pos + kvl_int64(count) > m_windowStart + kvl_int64(m_windowSize))
        {
            if (!Fill())
                return false;
            if (kvl_int64(count) > kvl_int64(m_windowSize))
                return false;
        }
        memcpy(pOut, m_window + (m_pos - m_windowStart), count);
        m_pos += count;
        return true;
    }
    // Moves the cursor over `count` bytes; false when they run past the end of the file.
    bool Skip(kvl_uint64 count)
    {
        if (count > kvl_uint64(m_fileSize - m_pos))
            return false;
        m_pos += kvl_int64(count);
        return true;
    }
    kvl_int64 Position() const { return m_pos; }

private:
    bool Fill()
    {
        kvl_int64 reached = -1;
        if (m_pStream->Seek(KVL_SEEK_FROM_BEGIN, m_pos, &reached) != KVL_OK || reached != m_pos)
            return false;
        m_windowStart = m_pos;
        m_windowSize = 0;
        size_t got = 0;
        if (m_pStream->Read(m_window, sizeof(m_window), &got) != KVL_OK)
            return false;
        m_windowSize = got;
        return true;
    }

    KVLDataStream* m_pStream;
    kvl_int64 m_fileSize;
    kvl_int64 m_pos;
    kvl_int64 m_windowStart;
    size_t m_windowSize = 0;
    // Enough for the heads of one entry and the start of its data.
    uint8_t m_window[512];
};

// Parses the record heads from `from`. Loading stops where the file ends: a record cut short,
// or an entry whose data runs past the end, is left out. Not a member: the key-size line
// names the source. The point after the last whole data record comes back.
KVLCacheParsePoint LoadIndex(KVLDataStream* pStream, kvl_int64 fileSize, KVLCacheParsePoint from,
                     std::vector<KVLCacheStreamImpl::Entry>& index)
{
    RecordReader reader(pStream, fileSize, from.position);
    KVLCacheParsePoint reached = from;
    kvl_uint64 key = from.key;
    uint8_t head[kRecordHead];
    while (reader.Take(head, kRecordHead))
    {
        kvl_uint32 size = kvl_uint32(GetLe(head + 1, 4));
        if (head[0] == kKeyTag)
        {
            KVL_ASSERT(size == sizeof(key));
            if (size != sizeof(key))
            {
                // A key of another size is not a key: skip the record whole, so the records
                // behind it still parse, and attach no data to it.
                key = 0;
                if (!reader.Skip(size))
                    return reached;
                continue;
            }
            uint8_t raw[8];
            if (!reader.Take(raw, 8))
                return reached;
            key = GetLe(raw, 8);
            continue;
        }
        kvl_int64 offset = reader.Position();
        if (!reader.Skip(size))
            return reached;
        if (head[0] == kDataTag && key != 0)
        {
            index.push_back({key, kvl_uint64(offset), size});
            reached.position = reader.Position();
            reached.key = key;
        }
    }
    return reached;
}

// Reads the whole of `size` bytes at the stream's position.
bool ReadAll(KVLDataStream* pStream, uint8_t* pOut, size_t size)
{
    while (size > 0)
    {
        size_t got = 0;
        if (pStream->Read(pOut, size, &got) != KVL_OK || got == 0)
            return false;
        pOut += got;
        size -= got;
    }
    return true;
}

// Takes the append lock. A lock left by a process that died is handed over owned, though
// Lock reports it as not taken: a release that succeeds shows it was ours, and the lock is
// taken again (the dead writer's entry, if any, was cut short and reads as absent).
bool TakeAppendLock(KVLMutex& mutex)
{
    if (mutex.Lock(kAppendWait))
        return true;
    return mutex.Unlock() && mutex.Lock(kAppendWait);
}

// Releases the append lock whatever Lock answered.
class AppendLockHolder
{
public:
    explicit AppendLockHolder(KVLMutex& mutex) : m_mutex(mutex), m_locked(TakeAppendLock(mutex)) {}
    ~AppendLockHolder() { m_mutex.Unlock(); }
    bool Locked() const { return m_locked; }

private:
    KVLMutex& m_mutex;
    bool m_locked;
};

class StreamHolder
{
public:
    StreamHolder() : m_p(nullptr) {}
    ~StreamHolder()
    {
        if (m_p)
        {
            m_p->Close();
            m_p->Release();
        }
    }
    KVLDataStream** operator&() { return &m_p; }
    KVLDataStream* operator->() const { return m_p; }
    KVLDataStream* Get() const { return m_p; }

private:
    KVLDataStream* m_p;
};
}

KVLCacheImpl::KVLCacheImpl()
{
    wchar_t buffer[kAppDataBuffer];
    if (kvl_get_application_data_path(buffer, kAppDataBuffer))
    {
        m_folder = kvl_wstring(buffer) + kCacheFolder;
    }
    else
    {
        m_folder = FallbackFolder();
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 1,
                  L"APPDATA is missing or too long: the program cache is kept in %s", m_folder.c_str());
    }
    // Made level by level only when it is not there: one query otherwise.
    if (!kvl_dir_exists(m_folder.c_str()))
        kvl_make_dir(m_folder.c_str());
}

KVL_RESULT KVLCacheImpl::GetStream(const wchar_t* name, KVLCacheStream** ppStream)
{
    KVL_RETURN_IF_INVALID_POINTER(name);
    KVL_RETURN_IF_INVALID_POINTER(ppStream);
    // A name is one file of the folder, never a way out of it.
    KVL_RETURN_IF_FALSE(name[0] != L'\0' && !wcspbrk(name, L"\\/:"), KVL_INVALID_ARG,
                        L"GetStream() - %s is not a file name", name);
    try
    {
        kvl_wstring path = m_folder + L"\\" + name;
        KVLCacheStream* pStream = new KVLCacheStreamImpl(path.c_str());
        pStream->Acquire();
        *ppStream = pStream;
        return KVL_OK;
    }
    catch (const std::bad_alloc&)
    {
    }
    KVL_RETURN_IF_FALSE(!"out of memory", KVL_OUT_OF_MEMORY, L"GetStream() - out of memory");
    return KVL_OUT_OF_MEMORY;
}

KVLCacheImpl* KVLCacheImpl::Instance()
{
    KVLCacheImpl* current = __atomic_load_n(&s_instance, __ATOMIC_ACQUIRE);
    if (current)
        return current;
    KVLCriticalSection* pLock = s_createLock.Get();
    if (!pLock)
        return nullptr;
    KVLLock lock(pLock);
    if (s_instance)
        return s_instance;
    try
    {
        __atomic_store_n(&s_instance, new KVLCacheImpl, __ATOMIC_RELEASE);
    }
    catch (const std::bad_alloc&)
    {
    }
    return s_instance;
}

void KVLCacheImpl::Destroy()
{
    KVLCacheImpl* current = __atomic_exchange_n(&s_instance, nullptr, __ATOMIC_ACQ_REL);
    delete current;
}

KVLCacheStreamImpl::KVLCacheStreamImpl(const wchar_t* path)
    : m_path(path), m_url(KVLUrl::FileUrl(m_path))
{
    // The index beside the file when it matches, and the records appended after it. The
    // stamp is taken before the file is read: a file that changes after it gets another.
    KVLFileStamp stamp;
    if (!KVLGetFileStamp(m_path.c_str(), &stamp))
        return;  // no file yet: an empty cache
    KVLCacheIndexFile indexFile(m_path);
    bool loaded = stamp.size >= kIndexedSize && indexFile.Load();
    if (loaded && indexFile.Covers(stamp))
    {
        m_index.swap(indexFile.Entries());
        return;
    }
    StreamHolder stream;
    kvl_int64 size = 0;
    if (KVLOpenDataStream(m_url.c_str(), KVL_STREAM_OPEN_READ, kReadShare, &stream) != KVL_OK ||
        stream->GetSize(&size) != KVL_OK)
        return;
    KVLCacheParsePoint indexed;
    if (loaded && indexFile.Matches(stream.Get(), size))
    {
        m_index = indexFile.Entries();
        indexed = indexFile.Point();
    }
    KVLCacheParsePoint reached = LoadIndex(stream.Get(), size, indexed, m_index);
    KeepSmallFile(stream.Get(), size, stamp);
    // A few records parse faster than an index is written.
    if (size >= kIndexedSize && m_index.size() >= kIndexedEntries && (reached.position != indexed.position || !(indexFile.Stamp() == stamp)))
        indexFile.Write(stream.Get(), m_index, reached, stamp);
}

KVLCacheStreamImpl::~KVLCacheStreamImpl() {}

void KVLCacheStreamImpl::KeepSmallFile(KVLDataStream* pStream, kvl_int64 size, const KVLFileStamp& stamp)
{
    if (size <= 0 || size >= kIndexedSize || m_index.empty())
        return;
    try
    {
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        kvl_int64 reached = -1;
        if (pStream->Seek(KVL_SEEK_FROM_BEGIN, 0, &reached) == KVL_OK && reached == 0 &&
            ReadAll(pStream, bytes.data(), bytes.size()))
        {
            m_bytes.swap(bytes);
            m_bytesStamp = stamp;
        }
    }
    catch (const std::bad_alloc&)
    {
        // Read goes to the file.
    }
}

std::vector<KVLCacheStreamImpl::Entry> KVLCacheStreamImpl::GetIndex()
{
    KVLLock lock(&m_lock);
    return m_index;
}

KVL_RESULT KVLCacheStreamImpl::Read(kvl_uint64 key, std::vector<uint8_t>* pData)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVLLock lock(&m_lock);
    const Entry* pEntry = nullptr;
    for (const Entry& entry : m_index)
    {
        if (entry.key == key)
        {
            pEntry = &entry;
            break;
        }
    }
    if (!pEntry)
        return KVL_OK;
    // The bytes read at opening, while the file is still the one they came from.
    if (!m_bytes.empty())
    {
        KVLFileStamp now;
        if (KVLGetFileStamp(m_path.c_str(), &now) && now == m_bytesStamp &&
            pEntry->offset + pEntry->size <= m_bytes.size())
        {
            try
            {
                std::vector<uint8_t> data(m_bytes.begin() + size_t(pEntry->offset),
                                          m_bytes.begin() + size_t(pEntry->offset + pEntry->size));
                pData->swap(data);
                return KVL_OK;
            }
            catch (const std::bad_alloc&)
            {
            }
        }
        std::vector<uint8_t>().swap(m_bytes);
    }
    StreamHolder stream;
    if (KVLOpenDataStream(m_url.c_str(), KVL_STREAM_OPEN_READ, kReadShare, &stream) != KVL_OK)
        return KVL_OK;
    kvl_int64 reached = -1;
    if (stream->Seek(KVL_SEEK_FROM_BEGIN, kvl_int64(pEntry->offset), &reached) != KVL_OK ||
        reached != kvl_int64(pEntry->offset))
        return KVL_OK;
    try
    {
        // Read aside: a binary cut short (the file shrank since) is no binary at all.
        std::vector<uint8_t> data(pEntry->size);
        if (ReadAll(stream.Get(), data.data(), data.size()))
            pData->swap(data);
        return KVL_OK;
    }
    catch (const std::bad_alloc&)
    {
    }
    KVL_RETURN_IF_FALSE(!"out of memory", KVL_OUT_OF_MEMORY, L"Read() - out of memory for %u bytes", pEntry->size);
    return KVL_OUT_OF_MEMORY;
}

KVL_RESULT KVLCacheStreamImpl::Write(kvl_uint64 key, const void* pData, kvl_uint32 size)
{
    KVL_RETURN_IF_FALSE(pData != NULL || size == 0, KVL_INVALID_POINTER);
    KVLLock lock(&m_lock);
    std::vector<uint8_t>().swap(m_bytes);  // the file changes
    if (!m_pAppendLock)
        m_pAppendLock.reset(new (std::nothrow) KVLMutex(false, AppendLockName(m_path).c_str()));
    KVL_RETURN_IF_FALSE(m_pAppendLock != nullptr, KVL_OUT_OF_MEMORY, L"Write() - out of memory");
    AppendLockHolder appendLock(*m_pAppendLock);
    KVL_RETURN_IF_FALSE(appendLock.Locked(), KVL_FAIL, L"Write() - the cache file %s stays locked", m_path.c_str());
    StreamHolder stream;
    KVL_RETURN_IF_FAILED(KVLOpenDataStream(m_url.c_str(), KVL_STREAM_OPEN_APPEND, KVL_FILE_SHARE_READ_WRITE, &stream),
                         L"Write() - cannot open %s", m_path.c_str());
    kvl_int64 end = -1;
    KVL_RETURN_IF_FAILED(stream->Seek(KVL_SEEK_FROM_END, 0, &end));
    uint8_t head[kEntryHead];
    head[0] = kKeyTag;
    PutLe(head + 1, 8, 4);
    PutLe(head + 5, key, 8);
    head[13] = kDataTag;
    PutLe(head + 14, size, 4);
    KVL_RESULT result = stream->Write(head, sizeof(head), nullptr);
    if (result == KVL_OK)
        result = stream->Write(pData, size, nullptr);
    if (result != KVL_OK)
    {
        // Part of an entry would make the loader skip every later process's entries over
        // the size it claims: cut the file back while the append lock is still held.
        stream->Close();
        KVLTruncateFile(m_path.c_str(), end);
        return result;
    }
    try
    {
        m_index.push_back({key, kvl_uint64(end) + kEntryHead, size});
    }
    catch (const std::bad_alloc&)
    {
        // On disk all the same: a later stream object finds it.
    }
    return KVL_OK;
}
}
