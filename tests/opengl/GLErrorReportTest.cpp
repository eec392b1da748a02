// The GL error report: one line per pending error, then the operation's condition line.
#include <gtest/gtest.h>

#include "devices/opengl/GLErrorReport.h"
#include "OpenGLSupport.h"

using namespace kvl;

namespace
{
// An implementation that keeps several error flags answers them one by one.
std::vector<GLenum> g_pending;
GLenum APIENTRY ReadPending()
{
    if (g_pending.empty())
        return GL_NO_ERROR;
    GLenum e = g_pending.front();
    g_pending.erase(g_pending.begin());
    return e;
}

TEST(GLErrorReport, EveryPendingErrorIsOneLine)
{
    kvltest::ScopedWriter scoped(L"GLReport");
    g_pending = {GL_INVALID_ENUM, GL_OUT_OF_MEMORY};
    EXPECT_TRUE(ReportGLErrors("Where.cpp", 42, ReadPending));
    ASSERT_EQ(2u, scoped.writer.lines.size());
    EXPECT_EQ(1u, scoped.writer.Count(L"GL failed error: invalid enumerant, file: Where.cpp, line: 42"));
    EXPECT_EQ(1u, scoped.writer.Count(L"GL failed error: out of memory, file: Where.cpp, line: 42"));
    EXPECT_EQ(L"KVLDeviceOpenGLImpl", scoped.writer.scopes[0]);
    EXPECT_FALSE(ReportGLErrors("Where.cpp", 43, ReadPending));
    EXPECT_EQ(2u, scoped.writer.lines.size());
}

class OpenGLErrors : public kvltest::OpenGLFixture
{
};

TEST_F(OpenGLErrors, FailingCallFailsTheOperationAndLeavesNoTexture)
{
    kvl_int64 created = KVLDebugGetEventsCount(L"KVLDeviceOpenGLImpl", L"Texture:Created");
    kvltest::ScopedWriter scoped(L"GLFail");
    KVLSurfaceData data = {};
    // Beyond GL_MAX_TEXTURE_SIZE: glTexImage2D answers GL_INVALID_VALUE.
    EXPECT_EQ(KVL_FAIL, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 1 << 20, 4, &data));
    EXPECT_EQ(1u, scoped.writer.Count(L"GL failed error: invalid value"));
    EXPECT_EQ(1u, scoped.writer.Count(L"Assertion failed:(ReportGLErrors(__FILE__, __LINE__) == false)"));
    EXPECT_EQ(1u, scoped.writer.Count(L"Assertion failed:")) << "one condition line for the failed call";
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, data.format);
    EXPECT_EQ(created, KVLDebugGetEventsCount(L"KVLDeviceOpenGLImpl", L"Texture:Created"));

    ASSERT_EQ(KVL_OK, m_pContext->LockOpenGL());
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
    GLuint next = 0;
    glGenTextures(1, &next);
    EXPECT_FALSE(glIsTexture(next - 1)) << "the failed texture's name was given back";
    glDeleteTextures(1, &next);
    EXPECT_EQ(KVL_OK, m_pContext->UnlockOpenGL());
}
}
