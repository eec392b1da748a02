// The process-wide lock exported as KVLPropertyStorageExImpl::ms_csMaps.
#pragma once

#include "core/Thread.h"
#include "os/ProcessObject.h"

namespace kvl
{
struct KVLPropertyDescriptionsLock
{
    static KVLProcessObject<KVLCriticalSection> s_instance;
};
}
