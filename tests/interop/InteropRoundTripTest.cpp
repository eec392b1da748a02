// Surfaces in DirectX 11, DirectX 9 and OpenGL memory converted into OpenCL through the
// sharing extensions and back: no copy in the library (the copy-path counts show Interop and
// InteropBack only), the records swap back, the bytes arrive both ways, and nothing is left
// alive in the driver layer.
#include <gtest/gtest.h>

#include "InteropSupport.h"

using namespace interoptest;

namespace
{
struct RoundTripCase
{
    KVL_MEMORY_TYPE graphics;
    KVL_SURFACE_FORMAT format;
};

const RoundTripCase kRoundTrips[] = {
    {KVL_MEMORY_DX11, KVL_SURFACE_BGRA},  {KVL_MEMORY_DX11, KVL_SURFACE_RGBA}, {KVL_MEMORY_DX11, KVL_SURFACE_GRAY8},
    {KVL_MEMORY_DX9, KVL_SURFACE_BGRA},   {KVL_MEMORY_DX9, KVL_SURFACE_GRAY8}, {KVL_MEMORY_OPENGL, KVL_SURFACE_RGBA},
};

kvl_int64 HostPaths()
{
    const wchar_t* kinds[] = {L"DX11", L"DX9", L"OPENGL"};
    kvl_int64 n = 0;
    for (const wchar_t* k : kinds)
        n += Count(std::wstring(L"ThroughHost:") + k + L"->OPENCL") + Count(std::wstring(L"ThroughHost:OPENCL->") + k);
    return n;
}
}

class InteropRoundTrip : public ::testing::TestWithParam<RoundTripCase>
{
};

TEST_P(InteropRoundTrip, ConvertsWithoutCopyAndTheBytesGoBothWays)
{
    const RoundTripCase c = GetParam();
    InteropSession s(c.graphics);
    ASSERT_TRUE(s.Ready());
    ASSERT_TRUE(s.pCompute->IsInteropSupported(c.graphics));
    const int w = 96, h = 48;
    {
        KVLInterfacePtr<KVLSurface> host = PaintedHost(s.pContext, c.format, w, h);
        ASSERT_TRUE(host);
        KVLInterfacePtr<KVLSurface> surface = Duplicate(host.Get(), c.graphics);
        ASSERT_TRUE(surface);
        void* native = surface->GetPlaneAt(0)->GetNative();
        std::wstring kind = KindName(c.graphics);
        kvl_int64 interop = Count(L"Interop:" + kind + L"->OPENCL");
        kvl_int64 back = Count(L"InteropBack:OPENCL->" + kind);
        kvl_int64 hostPaths = HostPaths();

        ASSERT_EQ(Ex(surface.Get())->Convert(KVL_MEMORY_OPENCL), KVL_OK);
        EXPECT_EQ(surface->GetMemoryType(), KVL_MEMORY_OPENCL);
        EXPECT_EQ(Count(L"Interop:" + kind + L"->OPENCL"), interop + 1);
        EXPECT_EQ(s.Shared(), 1u) << "one object over the resource, held by the view";
        // The bytes the graphics resource held are what OpenCL sees.
        KVLInterfacePtr<KVLSurface> seen = Duplicate(surface.Get(), KVL_MEMORY_HOST);
        ASSERT_TRUE(seen);
        EXPECT_EQ(FirstDifference(host.Get(), seen.Get()), -1);

        // What OpenCL writes goes back to the resource when the view ends.
        KVLInterfacePtr<KVLSurface> other;
        ASSERT_EQ(s.pContext->AllocSurface(KVL_MEMORY_HOST, c.format, w, h, &other), KVL_OK);
        unsigned char* p = static_cast<unsigned char*>(other->GetPlaneAt(0)->GetNative());
        for (int i = 0; i < other->GetPlaneAt(0)->GetHPitch() * other->GetPlaneAt(0)->GetVPitch(); ++i)
            p[i] = static_cast<unsigned char>(255 - i % 251);
        ASSERT_EQ(Ex(other.Get())->CopySurfaceRegion(surface.Get(), 0, 0, 0, 0, 0, 0), KVL_OK);

        ASSERT_EQ(Ex(surface.Get())->Convert(c.graphics), KVL_OK);
        EXPECT_EQ(surface->GetMemoryType(), c.graphics);
        EXPECT_EQ(surface->GetPlaneAt(0)->GetNative(), native) << "the earlier record came back";
        EXPECT_EQ(Count(L"InteropBack:OPENCL->" + kind), back + 1);
        EXPECT_EQ(HostPaths(), hostPaths) << "no way through host memory between the two memories";
        // A DirectX 11 texture's image is kept for the next interop while its surface lives.
        EXPECT_EQ(s.Shared(), c.graphics == KVL_MEMORY_DX11 ? 1u : 0u);
        KVLInterfacePtr<KVLSurface> written = Duplicate(surface.Get(), KVL_MEMORY_HOST);
        ASSERT_TRUE(written);
        EXPECT_EQ(FirstDifference(other.Get(), written.Get()), -1);
    }
    EXPECT_EQ(s.Shared(), 0u) << "nothing over the resource once its surface is released";
    s.End();
    EXPECT_EQ(s.Live(), 0u) << "the layer holds nothing once the context has ended";
    EXPECT_EQ(s.Shared(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, InteropRoundTrip, ::testing::ValuesIn(kRoundTrips));
