// The test-event registry: created on first use, destroyed at unload.
#pragma once

#include <set>

#include "core/Debug.h"
#include "core/Thread.h"

namespace kvl
{
class KVLTestEventImpl
{
public:
    virtual ~KVLTestEventImpl();

    // The registry, created by the first caller (racing first callers agree on one).
    static KVLTestEventImpl* Instance();
    // Unload: destroys the registry if it was ever created.
    static void Destroy();

    void Register(KVLTestEventObserver* pObserver);
    void Unregister(KVLTestEventObserver* pObserver);
    void Broadcast(kvl_int32 first, kvl_int32 second, va_list args);

private:
    KVLCriticalSection m_lock;
    std::set<KVLTestEventObserver*> m_observers;  // address order; guarded by m_lock
    static KVLTestEventImpl* volatile s_instance;
};
}
