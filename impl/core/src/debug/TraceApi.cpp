// The exported trace functions: thin entries into the engine. Before load completes and
// after unload they do nothing (getters answer the defaults).
#include "TraceImpl.h"
#include "TraceWriters.h"
#include "core/Check.h"

namespace kvl
{
namespace
{
KVLTraceImpl* Engine() { return KVLTraceImpl::s_instance.Get(); }

struct TracePath
{
    static const wchar_t* TraceScope() { return L"TraceImpl"; }

    static KVLTraceWriterFile* FileWriter()
    {
        KVLTraceImpl* e = Engine();
        return e ? dynamic_cast<KVLTraceWriterFile*>(e->FindWriter(KVL_TRACE_WRITER_FILE)) : nullptr;
    }

    static KVL_RESULT Set(const wchar_t* path)
    {
        KVLTraceWriterFile* writer = FileWriter();
        KVL_RETURN_IF_FALSE(writer != nullptr, KVL_NOT_INITIALIZED, L"Cannot find standard FILE trace writer");
        bool result = writer->SetPath(path);
        KVL_RETURN_IF_FALSE(result, KVL_FAIL);
        return KVL_OK;
    }

    static KVL_RESULT Get(wchar_t* buffer, kvl_uint32* pSize)
    {
        KVLTraceWriterFile* writer = FileWriter();
        KVL_RETURN_IF_FALSE(writer != nullptr, KVL_NOT_INITIALIZED, L"Cannot find standard FILE trace writer");
        KVL_RETURN_IF_INVALID_POINTER(pSize);
        std::wstring path = writer->GetPath();
        kvl_uint32 needed = kvl_uint32(path.size() + 1);
        kvl_uint32 given = *pSize;
        *pSize = needed;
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
    if (!e || !e->MayTake(level))
        return;
    va_list args;
    va_start(args, format);
    KVLTraceVW(file, line, level, scope, argCount, format, args);
    va_end(args);
}

kvl_int32 KVLTraceSetGlobalLevel(kvl_int32 level) { return Engine() ? Engine()->SetGlobalLevel(level) : KVL_TRACE_INFO; }
kvl_int32 KVLTraceGetGlobalLevel() { return Engine() ? Engine()->GetGlobalLevel() : KVL_TRACE_INFO; }

kvl_int32 KVLTraceSetWriterLevel(const wchar_t* writerId, kvl_int32 level)
{
    return Engine() ? Engine()->SetWriterLevel(writerId, level) : KVL_TRACE_INFO;
}

kvl_int32 KVLTraceGetWriterLevel(const wchar_t* writerId)
{
    return Engine() ? Engine()->GetWriterLevel(writerId) : KVL_TRACE_INFO;
}

kvl_int32 KVLTraceSetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope, kvl_int32 level)
{
    return Engine() ? Engine()->SetWriterLevelForScope(writerId, scope, level) : KVL_TRACE_INFO;
}

kvl_int32 KVLTraceGetWriterLevelForScope(const wchar_t* writerId, const wchar_t* scope)
{
    return Engine() ? Engine()->GetWriterLevelForScope(writerId, scope) : KVL_TRACE_INFO;
}

bool KVLTraceEnableWriter(const wchar_t* writerId, bool enable)
{
    return Engine() ? Engine()->EnableWriter(writerId, enable) : false;
}

bool KVLTraceWriterEnabled(const wchar_t* writerId) { return Engine() ? Engine()->WriterEnabled(writerId) : false; }

void KVLTraceRegisterWriter(const wchar_t* writerId, KVLTraceWriter* pWriter)
{
    if (Engine() && pWriter)
        Engine()->RegisterWriter(writerId, pWriter, true);
}

void KVLTraceUnregisterWriter(const wchar_t* writerId)
{
    if (Engine())
        Engine()->UnregisterWriter(writerId);
}

KVL_RESULT KVLTraceEnableAsync(bool enable) { return Engine() ? Engine()->EnableAsync(enable) : KVL_OK; }
KVL_RESULT KVLTraceFlush() { return Engine() ? Engine()->Flush() : KVL_OK; }

void KVLTraceEnterScope()
{
    if (Engine())
        Engine()->EnterScope();
}

void KVLTraceExitScope()
{
    if (Engine())
        Engine()->ExitScope();
}

KVL_RESULT KVLTraceSetPath(const wchar_t* path) { return TracePath::Set(path); }
KVL_RESULT KVLTraceGetPath(wchar_t* buffer, kvl_uint32* pSize) { return TracePath::Get(buffer, pSize); }
}
}
