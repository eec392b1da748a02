// The exported trace functions: thin entries into the engine. Before load completes and
// after unload they do nothing (getters answer the defaults).
#include "TraceImpl.h"
#include "TraceWriters.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
// Returns null while there is no engine, so a caller must test the result before using it.
KVLTraceImpl* Engine() { return KVLTraceImpl::s_instance.Get(); }

// Runs a call into the engine; before load completes and after unload `absent` answers
// instead, and `failed` when memory runs out (a configuration entry cannot be made).
// Nothing leaves.
template <class R, class F>
R Guarded(R absent, R failed, F call)
{
    // This test has to come first, because the lambdas passed in dereference Engine() without
    // checking it themselves.
    if (!Engine())
        return absent;
    try
    {
        return call();
    }
    catch (...)
    {
        return failed;
    }
}

// For calls that give the same answer whether the engine is absent or the call threw.
template <class R, class F>
R Guarded(R fallback, F call)
{
    return Guarded(fallback, fallback, call);
}

struct TracePath
{
    static const wchar_t* TraceScope() { return L"TraceImpl"; }

    static KVLTraceWriterFile* FileWriter()
    {
        KVLTraceImpl* e = Engine();
        // The cast also gives null when a writer of another type is registered under the file
        // identifier, so callers see that case as no file writer at all.
        return e ? dynamic_cast<KVLTraceWriterFile*>(e->FindWriter(KVL_TRACE_WRITER_FILE)) : nullptr;
    }

    static KVL_RESULT Set(const wchar_t* path)
    {
        KVLTraceWriterFile* writer = FileWriter();
        // A missing engine ends up here too, since FileWriter then answers null. The path calls
        // therefore report KVL_NOT_INITIALIZED where the guarded calls answer a default.
        KVL_RETURN_IF_FALSE(writer != nullptr, KVL_NOT_INITIALIZED, L"Cannot find standard FILE trace writer");
        bool result = writer->SetPath(path);
        KVL_RETURN_IF_FALSE(result, KVL_FAIL);
        return KVL_OK;
    }

    // Sizes are in characters and include the terminator. For a path of 10 characters *pSize
    // becomes 11: a caller that gave 11 gets the text, one that gave 10 gets an untouched buffer.
    // Both get KVL_OK, so the caller has to compare the sizes to know whether the text was copied.
    static KVL_RESULT Get(wchar_t* buffer, kvl_uint32* pSize)
    {
        KVLTraceWriterFile* writer = FileWriter();
        KVL_RETURN_IF_FALSE(writer != nullptr, KVL_NOT_INITIALIZED, L"Cannot find standard FILE trace writer");
        KVL_RETURN_IF_INVALID_POINTER(pSize);
        std::wstring path = writer->GetPath();
        kvl_uint32 needed = kvl_uint32(path.size() + 1);
        // The caller's capacity must be read before the same variable is overwritten with the
        // needed size.
        kvl_uint32 given = *pSize;
        *pSize = needed;
        // A null buffer turns the call into a plain size query.
        if (given >= needed && buffer)
            wmemcpy(buffer, path.c_str(), needed);
        return KVL_OK;
    }
};
}

extern "C" {
void KVLTraceVW(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope, kvl_int32 argCount,
                const wchar_t* format, va_list args)
{
    KVLTraceImpl* e = Engine();
    // Rejects the line before any formatting or allocation is attempted.
    if (!e || !e->MayTake(level))
        return;
    // Tracing never fails into the caller: a line that cannot be allocated is dropped.
    try
    {
        e->Trace(file, line, level, scope, argCount, format, args);
    }
    catch (...)
    {
    }
}

void KVLTraceW(const wchar_t* file, kvl_int32 line, kvl_int32 level, const wchar_t* scope, kvl_int32 argCount,
               const wchar_t* format, ...)
{
    KVLTraceImpl* e = Engine();
    // KVLTraceVW repeats this test; doing it here as well spares a rejected line the argument list
    // setup.
    if (!e || !e->MayTake(level))
        return;
    va_list args;
    va_start(args, format);
    KVLTraceVW(file, line, level, scope, argCount, format, args);
    va_end(args);
}

kvl_int32 KVLTraceSetGlobalLevel(kvl_int32 level)
{
    // The fallback is the same level a new KVLTraceConfig starts with as its global level.
    return Guarded(kvl_int32(KVL_TRACE_INFO), [&] { return Engine()->SetGlobalLevel(level); });
}

kvl_int32 KVLTraceGetGlobalLevel()
{
    return Guarded(kvl_int32(KVL_TRACE_INFO), [&] { return Engine()->GetGlobalLevel(); });
}

kvl_int32 KVLTraceSetWriterLevel(const wchar_t* writerId, kvl_int32 level)
{
    return Guarded(kvl_int32(KVL_TRACE_INFO), [&] { return Engine()->SetWriterLevel(writerId, level); });
}

kvl_int32 KVLTraceGetWriterLevel(const wchar_t* writerId)
{
    return Guarded(kvl_int32(KVL_TRACE_INFO), [&] { return Engine()->GetWriterLevel(writerId); });
}

kvl_int32 KVLTraceSetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level)
{
    return Guarded(kvl_int32(KVL_TRACE_INFO),
                   [&] { return Engine()->SetWriterLevelForScope(writerId, scope, level); });
}

kvl_int32 KVLTraceGetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope)
{
    return Guarded(kvl_int32(KVL_TRACE_INFO), [&] { return Engine()->GetWriterLevelForScope(writerId, scope); });
}

bool KVLTraceEnableWriter(const wchar_t* writerId, bool enable)
{
    return Guarded(false, [&] { return Engine()->EnableWriter(writerId, enable); });
}

bool KVLTraceWriterEnabled(const wchar_t* writerId)
{
    return Guarded(false, [&] { return Engine()->WriterEnabled(writerId); });
}

// A null writer registers nothing, but the identifier is enabled all the same.
void KVLTraceRegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter)
{
    // Guarded passes a value through, so a call without a result returns a dummy 0 that is then
    // ignored.
    Guarded(0, [&] {
        Engine()->RegisterWriter(writerId, pWriter, true);
        return 0;
    });
}

void KVLTraceUnregisterWriter(const wchar_t* writerId)
{
    Guarded(0, [&] {
        Engine()->UnregisterWriter(writerId);
        return 0;
    });
}

KVL_RESULT KVLTraceEnableAsync(bool enable)
{
    // With no engine there is nothing to switch and the answer is KVL_OK; an exception during the
    // switch is reported as KVL_OUT_OF_MEMORY.
    return Guarded(KVL_OK, KVL_OUT_OF_MEMORY, [&] { return Engine()->EnableAsync(enable); });
}

KVL_RESULT KVLTraceFlush()
{
    return Guarded(KVL_OK, KVL_OUT_OF_MEMORY, [&] { return Engine()->Flush(); });
}

void KVLTraceEnterScope()
{
    Guarded(0, [&] {
        Engine()->EnterScope();
        return 0;
    });
}

void KVLTraceExitScope()
{
    Guarded(0, [&] {
        Engine()->ExitScope();
        return 0;
    });
}

KVL_RESULT KVLTraceSetPath(const wchar_t* path)
{
    // Guarded is not needed here: TracePath handles a missing engine itself, which leaves only
    // exceptions to be turned into a result.
    try
    {
        return TracePath::Set(path);
    }
    catch (...)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

KVL_RESULT KVLTraceGetPath(wchar_t* buffer, kvl_uint32* pSize)
{
    try
    {
        return TracePath::Get(buffer, pSize);
    }
    catch (...)
    {
        return KVL_OUT_OF_MEMORY;
    }
}
}
}
