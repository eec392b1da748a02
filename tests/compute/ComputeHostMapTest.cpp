// Host records of OpenCL surfaces, on both ways the device makes them: the driver's map of
// the plane images, and the staging copy it falls back to where the driver does not map
// (forced here by failing the map through the driver layer).
#include <string.h>

#include "ComputeSupport.h"

using namespace computetest;

namespace
{
enum HostPath
{
    kMapped,
    kCopied,
};

// Gives the name of the event counted for a path. The tests read that counter before and after a
// mapping to prove which path was really taken.
const wchar_t* PathEvent(HostPath path) { return path == kMapped ? L"HostMap:Mapped" : L"HostMap:Copied"; }

class ComputeHostMap : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(s.Ready()) << s.initResult;
        // GetModuleHandleW finds only a library that is already loaded and adds no reference, so
        // this has to follow the check that the session is ready.
        HMODULE layer = GetModuleHandleW(L"opencl.dll");
        m_setFaults = reinterpret_cast<OrlLayerSetFaults_fn>(GetProcAddress(layer, "OrlLayerSetFaults"));
        ASSERT_NE(m_setFaults, nullptr);
    }
    // Runs even when SetUp stopped early, hence the null check. Faults are cleared while the
    // session still exists, so one that was not used up cannot hit its end or a later test.
    void TearDown() override
    {
        if (m_setFaults)
            m_setFaults(nullptr);
    }

    // The next host mapping takes the given path: the copy when the driver's first map fails.
    void Next(HostPath path) { m_setFaults(path == kCopied ? "clEnqueueMapImage:1:-5" : nullptr); }

    KVLInterfacePtr<KVLSurface> HostPattern(KVL_SURFACE_FORMAT format, int w, int h)
    {
        KVLInterfacePtr<KVLSurface> p;
        EXPECT_EQ(s.pContext->AllocSurface(KVL_MEMORY_HOST, format, w, h, &p), KVL_OK);
        if (p)
            Paint(p);
        return p;
    }
    // Chooses the path right before duplicating, because the fault hits the first map that
    // follows. With kMapped this also clears a fault left from before. An empty pointer comes back
    // when the duplication fails.
    KVLInterfacePtr<KVLSurface> Duplicate(KVLSurface* p, KVL_MEMORY_TYPE type, HostPath path)
    {
        Next(path);
        KVLInterfacePtr<KVLData> data;
        KVLInterfacePtr<KVLSurface> out;
        if (Ex(p)->Duplicate(type, &data) == KVL_OK)
            data->QueryInterface(KVLSurface::IID(), (void**)&out);
        return out;
    }

    ComputeSession s;

private:
    OrlLayerSetFaults_fn m_setFaults = nullptr;
};

// Byte c of row r of plane i of a host surface, counted from its allocation's origin.
unsigned char HostByte(KVLSurface* p, kvl_uint32 i, int r, int c)
{
    KVLPlane* plane = p->GetPlaneAt(i);
    return static_cast<unsigned char*>(plane->GetNative())[size_t(r) * plane->GetHPitch() + c];
}

// A rectangle of picture pixels in the bytes of plane i.
struct PlaneRect
{
    int x, y, w, h;  // bytes and rows
};

// Turns a pixel rectangle into bytes and rows of one plane. The region 6, 4, 40, 10 becomes 6, 2,
// 40, 5 in the second plane of NV12 and 3, 2, 20, 5 in that of YV12. Coordinates should be even
// for such formats, so that the halves are exact.
PlaneRect RectOf(KVL_SURFACE_FORMAT format, kvl_uint32 i, int x, int y, int w, int h)
{
    int pixel = KVLSurfaceGetPlanePixelSizeInBytes(format, i);
    return {KVLSurfaceGetPlaneWidth(format, x, i) * pixel, KVLSurfaceGetPlaneHeight(format, y, i),
            KVLSurfaceGetPlaneWidth(format, w, i) * pixel, KVLSurfaceGetPlaneHeight(format, h, i)};
}
}

TEST_F(ComputeHostMap, RoundTripKeepsEveryByteOnEitherPath)
{
    const KVL_SURFACE_FORMAT formats[] = {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_BGRA, KVL_SURFACE_U8V8,
                                          KVL_SURFACE_YUY2};
    for (HostPath path : {kMapped, kCopied})
        for (KVL_SURFACE_FORMAT format : formats)
        {
            SCOPED_TRACE(kvltest::Narrow(std::wstring(PathEvent(path)) + L" " + KVLSurfaceGetFormatName(format)));
            // The halves of 258 and 66 are 129 and 33, so half-size planes have odd dimensions
            // here. The crop set below leaves a margin on every side.
            KVLInterfacePtr<KVLSurface> host = HostPattern(format, 258, 66);
            ASSERT_TRUE(host);
            host->SetCrop(2, 2, 250, 60);
            kvl_int64 before = PlaneEvents(PathEvent(path));
            KVLInterfacePtr<KVLSurface> cl = Duplicate(host, KVL_MEMORY_OPENCL, path);
            ASSERT_TRUE(cl);
            KVLInterfacePtr<KVLSurface> back = Duplicate(cl, KVL_MEMORY_HOST, path);
            ASSERT_TRUE(back);
            EXPECT_EQ(FirstDifference(host, back), -1);
            // One event for the way up and one for the way down. A surface counts once whatever
            // its number of planes: YV12 with three planes also adds just 2.
            EXPECT_EQ(PlaneEvents(PathEvent(path)), before + 2);
        }
}

TEST_F(ComputeHostMap, RegionReadShowsTheBytesOfThatRegion)
{
    const int x = 6, y = 4, w = 40, h = 10;
    for (HostPath path : {kMapped, kCopied})
        for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_BGRA})
        {
            SCOPED_TRACE(kvltest::Narrow(std::wstring(PathEvent(path)) + L" " + KVLSurfaceGetFormatName(format)));
            KVLInterfacePtr<KVLSurface> host = HostPattern(format, 96, 32);
            ASSERT_TRUE(host);
            // The upload takes the mapped path in both rounds, so only the mapping under test
            // differs between them.
            KVLInterfacePtr<KVLSurface> cl = Duplicate(host, KVL_MEMORY_OPENCL, kMapped);
            ASSERT_TRUE(cl);
            // Has to come after the upload, since Duplicate sets the path itself and would replace
            // this choice.
            Next(path);
            kvl_int64 before = PlaneEvents(PathEvent(path));
            KVLSurfaceData record = {};
            // The holder keeps the mapping alive. The pointers in the record may be used only as
            // long as it is held.
            KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
            ASSERT_EQ(s.pDeviceCompute->MapSurfaceToHost(Ex(cl)->GetSurfaceData(), &record, x, y, w, h, true, false,
                                                         &holder),
                      KVL_OK);
            EXPECT_EQ(PlaneEvents(PathEvent(path)), before + 1);
            EXPECT_EQ(record.format, format);
            // Mismatches are summed over all planes and checked once, so a broken mapping gives
            // one number and not thousands of failures.
            long long differences = 0;
            for (kvl_uint32 i = 0; i < KVLSurfaceGetNumberOfPlanes(format); ++i)
            {
                PlaneRect rect = RectOf(format, i, x, y, w, h);
                // The record gives plane widths in pixels, so the distance between rows in bytes
                // is that width times the pixel size. It may exceed the region's own width but
                // must not be less, or rows would overlap.
                int pitch = record.pPlanesWidth[i] * KVLSurfaceGetPlanePixelSizeInBytes(format, i);
                ASSERT_GE(pitch, rect.w);
                // The height is that of the region and not of the surface: 10 rows in a full-size
                // plane, 5 in a half-size one.
                EXPECT_EQ(record.pPlanesHeight[i], rect.h);
                // The handle points at the first byte of the region, so row r and byte c here
                // match row rect.y + r and byte rect.x + c of the host surface.
                const unsigned char* base = static_cast<unsigned char*>(record.pPlanesHandle[i]);
                for (int r = 0; r < rect.h; ++r)
                    for (int c = 0; c < rect.w; ++c)
                        differences += base[size_t(r) * pitch + c] != HostByte(host, i, rect.y + r, rect.x + c);
            }
            EXPECT_EQ(differences, 0);
        }
}

// A mapping for writing puts the region into the image at its release and nothing else: the
// bytes around it stay, whether the region was read first or not.
TEST_F(ComputeHostMap, WrittenRegionReachesTheImageAndLeavesTheRestAlone)
{
    struct Mode
    {
        bool read;
        const char* name;
    };
    // In the chroma planes this region starts at row 3 and has 4 rows. It begins at byte 10 and is
    // 36 bytes wide for NV12, and begins at byte 5 and is 18 bytes wide for YV12.
    const int x = 10, y = 6, w = 36, h = 8;
    for (HostPath path : {kMapped, kCopied})
        for (Mode mode : {Mode{false, "write only"}, Mode{true, "read and write"}})
            for (KVL_SURFACE_FORMAT format : {KVL_SURFACE_NV12, KVL_SURFACE_YV12})
            {
                std::wstring what = std::wstring(PathEvent(path)) + L" " + KVLSurfaceGetFormatName(format);
                SCOPED_TRACE(kvltest::Narrow(what) + " " + mode.name);
                KVLInterfacePtr<KVLSurface> host = HostPattern(format, 96, 32);
                ASSERT_TRUE(host);
                KVLInterfacePtr<KVLSurface> cl = Duplicate(host, KVL_MEMORY_OPENCL, kMapped);
                ASSERT_TRUE(cl);
                kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
                {
                    Next(path);
                    KVLSurfaceData record = {};
                    // Lives only in this inner block: leaving the block releases it, and that
                    // release carries the written bytes into the image. The read back below
                    // depends on this having happened.
                    KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
                    ASSERT_EQ(s.pDeviceCompute->MapSurfaceToHost(Ex(cl)->GetSurfaceData(), &record, x, y, w, h,
                                                                 mode.read, true, &holder),
                              KVL_OK);
                    // Write only: a fixed byte. Read and write: each byte inverted, which
                    // needs the bytes read to be those of the image.
                    for (kvl_uint32 i = 0; i < planes; ++i)
                    {
                        PlaneRect rect = RectOf(format, i, x, y, w, h);
                        int pitch = record.pPlanesWidth[i] * KVLSurfaceGetPlanePixelSizeInBytes(format, i);
                        unsigned char* base = static_cast<unsigned char*>(record.pPlanesHandle[i]);
                        for (int r = 0; r < rect.h; ++r)
                            for (int c = 0; c < rect.w; ++c)
                            {
                                unsigned char& b = base[size_t(r) * pitch + c];
                                // Without reading, the old content of the record cannot be relied
                                // on, so every byte of the region is set. The cast is needed
                                // because ~ works on int and would give a negative value.
                                b = mode.read ? static_cast<unsigned char>(~b) : 0xE5;
                            }
                    }
                }
                // Read back on the mapped path in both rounds, so a difference found below points
                // to the write under test. The call also clears a fault that is still set.
                KVLInterfacePtr<KVLSurface> back = Duplicate(cl, KVL_MEMORY_HOST, kMapped);
                ASSERT_TRUE(back);
                long long wrongInside = 0, wrongOutside = 0;
                for (kvl_uint32 i = 0; i < planes; ++i)
                {
                    PlaneRect rect = RectOf(format, i, x, y, w, h);
                    // The whole plane in picture bytes, without the padding of the pitch: 96 x 16
                    // for the second plane of NV12 and 48 x 16 for that of YV12.
                    PlaneRect all = RectOf(format, i, 0, 0, 96, 32);
                    for (int r = 0; r < all.h; ++r)
                        for (int c = 0; c < all.w; ++c)
                        {
                            // The host surface still has the original picture, because the OpenCL
                            // surface was made as a separate copy of it.
                            unsigned char was = HostByte(host, i, r, c);
                            unsigned char now = HostByte(back, i, r, c);
                            bool inside = r >= rect.y && r < rect.y + rect.h && c >= rect.x && c < rect.x + rect.w;
                            // A release that wrote more than the region, such as full rows or
                            // staging bytes that were never filled, would show up in the outside
                            // count.
                            if (!inside)
                                wrongOutside += now != was;
                            else
                                wrongInside += now != (mode.read ? static_cast<unsigned char>(~was) : 0xE5);
                        }
                }
                EXPECT_EQ(wrongInside, 0);
                EXPECT_EQ(wrongOutside, 0);
            }
}

TEST_F(ComputeHostMap, ReleasedMappingsLeaveNoDriverObjectBehind)
{
    KVLInterfacePtr<KVLSurface> host = HostPattern(KVL_SURFACE_NV12, 64, 32);
    ASSERT_TRUE(host);
    KVLInterfacePtr<KVLSurface> cl = Duplicate(host, KVL_MEMORY_OPENCL, kMapped);
    ASSERT_TRUE(cl);
    // Taken after the surface exists, so its images are part of the base value and only what a
    // mapping leaves behind can raise the count.
    cl_uint live = s.Live();
    for (HostPath path : {kMapped, kCopied})
        for (bool write : {false, true})
        {
            // Set again for each mapping, as the fault is spent once the first map has failed.
            Next(path);
            KVLSurfaceData record = {};
            KVLInterfacePtr<KVLDevice::ResourceHolder> holder;
            ASSERT_EQ(s.pDeviceCompute->MapSurfaceToHost(Ex(cl)->GetSurfaceData(), &record, 0, 0, 64, 32, true, write,
                                                         &holder),
                      KVL_OK);
            holder.Reset();
            // A release may leave commands in the queue, and OpenCL keeps a memory object until
            // the commands using it are finished. Waiting here makes the count below exact.
            EXPECT_EQ(s.pDeviceCompute->FinishQueue(), KVL_OK);
            EXPECT_EQ(s.Live(), live) << kvltest::Narrow(PathEvent(path)) << (write ? " write" : " read");
        }
}
