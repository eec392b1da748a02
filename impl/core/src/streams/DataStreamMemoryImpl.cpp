/*
 * Keeps a stream's bytes in one growing memory block. Write asks Reserve for room, zeroes any gap
 * before the position, copies the data and makes the end of that write the new end of the stream.
 * Read and Seek only move the position and do not allocate. The data size never exceeds the block
 * size, but the position may lie beyond both.
 */
#include "streams/DataStreamMemoryImpl.h"

#include <string.h>

#include "core/Check.h"
#include "core/System.h"

namespace kvl
{
namespace
{
const size_t kPage = 4096;
const size_t kMaxSize = ~size_t(0);

// 5000 becomes 8192. A size within a page of the maximum is returned unrounded, since adding to it
// would wrap to a tiny value.
size_t RoundToPages(size_t size) { return size > kMaxSize - (kPage - 1) ? size : (size + kPage - 1) & ~(kPage - 1); }
}

KVLDataStreamMemoryImpl::KVLDataStreamMemoryImpl() : m_pMemory(nullptr), m_dataSize(0), m_allocatedSize(0), m_pos(0) {}

KVLDataStreamMemoryImpl::~KVLDataStreamMemoryImpl() { FreeBlock(); }

// Leaves the data size and position alone, because Reserve calls this in the middle of growing and
// still needs them.
void KVLDataStreamMemoryImpl::FreeBlock()
{
    if (m_pMemory)
        kvl_virtual_free(m_pMemory);
    m_pMemory = nullptr;
    m_allocatedSize = 0;
}

// Nothing to open: a new stream can be written at once, and a repeated Open keeps the contents.
KVL_RESULT KVLDataStreamMemoryImpl::Open(const wchar_t*, KVL_STREAM_OPEN, KVL_FILE_SHARE) { return KVL_OK; }

KVL_RESULT KVLDataStreamMemoryImpl::Close()
{
    FreeBlock();
    m_dataSize = 0;
    m_pos = 0;
    return KVL_OK;
}

KVL_RESULT KVLDataStreamMemoryImpl::Read(void* pData, size_t size, size_t* pRead)
{
    KVL_RETURN_IF_FALSE(pData != NULL, KVL_INVALID_POINTER, L"Read() - pData==NULL");
    KVL_RETURN_IF_FALSE(m_pMemory != NULL, KVL_NOT_INITIALIZED, L"Read() - Stream is not allocated");
    // After a seek past the end a plain subtraction would wrap to a huge count. Reading there, or
    // at the end, returns KVL_OK with 0 bytes, where a file stream returns KVL_EOF.
    size_t available = m_pos < m_dataSize ? m_dataSize - m_pos : 0;
    size_t count = size < available ? size : available;
    if (count)
        memcpy(pData, m_pMemory + m_pos, count);
    m_pos += count;
    if (pRead)
        *pRead = count;
    return KVL_OK;
}

bool KVLDataStreamMemoryImpl::Reserve(size_t needed)
{
    if (needed <= m_allocatedSize)
        return true;
    // Doubling keeps a run of small writes linear; when the doubled block is not to be had,
    // the exact size may still be.
    size_t doubled = m_allocatedSize > kMaxSize / 2 ? kMaxSize : m_allocatedSize * 2;
    // A first write of 100 bytes doubles 0, so the need wins and 4096 is allocated. Needing 4097
    // then gives 8192.
    size_t wanted = RoundToPages(doubled > needed ? doubled : needed);
    void* pBlock = kvl_virtual_alloc(wanted);
    if (!pBlock && wanted != needed)
        pBlock = kvl_virtual_alloc(wanted = needed);
    if (!pBlock)
        return false;
    // The old block must be copied before FreeBlock releases it. If allocation failed above, it is
    // still intact with all its data.
    if (m_pMemory)
        memcpy(pBlock, m_pMemory, m_dataSize);
    FreeBlock();
    m_pMemory = static_cast<unsigned char*>(pBlock);
    m_allocatedSize = wanted;
    return true;
}

KVL_RESULT KVLDataStreamMemoryImpl::Write(const void* pData, size_t size, size_t* pWritten)
{
    KVL_RETURN_IF_FALSE(pData != NULL, KVL_INVALID_POINTER, L"Write() - pData==NULL");
    // A position sought far out plus the size must not wrap into a short block.
    KVL_RETURN_IF_FALSE(size <= kMaxSize - m_pos, KVL_OUT_OF_MEMORY, L"Write() - position %Iu + size %Iu exceeds the address space",
                        m_pos, size);
    size_t needed = m_pos + size;
    KVL_RETURN_IF_FALSE(Reserve(needed), KVL_OUT_OF_MEMORY, L"Write() - Stream is not allocated");
    // Bytes behind an earlier cut, or past the end where a seek went, read as zero.
    if (m_pos > m_dataSize)
        memset(m_pMemory + m_dataSize, 0, m_pos - m_dataSize);
    // Set, not raised to a maximum: in a 100-byte stream, writing 5 bytes at position 10 leaves
    // 15. Even an empty write cuts the stream at the position.
    m_dataSize = needed;
    // An empty write to a new stream gets here with no block allocated.
    if (size)
        memcpy(m_pMemory + m_pos, pData, size);
    m_pos = needed;
    if (pWritten)
        *pWritten = size;
    return KVL_OK;
}

KVL_RESULT KVLDataStreamMemoryImpl::Seek(KVL_SEEK_FROM origin, kvl_int64 position, kvl_int64* pNewPosition)
{
    // Positions are machine words: only the low 32 bits of the offset count.
    size_t offset = size_t(kvl_uint64(position) & 0xFFFFFFFFu);
    switch (origin)
    {
    case KVL_SEEK_FROM_BEGIN:
        m_pos = offset;
        break;
    case KVL_SEEK_FROM_CURRENT:
        m_pos += offset;
        break;
    case KVL_SEEK_FROM_END:
        m_pos = m_dataSize - offset;
        break;
    default:
        break;
    }
    if (pNewPosition)
        *pNewPosition = kvl_int64(kvl_uint64(m_pos));
    return KVL_OK;
}

KVL_RESULT KVLDataStreamMemoryImpl::GetPosition(kvl_int64* pPosition)
{
    KVL_RETURN_IF_FALSE(pPosition != NULL, KVL_INVALID_POINTER, L"GetPosition() - pPosition==NULL");
    *pPosition = kvl_int64(kvl_uint64(m_pos));
    return KVL_OK;
}

KVL_RESULT KVLDataStreamMemoryImpl::GetSize(kvl_int64* pSize)
{
    KVL_RETURN_IF_FALSE(pSize != NULL, KVL_INVALID_POINTER);
    *pSize = kvl_int64(kvl_uint64(m_dataSize));
    return KVL_OK;
}
}
