// Attaching the caller's textures: size from the texture, internal format GL_RGBA only,
// names that are not textures refused without making one of them.
#include <gtest/gtest.h>

#include "OpenGLSupport.h"

using namespace kvl;

namespace
{
// The device is initialised on m_app's context and that same context is left current, so the gl
// calls in the tests and the device work on the same texture names.
class OpenGLAttach : public kvltest::ContextFixture
{
protected:
    void SetUp() override
    {
        ContextFixture::SetUp();
        ASSERT_NE(nullptr, m_app.context);
        ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(m_app.context, m_app.window, m_app.dc));
        ASSERT_TRUE(m_app.MakeCurrent());
    }
    void TearDown() override
    {
        ContextFixture::TearDown();
        // gtest destroys the fixture, and m_app with it, after TearDown; the context is detached
        // from the thread before that happens.
        wglMakeCurrent(nullptr, nullptr);
    }

    // A texture of the caller's, made in the caller's context.
    GLuint MakeTexture(GLint internalFormat, int width, int height, const void* pixels)
    {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        // Null pixels only reserve storage with undefined contents, enough for tests that never
        // compare them. The internal format is the caller's choice because attaching depends on
        // it, while the upload is RGBA bytes each time.
        glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
        return texture;
    }

    kvltest::CallerGL m_app;
};

TEST_F(OpenGLAttach, CallersTextureIsDescribedReadAndLeftAlive)
{
    // 800 bytes, 80 to a row. Stepping by 3 modulo 256 repeats only after 256 bytes, so the four
    // channels of a pixel differ (0, 3, 6, 9) and row 1 starts with 240 where row 0 starts with 0:
    // swapped channels or shifted rows would show.
    std::vector<unsigned char> pixels(20 * 10 * 4);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<unsigned char>(i * 3);
    GLuint texture = MakeTexture(GL_RGBA, 20, 10, pixels.data());
    glBindTexture(GL_TEXTURE_2D, 77);  // the caller's binding, which the device must keep
    {
        // The block ends the surface and its host copy before the checks after it, so those see
        // the state left by attach, read and release together.
        KVLInterfacePtr<KVLSurface> pSurface;
        ASSERT_EQ(KVL_OK, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_RGBA, texture, &pSurface, nullptr));
        EXPECT_EQ(KVL_MEMORY_OPENGL, pSurface->GetMemoryType());
        EXPECT_EQ(20, pSurface->GetPlaneAt(0)->GetWidth());
        EXPECT_EQ(10, pSurface->GetPlaneAt(0)->GetHeight());

        KVLInterfacePtr<KVLData> pHost;
        ASSERT_EQ(KVL_OK, pSurface->Duplicate(KVL_MEMORY_HOST, &pHost));
        KVLInterfacePtr<KVLSurface> pHostSurface;
        ASSERT_EQ(KVL_OK, pHost->QueryInterface(KVLSurface::IID(), (void**)&pHostSurface));
        KVLPlane* p = pHostSurface->GetPlaneAt(0);
        // Rows are compared one at a time because the host plane has its own pitch, which may
        // exceed the 80 bytes of a packed row.
        for (int y = 0; y < 10; ++y)
            ASSERT_EQ(0, memcmp(static_cast<unsigned char*>(p->GetNative()) + size_t(y) * p->GetHPitch(),
                                pixels.data() + size_t(y) * 80, 80))
                << "row " << y;
    }
    EXPECT_EQ(m_app.context, wglGetCurrentContext());
    GLint binding = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &binding);
    EXPECT_EQ(77, binding);
    EXPECT_TRUE(glIsTexture(texture)) << "released with the surface, the caller's texture stays";
}

TEST_F(OpenGLAttach, OtherInternalFormatsAndNonTexturesAreRefused)
{
    // GL_RGBA8 holds the same bytes as GL_RGBA but is reported as a different internal format, and
    // that alone gets it refused.
    GLuint sized = MakeTexture(GL_RGBA8, 4, 4, nullptr);
    GLuint never = sized + 500;  // a name nobody made
    kvltest::ScopedWriter scoped(L"GLAttach");
    KVLInterfacePtr<KVLSurface> pSurface;
    EXPECT_EQ(KVL_FAIL, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_RGBA, sized, &pSurface, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"AdjustInnerSurfaceParams: could attach only BGRA textures, otherwise not "
                                      L"supported"));

    // Each kind of bad input has its own code: a wrong internal format KVL_FAIL, an unknown name
    // KVL_INVALID_ARG, name 0 KVL_INVALID_POINTER, a surface format that is not supported
    // KVL_NOT_SUPPORTED. The same pSurface goes through all four and must still be null
    // afterwards.
    EXPECT_EQ(KVL_INVALID_ARG, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_BGRA, never, &pSurface, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"is not a texture"));
    EXPECT_EQ(KVL_INVALID_POINTER, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_BGRA, 0, &pSurface, nullptr));
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_NV12, sized, &pSurface, nullptr));
    EXPECT_EQ(nullptr, pSurface.Get());
    // Binding an unused name can create a texture under it, so a check made by binding alone would
    // turn this true.
    EXPECT_FALSE(glIsTexture(never)) << "asking about a name made no texture of it";
    EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError()) << "the error state is left clear";
}
// A texture the caller redefined larger since it was attached would overrun the block sized
// from the surface: the mapping refuses it.
TEST_F(OpenGLAttach, ATextureRedefinedSinceItWasAttachedIsNotRead)
{
    std::vector<unsigned char> pixels(16 * 8 * 4, 0x5A);
    GLuint texture = MakeTexture(GL_RGBA, 16, 8, pixels.data());
    KVLInterfacePtr<KVLSurface> pSurface;
    ASSERT_EQ(KVL_OK, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_RGBA, texture, &pSurface, nullptr));
    // 8192 bytes, against the 512 that the 16x8 surface stands for.
    std::vector<unsigned char> larger(64 * 32 * 4, 0xC3);
    glBindTexture(GL_TEXTURE_2D, texture);
    // Redefining keeps the name, so the surface still refers to an existing texture and only a
    // comparison of sizes can notice the change.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 64, 32, 0, GL_RGBA, GL_UNSIGNED_BYTE, larger.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    kvltest::ScopedWriter scoped(L"GLAttach");
    KVLInterfacePtr<KVLData> pHost;
    EXPECT_EQ(KVL_INVALID_ARG, pSurface->Duplicate(KVL_MEMORY_HOST, &pHost));
    EXPECT_EQ(nullptr, pHost.Get());
    EXPECT_EQ(1u, scoped.writer.Count(L"is 64x32 now, its surface 16x8"));
    // The surface goes before the texture, so here it never refers to a deleted name; the next
    // test brings that about on purpose.
    pSurface.Reset();
    glDeleteTextures(1, &texture);
}

// A write-back that fails is the copy's failure, not a success.
TEST_F(OpenGLAttach, AFailedWriteBackIsReported)
{
    GLuint texture = MakeTexture(GL_RGBA, 16, 8, nullptr);
    KVLInterfacePtr<KVLSurface> pSurface;
    ASSERT_EQ(KVL_OK, m_pContext->CreateSurfaceFromOpenGLNative(KVL_SURFACE_RGBA, texture, &pSurface, nullptr));
    KVLInterfacePtr<KVLSurface> pHost;
    ASSERT_EQ(KVL_OK, m_pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_RGBA, 16, 8, &pHost));
    glDeleteTextures(1, &texture);  // the caller's texture goes while the surface still names it
    KVLInterfacePtr<KVLSurfaceEx> pHostEx;
    ASSERT_EQ(KVL_OK, pHost->QueryInterface(KVLSurfaceEx::IID(), (void**)&pHostEx));
    kvltest::ScopedWriter scoped(L"GLAttach");
    // The code and both lines are checked together: one line gives the cause, the missing texture,
    // and the other shows that the copy noticed its write-back had failed.
    EXPECT_EQ(KVL_INVALID_ARG, pHostEx->CopySurfaceRegion(pSurface, 0, 0, 0, 0, 16, 8));
    EXPECT_EQ(1u, scoped.writer.Count(L"is not a texture"));
    EXPECT_EQ(1u, scoped.writer.Count(L"the destination's write-back failed"));
}
}
