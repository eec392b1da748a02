// The reuse list of released textures: capacity 3, oldest first, deleted beyond it and at
// the device's end.
#include <gtest/gtest.h>

#include "OpenGLSupport.h"

using namespace kvl;

namespace
{
class OpenGLReuse : public kvltest::OpenGLFixture
{
protected:
    static kvl_int64 Count(const wchar_t* event) { return KVLDebugGetEventsCount(L"KVLDeviceOpenGLImpl", event); }
};

TEST_F(OpenGLReuse, FourthReleaseDeletesTheOldestAndRequestsReuseByExactSizeAndFormat)
{
    kvl_int64 created = Count(L"Texture:Created");
    kvl_int64 reused = Count(L"Texture:Reused");
    kvl_int64 released = Count(L"Texture:Released");
    EXPECT_EQ(3, m_pDevice->GetCacheCapacity());

    KVLSurfaceData data[4] = {};
    for (KVLSurfaceData& d : data)
        ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 48, 24, &d));
    EXPECT_EQ(created + 4, Count(L"Texture:Created"));
    GLuint names[4];
    for (int i = 0; i < 4; ++i)
    {
        names[i] = TextureOf(data[i]);
        ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data[i], false));
        EXPECT_EQ(KVL_SURFACE_UNKNOWN, data[i].format);
    }
    EXPECT_EQ(released + 1, Count(L"Texture:Released"));
    EXPECT_FALSE(IsTexture(names[0])) << "the oldest left the list and was deleted";
    EXPECT_TRUE(IsTexture(names[1]));

    // The oldest kept texture of the same size and external format serves the next request.
    KVLSurfaceData again = {};
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 48, 24, &again));
    EXPECT_EQ(names[1], TextureOf(again));
    EXPECT_EQ(reused + 1, Count(L"Texture:Reused"));
    EXPECT_EQ(created + 4, Count(L"Texture:Created"));

    KVLSurfaceData otherSize = {}, otherFormat = {};
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 48, 25, &otherSize));
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_BGRA, 48, 24, &otherFormat));
    EXPECT_EQ(created + 6, Count(L"Texture:Created"));
    EXPECT_EQ(reused + 1, Count(L"Texture:Reused"));

    for (KVLSurfaceData* d : {&again, &otherSize, &otherFormat})
        ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(d, false));
    // Two more left the list; the three kept go with the device.
    EXPECT_EQ(released + 3, Count(L"Texture:Released"));
    m_pContext->Terminate();
    EXPECT_EQ(released + 6, Count(L"Texture:Released"));
}

TEST_F(OpenGLReuse, ReleasingForeignOrAttachedRecordsNeverFillsTheList)
{
    kvl_int64 released = Count(L"Texture:Released");
    KVLSurfaceData data = {};
    ASSERT_EQ(KVL_OK, m_pDevice->CreateSurface(KVL_SURFACE_RGBA, 8, 8, &data));
    KVLSurfaceData view = data;
    ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&view, true));
    EXPECT_TRUE(IsTexture(TextureOf(data))) << "an attached release deletes nothing";

    kvltest::ScopedWriter scoped(L"GLForeign");
    KVLSurfaceData foreign = data;
    foreign.pPlanesHandle[0] = reinterpret_cast<void*>(uintptr_t(TextureOf(data) + 1000));
    EXPECT_EQ(KVL_INVALID_ARG, m_pDevice->ReleaseSurface(&foreign, false));
    EXPECT_EQ(1u, scoped.writer.Count(L"was not made by this device"));
    EXPECT_EQ(KVL_SURFACE_UNKNOWN, foreign.format);

    ASSERT_EQ(KVL_OK, m_pDevice->ReleaseSurface(&data, false));
    m_pContext->Terminate();
    EXPECT_EQ(released + 1, Count(L"Texture:Released")) << "only the one texture made here";
}
}
