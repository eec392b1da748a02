// A stream over one block of zero-filled pages. The block grows geometrically, so a run of
// small writes costs amortised constant time per byte; what a caller sees (sizes, positions,
// a shorter write cutting the stream, zeros in gaps) is as if each write reallocated exactly.
#pragma once

#include "core/DataStream.h"

namespace kvl
{
class KVLDataStreamMemoryImpl : public KVLInterfaceImpl<KVLDataStream>
{
public:
    KVLDataStreamMemoryImpl();

    KVL_RESULT Open(const wchar_t* url, KVL_STREAM_OPEN openMode, KVL_FILE_SHARE shareMode) override;
    KVL_RESULT Close() override;
    KVL_RESULT Read(void* pData, size_t size, size_t* pRead) override;
    KVL_RESULT Write(const void* pData, size_t size, size_t* pWritten) override;
    KVL_RESULT Seek(KVL_SEEK_FROM origin, kvl_int64 position, kvl_int64* pNewPosition) override;
    KVL_RESULT GetPosition(kvl_int64* pPosition) override;
    KVL_RESULT GetSize(kvl_int64* pSize) override;
    bool IsSeekable() override { return true; }

    static const wchar_t* TraceScope() { return L"KVLDataStreamMemoryImpl"; }

protected:
    ~KVLDataStreamMemoryImpl() override;

private:
    // Makes the block hold at least `needed` bytes, keeping the data. False when out of memory.
    bool Reserve(size_t needed);
    void FreeBlock();

    unsigned char* m_pMemory;  // null while nothing is allocated
    size_t m_dataSize;         // the logical end of the stream
    size_t m_allocatedSize;    // the size of the block
    size_t m_pos;
};
}
