/*
 * Reads the library's event counter for each combination of path name, source memory type and
 * destination memory type, and reports the ones that grew since construction. Both readings come
 * from Read(), which walks the fixed tables in the same order, so Since() matches entries by
 * position and not by name.
 */
#include "CopyPaths.h"

#include <stdio.h>

using namespace kvl;

namespace kvlconvert
{
namespace
{
const wchar_t* const kPaths[] = {L"SameDevice", L"InteropDestination", L"InteropSource",
                                 L"ThroughHost", L"Interop",           L"InteropBack"};
const KVL_MEMORY_TYPE kTypes[] = {KVL_MEMORY_HOST,   KVL_MEMORY_DX9,    KVL_MEMORY_DX11,
                                  KVL_MEMORY_OPENCL, KVL_MEMORY_OPENGL, KVL_MEMORY_TVQ};
}

CopyPaths::CopyPaths() : m_start(Read()) {}

std::vector<std::pair<std::string, long long>> CopyPaths::Read()
{
    std::vector<std::pair<std::string, long long>> counts;
    for (const wchar_t* path : kPaths)
        for (KVL_MEMORY_TYPE from : kTypes)
            for (KVL_MEMORY_TYPE to : kTypes)
            {
                wchar_t event[64];
                _snwprintf(event, 63, L"%ls:%ls->%ls", path, KVLGetMemoryTypeName(from), KVLGetMemoryTypeName(to));
                // _snwprintf writes no terminator when the text fills the space it was given, so
                // the last place is set by hand.
                event[63] = 0;
                std::string name;
                for (const wchar_t* c = event; *c; ++c)
                    name += char(*c);
                // Combinations that did not occur are kept too, since leaving them out would shift
                // the positions Since() compares.
                counts.emplace_back(name, KVLDebugGetEventsCount(L"KVLCopyPath", event));
            }
    return counts;
}

std::vector<std::pair<std::string, long long>> CopyPaths::Since() const
{
    std::vector<std::pair<std::string, long long>> now = Read(), grown;
    for (size_t i = 0; i < now.size() && i < m_start.size(); ++i)
        if (now[i].second > m_start[i].second)
            grown.emplace_back(now[i].first, now[i].second - m_start[i].second);
    return grown;
}
}
