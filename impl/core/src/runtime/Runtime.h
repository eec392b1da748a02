// runtime/: the library's entry (DllMain), its start-up and shut-down order, the version, the
// result texts and the failure checks.
//
// The library's process-wide objects: built in one fixed order when the library loads,
// destroyed in the reverse order when it unloads (see Runtime.cpp).
#pragma once

namespace kvl
{
class KVLRuntime
{
public:
    static void Start();
    // FreeLibrary: full, ordered teardown.
    static void Stop();
    // Process exit: other threads were killed wherever they stood, possibly holding locks.
    // Writes out what is pending without waiting for any lock, and destroys nothing.
    static void StopAtProcessExit();
    // A thread is ending: frees what the library kept for it.
    static void ThreadEnded();
};
}
