// The index beside a cache file ("<cache file>.idx"): the entries of the cache file up to a
// parse point, so that opening a large cache reads one small file instead of every record
// head. The cache file's format stays as it is; the index is this library's own and only a
// hint: it is used when it matches the cache file (its own checksum, the parse point inside
// the file, the hashes of the file's first bytes and of the bytes before the parse point),
// and written again when it did not or the file has grown since. A new index is written
// whole under a name of the writer's own that then replaces the old one, so two processes
// never see half of one; the bytes before a parse point never change, so any index that
// matches is right for the part it covers.
//
// When the cache file's size and write time are still those the index was made for, and it
// covers the whole file, the cache file is not even opened.
//
//   "KVLCIX02", the cache file's size (8) and write time (8) before it was read, parse
//   position (8), key at it (8), hash of the first bytes (8), hash of the bytes before the
//   position (8), entry count N (4), N x {key 8, offset 8, size 4}, FNV-1a 64 of everything
//   before (8); little-endian.
#pragma once

#include <vector>

#include "compute/CacheImpl.h"
#include "core/DataStream.h"
#include "streams/DataStreamFileImpl.h"

namespace kvl
{
// Where a parse of the cache file's record heads goes on: after the last whole data record,
// with the key the parse held there (0: none).
struct KVLCacheParsePoint
{
    kvl_int64 position = 0;
    kvl_uint64 key = 0;
};

class KVLCacheIndexFile
{
public:
    explicit KVLCacheIndexFile(const kvl_wstring& cachePath);

    // Reads the index whole (its own checksum and entries checked); false when there is
    // none that holds together.
    bool Load();
    // The index was made for the file as it is now and covers all of it.
    bool Covers(const KVLFileStamp& stamp) const { return stamp == m_stamp && m_point.position == stamp.size; }
    // The index matches the open cache file up to its parse point.
    bool Matches(KVLDataStream* pCache, kvl_int64 cacheSize) const;
    const std::vector<KVLCacheStreamImpl::Entry>& Entries() const { return m_entries; }
    std::vector<KVLCacheStreamImpl::Entry>& Entries() { return m_entries; }
    const KVLCacheParsePoint& Point() const { return m_point; }
    const KVLFileStamp& Stamp() const { return m_stamp; }
    // Replaces the index with these entries up to the point, for the file of that stamp
    // (taken before the file was opened); a failure leaves no index or the old one, both of
    // which the next reader passes over or checks.
    void Write(KVLDataStream* pCache, const std::vector<KVLCacheStreamImpl::Entry>& entries,
               const KVLCacheParsePoint& point, const KVLFileStamp& stamp) const;

private:
    // The hashes of the cache file's bytes that the point covers; false when unreadable.
    static bool Hashes(KVLDataStream* pCache, kvl_int64 position, kvl_uint64* pHead, kvl_uint64* pTail);

    kvl_wstring m_path;
    std::vector<KVLCacheStreamImpl::Entry> m_entries;
    KVLCacheParsePoint m_point;
    KVLFileStamp m_stamp;
    kvl_uint64 m_head = 0;
    kvl_uint64 m_tail = 0;
};
}
