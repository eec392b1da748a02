/*
 * Keeps OpenCL memory objects for reuse, keyed by resource address, part and format. The cache
 * owns the references handed to Keep, and Find adds plane references for its caller. One lock
 * guards the list, which runs from oldest to newest.
 */
#include "compute/InteropViewCache.h"

namespace kvl
{
bool KVLInteropViewCache::Find(void* pResource, kvl_uint32 part, KVL_SURFACE_FORMAT format, View* pView)
{
    KVLLock lock(&m_lock);
    for (const View& view : m_views)
    {
        if (view.pResource != pResource || view.part != part || view.format != format)
            continue;
        const CLFunctionTable* pCL = *m_ppCL;
        for (kvl_uint32 i = 0; i < view.count; ++i)
        {
            // Only planes are retained for the caller, not whole. If plane 1 fails, plane 0 is
            // released again and the lookup counts as a miss.
            if (pCL->clRetainMemObject(view.planes[i]) == CL_SUCCESS)
                continue;
            for (kvl_uint32 j = 0; j < i; ++j)
                pCL->clReleaseMemObject(view.planes[j]);
            return false;
        }
        *pView = view;
        return true;
    }
    return false;
}

void KVLInteropViewCache::Keep(const View& view, size_t capacity)
{
    KVLLock lock(&m_lock);
    for (const View& kept : m_views)
    {
        if (kept.pResource == view.pResource && kept.part == view.part && kept.format == view.format)
        {
            // The entry already kept wins, and the newcomer's references are dropped.
            Release(view);
            return;
        }
    }
    if (capacity == 0)
    {
        Release(view);
        return;
    }
    try
    {
        m_views.push_back(view);
    }
    catch (...)
    {
        Release(view);  // kept nowhere: the next interop makes it again
        return;
    }
    // Eviction follows insertion order, since Find does not move entries.
    while (m_views.size() > capacity)
    {
        Release(m_views.front());
        m_views.pop_front();
    }
}

// Must run before the address can be reused by another resource, or Find would match the old
// views.
void KVLInteropViewCache::Forget(void* pResource)
{
    KVLLock lock(&m_lock);
    for (auto it = m_views.begin(); it != m_views.end();)
    {
        if (it->pResource != pResource)
        {
            ++it;
            continue;
        }
        Release(*it);
        it = m_views.erase(it);
    }
}

void KVLInteropViewCache::ForgetAll()
{
    KVLLock lock(&m_lock);
    for (const View& view : m_views)
        Release(view);
    m_views.clear();
}

size_t KVLInteropViewCache::Size()
{
    KVLLock lock(&m_lock);
    return m_views.size();
}

// Callers hold the lock. Without a function table nothing is released.
void KVLInteropViewCache::Release(const View& view)
{
    const CLFunctionTable* pCL = *m_ppCL;
    if (pCL == nullptr)
        return;
    for (kvl_uint32 i = 0; i < view.count; ++i)
        pCL->clReleaseMemObject(view.planes[i]);
    pCL->clReleaseMemObject(view.whole);
}
}
