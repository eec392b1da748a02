/// @file
/// The trace: one process-wide engine that filters lines by global, per-writer and
/// per-writer-and-scope levels and hands them to registered writers, on the caller's thread
/// (synchronous mode) or through its writer thread (asynchronous mode). Every function may
/// be called from any thread; writers are always called under the engine's writer lock.
#pragma once

#include <stdarg.h>

#include "Platform.h"
#include "Result.h"

namespace kvl
{
/// How important a line is; a line passes when its level is at most the effective level.
enum KVL_TRACE_LEVEL
{
    KVL_TRACE_ERROR = 0,
    KVL_TRACE_WARNING = 1,
    KVL_TRACE_INFO = 2,
    KVL_TRACE_DEBUG = 3,
    KVL_TRACE_TRACE = 4,
};

/// The UTF-16 log file writer, identifier "File".
#define KVL_TRACE_WRITER_FILE L"File"
/// The console writer (stdout), identifier "Console".
#define KVL_TRACE_WRITER_CONSOLE L"Console"
/// The debugger-output writer, identifier "DebugOutput".
#define KVL_TRACE_WRITER_DEBUG_OUTPUT L"DebugOutput"

/// A destination of finished lines. The engine serialises every call with its writer lock,
/// so an implementation needs no lock of its own. Registered writers are not owned: a caller
/// unregisters its writer before destroying it.
class KVLTraceWriter
{
public:
    virtual ~KVLTraceWriter() {}
    /// One finished line of that scope: time stamp, thread, scope, level and message, with its
    /// line end.
    virtual void Write(const wchar_t* scope, const wchar_t* line) = 0;
    /// Pushes out whatever the writer still buffers.
    virtual void Flush() = 0;
};

extern "C" {
/// Traces one line. With argCount 0 the format is the message, verbatim; otherwise it is
/// expanded with the arguments by the wide printf rules. A null scope takes the source
/// file's name without folder and extension. Never fails.
KVL_CORE_LINK void KVLTraceW(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope,
                             kvl_int32 argCount, const wchar_t* format, ...);
/// KVLTraceW with the arguments as a va_list.
KVL_CORE_LINK void KVLTraceVW(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope,
                              kvl_int32 argCount, const wchar_t* format, va_list args);

/// Each setter returns the previous effective level.
KVL_CORE_LINK kvl_int32 KVLTraceSetGlobalLevel(kvl_int32 level);
/// The level for writers and scopes without a level of their own.
KVL_CORE_LINK kvl_int32 KVLTraceGetGlobalLevel();
/// Sets the writer's own level; returns its previous effective level (own, else global).
KVL_CORE_LINK kvl_int32 KVLTraceSetWriterLevel(const wchar_t* writerId, kvl_int32 level);
/// The writer's effective level: its own when set, else the global level.
KVL_CORE_LINK kvl_int32 KVLTraceGetWriterLevel(const wchar_t* writerId);
/// Sets the level of one scope on one writer; returns the pair's previous effective level.
KVL_CORE_LINK kvl_int32 KVLTraceSetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level);
/// The pair's effective level: the scope's when set, else the writer's, else the global level.
KVL_CORE_LINK kvl_int32 KVLTraceGetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope);

/// Returns whether the writer was enabled before.
KVL_CORE_LINK bool KVLTraceEnableWriter(const wchar_t* writerId, bool enable);
/// Whether the writer receives lines.
KVL_CORE_LINK bool KVLTraceWriterEnabled(const wchar_t* writerId);
/// Registers (a taken identifier keeps its first writer) and enables the identifier.
KVL_CORE_LINK void KVLTraceRegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter);
/// Removes the writer and disables the identifier; its levels stay.
KVL_CORE_LINK void KVLTraceUnregisterWriter(const wchar_t* writerId);

/// Counted: as many false calls as true calls stop the writer thread. Leaving asynchronous
/// mode writes every queued line first. When the process ends in asynchronous mode, the lines
/// still queued (also those the writer thread had taken and not finished) are written once,
/// by the library's own writers, without waiting for the threads the exit killed.
KVL_CORE_LINK KVL_RESULT KVLTraceEnableAsync(bool enable);
/// Returns once every line traced before the call has been written and flushed.
KVL_CORE_LINK KVL_RESULT KVLTraceFlush();

/// Indents the calling thread's following lines one step deeper.
KVL_CORE_LINK void KVLTraceEnterScope();
/// Takes one indentation step back (below zero: no indentation).
KVL_CORE_LINK void KVLTraceExitScope();

/// Starts a new UTF-16 log file (truncating it) for the "File" writer, creating its folder.
/// KVL_FAIL when it did not open; KVL_NOT_INITIALIZED without a "File" writer.
KVL_CORE_LINK KVL_RESULT KVLTraceSetPath(const wchar_t* path);
/// Sets *pSize to the path length + 1 and copies the path only when *pSize was that large.
KVL_CORE_LINK KVL_RESULT KVLTraceGetPath(wchar_t* buffer, kvl_uint32* pSize);
}
}
