// A device that keeps views of another device's native memory across uses (the compute
// device's OpenCL images over DirectX 11 textures). The device that owns the memory tells
// every such device when a surface gives the native up, so that no view outlives what it
// views; it does so holding no lock.
#pragma once

#include "core/Context.h"

namespace kvl
{
class KVLInteropViewOwner
{
public:
    // Drops every view kept of the native (a view in use stays alive with its user).
    virtual void ForgetViewsOf(void* pNative) = 0;

protected:
    ~KVLInteropViewOwner() = default;
};

// Tells the context's compute devices that the native's surface is gone.
void KVLForgetInteropViews(KVLContextEx* pContext, void* pNative);
}
