// devices/: the device base, the reuse list of released natives, the staging block of host
// mappings, the HRESULT check; one folder per device (host/, dx9/, dx11/, opengl/) with its helpers.
//
// The common base of every device: memory type, the device lock, the owning context (not
// counted), the performance entry "KVLDevice:<type name>" and the reuse-cache capacity.
// Every KVLDevice operation a kind does not implement answers KVL_NOT_SUPPORTED silently.
#pragma once

#include "core/Context.h"
#include "core/Device.h"
#include "core/PerformanceMonitor.h"

namespace kvl
{
class KVLDeviceImpl : public virtual KVLDevice
{
public:
    KVLDeviceImpl(KVL_MEMORY_TYPE type, kvl_int32 cacheCapacity, KVLContextEx* pContext);
    ~KVLDeviceImpl() override;

    KVL_MEMORY_TYPE GetType() override { return m_type; }

    KVL_RESULT AllocBuffer(size_t, void**) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT AcquireBuffer(void*, bool) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT ReleaseBuffer(void*, bool) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT CopyBuffer(void*, size_t, void*, size_t, size_t) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT CopyBufferToHost(void*, void*, size_t, size_t, bool) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT CopyBufferFromHost(void*, size_t, const void*, size_t, bool) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT FillBuffer(void*, size_t, size_t, const void*, size_t) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT CreateSurface(KVL_SURFACE_FORMAT, kvl_int32, kvl_int32, KVLSurfaceData*) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT AttachSurface(KVL_SURFACE_FORMAT, kvl_int32, kvl_int32, kvl_int32, void*, KVLSurfaceData*) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT ReleaseSurface(KVLSurfaceData*, bool) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT InteropSurface(KVLSurfaceData*, KVLSurfaceData*, kvl_int32, ResourceHolder**) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT MapSurfaceToHost(KVLSurfaceData*, KVLSurfaceData*, kvl_int32, kvl_int32, kvl_int32, kvl_int32, bool,
                                bool, ResourceHolder**) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT CopySurfaceRegion(KVLSurfaceData*, kvl_int32, kvl_int32, KVLSurfaceData*, kvl_int32, kvl_int32,
                                 kvl_int32, kvl_int32) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT CopyImageToHost(void*, void*, const size_t*, const size_t*, size_t, bool) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT CopyImageFromHost(void*, const size_t*, const void*, const size_t*, size_t, bool) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT CopyImage(void*, const size_t*, void*, const size_t*, const size_t*) override
    {
        return KVL_NOT_SUPPORTED;
    }
    KVL_RESULT FillImage(void*, const size_t*, const size_t*, const void*) override { return KVL_NOT_SUPPORTED; }

    // The caller's hold of the device lock, re-entrant. Unlock refuses (KVL_WRONG_STATE and
    // a line) on a thread that holds no Lock of its own: leaving a section another thread
    // owns, or the library's own hold, would break whoever holds it.
    KVL_RESULT Lock() override;
    KVL_RESULT Unlock() override;
    void SetCacheCapacity(kvl_int32 capacity) override { __atomic_store_n(&m_cacheCapacity, capacity, __ATOMIC_RELAXED); }
    kvl_int32 GetCacheCapacity() override { return __atomic_load_n(&m_cacheCapacity, __ATOMIC_RELAXED); }

    KVLContextEx* GetContext() const { return m_pContext; }
    KVLCriticalSection* GetLock() { return &m_lock; }
    KVLPerformanceCounter* GetPerformanceEntry() const { return m_pPerformance; }

private:
    KVL_MEMORY_TYPE m_type;
    // Lock order, outermost first: a device lock (re-entrant; the compute device's interop
    // takes a graphics device's lock through the context while holding none of its own), the
    // OpenGL context object's lock below the OpenGL device's, then the staging block's leaf
    // lock and the context lock, innermost. Holding a device lock, a device
    // calls no other device and no caller's observer.
    KVLCriticalSection m_lock;
    // The thread holding the device through Lock and how many times: written only by the
    // thread inside m_lock, read by any (a thread sees its own id only when it wrote it).
    kvl_uint32 m_holder = 0;
    kvl_uint32 m_holds = 0;
    KVLContextEx* m_pContext;  // the context owns the device
    KVLInterfacePtr<KVLPerformanceCounter> m_pPerformance;
    kvl_int32 m_cacheCapacity;
};

// Joins a kind's interface T with the base: T's KVLDevice part comes from KVLDeviceImpl, the
// reference count from KVLInterfaceImpl. QueryInterface answers KVLInterface, T, KVLDevice.
template <class T>
class KVLDeviceImpl_T : public KVLInterfaceImpl<T>, public KVLDeviceImpl
{
public:
    KVLDeviceImpl_T(KVL_MEMORY_TYPE type, kvl_int32 cacheCapacity, KVLContextEx* pContext)
        : KVLDeviceImpl(type, cacheCapacity, pContext)
    {
    }

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override
    {
        if (KVLInterfaceImpl<T>::QueryInterface(iid, ppInterface) == KVL_OK)
            return KVL_OK;
        if (iid == KVLDevice::IID())
            return this->Answer(static_cast<KVLDevice*>(this), ppInterface);
        return KVL_NO_INTERFACE;
    }
};
}
