// The common base of data objects: a property bag, a time stamp and a duration (both -1
// until set, no unit imposed), and the owning context (not counted).
#pragma once

#include "core/Context.h"
#include "core/Data.h"

namespace kvl
{
class KVLDataImpl : public virtual KVLData, public KVLPropertyStorageImpl
{
public:
    explicit KVLDataImpl(KVLContextEx* pContext) : m_pts(-1), m_duration(-1), m_pContext(pContext) {}

    bool IsReusable() override { return true; }
    void SetPts(kvl_int64 pts) override { m_pts = pts; }
    kvl_int64 GetPts() override { return m_pts; }
    void SetDuration(kvl_int64 duration) override { m_duration = duration; }
    kvl_int64 GetDuration() override { return m_duration; }

    KVLContextEx* GetContext() const { return m_pContext; }

    // KVLData, then the property bag's answers.
    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override
    {
        if (iid == KVLData::IID())
        {
            *ppInterface = static_cast<KVLData*>(this);
            Acquire();
            return KVL_OK;
        }
        return KVLPropertyStorageImpl::QueryInterface(iid, ppInterface);
    }

protected:
    void CopyTimingTo(KVLDataImpl* pOther) const
    {
        pOther->m_pts = m_pts;
        pOther->m_duration = m_duration;
    }

private:
    kvl_int64 m_pts;
    kvl_int64 m_duration;
    KVLContextEx* m_pContext;
};

// Counts one data movement in the debug events: group "KVLCopyPath", event
// "<path>:<source type>-><destination type>", for example "ThroughHost:OPENCL->DX11".
void KVLCountCopyPath(const wchar_t* path, KVL_MEMORY_TYPE source, KVL_MEMORY_TYPE destination);

// The path names counted by KVLCountCopyPath.
extern const wchar_t kCopyPathSameDevice[];         // one device copies (or one device call)
extern const wchar_t kCopyPathInteropDestination[];  // the destination's device views the source
extern const wchar_t kCopyPathInteropSource[];       // the source's device views the destination
extern const wchar_t kCopyPathThroughHost[];         // both sides mapped or copied through host memory
extern const wchar_t kCopyPathInterop[];             // a surface converted to a view without a copy
extern const wchar_t kCopyPathInteropBack[];         // a surface returned to its earlier memory
}
