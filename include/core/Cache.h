/// @file
/// The on-disk cache of compiled program binaries: named files of entries under 64-bit keys,
/// written only by appending. A stream serialises its own Read and Write calls; two processes
/// may append to one file at once.
#pragma once

#include <stdint.h>

#include <vector>

#include "Interface.h"

namespace kvl
{
/// One file of the binary cache: binaries stored under 64-bit keys and appended; the first
/// entry of a key is the one read.
class KVLCacheStream : public virtual KVLInterface
{
public:
    /// No identifier of its own: QueryInterface answers only KVLInterface.
    static KVLGuid IID() { return KVLInterface::IID(); }
    /// The first binary stored under the key into *pData; *pData untouched when there is none.
    virtual KVL_RESULT Read(kvl_uint64 key, std::vector<uint8_t>* pData) = 0;
    /// Appends an entry; the result of writing the data bytes.
    virtual KVL_RESULT Write(kvl_uint64 key, const void* pData, kvl_uint32 size) = 0;
};

/// The on-disk cache of compiled program binaries (its folder under %APPDATA%, else beside
/// the program).
class KVLCache
{
public:
    /// A new stream on the file of that name in the cache folder, with one reference.
    virtual KVL_RESULT GetStream(const wchar_t* name, KVLCacheStream** ppStream) = 0;
    virtual ~KVLCache() {}
};
}
