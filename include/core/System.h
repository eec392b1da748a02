/// @file
/// Memory, clocks, the current thread, debugger output and dynamic libraries. Every function
/// may be called from any thread.
#pragma once

#include "Platform.h"

namespace kvl
{
extern "C" {
/// C runtime heap: the same heap the variant strings and the library's strings use.
KVL_CORE_LINK void* kvl_alloc(size_t size);
/// Frees what kvl_alloc gave (or any C-heap block); null is ignored.
KVL_CORE_LINK void kvl_free(void* p);
/// size bytes at a multiple of alignment (a power of two); null when there is no room.
KVL_CORE_LINK void* kvl_aligned_alloc(size_t size, size_t alignment);
/// Frees what kvl_aligned_alloc gave; null is ignored.
KVL_CORE_LINK void kvl_aligned_free(void* p);
/// Pages reserved and committed at once, read-write; released whole.
KVL_CORE_LINK void* kvl_virtual_alloc(size_t size);
/// Releases pages from kvl_virtual_alloc whole; non-zero on success.
KVL_CORE_LINK int kvl_virtual_free(void* p);

/// Seconds since system start from the 32-bit millisecond tick count (wraps after ~49.7 days).
KVL_CORE_LINK double kvl_clock();
/// 100-nanosecond units from the performance counter (tick count when there is none).
KVL_CORE_LINK kvl_int64 kvl_high_precision_clock();
/// Seconds since 1970-01-01 00:00:00 UTC.
KVL_CORE_LINK kvl_int64 kvl_get_current_utc_time();
/// High half: low 32 bits of the UTC seconds; low half: the milliseconds (0..999).
KVL_CORE_LINK kvl_uint64 get_time_in_seconds_with_fraction();
/// The calling thread's identifier.
KVL_CORE_LINK kvl_uint32 get_current_thread_id();

/// Sends the text to the debugger output (null sends nothing visible).
KVL_CORE_LINK void kvl_debug_trace(const wchar_t* text);
/// Loads a library by name or path (the platform's search rules); null on failure. Each
/// load is one count that kvl_free_library gives back.
KVL_CORE_LINK void* kvl_load_library(const wchar_t* fileName);
/// The address of an exported symbol; null when absent.
KVL_CORE_LINK void* kvl_get_proc_address(void* hModule, const char* name);
/// Gives one load count back; true on success.
KVL_CORE_LINK bool kvl_free_library(void* hModule);
}
}
