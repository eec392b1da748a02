#include "devices/opengl/GLErrorReport.h"

#include <GL/glu.h>

#include "core/Trace.h"

namespace kvl
{
namespace
{
// An implementation keeps one flag per kind of error at most; without a current context a
// reader may answer an error for ever, so the walk is bounded.
const int kMaxErrors = 16;
}

bool ReportGLErrors(const char* file, int line, KVLGLErrorReader readError)
{
    bool any = false;
    for (int i = 0; i < kMaxErrors; ++i)
    {
        GLenum error = readError();
        if (error == GL_NO_ERROR)
            break;
        any = true;
        const char* text = reinterpret_cast<const char*>(gluErrorString(error));
        KVLTraceW(L"" __FILE__, __LINE__, KVL_TRACE_ERROR, L"KVLDeviceOpenGLImpl", 3,
                  L"GL failed error: %hs, file: %hs, line: %d", text ? text : "unknown error", file, line);
    }
    return any;
}
}
