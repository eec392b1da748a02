// A device of another memory type over host memory, for driving the copy negotiation from
// the outside: a surface's record is swapped for one of this device's records. It can
// refuse or offer interop and its own copies, and it remembers how it was mapped.
#pragma once

#include <string.h>

#include <vector>

#include "TestSupport.h"

namespace kvltest
{
// Stands in for a device with memory of its own while really using heap memory, so a copy can be
// steered down a chosen path and its result read directly. The flags select which operations are
// refused, and the counters record which ones ran. Mapping creates a TestMapping that holds a host
// copy of the region, made by the device in TestHostDevice, and writes it back when its last
// reference goes. The host device must therefore be set before the first successful mapping.
class TestDevice : public kvl::KVLInterfaceImpl<kvl::KVLDevice>
{
public:
    explicit TestDevice(kvl::KVL_MEMORY_TYPE type) : m_type(type) {}

    // While this is false, InteropSurface answers KVL_NOT_SUPPORTED without counting, and the copy
    // has to find another path.
    bool offersInterop = false;
    bool copiesItself = false;
    bool failsMaps = false;  // MapSurfaceToHost answers KVL_FAIL
    // Running totals that nothing here resets, so a test with several copies expects sums. A
    // mapping for both reading and writing raises maps, mapsRead and mapsWrite.
    int maps = 0, mapsRead = 0, mapsWrite = 0, writeBacks = 0, interops = 0, viewsReleased = 0, ownCopies = 0;
    // Counts owned allocations only: views made by InteropSurface are not included, so 0 at the
    // end of a test means that no device memory is left.
    int liveSurfaces = 0;

    kvl::KVL_MEMORY_TYPE GetType() override { return m_type; }

    // Places the planes back to back in one block without padding. For NV12 at 32x16, luma takes
    // 512 bytes and chroma 16 * 2 * 8 = 256, so the block is 768 bytes and the second handle
    // points to offset 512.
    KVL_RESULT CreateSurface(kvl::KVL_SURFACE_FORMAT format, kvl::kvl_int32 width, kvl::kvl_int32 height,
                             kvl::KVLSurfaceData* pData) override
    {
        kvl::KVLSurfaceData data = {};
        size_t total = 0;
        kvl::kvl_uint32 planes = kvl::KVLSurfaceGetNumberOfPlanes(format);
        for (kvl::kvl_uint32 i = 0; i < planes; ++i)
            total += size_t(kvl::KVLSurfaceGetPlaneWidth(format, width, i)) *
                     kvl::KVLSurfaceGetPlanePixelSizeInBytes(format, i) * kvl::KVLSurfaceGetPlaneHeight(format, height, i);
        // The empty parentheses zero the block. Its start becomes the handle of plane 0, the one
        // that ReleaseSurface deletes.
        unsigned char* p = new unsigned char[total]();
        size_t offset = 0;
        for (kvl::kvl_uint32 i = 0; i < planes; ++i)
        {
            data.pPlanesWidth[i] = kvl::KVLSurfaceGetPlaneWidth(format, width, i);
            data.pPlanesHeight[i] = kvl::KVLSurfaceGetPlaneHeight(format, height, i);
            data.pPlanesHandle[i] = p + offset;
            offset += size_t(data.pPlanesWidth[i]) * kvl::KVLSurfaceGetPlanePixelSizeInBytes(format, i) *
                      data.pPlanesHeight[i];
        }
        data.pDevice = this;
        data.format = format;
        *pData = data;
        ++liveSurfaces;
        return KVL_OK;
    }
    KVL_RESULT ReleaseSurface(kvl::KVLSurfaceData* pData, bool attached) override
    {
        // An attached record is a view of memory that belongs to another surface, so it is counted
        // but not deleted. Clearing the record afterwards makes a second release with attached
        // false do nothing, as handle 0 is then null.
        if (attached)
            ++viewsReleased;
        else if (pData->pPlanesHandle[0])
        {
            delete[] static_cast<unsigned char*>(pData->pPlanesHandle[0]);
            --liveSurfaces;
        }
        *pData = kvl::KVLSurfaceData();
        return KVL_OK;
    }
    // The view is the other side's memory as is: this device copies host-layout records.
    KVL_RESULT InteropSurface(kvl::KVLSurfaceData* pSrc, kvl::KVLSurfaceData* pDst, kvl::kvl_int32,
                              ResourceHolder**) override
    {
        if (!offersInterop)
            return KVL_NOT_SUPPORTED;
        ++interops;
        *pDst = *pSrc;
        // The view keeps the other side's handles and sizes but names this device, so both records
        // of the following copy belong to one device.
        pDst->pDevice = this;
        return KVL_OK;
    }
    KVL_RESULT CopySurfaceRegion(kvl::KVLSurfaceData* pDst, kvl::kvl_int32 dx, kvl::kvl_int32 dy,
                                 kvl::KVLSurfaceData* pSrc, kvl::kvl_int32 sx, kvl::kvl_int32 sy, kvl::kvl_int32 w,
                                 kvl::kvl_int32 h) override
    {
        if (!copiesItself)
            return KVL_NOT_SUPPORTED;
        ++ownCopies;
        CopyPlanes(*pDst, dx, dy, *pSrc, sx, sy, w, h);
        return KVL_OK;
    }
    KVL_RESULT MapSurfaceToHost(kvl::KVLSurfaceData* pSrc, kvl::KVLSurfaceData* pHost, kvl::kvl_int32 x,
                                kvl::kvl_int32 y, kvl::kvl_int32 w, kvl::kvl_int32 h, bool read, bool write,
                                ResourceHolder** ppHolder) override;

    // Plane-wise copy between two records laid out as host memory.
    static void CopyPlanes(const kvl::KVLSurfaceData& d, kvl::kvl_int32 dx, kvl::kvl_int32 dy,
                           const kvl::KVLSurfaceData& s, kvl::kvl_int32 sx, kvl::kvl_int32 sy, kvl::kvl_int32 w,
                           kvl::kvl_int32 h)
    {
        // One format serves both records, so they must have the same one, and the region must lie
        // inside both.
        kvl::KVL_SURFACE_FORMAT f = d.format;
        for (kvl::kvl_uint32 i = 0; i < kvl::KVLSurfaceGetNumberOfPlanes(f); ++i)
        {
            size_t px = size_t(kvl::KVLSurfaceGetPlanePixelSizeInBytes(f, i));
            size_t dPitch = d.pPlanesWidth[i] * px, sPitch = s.pPlanesWidth[i] * px;
            // The region is given in luma pixels, and the helpers scale it for each plane: a 4x4
            // region of NV12 is 4 rows of 4 bytes in luma and 2 rows of 2 * 2 bytes in chroma.
            size_t rows = kvl::KVLSurfaceGetPlaneHeight(f, h, i), bytes = kvl::KVLSurfaceGetPlaneWidth(f, w, i) * px;
            unsigned char* pd = static_cast<unsigned char*>(d.pPlanesHandle[i]) +
                                kvl::KVLSurfaceGetPlaneHeight(f, dy, i) * dPitch + kvl::KVLSurfaceGetPlaneWidth(f, dx, i) * px;
            const unsigned char* ps = static_cast<unsigned char*>(s.pPlanesHandle[i]) +
                                      kvl::KVLSurfaceGetPlaneHeight(f, sy, i) * sPitch +
                                      kvl::KVLSurfaceGetPlaneWidth(f, sx, i) * px;
            // Row by row, because the pitches may differ: a host record can be padded where this
            // device's rows are tight.
            for (size_t r = 0; r < rows; ++r)
                memcpy(pd + r * dPitch, ps + r * sPitch, bytes);
        }
    }

// A signature with commas still counts as one macro argument, since its commas are inside
// parentheses.
#define KVLTEST_UNSUPPORTED(signature) \
    KVL_RESULT signature override { return KVL_NOT_SUPPORTED; }
    KVLTEST_UNSUPPORTED(AllocBuffer(size_t, void**))
    KVLTEST_UNSUPPORTED(AcquireBuffer(void*, bool))
    KVLTEST_UNSUPPORTED(ReleaseBuffer(void*, bool))
    KVLTEST_UNSUPPORTED(CopyBuffer(void*, size_t, void*, size_t, size_t))
    KVLTEST_UNSUPPORTED(CopyBufferToHost(void*, void*, size_t, size_t, bool))
    KVLTEST_UNSUPPORTED(CopyBufferFromHost(void*, size_t, const void*, size_t, bool))
    KVLTEST_UNSUPPORTED(FillBuffer(void*, size_t, size_t, const void*, size_t))
    KVLTEST_UNSUPPORTED(AttachSurface(kvl::KVL_SURFACE_FORMAT, kvl::kvl_int32, kvl::kvl_int32, kvl::kvl_int32, void*,
                                      kvl::KVLSurfaceData*))
    KVLTEST_UNSUPPORTED(CopyImageToHost(void*, void*, const size_t*, const size_t*, size_t, bool))
    KVLTEST_UNSUPPORTED(CopyImageFromHost(void*, const size_t*, const void*, const size_t*, size_t, bool))
    KVLTEST_UNSUPPORTED(CopyImage(void*, const size_t*, void*, const size_t*, const size_t*))
    KVLTEST_UNSUPPORTED(FillImage(void*, const size_t*, const size_t*, const void*))
#undef KVLTEST_UNSUPPORTED
    KVL_RESULT Lock() override { return KVL_OK; }
    KVL_RESULT Unlock() override { return KVL_OK; }
    void SetCacheCapacity(kvl::kvl_int32) override {}
    kvl::kvl_int32 GetCacheCapacity() override { return 0; }

private:
    kvl::KVL_MEMORY_TYPE m_type;
};

// A mapping: a host copy of the region, written back at the last release when mapped for writing.
class TestMapping : public kvl::KVLInterfaceImpl<kvl::KVLDevice::ResourceHolder>
{
public:
    // Without read, the host copy does not receive the device's bytes. The caller then has to fill
    // the whole region, because the write-back copies all of it.
    TestMapping(TestDevice* pDevice, const kvl::KVLSurfaceData& device, kvl::kvl_int32 x, kvl::kvl_int32 y,
                kvl::kvl_int32 w, kvl::kvl_int32 h, bool read, bool write, kvl::KVLDevice* pHost)
        : m_pDevice(pDevice), m_device(device), m_x(x), m_y(y), m_w(w), m_h(h), m_write(write)
    {
        pHost->CreateSurface(device.format, w, h, &m_host);
        if (read)
            TestDevice::CopyPlanes(m_host, 0, 0, m_device, x, y, w, h);
    }
    ~TestMapping() override
    {
        // The write-back must come before the host copy is released, as it reads from it. The
        // region returns to (m_x, m_y), so device bytes around it stay as they were.
        if (m_write)
        {
            ++m_pDevice->writeBacks;
            TestDevice::CopyPlanes(m_device, m_x, m_y, m_host, 0, 0, m_w, m_h);
        }
        m_host.pDevice->ReleaseSurface(&m_host, false);
    }
    kvl::KVLSurfaceData m_host = {};

private:
    TestDevice* m_pDevice;
    kvl::KVLSurfaceData m_device;
    kvl::kvl_int32 m_x, m_y, m_w, m_h;
    bool m_write;
};

// The host device used for mappings; set by the fixture.
inline kvl::KVLDevice*& TestHostDevice()
{
    // Returned by reference so that the fixture can assign it. As a static in an inline function
    // it is one pointer for the whole program.
    static kvl::KVLDevice* p = nullptr;
    return p;
}

inline KVL_RESULT TestDevice::MapSurfaceToHost(kvl::KVLSurfaceData* pSrc, kvl::KVLSurfaceData* pHost,
                                               kvl::kvl_int32 x, kvl::kvl_int32 y, kvl::kvl_int32 w, kvl::kvl_int32 h,
                                               bool read, bool write, ResourceHolder** ppHolder)
{
    // Counted before the failure check, so refused mappings appear in the totals as well.
    ++maps;
    mapsRead += read;
    mapsWrite += write;
    if (failsMaps)
        return KVL_FAIL;
    TestMapping* pMapping = new TestMapping(this, *pSrc, x, y, w, h, read, write, TestHostDevice());
    *pHost = pMapping->m_host;
    // This reference passes to the caller through ppHolder. The handles in pHost belong to the
    // mapping and are valid until that reference is released, which also triggers the write-back.
    pMapping->Acquire();
    *ppHolder = pMapping;
    return KVL_OK;
}
}
