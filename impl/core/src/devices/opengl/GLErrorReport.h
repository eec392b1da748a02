// The GL error report: every pending OpenGL error becomes one Error line
// "GL failed error: <text>, file: <file>, line: <n>" (scope "KVLDeviceOpenGLImpl"), and the
// error state is left clear. Call with the device's context current.
#pragma once

#include <windows.h>

#include <GL/gl.h>

namespace kvl
{
typedef GLenum(APIENTRY* KVLGLErrorReader)();

// True when any error was pending. The reader is glGetError; the parameter lets a test play
// an implementation that keeps several error flags.
bool ReportGLErrors(const char* file, int line, KVLGLErrorReader readError = glGetError);
}
