// The copy paths a run took: the library's "KVLCopyPath" counts, read before and after.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/Core.h"

namespace kvlconvert
{
class CopyPaths
{
public:
    // Takes the counts as they are now.
    CopyPaths();
    // The events that grew since, with how much ("ThroughHost:HOST->DX11", 12).
    std::vector<std::pair<std::string, long long>> Since() const;

private:
    static std::vector<std::pair<std::string, long long>> Read();
    std::vector<std::pair<std::string, long long>> m_start;
};
}
