// The host device: page blocks with a counted header, surfaces in one block, map and copy.
#include <gtest/gtest.h>

#include "MediaSupport.h"

using namespace kvl;

namespace
{
// Reads the block header that sits just before a buffer handle, so the tests can check the count
// and size directly. The helpers must follow any change to the header layout, and they work only
// on handles from the device's own allocations, not on attached memory.
class HostDevice : public kvltest::ContextFixture
{
protected:
    // The reference count is the first 32-bit word of the 32-byte header.
    static kvl_int32 CountOf(void* handle) { return *reinterpret_cast<kvl_int32*>(static_cast<char*>(handle) - 32); }
    // The word after the count holds the size that was asked for, not the size rounded up to
    // pages.
    static kvl_uint32 SizeOf(void* handle) { return *reinterpret_cast<kvl_uint32*>(static_cast<char*>(handle) - 28); }
};

TEST_F(HostDevice, AllocBufferRefusesZeroSizeNullOutAndWrappingSizes)
{
    kvltest::ScopedWriter scoped(L"HostDevice");
    void* handle = nullptr;
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->AllocBuffer(0, &handle));
    EXPECT_EQ(1u, scoped.writer.Count(L"Alloc() - size cannot be 0"));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->AllocBuffer(16, nullptr));
    EXPECT_EQ(1u, scoped.writer.Count(L"Alloc() - ppBuffer cannot be 0"));
    // size + header + fence would wrap a 32-bit word into a short block.
    EXPECT_EQ(KVL_OUT_OF_MEMORY, m_pHost->AllocBuffer(0xFFFFFFF0u, &handle));
    EXPECT_EQ(nullptr, handle);
    // Three gigabytes would not wrap when the header is added, but it is refused as well, and the
    // handle stays null.
    EXPECT_EQ(KVL_OUT_OF_MEMORY, m_pHost->AllocBuffer(0xC0000000u, &handle));
    EXPECT_EQ(nullptr, handle);
    EXPECT_EQ(L"KVLDeviceHostImpl", scoped.writer.scopes.back());
}

// The count goes 1 after allocation, 2 after AcquireBuffer, stays 2 through the attached pair,
// then drops to 1 and 0. The release event must come with the last step and not before.
TEST_F(HostDevice, BufferHeaderCountsAndFreesOnLastRelease)
{
    kvl_int64 released = KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released");
    kvl_int64 created = KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Created");
    void* handle = nullptr;
    ASSERT_EQ(KVL_OK, m_pHost->AllocBuffer(100, &handle));
    EXPECT_EQ(created + 1, KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Created"));
    // The block starts on a 4096-byte page and the handle points past the 32-byte header, so a
    // handle is never page aligned itself.
    EXPECT_EQ(0u, (reinterpret_cast<uintptr_t>(handle) - 32) % 4096) << "32 bytes past a page boundary";
    EXPECT_EQ(1, CountOf(handle));
    EXPECT_EQ(100u, SizeOf(handle));
    for (int i = 0; i < 100; ++i)
        ASSERT_EQ(0, static_cast<unsigned char*>(handle)[i]) << "pages start zeroed";
    EXPECT_EQ(KVL_OK, m_pHost->AcquireBuffer(handle, false));
    EXPECT_EQ(2, CountOf(handle));
    EXPECT_EQ(KVL_OK, m_pHost->AcquireBuffer(handle, true));
    EXPECT_EQ(KVL_OK, m_pHost->ReleaseBuffer(handle, true));
    EXPECT_EQ(2, CountOf(handle)) << "attached calls leave the count alone";
    EXPECT_EQ(KVL_OK, m_pHost->ReleaseBuffer(handle, false));
    EXPECT_EQ(released, KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released"));
    // Frees the block. Its header may not be read from here on, so the check uses the event
    // counter and not CountOf.
    EXPECT_EQ(KVL_OK, m_pHost->ReleaseBuffer(handle, false));
    EXPECT_EQ(released + 1, KVLDebugGetEventsCount(L"KVLDeviceHostImpl", L"Buffer:Released"));
}

// Large blocks are kept for reuse; a reused block must read zero like fresh pages.
TEST_F(HostDevice, ReusedBlocksStartZeroed)
{
    const size_t size = 1 << 20;
    for (int round = 0; round < 3; ++round)
    {
        void* handle = nullptr;
        ASSERT_EQ(KVL_OK, m_pHost->AllocBuffer(size, &handle));
        const unsigned char* bytes = static_cast<unsigned char*>(handle);
        // A step a little under 4096 puts at least one sample in every 4096-byte stretch, at a
        // position that shifts by 3 bytes each time, without testing a million bytes.
        for (size_t i = 0; i < size; i += 4093)
            ASSERT_EQ(0, bytes[i]) << "round " << round << " byte " << i;
        // The last sample is at 256 * 4093 = 1047808, so the end of the block needs its own check.
        ASSERT_EQ(0, bytes[size - 1]);
        EXPECT_EQ(1, CountOf(handle));
        EXPECT_EQ(size, SizeOf(handle));
        // Dirties the whole block before giving it back. If the next round receives the same block
        // uncleared, its samples read 0xCD; without this line the test could not notice.
        memset(handle, 0xCD, size);
        m_pHost->ReleaseBuffer(handle, false);
    }
}

TEST_F(HostDevice, OperationsOfOtherKindsAreNotSupportedSilently)
{
    kvltest::ScopedWriter scoped(L"HostDevice");
    unsigned char pattern[4] = {1, 2, 3, 4};
    size_t origin[3] = {0, 0, 0};
    size_t region[3] = {1, 1, 1};
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pHost->FillBuffer(pattern, 0, 4, pattern, 4));
    // The null arguments don't matter: the answer is the same as for the calls with valid
    // patterns, and nothing is traced.
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pHost->InteropSurface(nullptr, nullptr, 0, nullptr));
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pHost->CopyImage(nullptr, origin, nullptr, origin, region));
    EXPECT_EQ(KVL_NOT_SUPPORTED, m_pHost->FillImage(nullptr, origin, region, pattern));
    EXPECT_EQ(0u, scoped.writer.lines.size());
    EXPECT_EQ(KVL_MEMORY_HOST, m_pHost->GetType());
    EXPECT_EQ(0, m_pHost->GetCacheCapacity());
    EXPECT_EQ(KVL_OK, m_pHost->Lock());
    // Each Lock needs its own Unlock, so two follow.
    EXPECT_EQ(KVL_OK, m_pHost->Lock());  // re-entrant
    EXPECT_EQ(KVL_OK, m_pHost->Unlock());
    EXPECT_EQ(KVL_OK, m_pHost->Unlock());
    KVLInterface* p = nullptr;
    ASSERT_EQ(KVL_OK, m_pHost->QueryInterface(KVLDeviceHost::IID(), (void**)&p));
    p->Release();
    ASSERT_EQ(KVL_OK, m_pHost->QueryInterface(KVLDevice::IID(), (void**)&p));
    p->Release();
    EXPECT_EQ(KVL_NO_INTERFACE, m_pHost->QueryInterface(KVLSurface::IID(), (void**)&p));
}

// Expected plane sizes after rounding. Widths are in pixels of that plane, not bytes, and planes
// the format lacks are 0.
struct LayoutCase
{
    KVL_SURFACE_FORMAT format;
    kvl_int32 width, height;
    kvl_int32 planeWidths[3];
    kvl_int32 planeHeights[3];
};

// Width goes up to a multiple of 256 and height to a multiple of 16 before chroma is halved. For
// YV12, 257 by 17 becomes 512 by 32, so its chroma planes are 256 by 16. Even 1 by 1 takes 256 by
// 16.
const LayoutCase kLayouts[] = {
    {KVL_SURFACE_NV12, 1920, 1080, {2048, 1024, 0}, {1088, 544, 0}},
    {KVL_SURFACE_BGRA, 100, 100, {256, 0, 0}, {112, 0, 0}},
    {KVL_SURFACE_YV12, 257, 17, {512, 256, 256}, {32, 16, 16}},
    {KVL_SURFACE_YUY2, 1, 1, {256, 0, 0}, {16, 0, 0}},
};

TEST_F(HostDevice, CreateSurfaceRoundsTo256By16AndPacksPlanes)
{
    for (const LayoutCase& c : kLayouts)
    {
        SCOPED_TRACE(KVLSurfaceGetFormatName(c.format));
        KVLSurfaceData data = {};
        ASSERT_EQ(KVL_OK, m_pHost->CreateSurface(c.format, c.width, c.height, &data));
        EXPECT_EQ(m_pHost, data.pDevice);
        EXPECT_EQ(c.format, data.format);
        // Running byte position of the next plane. For the NV12 row, luma takes 2048 * 1088 =
        // 2228224 bytes and chroma 1024 * 2 * 544 = 1114112, so plane 1 starts at the first
        // number.
        size_t offset = 0;
        for (kvl_uint32 i = 0; i < KVLSurfaceGetNumberOfPlanes(c.format); ++i)
        {
            EXPECT_EQ(c.planeWidths[i], data.pPlanesWidth[i]);
            EXPECT_EQ(c.planeHeights[i], data.pPlanesHeight[i]);
            EXPECT_EQ(static_cast<char*>(data.pPlanesHandle[0]) + offset, data.pPlanesHandle[i]);
            offset += size_t(c.planeWidths[i]) * KVLSurfaceGetPlanePixelSizeInBytes(c.format, i) * c.planeHeights[i];
        }
        // The sum of the planes is the whole block, 3342336 bytes for NV12, with no gap between or
        // after them. Plane 0's handle is also the handle of the block, which is why the header
        // can be read through it.
        EXPECT_EQ(offset, SizeOf(data.pPlanesHandle[0]));
        EXPECT_EQ(KVL_OK, m_pHost->ReleaseSurface(&data, false));
        KVLSurfaceData empty = {};
        EXPECT_EQ(0, memcmp(&empty, &data, sizeof(data))) << "a released record is all zero";
    }
}

TEST_F(HostDevice, CreateSurfaceRefusesEmptyNegativeAndHugeSizes)
{
    KVLSurfaceData data = {};
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CreateSurface(KVL_SURFACE_BGRA, 0, 10, &data));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CreateSurface(KVL_SURFACE_BGRA, -1000, 10, &data));
    // 40000 columns round to 40192, and 40192 * 4 * 40000 is about 6.4 billion bytes, more than 32
    // bits can hold. In the next call, rounding the width up already leaves the signed 32-bit
    // range.
    EXPECT_EQ(KVL_OUT_OF_MEMORY, m_pHost->CreateSurface(KVL_SURFACE_BGRA, 40000, 40000, &data));
    EXPECT_EQ(KVL_OUT_OF_MEMORY, m_pHost->CreateSurface(KVL_SURFACE_BGRA, 0x7FFFFFFF, 0x7FFFFFFF, &data));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CreateSurface(KVL_SURFACE_UNKNOWN, 16, 16, &data));
    // None of the refused calls filled in the record, so there is nothing to release.
    EXPECT_EQ(nullptr, data.pDevice);
    EXPECT_EQ(KVL_INVALID_POINTER, m_pHost->CreateSurface(KVL_SURFACE_BGRA, 16, 16, nullptr));
}

TEST_F(HostDevice, AttachSurfaceTakesContiguousPlanes)
{
    // Room for the larger case below: a pitch of 700 with 480 luma rows and 240 chroma rows.
    std::vector<unsigned char> memory(700 * 720);
    KVLSurfaceData data = {};
    ASSERT_EQ(KVL_OK, m_pHost->AttachSurface(KVL_SURFACE_NV12, 640, 480, 0, memory.data(), &data));
    EXPECT_EQ(640, data.pPlanesWidth[0]);
    EXPECT_EQ(320, data.pPlanesWidth[1]);
    EXPECT_EQ(memory.data() + 640 * 480, data.pPlanesHandle[1]);
    // With an explicit pitch the recorded width is the pitch in pixels, not the picture width: 700
    // for luma and 700 / 2 = 350 for chroma. This keeps row steps right when they are computed
    // from the plane width.
    ASSERT_EQ(KVL_OK, m_pHost->AttachSurface(KVL_SURFACE_NV12, 640, 480, 700, memory.data(), &data));
    EXPECT_EQ(700, data.pPlanesWidth[0]);
    EXPECT_EQ(350, data.pPlanesWidth[1]);
    EXPECT_EQ(240, data.pPlanesHeight[1]);
    EXPECT_EQ(memory.data() + 700 * 480, data.pPlanesHandle[1]);
    EXPECT_EQ(KVL_INVALID_POINTER, m_pHost->AttachSurface(KVL_SURFACE_NV12, 640, 480, 0, nullptr, &data));
    EXPECT_EQ(KVL_OK, m_pHost->ReleaseSurface(&data, true));  // never frees the caller's memory
    // The vector must still be writable after the surface let go of it.
    memory[0] = 1;
}

TEST_F(HostDevice, MapDescribesTheRegionInPlace)
{
    KVLSurfaceData data = {};
    ASSERT_EQ(KVL_OK, m_pHost->CreateSurface(KVL_SURFACE_BGRA, 200, 50, &data));
    KVLSurfaceData host = {};
    KVLDevice::ResourceHolder* pHolder = nullptr;
    // The row step comes from the rounded width of 256, not from 200, so the region starts at 4 *
    // 256 * 4 + 10 * 4 = 4136 bytes.
    ASSERT_EQ(KVL_OK, m_pHost->MapSurfaceToHost(&data, &host, 10, 4, 20, 20, true, true, &pHolder));
    // Host memory needs no staging copy, so there is no holder to keep alive or release.
    EXPECT_EQ(nullptr, pHolder);
    EXPECT_EQ(static_cast<char*>(data.pPlanesHandle[0]) + 4 * 256 * 4 + 40, host.pPlanesHandle[0]);
    EXPECT_EQ(256, host.pPlanesWidth[0]);
    EXPECT_EQ(m_pHost, host.pDevice);
    // 250 + 10 = 260 passes even the rounded width of 256.
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->MapSurfaceToHost(&data, &host, 250, 0, 10, 10, true, false, &pHolder));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->MapSurfaceToHost(&data, &host, -1, 0, 10, 10, true, false, &pHolder));
    // The mapped record only points into this block, so it is not released separately and must not
    // be used after this.
    m_pHost->ReleaseSurface(&data, false);
}

// Attached NV12 memory with guard zones: copies move exactly the rounded region.
TEST_F(HostDevice, CopySurfaceRegionRoundsOddOriginsAndStaysInside)
{
    const int w = 16, h = 8;
    kvltest::GuardedBlock src(w * h * 3 / 2), dst(w * h * 3 / 2);
    // The 192 bytes get the values 1 to 192, all different and none zero, so a zero in the target
    // means the byte was not written.
    for (size_t i = 0; i < src.Size(); ++i)
        src.Data()[i] = static_cast<unsigned char>(i + 1);
    KVLSurfaceData s = {}, d = {};
    ASSERT_EQ(KVL_OK, m_pHost->AttachSurface(KVL_SURFACE_NV12, w, h, 0, src.Data(), &s));
    ASSERT_EQ(KVL_OK, m_pHost->AttachSurface(KVL_SURFACE_NV12, w, h, 0, dst.Data(), &d));

    kvltest::ScopedWriter scoped(L"HostDevice");
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CopySurfaceRegion(&d, 0, 0, &s, 0, 0, 0, 4));
    EXPECT_EQ(0u, scoped.writer.lines.size()) << "an empty region is refused without a line";

    // (3, 3) starts at luma (4, 4) and chroma (2, 2); width 3 copies 4 luma bytes, 2 chroma pixels.
    ASSERT_EQ(KVL_OK, m_pHost->CopySurfaceRegion(&d, 3, 3, &s, 3, 3, 3, 3));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            // Height 3 grows like width 3, so luma rows 4 to 7 are copied.
            bool inside = x >= 4 && x < 8 && y >= 4 && y < 8;
            ASSERT_EQ(inside ? src.Data()[y * w + x] : 0, dst.Data()[y * w + x]) << x << "," << y;
        }
    const unsigned char* sc = src.Data() + w * h;
    const unsigned char* dc = dst.Data() + w * h;
    // This walks bytes, not pixels. Chroma pixels 2 and 3 are bytes 4 to 7 of a row, and four luma
    // rows become chroma rows 2 and 3.
    for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
        {
            bool inside = x >= 4 && x < 8 && y >= 2 && y < 4;
            ASSERT_EQ(inside ? sc[y * w + x] : 0, dc[y * w + x]) << "chroma byte " << x << "," << y;
        }

    // A rectangle that crosses either edge is refused before a byte moves.
    memset(dst.Data(), 0, dst.Size());
    // The limits hold for both sides. Here the target ends at column 17 of 16; next the source
    // ends at row 9 of 8; then the width alone is too large; last, a negative origin is refused
    // instead of being clamped.
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CopySurfaceRegion(&d, 15, 0, &s, 0, 0, 2, 2));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CopySurfaceRegion(&d, 0, 0, &s, 0, 7, 16, 2));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CopySurfaceRegion(&d, 0, 0, &s, 0, 0, 17, 1));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CopySurfaceRegion(&d, -2, 0, &s, 0, 0, 2, 2));
    EXPECT_EQ(4u, scoped.writer.Count(L"outside the surface"));
    // Covers luma and chroma, so a refusal after the first plane had been copied would also show.
    for (size_t i = 0; i < dst.Size(); ++i)
        ASSERT_EQ(0, dst.Data()[i]);
    // The whole frame fits exactly.
    ASSERT_EQ(KVL_OK, m_pHost->CopySurfaceRegion(&d, 0, 0, &s, 0, 0, w, h));
    // Both planes lie in one block, so a single comparison checks the frame.
    EXPECT_EQ(0, memcmp(src.Data(), dst.Data(), src.Size()));
    EXPECT_TRUE(dst.GuardsIntact());
    EXPECT_TRUE(src.GuardsIntact());
}

// Both surfaces have the same size, which leaves the format as the reason for refusal. A BGRA row
// holds four times the bytes of a GRAY8 row, so copying by the source's row length would run past
// the target.
TEST_F(HostDevice, CopySurfaceRegionRefusesMixedFormats)
{
    KVLSurfaceData a = {}, b = {};
    ASSERT_EQ(KVL_OK, m_pHost->CreateSurface(KVL_SURFACE_BGRA, 16, 16, &a));
    ASSERT_EQ(KVL_OK, m_pHost->CreateSurface(KVL_SURFACE_GRAY8, 16, 16, &b));
    EXPECT_EQ(KVL_INVALID_ARG, m_pHost->CopySurfaceRegion(&b, 0, 0, &a, 0, 0, 16, 16));
    // These surfaces own their blocks, so they are released as not attached.
    m_pHost->ReleaseSurface(&a, false);
    m_pHost->ReleaseSurface(&b, false);
}
}
