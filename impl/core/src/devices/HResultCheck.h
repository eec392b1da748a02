// The check of a Direct3D (COM) result: a failed HRESULT writes one Error line
// "COM failed, HR = <hex>:" + the message + the system's text for the code, with the source
// file, line and the enclosing class's scope, like the checks of core/Check.h.
#pragma once

#include <windows.h>

#include "core/Check.h"

namespace kvl
{
namespace check
{
void ReportHResult(const wchar_t* file, kvl_int32 line, const wchar_t* scope, HRESULT hr, const wchar_t* message);

// The message, or the call's own text when the check gives none.
inline void ReportHResult(const wchar_t* file, kvl_int32 line, const wchar_t* scope, HRESULT hr,
                          const wchar_t* /*callText*/, const wchar_t* message)
{
    ReportHResult(file, line, scope, hr, message);
}
}
}

// Returns code from the operation when call yields a failed HRESULT; the optional message
// replaces the call's text in the line.
#define KVL_RETURN_IF_HR_FAILED(call, code, ...)                                                                \
    do                                                                                                           \
    {                                                                                                            \
        HRESULT kvlCheckHr_ = (call);                                                                            \
        if (FAILED(kvlCheckHr_))                                                                                 \
        {                                                                                                        \
            ::kvl::check::ReportHResult(KVL_WIDE(__FILE__), __LINE__, TraceScope(), kvlCheckHr_, L## #call,      \
                                        ##__VA_ARGS__);                                                          \
            return code;                                                                                         \
        }                                                                                                        \
    } while (0)
