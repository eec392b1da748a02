/// @file
/// Data objects: media data in one memory type, with a property bag, a time stamp and a
/// duration, that can be duplicated into another memory type or converted in place. Buffers
/// are plain byte blocks. A data object keeps its context and device as plain pointers:
/// release every data object before its context terminates.
#pragma once

#include "MemoryType.h"
#include "PropertyStorage.h"

namespace kvl
{
/// What a data object is: a buffer of bytes or a surface of planes.
enum KVL_DATA_TYPE : int32_t
{
    KVL_DATA_BUFFER = 0,
    KVL_DATA_SURFACE = 1,
};

/// The common face of buffers and surfaces: memory kind, moves between kinds, a time stamp and
/// a duration (no unit imposed), and a property bag. Made by a context's factories with one
/// reference; release before the context terminates.
class KVLData : public virtual KVLPropertyStorage
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xa1159bf6, 0x9104, 0x4107, 0x8e, 0xaa, 0xc5, 0x3d, 0x5d, 0xba, 0xc5, 0x11);
    }
    /// KVL_MEMORY_UNKNOWN while the object holds no memory.
    virtual KVL_MEMORY_TYPE GetMemoryType() = 0;
    /// A new object in memory type with the same content, time stamp and duration (the
    /// properties are not copied), handed out with one reference.
    virtual KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData) = 0;
    /// Moves the content into memory type; the object stays the same.
    virtual KVL_RESULT Convert(KVL_MEMORY_TYPE type) = 0;
    /// KVL_DATA_BUFFER or KVL_DATA_SURFACE.
    virtual KVL_DATA_TYPE GetDataType() = 0;
    /// True: the library's data objects may be used again after a conversion or a clear.
    virtual bool IsReusable() = 0;
    /// Stores the time stamp unchanged.
    virtual void SetPts(kvl_int64 pts) = 0;
    /// The time stamp last set (0 at first).
    virtual kvl_int64 GetPts() = 0;
    /// Stores the duration unchanged.
    virtual void SetDuration(kvl_int64 duration) = 0;
    /// The duration last set (0 at first).
    virtual kvl_int64 GetDuration() = 0;
};

class KVLBuffer;

/// Told before a buffer's memory goes away (release or conversion). Not counted.
class KVLBufferObserver
{
public:
    /// The buffer's memory is about to be released (its pointer is still valid here).
    virtual void OnBufferDataRelease(KVLBuffer* pBuffer) = 0;
};

/// A run of bytes in one memory kind.
class KVLBuffer : public virtual KVLData
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xb04b7248, 0xb6f0, 0x4321, 0xb6, 0x91, 0xba, 0xa4, 0x74, 0x0f, 0x9f, 0xcb);
    }
    /// Bytes held (0 before memory is allocated).
    virtual size_t GetSize() = 0;
    /// The native handle: the first byte's address in host memory, the memory object elsewhere.
    virtual void* GetNative() = 0;
    /// Registers an observer (not counted).
    virtual void AddObserver(KVLBufferObserver* pObserver) = 0;
    /// Removes every registration of the observer.
    virtual void RemoveObserver(KVLBufferObserver* pObserver) = 0;
};

/// A buffer's further operations: filling and copying ranges.
class KVLBufferEx : public KVLBuffer
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x94440053, 0x4490, 0x4278, 0xad, 0xd6, 0x61, 0xc3, 0xb6, 0x76, 0x90, 0x67);
    }
    /// Repeats the pattern over size bytes from the offset. Ranges outside the buffer are
    /// refused with KVL_INVALID_ARG.
    virtual KVL_RESULT Fill(size_t dstOffset, size_t size, const void* pPattern, size_t patternSize) = 0;
    /// Into a buffer of the same memory type (KVL_FAIL otherwise); both ranges must lie
    /// inside their buffers (KVL_INVALID_ARG otherwise).
    virtual KVL_RESULT Copy(KVLBuffer* pDst, size_t dstOffset, size_t srcOffset, size_t size) = 0;
};
}
