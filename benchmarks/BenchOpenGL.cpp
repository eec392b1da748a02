// OpenGL surfaces on the machine's OpenGL: Duplicate between host and OpenGL memory against
// the raw GL transfer of the same bytes, and the measurement behind the transfer formats
// (a texture's own external format against the other byte order).
#include <string.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <vector>

#include "BenchHarness.h"
#include "BenchPairs.h"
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

// Waits for what the device's context has queued, so a batch's figure covers its work.
void FinishGL(KVLContext* pContext)
{
    pContext->LockOpenGL();
    glFinish();
    pContext->UnlockOpenGL();
}

// The floor of a copy through host memory, in alternation with the Duplicates both ways:
// up, a memcpy into a staging block and its upload; down, the download into the block and
// a memcpy out of it.
void TransferPairs(KVLContext* pContext, KVLSurface* pHost, KVLSurface* pTargetSurface, KVLSurface* pGL, GLenum own,
                   const char* name, const unsigned char* pFrame)
{
    std::vector<unsigned char> staging(kBytes);
    unsigned char* pTarget = static_cast<unsigned char*>(pTargetSurface->GetPlaneAt(0)->GetNative());
    GLuint texture = TextureOf(pGL);
    auto raw = [&](bool up) {
        return [&, up](int n) {
            pContext->LockOpenGL();
            glBindTexture(GL_TEXTURE_2D, texture);
            for (int k = 0; k < n; ++k)
            {
                if (up)
                {
                    memcpy(staging.data(), pFrame, kBytes);
                    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, own, GL_UNSIGNED_BYTE, staging.data());
                }
                else
                {
                    glGetTexImage(GL_TEXTURE_2D, 0, own, GL_UNSIGNED_BYTE, staging.data());
                    memcpy(pTarget, staging.data(), kBytes);
                }
            }
            glFinish();
            glBindTexture(GL_TEXTURE_2D, 0);
            pContext->UnlockOpenGL();
        };
    };
    auto duplicates = [&](KVLSurface* pSource, KVL_MEMORY_TYPE type) {
        return [&, pSource, type](int n) {
            for (int k = 0; k < n; ++k)
            {
                KVLData* p = nullptr;
                pSource->Duplicate(type, &p);
                p->Release();
            }
            FinishGL(pContext);
        };
    };
    bench::Pair up = bench::Alternate(raw(true), duplicates(pHost, KVL_MEMORY_OPENGL), 10);
    bench::Pair down = bench::Alternate(raw(false), duplicates(pGL, KVL_MEMORY_HOST), 10);
    char what[128];
    snprintf(what, sizeof(what), "  host -> OpenGL Duplicate, %s, in alternation", name);
    bench::Row(what, up.subjectNs);
    bench::Row("    raw upload + memcpy, in alternation", up.baselineNs);
    snprintf(what, sizeof(what), "host -> OpenGL Duplicate, %s / (raw upload + memcpy)", name);
    bench::Ratio(what, up.ratio, 1.0, ">= 0.9x");
    snprintf(what, sizeof(what), "  OpenGL -> host Duplicate, %s, in alternation", name);
    bench::Row(what, down.subjectNs);
    bench::Row("    raw download + memcpy, in alternation", down.baselineNs);
    snprintf(what, sizeof(what), "OpenGL -> host Duplicate, %s / (raw download + memcpy)", name);
    bench::Ratio(what, down.ratio, 1.0, ">= 0.9x");
}

// A region copy between two OpenGL surfaces against the detour through host memory a caller
// has without it: two transfers, the region into a host surface and from there into the
// destination (each maps its texture whole: OpenGL reads no part of a texture). Also the
// whole frame against the raw detour (download into a block, upload from it), where on a
// software renderer the copy on the device is one memcpy of the frame.
void RegionCopyCase(KVLContext* pContext)
{
    const int rx = 320, ry = 180, rw = 1280, rh = 720;
    KVLInterfacePtr<KVLSurface> src, dst, host;
    pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_RGBA, kW, kH, &src);
    pContext->AllocSurface(KVL_MEMORY_OPENGL, KVL_SURFACE_RGBA, kW, kH, &dst);
    pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_RGBA, rw, rh, &host);
    std::vector<unsigned char> block(kBytes, 0x21);
    pContext->LockOpenGL();
    glBindTexture(GL_TEXTURE_2D, TextureOf(src));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
    glBindTexture(GL_TEXTURE_2D, 0);
    pContext->UnlockOpenGL();
    kvl_int64 sameDevice = KVLDebugGetEventsCount(L"KVLCopyPath", L"SameDevice:OPENGL->OPENGL");
    bench::Pair region = bench::Alternate(
        [&](int n) {
            for (int k = 0; k < n; ++k)
            {
                Ex(src)->CopySurfaceRegion(host, 0, 0, rx, ry, rw, rh);
                Ex(host)->CopySurfaceRegion(dst, rx, ry, 0, 0, rw, rh);
            }
            FinishGL(pContext);
        },
        [&](int n) {
            for (int k = 0; k < n; ++k)
                Ex(src)->CopySurfaceRegion(dst, rx, ry, rx, ry, rw, rh);
            FinishGL(pContext);
        },
        10);
    bench::Pair whole = bench::Alternate(
        [&](int n) {
            pContext->LockOpenGL();
            for (int k = 0; k < n; ++k)
            {
                glBindTexture(GL_TEXTURE_2D, TextureOf(src));
                glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
                glBindTexture(GL_TEXTURE_2D, TextureOf(dst));
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, block.data());
            }
            glFinish();
            glBindTexture(GL_TEXTURE_2D, 0);
            pContext->UnlockOpenGL();
        },
        [&](int n) {
            for (int k = 0; k < n; ++k)
                Ex(src)->CopySurfaceRegion(dst, 0, 0, 0, 0, kW, kH);
            FinishGL(pContext);
        },
        10);
    bool onDevice = KVLDebugGetEventsCount(L"KVLCopyPath", L"SameDevice:OPENGL->OPENGL") > sameDevice;
    printf("  OpenGL -> OpenGL copies took the path %s\n", onDevice ? "SameDevice:OPENGL->OPENGL" : "through host");
    bench::Row("CopySurfaceRegion OpenGL -> OpenGL, 1280x720 of a 1080p RGBA texture", region.subjectNs);
    bench::Row("  detour: to a host surface and from it (two transfers)", region.baselineNs);
    bench::Ratio("OpenGL -> OpenGL region copy / detour through host memory", region.ratio, 1.0, ">= 5x");
    bench::Row("CopySurfaceRegion OpenGL -> OpenGL, whole 1920x1080 RGBA", whole.subjectNs);
    bench::Row("  raw detour: glGetTexImage + glTexSubImage2D", whole.baselineNs);
    bench::Ratio("OpenGL -> OpenGL whole-frame copy / raw detour", whole.ratio, 1.0, "report");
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
    bench::Ratio("  Duplicate speed / (raw upload + memcpy) speed, measured apart", rawUp + copy, up, "report");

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

    TransferPairs(pContext, host, target, gl, own, name, frame.data());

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
    RegionCopyCase(pContext);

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
