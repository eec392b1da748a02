// The commit of the library's own resource holders: a host mapping opened for writing writes
// its data back when its last reference goes, where no caller hears of a failure. Commit does
// it now and answers how it went; the release afterwards has nothing left to do. Internal:
// holders reach callers only as KVLDevice::ResourceHolder.
#pragma once

#include "core/Device.h"

namespace kvl
{
class KVLHolderCommit
{
public:
    // Ends the mapping (unmap, write-back); once only, later calls answer the first result.
    virtual KVL_RESULT Commit() = 0;

protected:
    ~KVLHolderCommit() {}
};

// Commits a holder of this library; KVL_OK for none or one with nothing to commit.
inline KVL_RESULT KVLCommitHolder(KVLDevice::ResourceHolder* pHolder)
{
    KVLHolderCommit* pCommit = pHolder ? dynamic_cast<KVLHolderCommit*>(pHolder) : nullptr;
    return pCommit ? pCommit->Commit() : KVL_OK;
}
}
