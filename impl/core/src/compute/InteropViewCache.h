// OpenCL images made over graphics resources, kept for the next interop of the same
// resource: a frame pool's textures are viewed once, and a round trip into OpenCL and back
// then costs an acquire and a release. Entries go when the resource's surface is released
// (KVLInteropViewOwner), when the cache is full (the oldest) and when the device ends.
//
// Each entry holds one reference on the whole image (the one acquired and released) and one
// on each plane image handed out as the view. Lock order: the context's graphics lock of the
// resource's kind (which the callers hold, since releasing an image may touch the resource),
// then the cache's own lock, under which only OpenCL's retains and releases are called.
#pragma once

#include <deque>

#include "core/CLFunctionTable.h"
#include "core/Surface.h"
#include "core/Thread.h"

namespace kvl
{
class KVLInteropViewCache
{
public:
    struct View
    {
        void* pResource;  // the native resource (the key, with part and format)
        kvl_uint32 part;  // subresource
        KVL_SURFACE_FORMAT format;
        cl_mem whole;
        cl_mem planes[4];
        kvl_uint32 count;
    };

    explicit KVLInteropViewCache(const CLFunctionTable* const* ppCL) : m_ppCL(ppCL) {}
    ~KVLInteropViewCache() { ForgetAll(); }
    KVLInteropViewCache(const KVLInteropViewCache&) = delete;
    KVLInteropViewCache& operator=(const KVLInteropViewCache&) = delete;

    // A kept view of the resource's part, its plane images retained for the caller (the whole
    // image is not: the holder retains it, and the entry keeps it alive meanwhile).
    bool Find(void* pResource, kvl_uint32 part, KVL_SURFACE_FORMAT format, View* pView);
    // Takes over the view's references. Beyond the capacity the oldest entries are released;
    // a view of a part kept meanwhile by another thread is released at once.
    void Keep(const View& view, size_t capacity);
    void Forget(void* pResource);
    void ForgetAll();
    size_t Size();

private:
    void Release(const View& view);

    const CLFunctionTable* const* m_ppCL;  // the device's entry table, set before any entry
    KVLCriticalSection m_lock;
    std::deque<View> m_views;  // oldest first; guarded by m_lock
};
}
