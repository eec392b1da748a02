/*
 * Passes a native to the context's OpenCL and TVQ devices; one that is absent or keeps no views is
 * skipped.
 */
#include "devices/InteropViewOwner.h"

namespace kvl
{
void KVLForgetInteropViews(KVLContextEx* pContext, void* pNative)
{
    if (pContext == nullptr || pNative == nullptr)
        return;
    for (KVL_MEMORY_TYPE type : {KVL_MEMORY_OPENCL, KVL_MEMORY_TVQ})
    {
        KVLInteropViewOwner* pOwner = dynamic_cast<KVLInteropViewOwner*>(pContext->GetDevice(type));
        if (pOwner)
            pOwner->ForgetViewsOf(pNative);
    }
}
}
