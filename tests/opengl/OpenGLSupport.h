// Fixtures of the OpenGL tests: a caller's own window and OpenGL context (what an
// application brings to InitOpenGL), and a context whose OpenGL device made its own.
#pragma once

#include <windows.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "MediaSupport.h"

namespace kvltest
{
// A never-shown window with a pixel format and an OpenGL context, as an application has.
class CallerGL
{
public:
    CallerGL()
    {
        WNDCLASSEXW wc = {};
        wc.cbSize = sizeof(wc);
        wc.style = CS_OWNDC;
        wc.lpfnWndProc = DefWindowProcW;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = L"KVLTestCallerWindow";
        RegisterClassExW(&wc);
        window = CreateWindowExW(0, wc.lpszClassName, L"caller", WS_POPUP, 0, 0, 64, 48, nullptr, nullptr,
                                 wc.hInstance, nullptr);
        dc = GetDC(window);
        PIXELFORMATDESCRIPTOR pfd = {};
        pfd.nSize = sizeof(pfd);
        pfd.nVersion = 1;
        pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
        pfd.iPixelType = PFD_TYPE_RGBA;
        pfd.cColorBits = 24;
        SetPixelFormat(dc, ChoosePixelFormat(dc, &pfd), &pfd);
        context = wglCreateContext(dc);
    }
    ~CallerGL()
    {
        if (wglGetCurrentContext() == context)
            wglMakeCurrent(nullptr, nullptr);
        wglDeleteContext(context);
        ReleaseDC(window, dc);
        DestroyWindow(window);
    }
    CallerGL(const CallerGL&) = delete;
    CallerGL& operator=(const CallerGL&) = delete;

    bool MakeCurrent() { return wglMakeCurrent(dc, context) != FALSE; }

    HWND window = nullptr;
    HDC dc = nullptr;
    HGLRC context = nullptr;
};

// A context whose OpenGL device made and owns its OpenGL context (InitOpenGL with nulls).
class OpenGLFixture : public ContextFixture
{
protected:
    void SetUp() override
    {
        ContextFixture::SetUp();
        ASSERT_EQ(KVL_OK, m_pContext->InitOpenGL(nullptr, nullptr, nullptr));
        m_pDevice = m_pContextEx->GetDevice(kvl::KVL_MEMORY_OPENGL);
        ASSERT_NE(nullptr, m_pDevice);
    }
    void TearDown() override
    {
        wglMakeCurrent(nullptr, nullptr);
        ContextFixture::TearDown();
    }

    kvl::KVLSurfaceData RecordOf(kvl::KVLSurface* pSurface)
    {
        kvl::KVLSurfaceEx* pEx = Ex(pSurface);
        return *pEx->GetSurfaceData();
    }
    static GLuint TextureOf(const kvl::KVLSurfaceData& data)
    {
        return GLuint(reinterpret_cast<uintptr_t>(data.pPlanesHandle[0]));
    }

    // Level 0 of a texture as GL_RGBA bytes, read in the device's context.
    std::vector<unsigned char> TexelsOf(GLuint texture, int width, int height)
    {
        std::vector<unsigned char> texels(size_t(width) * height * 4);
        EXPECT_EQ(KVL_OK, m_pContext->LockOpenGL());
        glBindTexture(GL_TEXTURE_2D, texture);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
        glBindTexture(GL_TEXTURE_2D, 0);
        EXPECT_EQ(GLenum(GL_NO_ERROR), glGetError());
        EXPECT_EQ(KVL_OK, m_pContext->UnlockOpenGL());
        return texels;
    }

    bool IsTexture(GLuint texture)
    {
        EXPECT_EQ(KVL_OK, m_pContext->LockOpenGL());
        bool is = glIsTexture(texture) != GL_FALSE;
        EXPECT_EQ(KVL_OK, m_pContext->UnlockOpenGL());
        return is;
    }

    kvl::KVLDevice* m_pDevice = nullptr;
};

// Fills a host surface's crop with a pattern where every byte tells its place and channel.
inline void PaintPattern(kvl::KVLSurface* pSurface, unsigned seed)
{
    kvl::KVLPlane* p = pSurface->GetPlaneAt(0);
    for (int y = 0; y < p->GetHeight(); ++y)
    {
        unsigned char* row = static_cast<unsigned char*>(p->GetNative()) + size_t(y) * p->GetHPitch();
        for (int x = 0; x < p->GetWidth() * 4; ++x)
            row[x] = static_cast<unsigned char>(x * 7 + y * 13 + seed);
    }
}

// Whether two host surfaces hold the same crop bytes.
inline bool SameCrop(kvl::KVLSurface* a, kvl::KVLSurface* b)
{
    kvl::KVLPlane* pa = a->GetPlaneAt(0);
    kvl::KVLPlane* pb = b->GetPlaneAt(0);
    if (pa->GetWidth() != pb->GetWidth() || pa->GetHeight() != pb->GetHeight())
        return false;
    for (int y = 0; y < pa->GetHeight(); ++y)
    {
        const unsigned char* ra = static_cast<const unsigned char*>(pa->GetNative()) +
                                  size_t(pa->GetOffsetY() + y) * pa->GetHPitch() + size_t(pa->GetOffsetX()) * 4;
        const unsigned char* rb = static_cast<const unsigned char*>(pb->GetNative()) +
                                  size_t(pb->GetOffsetY() + y) * pb->GetHPitch() + size_t(pb->GetOffsetX()) * 4;
        if (memcmp(ra, rb, size_t(pa->GetWidth()) * 4) != 0)
            return false;
    }
    return true;
}
}
