/*
 * Builds a short text from a path name and two memory types and reports it as a debug event.
 */
#include <wchar.h>

#include "media/DataImpl.h"
#include "core/Debug.h"

namespace kvl
{
// The extern declarations in DataImpl.h give these constants external linkage; without that
// include they would be private to this unit.
const wchar_t kCopyPathSameDevice[] = L"SameDevice";
const wchar_t kCopyPathInteropDestination[] = L"InteropDestination";
const wchar_t kCopyPathInteropSource[] = L"InteropSource";
const wchar_t kCopyPathThroughHost[] = L"ThroughHost";
const wchar_t kCopyPathInterop[] = L"Interop";
const wchar_t kCopyPathInteropBack[] = L"InteropBack";

void KVLCountCopyPath(const wchar_t* path, KVL_MEMORY_TYPE source, KVL_MEMORY_TYPE destination)
{
    wchar_t event[64];
    size_t length = 0;
    for (const wchar_t* part : {path, L":", KVLGetMemoryTypeName(source), L"->", KVLGetMemoryTypeName(destination)})
    {
        size_t partLength = wcslen(part);
        // Stops at 63 characters to leave room for the terminator.
        if (length + partLength >= 64)
            break;
        wmemcpy(event + length, part, partLength);
        length += partLength;
    }
    event[length] = 0;
    KVLDebugHitEvent(L"KVLCopyPath", event);
}
}
