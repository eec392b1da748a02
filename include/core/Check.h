/// @file
/// The failure checks: the one way an operation fails. A failed check writes exactly one
/// Error line to the trace (source file, line, the enclosing class's scope name) and, except
/// KVL_ASSERT, returns its code from the operation.
///
/// The scope comes from an unqualified call to TraceScope(): implementation classes declare
///     static const wchar_t* TraceScope() { return L"KVLSomethingImpl"; }
/// and code outside such a class finds the namespace-level one, which gives none (the trace
/// then names the source file).
#pragma once

#include "Result.h"
#include "Trace.h"

namespace kvl
{
/// The scope of checks outside an implementation class: none, so the trace names the file.
inline const wchar_t* TraceScope() { return nullptr; }

namespace check
{
/// Writes one check line: head + (message formatted with args | message | source text).
KVL_CORE_LINK void ReportFailure(const wchar_t* file, kvl_int32 line, const wchar_t* scope, const wchar_t* head,
                                 const wchar_t* message, kvl_int32 argCount, ...);

/// A check without a message: the line shows the checked source text.
inline void Report(const wchar_t* file, kvl_int32 line, const wchar_t* scope, const wchar_t* head,
                   const wchar_t* sourceText)
{
    ReportFailure(file, line, scope, head, sourceText, 0);
}

/// A check with a plain message: the line shows the message instead of the source text.
inline void Report(const wchar_t* file, kvl_int32 line, const wchar_t* scope, const wchar_t* head, const wchar_t*,
                   const wchar_t* message)
{
    ReportFailure(file, line, scope, head, message, 0);
}

/// A check with a printf message (Microsoft wide rules) and its arguments.
template <class... Args>
void Report(const wchar_t* file, kvl_int32 line, const wchar_t* scope, const wchar_t* head, const wchar_t*,
            const wchar_t* format, Args... args)
{
    ReportFailure(file, line, scope, head, format, kvl_int32(sizeof...(Args)), args...);
}

/// "KVL_ERROR %d : %s: " for a failed call.
KVL_CORE_LINK const wchar_t* ResultHead(KVL_RESULT result, wchar_t* buffer, size_t size);
}
}

/// Pastes L onto a literal (one level of expansion first, so __FILE__ works).
#define KVL_WIDE_(text) L##text
/// The wide form of a narrow literal or of a macro that expands to one.
#define KVL_WIDE(text) KVL_WIDE_(text)

/// Condition check: "Assertion failed:" + the condition's text or the message.
#define KVL_RETURN_IF_FALSE(condition, code, ...)                                                               \
    do                                                                                                           \
    {                                                                                                            \
        if (!(condition))                                                                                        \
        {                                                                                                        \
            ::kvl::check::Report(KVL_WIDE(__FILE__), __LINE__, TraceScope(), L"Assertion failed:",               \
                                 L## #condition, ##__VA_ARGS__);                                                \
            return code;                                                                                         \
        }                                                                                                        \
    } while (0)

/// Pointer check: "Assertion failed:invalid pointer : <name>", KVL_INVALID_POINTER.
#define KVL_RETURN_IF_INVALID_POINTER(pointer)                                                                   \
    do                                                                                                           \
    {                                                                                                            \
        if ((pointer) == nullptr)                                                                                \
        {                                                                                                        \
            ::kvl::check::Report(KVL_WIDE(__FILE__), __LINE__, TraceScope(), L"Assertion failed:",               \
                                 L"invalid pointer : " L## #pointer);                                          \
            return KVL_INVALID_POINTER;                                                                          \
        }                                                                                                        \
    } while (0)

/// Result check: "KVL_ERROR %d : %s: " + the call's text or the message; returns the code.
#define KVL_RETURN_IF_FAILED(call, ...)                                                                          \
    do                                                                                                           \
    {                                                                                                            \
        KVL_RESULT kvlCheckResult_ = (call);                                                                     \
        if (kvlCheckResult_ != KVL_OK)                                                                           \
        {                                                                                                        \
            wchar_t kvlCheckHead_[96];                                                                           \
            ::kvl::check::Report(KVL_WIDE(__FILE__), __LINE__, TraceScope(),                                     \
                                 ::kvl::check::ResultHead(kvlCheckResult_, kvlCheckHead_, 96), L## #call,       \
                                 ##__VA_ARGS__);                                                                 \
            return kvlCheckResult_;                                                                              \
        }                                                                                                        \
    } while (0)

/// Assertion for operations without a result code: writes the line, does not return.
#define KVL_ASSERT(condition)                                                                                    \
    do                                                                                                           \
    {                                                                                                            \
        if (!(condition))                                                                                        \
            ::kvl::check::Report(KVL_WIDE(__FILE__), __LINE__, TraceScope(), L"Assertion failed:",               \
                                 L## #condition);                                                               \
    } while (0)
