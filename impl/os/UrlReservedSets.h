// The two sets of characters the URL encoder escapes besides controls and non-ASCII bytes.
// Built once at load; read-only afterwards.
#pragma once

#include "ProcessObject.h"

namespace kvl
{
class KVLUrlReservedSets
{
public:
    KVLUrlReservedSets();
    bool IsReserved(unsigned char c, bool reserveAll) const { return (reserveAll ? m_all : m_some)[c]; }

    static KVLProcessObject<KVLUrlReservedSets> s_instance;

private:
    bool m_all[256];
    bool m_some[256];
};
}
