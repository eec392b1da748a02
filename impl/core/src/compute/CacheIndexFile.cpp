/*
 * Keeps a list of a cache file's entries in a second file beside it, so that opening a large cache
 * need not parse its records again. Load checks the index file only against itself; Matches then
 * ties it to the cache's bytes, and has to follow a Load that succeeded, since it compares what
 * Load stored. Write takes entries and parse point from the caller, not from the object's fields.
 * Failures are quiet: the caller parses the cache instead.
 */
#include "compute/CacheIndexFile.h"

#include <string.h>

#include "core/FileSystem.h"
#include "core/System.h"
#include "streams/DataStreamFileImpl.h"
#include "streams/Url.h"

namespace kvl
{
namespace
{
const char kMagic[8] = {'K', 'V', 'L', 'C', 'I', 'X', '0', '2'};
// Magic, stamp size, stamp time, parse position, parse key, head hash, tail hash and entry count:
// 60 bytes. Entries follow, then an 8-byte checksum, so two entries make a file of 60 + 40 + 8 =
// 108 bytes.
const size_t kHeader = 8 + 8 + 8 + 8 + 8 + 8 + 8 + 4;
const size_t kEntrySize = 8 + 8 + 4;
const kvl_int64 kHashedBytes = 4096;  // of the cache file's start, and before the parse point
// An index of more entries than this is not one of ours.
const kvl_uint32 kMaxEntries = 1u << 22;

kvl_uint64 Fnv(kvl_uint64 hash, const uint8_t* p, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ p[i]) * 0x100000001B3ull;
    return hash;
}

const kvl_uint64 kFnvOffset = 0xCBF29CE484222325ull;

// Lowest byte first, whatever the machine's own order: 0x0102 in two bytes is stored as 02 01. Get
// reverses it.
void Put(std::vector<uint8_t>& out, kvl_uint64 value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(uint8_t(value >> (8 * i)));
}

kvl_uint64 Get(const uint8_t* p, int bytes)
{
    kvl_uint64 value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = (value << 8) | p[i];
    return value;
}

bool ReadAt(KVLDataStream* pStream, kvl_int64 offset, uint8_t* pOut, size_t size)
{
    kvl_int64 reached = -1;
    if (pStream->Seek(KVL_SEEK_FROM_BEGIN, offset, &reached) != KVL_OK || reached != offset)
        return false;
    while (size > 0)
    {
        size_t got = 0;
        // A read may return less than asked, hence the loop; success with no bytes means the file
        // ended early.
        if (pStream->Read(pOut, size, &got) != KVL_OK || got == 0)
            return false;
        pOut += got;
        size -= got;
    }
    return true;
}

// The whole index file in one read, or nothing.
bool ReadWhole(const kvl_wstring& path, std::vector<uint8_t>* pBytes)
{
    const size_t kLimit = kHeader + 8 + kEntrySize * size_t(kMaxEntries);
    return KVLReadSmallFile(path.c_str(), kLimit, pBytes) && pBytes->size() >= kHeader + 8;
}
}

KVLCacheIndexFile::KVLCacheIndexFile(const kvl_wstring& cachePath) : m_path(cachePath + L".idx") {}

bool KVLCacheIndexFile::Hashes(KVLDataStream* pCache, kvl_int64 position, kvl_uint64* pHead, kvl_uint64* pTail)
{
    uint8_t bytes[kHashedBytes];
    // Position 10000 hashes bytes 0 to 4095 and 5904 to 9999; at 4096 or below both ranges are the
    // same bytes. The position must not be negative, which both callers check first.
    size_t head = size_t(position < kHashedBytes ? position : kHashedBytes);
    if (!ReadAt(pCache, 0, bytes, head))
        return false;
    *pHead = Fnv(kFnvOffset, bytes, head);
    if (!ReadAt(pCache, position - kvl_int64(head), bytes, head))
        return false;
    *pTail = Fnv(kFnvOffset, bytes, head);
    return true;
}

bool KVLCacheIndexFile::Load()
{
    std::vector<uint8_t> bytes;
    if (!ReadWhole(m_path, &bytes) || memcmp(bytes.data(), kMagic, 8) != 0)
        return false;
    // ReadWhole refuses files under 68 bytes, so this cannot wrap below zero.
    size_t body = bytes.size() - 8;
    if (Get(bytes.data() + body, 8) != Fnv(kFnvOffset, bytes.data(), body))
        return false;
    const uint8_t* p = bytes.data() + 8;
    m_stamp.size = kvl_int64(Get(p, 8));
    m_stamp.written = Get(p + 8, 8);
    m_point.position = kvl_int64(Get(p + 16, 8));
    m_point.key = Get(p + 24, 8);
    m_head = Get(p + 32, 8);
    m_tail = Get(p + 40, 8);
    kvl_uint32 count = kvl_uint32(Get(p + 48, 4));
    // The count must account for the exact length before it sizes the vector: a count of 2 needs a
    // body of 100 bytes.
    if (body != kHeader + kEntrySize * size_t(count) || m_point.position <= 0)
        return false;
    m_entries.resize(count);
    kvl_uint64 previous = 0;
    for (kvl_uint32 i = 0; i < count; ++i)
    {
        const uint8_t* e = bytes.data() + kHeader + kEntrySize * i;
        KVLCacheStreamImpl::Entry& entry = m_entries[i];
        entry = {Get(e, 8), Get(e + 8, 8), kvl_uint32(Get(e + 16, 4))};
        // Entries must lie in file order without overlap and end by the parse point.
        if (entry.offset < previous || entry.offset + entry.size > kvl_uint64(m_point.position))
        {
            m_entries.clear();
            return false;
        }
        previous = entry.offset + entry.size;
    }
    return true;
}

bool KVLCacheIndexFile::Matches(KVLDataStream* pCache, kvl_int64 cacheSize) const
{
    kvl_uint64 head = 0, tail = 0;
    // The cache may have grown since: only the part up to the parse point has to agree, and the
    // caller parses on from there.
    return m_point.position > 0 && m_point.position <= cacheSize && Hashes(pCache, m_point.position, &head, &tail) &&
           head == m_head && tail == m_tail;
}

void KVLCacheIndexFile::Write(KVLDataStream* pCache, const std::vector<KVLCacheStreamImpl::Entry>& entries,
                              const KVLCacheParsePoint& point, const KVLFileStamp& stamp) const
{
    kvl_uint64 head = 0, tail = 0;
    if (point.position <= 0 || entries.size() > kMaxEntries || !Hashes(pCache, point.position, &head, &tail))
        return;
    std::vector<uint8_t> bytes(kMagic, kMagic + 8);
    bytes.reserve(kHeader + 8 + kEntrySize * entries.size());
    Put(bytes, kvl_uint64(stamp.size), 8);
    Put(bytes, stamp.written, 8);
    Put(bytes, kvl_uint64(point.position), 8);
    Put(bytes, point.key, 8);
    Put(bytes, head, 8);
    Put(bytes, tail, 8);
    Put(bytes, entries.size(), 4);
    for (const KVLCacheStreamImpl::Entry& entry : entries)
    {
        Put(bytes, entry.key, 8);
        Put(bytes, entry.offset, 8);
        Put(bytes, entry.size, 4);
    }
    // The checksum is computed before its own bytes are appended, so it covers everything ahead of
    // it, as Load expects.
    Put(bytes, Fnv(kFnvOffset, bytes.data(), bytes.size()), 8);
    // Written under a temporary name first, so a partly written index never stands under the real
    // one.
    kvl_wstring temporary = m_path + kvl_string_format(L".%u.%u", get_current_thread_id(), kvl_uint32(kvl_clock() * 1e6));
    KVLInterfacePtr<KVLDataStream> stream;
    if (KVLOpenDataStream(KVLUrl::FileUrl(temporary).c_str(), KVL_STREAM_OPEN_WRITE, KVL_FILE_SHARE_NONE, &stream) !=
        KVL_OK)
        return;
    bool written = stream->Write(bytes.data(), bytes.size(), nullptr) == KVL_OK;
    bool closed = stream->Close() == KVL_OK;
    stream.Reset();
    if (!written || !closed || KVLReplaceFile(temporary.c_str(), m_path.c_str()) != KVL_OK)
        kvl_delete_file(temporary.c_str());
}
}
