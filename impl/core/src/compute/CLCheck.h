// The OpenCL status check of the compute subsystem: a failing status writes one Error line
// "OpenCL failed, error = <status>:" followed by the check's message (formatted with its
// arguments) or by the source text of the status, then returns its code.
#pragma once

#include <stdio.h>
#include <wchar.h>

#include "core/CLFunctionTable.h"
#include "core/Check.h"

namespace kvl
{
namespace check
{
inline const wchar_t* CLStatusHead(cl_int status, wchar_t* buffer, size_t size)
{
    _snwprintf(buffer, size, L"OpenCL failed, error = %d:", int(status));
    buffer[size - 1] = L'\0';
    return buffer;
}
}
}

// Returns KVL_OPENCL_FAILED on a non-zero status.
#define KVL_RETURN_IF_CL_FAILED(status, ...) KVL_RETURN_CODE_IF_CL_FAILED(status, KVL_OPENCL_FAILED, ##__VA_ARGS__)

#define KVL_RETURN_CODE_IF_CL_FAILED(status, code, ...)                                                         \
    do                                                                                                           \
    {                                                                                                            \
        cl_int kvlClStatus_ = (status);                                                                          \
        if (kvlClStatus_ != CL_SUCCESS)                                                                          \
        {                                                                                                        \
            wchar_t kvlClHead_[48];                                                                              \
            ::kvl::check::Report(KVL_WIDE(__FILE__), __LINE__, TraceScope(),                                     \
                                 ::kvl::check::CLStatusHead(kvlClStatus_, kvlClHead_, 48), L## #status,        \
                                 ##__VA_ARGS__);                                                                 \
            return code;                                                                                         \
        }                                                                                                        \
    } while (0)

// A condition-check line that does not end the operation.
#define KVL_REPORT_IF_FALSE(condition, ...)                                                                      \
    do                                                                                                           \
    {                                                                                                            \
        if (!(condition))                                                                                        \
            ::kvl::check::Report(KVL_WIDE(__FILE__), __LINE__, TraceScope(), L"Assertion failed:",               \
                                 L## #condition, ##__VA_ARGS__);                                                 \
    } while (0)
