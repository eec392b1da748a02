// OpenGL surfaces on the machine's OpenGL: Duplicate between host and OpenGL memory against
// the raw GL transfer of the same bytes, and the measurement behind the transfer formats
// (a texture's own external format against the other byte order).
#include <string.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "BenchHarness.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
const int kW = 1920, kH = 1080;
const int kRuns = 40;
const size_t kBytes = size_t(kW) * kH * 4;

KVLSurfaceEx* Ex(KVLSurface* p)
{
    KVLSurfaceEx* pEx = nullptr;
    p->QueryInterface(KVLSurfaceEx::IID(), (void**)&pEx);
    pEx->Release();
    return pEx;
}

GLuint TextureOf(KVLSurface* p) { return GLuint(reinterpret_cast<uintptr_t>(Ex(p)->GetSurfaceData()->pPlanesHandle[0])); }

// Raw transfers with the device's context current the whole time: the floor any path has.
double RawUpload(KVLContext* pContext, GLuint texture, GLenum format, const void* pixels)
{
    pContext->LockOpenGL();
    glBindTexture(GL_TEXTURE_2D, texture);
    double ns = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, format, GL_UNSIGNED_BYTE, pixels);
            glFinish();
        },
        kRuns);
    glBindTexture(GL_TEXTURE_2D, 0);
    pContext->UnlockOpenGL();
    return ns;
}

double RawDownload(KVLContext* pContext, GLuint texture, GLenum format, bool freshPages)
{
    pContext->LockOpenGL();
    glBindTexture(GL_TEXTURE_2D, texture);
    std::vector<unsigned char> out(kBytes);
    double ns = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                void* p = freshPages ? kvl_virtual_alloc(kBytes) : out.data();
                glGetTexImage(GL_TEXTURE_2D, 0, format, GL_UNSIGNED_BYTE, p);
                bench::Keep(static_cast<unsigned char*>(p)[k]);
                if (freshPages)
                    kvl_virtual_free(p);
            }
        },
        kRuns);
    glBindTexture(GL_TEXTURE_2D, 0);
    pContext->UnlockOpenGL();
    return ns;
}

double PerCall(const std::function<void()>& call)
{
    return bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
                call();
        },
        kRuns);
}

double DuplicateTo(KVLSurface* pSource, KVL_MEMORY_TYPE type)
{
    return PerCall([&] {
        KVLData* p = nullptr;
        pSource->Duplicate(type, &p);
        p->Release();
    });
}

void FormatCase(KVLContext* pContext, KVL_SURFACE_FORMAT format)
{
    bool rgba = format == KVL_SURFACE_RGBA;
    GLenum own = rgba ? GL_RGBA : GL_BGRA, other = rgba ? GL_BGRA : GL_RGBA;
    const char* name = rgba ? "RGBA" : "BGRA";
    char what[128];
    std::vector<unsigned char> frame(kBytes);
    for (size_t i = 0; i < kBytes; ++i)
        frame[i] = static_cast<unsigned char>(i * 7);

    // A host frame of exactly 1920x1080 (rows of 7680 bytes): its OpenGL duplicate is
    // 1920x1080 too and is overwritten whole, so nothing is read before the upload.
    KVLInterfacePtr<KVLSurface> host, target, gl;
    pContext->CreateSurfaceFromHostNative(format, kW, kH, kW * 4, kH, frame.data(), &host, nullptr);
    pContext->AllocSurface(KVL_MEMORY_HOST, format, kW, kH, &target);
    pContext->AllocSurface(KVL_MEMORY_OPENGL, format, kW, kH, &gl);
    Ex(host)->CopySurfaceRegion(gl, 0, 0, 0, 0, kW, kH);

    double up = DuplicateTo(host, KVL_MEMORY_OPENGL);
    double rawUp = RawUpload(pContext, TextureOf(gl), own, frame.data());
    double copy = PerCall([&] { memcpy(target->GetPlaneAt(0)->GetNative(), frame.data(), kBytes); });
    snprintf(what, sizeof(what), "Duplicate(OPENGL) of a %s 1920x1080 host surface", name);
    bench::Row(what, up);
    snprintf(what, sizeof(what), "  raw glTexSubImage2D %s of the same bytes", rgba ? "GL_RGBA" : "GL_BGRA");
    bench::Row(what, rawUp);
    bench::Row("  memcpy of the same bytes", copy);
    bench::Ratio("  Duplicate speed / raw upload speed", rawUp, up, ">= 0.9x");
    // The region copy maps the texture into a host block, which the host device fills: any
    // path through host memory moves the bytes twice.
    bench::Ratio("  Duplicate speed / (raw upload + memcpy) speed", rawUp + copy, up, "report");

    double down = DuplicateTo(gl, KVL_MEMORY_HOST);
    double into = PerCall([&] { Ex(gl)->CopySurfaceRegion(target, 0, 0, 0, 0, kW, kH); });
    double rawDown = RawDownload(pContext, TextureOf(gl), own, false);
    double rawFresh = RawDownload(pContext, TextureOf(gl), own, true);
    snprintf(what, sizeof(what), "Duplicate(HOST) of a %s 1920x1080 OpenGL surface", name);
    bench::Row(what, down);
    bench::Row("  CopySurfaceRegion of it into an existing host surface", into);
    snprintf(what, sizeof(what), "  raw glGetTexImage %s of the same bytes", rgba ? "GL_RGBA" : "GL_BGRA");
    bench::Row(what, rawDown);
    bench::Row("  the same into freshly allocated pages", rawFresh);
    bench::Ratio("  Duplicate speed / raw download speed", rawDown, down, ">= 0.9x");
    // A duplicate is a new host surface: fresh pages, whose first touch costs more than the copy.
    bench::Ratio("  Duplicate speed / raw download into fresh pages speed", rawFresh, down, "report");
    bench::Ratio("  copy into an existing surface speed / raw download speed", rawDown, into, "report");
    bench::Ratio("  ... / (raw download + memcpy) speed", rawDown + copy, into, "report");

    // Why transfers use the texture's own external format.
    double otherUp = RawUpload(pContext, TextureOf(gl), other, frame.data());
    double otherDown = RawDownload(pContext, TextureOf(gl), other, false);
    snprintf(what, sizeof(what), "  raw upload in the other byte order (%s)", rgba ? "GL_BGRA" : "GL_RGBA");
    bench::Row(what, otherUp);
    bench::Ratio("  own-format upload speed / other-order upload speed", otherUp, rawUp, "report");
    bench::Row("  raw download in the other byte order", otherDown);
    bench::Ratio("  own-format download speed / other-order download speed", otherDown, rawDown, "report");
}
}

void BenchOpenGL()
{
    bench::Header("OpenGL surfaces");
    KVLContext* pContext = nullptr;
    KVLCreateContext(&pContext);
    if (pContext->InitOpenGL(nullptr, nullptr, nullptr) != KVL_OK)
    {
        printf("  no OpenGL here\n");
        pContext->Release();
        return;
    }
    pContext->LockOpenGL();
    printf("  renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    pContext->UnlockOpenGL();
    FormatCase(pContext, KVL_SURFACE_RGBA);
    FormatCase(pContext, KVL_SURFACE_BGRA);

    // A host surface from AllocSurface keeps padded rows (2048x1088 at 1080p): its OpenGL
    // duplicate is larger than the copied crop, so the texture is read before the crop lands.
    KVLInterfacePtr<KVLSurface> padded;
    pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_RGBA, kW, kH, &padded);
    bench::Row("Duplicate(OPENGL) of an allocated (padded) RGBA 1920x1080 host surface",
               DuplicateTo(padded, KVL_MEMORY_OPENGL));
    double lock = bench::PerOp(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                pContext->LockOpenGL();
                pContext->UnlockOpenGL();
            }
        },
        2000);
    bench::Row("LockOpenGL + UnlockOpenGL (context made current and put back)", lock);
    padded.Reset();
    pContext->Release();
}
