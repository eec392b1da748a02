// Interop where it must not happen or must be undone: Direct3D objects into TVQ memory, an
// interop that fails on the way leaving the surface as it was, another context's OpenGL
// texture; and the compute device's plane fill and pixel reads of cropped surfaces.
#include <gtest/gtest.h>

#include "InteropSupport.h"

using namespace interoptest;

namespace
{
// TVQ memory has no acquire of Direct3D objects: a view of one would read what the graphics
// device never handed over. The surface stays where it was (here: the OpenCL view it had)
// and a conversion copies through host memory with every byte.
TEST(InteropEdges, Direct3DIntoTVQIsRefusedAndAFailedInteropLeavesTheSurfaceAsItWas)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    ASSERT_EQ(KVL_OK, s.pEx->InitTVQ());
    KVLInterfacePtr<KVLSurface> host = PaintedHost(s.pContext, KVL_SURFACE_BGRA, 64, 32);
    KVLInterfacePtr<KVLSurface> surface = Duplicate(host.Get(), KVL_MEMORY_DX11);
    ASSERT_TRUE(surface);
    ASSERT_EQ(KVL_OK, Ex(surface.Get())->Interop(KVL_MEMORY_OPENCL, true));
    ASSERT_EQ(KVL_MEMORY_OPENCL, surface->GetMemoryType());
    KVLDevice* pView = Ex(surface.Get())->GetInteropDevice();

    EXPECT_EQ(KVL_NOT_SUPPORTED, Ex(surface.Get())->Interop(KVL_MEMORY_TVQ, true));
    EXPECT_EQ(KVL_MEMORY_OPENCL, surface->GetMemoryType()) << "back on the view it had";
    EXPECT_EQ(pView, Ex(surface.Get())->GetInteropDevice());
    KVLInterfacePtr<KVLSurface> seen = Duplicate(surface.Get(), KVL_MEMORY_HOST);
    ASSERT_TRUE(seen);
    EXPECT_EQ(-1, FirstDifference(host.Get(), seen.Get()));

    kvl_int64 throughHost = Count(L"ThroughHost:DX11->TVQ");
    ASSERT_EQ(KVL_OK, Ex(surface.Get())->Convert(KVL_MEMORY_TVQ));
    EXPECT_EQ(KVL_MEMORY_TVQ, surface->GetMemoryType());
    EXPECT_EQ(throughHost + 1, Count(L"ThroughHost:DX11->TVQ"));
    seen = Duplicate(surface.Get(), KVL_MEMORY_HOST);
    ASSERT_TRUE(seen);
    EXPECT_EQ(-1, FirstDifference(host.Get(), seen.Get())) << "the picture, not zeros";
}

// A texture name means a texture only in its own GL context: another context's surface gets
// no view (it would be another texture of the same name) and moves through host memory.
TEST(InteropEdges, AnotherContextsOpenGLTextureIsCopiedNotViewed)
{
    InteropSession s(KVL_MEMORY_OPENGL);
    ASSERT_TRUE(s.Ready());
    KVLInterfacePtr<KVLContext> pOther;
    ASSERT_EQ(KVL_OK, KVLCreateContext(&pOther));
    ASSERT_EQ(KVL_OK, pOther->InitOpenGL(nullptr, nullptr, nullptr));

    // Both contexts hand out texture names from 1 up: the same names, other textures.
    KVLInterfacePtr<KVLSurface> mine = Duplicate(PaintedHost(s.pContext, KVL_SURFACE_RGBA, 32, 16).Get(),
                                                 KVL_MEMORY_OPENGL);
    KVLInterfacePtr<KVLSurface> picture;
    ASSERT_EQ(KVL_OK, pOther->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_RGBA, 32, 16, &picture));
    KVLPlane* p = picture->GetPlaneAt(0);
    for (int i = 0; i < p->GetHPitch() * p->GetVPitch(); ++i)
        static_cast<unsigned char*>(p->GetNative())[i] = static_cast<unsigned char>(255 - i % 251);
    KVLInterfacePtr<KVLSurface> theirs = Duplicate(picture.Get(), KVL_MEMORY_OPENGL);
    ASSERT_TRUE(mine && theirs);
    ASSERT_EQ(mine->GetPlaneAt(0)->GetNative(), theirs->GetPlaneAt(0)->GetNative()) << "one name, two textures";

    KVLInterfacePtr<KVLSurface> target;
    ASSERT_EQ(KVL_OK, s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_RGBA, 32, 16, &target));
    kvl_int64 viewed = Count(L"InteropDestination:OPENGL->OPENCL");
    ASSERT_EQ(KVL_OK, Ex(theirs.Get())->CopySurfaceRegion(target, 0, 0, 0, 0, 32, 16));
    EXPECT_EQ(viewed, Count(L"InteropDestination:OPENGL->OPENCL"));
    KVLInterfacePtr<KVLSurface> seen = Duplicate(target.Get(), KVL_MEMORY_HOST);
    ASSERT_TRUE(seen);
    EXPECT_EQ(-1, FirstDifference(picture.Get(), seen.Get())) << "the other context's texture, not ours";

    // Back into their texture: ours keeps its bytes.
    KVLInterfacePtr<KVLSurface> before = Duplicate(mine.Get(), KVL_MEMORY_HOST);
    KVLInterfacePtr<KVLSurface> fresh;
    ASSERT_EQ(KVL_OK, s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_RGBA, 32, 16, &fresh));
    ASSERT_EQ(KVL_OK, Ex(fresh.Get())->CopySurfaceRegion(theirs, 0, 0, 0, 0, 32, 16));
    KVLInterfacePtr<KVLSurface> after = Duplicate(mine.Get(), KVL_MEMORY_HOST);
    ASSERT_TRUE(before && after);
    EXPECT_EQ(-1, FirstDifference(before.Get(), after.Get()));
    theirs.Reset();  // the other context's surfaces go before it ends
    picture.Reset();
    pOther->Terminate();
}

// Plane::Fill clips the rectangle to the crop on every side: a negative origin fills only
// the columns from 0 to its end.
TEST(InteropEdges, AFillWithANegativeOriginIsClipped)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    KVLInterfacePtr<KVLSurface> surface;
    ASSERT_EQ(KVL_OK, s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_GRAY8, 32, 4, &surface));
    KVLInterfacePtr<KVLPlaneEx> plane;
    ASSERT_EQ(KVL_OK, surface->GetPlaneAt(0)->QueryInterface(KVLPlaneEx::IID(), (void**)&plane));
    const cl_uint zero[4] = {0, 0, 0, 0}, color[4] = {200, 200, 200, 200};
    ASSERT_EQ(KVL_OK, plane->Fill(0, 0, 32, 4, zero));
    ASSERT_EQ(KVL_OK, plane->Fill(-10, 1, 20, 2, color));
    ASSERT_EQ(KVL_OK, plane->Fill(30, -5, 10, 6, color));  // the top-right corner only
    KVLInterfacePtr<KVLSurface> seen = Duplicate(surface.Get(), KVL_MEMORY_HOST);
    ASSERT_TRUE(seen);
    KVLPlane* p = seen->GetPlaneAt(0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 32; ++x)
        {
            bool filled = (y >= 1 && y < 3 && x < 10) || (y == 0 && x >= 30);
            ASSERT_EQ(filled ? 200 : 0, static_cast<unsigned char*>(p->GetNative())[y * p->GetHPitch() + x])
                << "(" << x << ", " << y << ")";
        }
}

// GetPixel answers relative to the crop in every memory: host, one block through a small
// surface, and the whole duplicate where the block would cross the crop's edge.
TEST(InteropEdges, GetPixelOfACroppedSurfaceIsTheSameInEveryMemory)
{
    InteropSession s(KVL_MEMORY_DX11);
    ASSERT_TRUE(s.Ready());
    KVLInterfacePtr<KVLSurface> host = PaintedHost(s.pContext, KVL_SURFACE_NV12, 64, 32);
    ASSERT_EQ(KVL_OK, host->SetCrop(4, 2, 15, 9));
    KVLInterfacePtr<KVLSurface> device = Duplicate(host.Get(), KVL_MEMORY_OPENCL);
    ASSERT_TRUE(device);
    KVLPlane* y = host->GetPlaneAt(0);
    KVLPlane* uv = host->GetPlaneAt(1);
    const unsigned char* luma = static_cast<unsigned char*>(y->GetNative());
    const unsigned char* chroma = static_cast<unsigned char*>(uv->GetNative());
    const int points[][2] = {{0, 0}, {3, 5}, {14, 3}, {7, 8}, {14, 8}};  // the last ones: blocks past the edge
    for (const auto& point : points)
    {
        int x = point[0], row = point[1];
        SCOPED_TRACE(testing::Message() << "(" << x << ", " << row << ")");
        int px = 4 + x, py = 2 + row;
        kvl_uint32 expected[3] = {luma[py * y->GetHPitch() + px], chroma[(py / 2) * uv->GetHPitch() + 2 * (px / 2)],
                                  chroma[(py / 2) * uv->GetHPitch() + 2 * (px / 2) + 1]};
        for (KVLSurface* pSurface : {host.Get(), device.Get()})
        {
            kvl_uint32 values[4] = {};
            KVL_SURFACE_COMPONENT_ENUM ids[4] = {};
            kvl_uint32 count = 4;
            ASSERT_EQ(KVL_OK, Ex(pSurface)->GetPixel(x, row, values, ids, &count));
            ASSERT_EQ(3u, count);
            EXPECT_EQ(expected[0], values[0]) << KVLGetMemoryTypeName(pSurface->GetMemoryType());
            EXPECT_EQ(expected[1], values[1]) << KVLGetMemoryTypeName(pSurface->GetMemoryType());
            EXPECT_EQ(expected[2], values[2]) << KVLGetMemoryTypeName(pSurface->GetMemoryType());
        }
    }
}
}
