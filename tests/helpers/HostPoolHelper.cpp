// A child process that fills its address space with large host buffers twice: in a fresh
// process, and after a buffer the block pool keeps was released. The pool must give its
// blocks back before an allocation fails, so both counts are the same.
// Exit code 0: they are; 1: they differ or a failure was not KVL_OUT_OF_MEMORY; 2: no setup.
#include <stdio.h>

#include <vector>

#include "core/Core.h"

using namespace kvl;

namespace
{
// How many buffers of `size` fit until the first refusal; all released again.
int CountFitting(KVLContext* pContext, size_t size, KVL_RESULT* pRefusal)
{
    std::vector<KVLBuffer*> buffers;
    for (;;)
    {
        KVLBuffer* pBuffer = nullptr;
        KVL_RESULT r = pContext->AllocBuffer(KVL_MEMORY_HOST, size, &pBuffer);
        if (r != KVL_OK)
        {
            *pRefusal = r;
            break;
        }
        buffers.push_back(pBuffer);
    }
    for (KVLBuffer* pBuffer : buffers)
        pBuffer->Release();
    return int(buffers.size());
}
}

int main()
{
    KVLContext* pContext = nullptr;
    if (KVLCreateContext(&pContext) != KVL_OK)
        return 2;
    const size_t kLarge = size_t(200) << 20;
    KVL_RESULT fresh = KVL_OK, afterRelease = KVL_OK;
    int first = CountFitting(pContext, kLarge, &fresh);
    KVLBuffer* pKept = nullptr;
    if (pContext->AllocBuffer(KVL_MEMORY_HOST, size_t(90) << 20, &pKept) != KVL_OK)
        return 2;
    pKept->Release();  // into the pool
    int second = CountFitting(pContext, kLarge, &afterRelease);
    pContext->Release();
    printf("fresh %d, after a kept release %d (refusals %d, %d)\n", first, second, int(fresh), int(afterRelease));
    bool ok = first >= 2 && first == second && fresh == KVL_OUT_OF_MEMORY && afterRelease == KVL_OUT_OF_MEMORY;
    return ok ? 0 : 1;
}
