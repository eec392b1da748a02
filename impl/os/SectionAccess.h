// What a KVLCriticalSection owns: the Windows section and one spare word beside it, in one
// heap block. The public object holds only the pointer, so state that a class embedding a
// section needs (the reader-writer lock's unit count) lives here without changing its layout.
#pragma once

#include <windows.h>

#include "core/Thread.h"

namespace kvl
{
struct KVLSectionBlock
{
    CRITICAL_SECTION section;  // first: the block is also the handle of kvl_create_critical_section
    volatile LONG word;
};

class KVLSectionAccess
{
public:
    static KVLSectionBlock* Block(KVLCriticalSection& cs) { return static_cast<KVLSectionBlock*>(cs.m_pSection); }
    // Lets the section go without deleting it (process exit: a dead thread may hold it).
    static void Abandon(KVLCriticalSection& cs) { cs.m_pSection = nullptr; }
};
}
