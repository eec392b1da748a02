// Host records of compute surfaces. The plane images are mapped by the driver, which on a
// device whose images live in host memory hands out the image's own storage: the bytes move
// once, between the caller and the image. Where the driver cannot map a plane (or maps it at
// a pitch that is no whole number of pixels), the region is read into a staging block and
// written back at release instead.
#include <new>

#include "compute/CLCheck.h"
#include "compute/DeviceComputeImpl.h"
#include "devices/HolderCommit.h"
#include "devices/host/DeviceHostImpl.h"
#include "core/Debug.h"
#include "core/System.h"
#include "core/Trace.h"

namespace kvl
{
namespace
{
const size_t kHostPitchAlignment = 256;
const wchar_t* const kEventGroup = L"KVLDeviceComputeImpl";

inline kvl_uint64 RoundUp(kvl_uint64 value, kvl_uint64 multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}
}

// Unmaps the planes, or writes the staging block back when mapped for writing, when the last
// reference goes; the record is then no longer valid.
class KVLDeviceComputeImpl::ResourceHolderInternal : public KVLInterfaceImpl<KVLDevice::ResourceHolder>,
                                                     public KVLHolderCommit
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceComputeImpl"; }

    struct Plane
    {
        cl_mem image;
        size_t origin[3];  // image pixels
        size_t region[3];
        size_t pixelSize;  // bytes of a plane pixel in the record
        void* pMapped;     // the driver's mapping, while mapped
        size_t pitch;      // bytes per row of the staging block
        size_t offset;     // of the plane in the staging block
    };

    ResourceHolderInternal(KVLDeviceComputeImpl* pDevice, bool write, kvl_uint32 planes)
        : m_pDevice(pDevice), m_pCL(pDevice->m_pCLFunctions), m_queue(pDevice->m_clCommandQueue), m_write(write),
          m_planeCount(planes), m_planes()
    {
    }

    Plane& PlaneAt(kvl_uint32 i) { return m_planes[i]; }

    // Maps every plane into *pHost; false, with nothing left mapped, when the driver does not.
    // The maps are enqueued together and waited for once: each command's round trip through
    // the driver costs about as much as the bytes of a frame plane.
    bool Map(bool read, KVLSurfaceData* pHost)
    {
        cl_map_flags flags = read ? CL_MAP_READ : 0;
        // Without a read, nothing of the region is kept: the driver need not fetch it.
        if (m_write)
            flags |= read ? CL_MAP_WRITE : CL_MAP_WRITE_INVALIDATE_REGION;
        if (flags == 0)
            flags = CL_MAP_READ;
        cl_event events[4] = {};
        cl_uint count = 0;
        cl_int clStatus = CL_SUCCESS;
        for (kvl_uint32 i = 0; i < m_planeCount && clStatus == CL_SUCCESS; ++i)
        {
            Plane& p = m_planes[i];
            size_t rowPitch = 0;
            cl_event event = nullptr;
            void* pMapped = m_pCL->clEnqueueMapImage(m_queue, p.image, CL_FALSE, flags, p.origin, p.region, &rowPitch,
                                                     nullptr, 0, nullptr, &event, &clStatus);
            if (clStatus != CL_SUCCESS)
                break;
            p.pMapped = pMapped;
            if (event != nullptr)
                events[count++] = event;
            if (pMapped == nullptr || rowPitch == 0 || rowPitch % p.pixelSize != 0)
                clStatus = CL_INVALID_VALUE;  // a record holds its pitch in whole pixels
            pHost->pPlanesHandle[i] = pMapped;
            pHost->pPlanesWidth[i] = kvl_int32(rowPitch / p.pixelSize);
            pHost->pPlanesHeight[i] = kvl_int32(p.region[1]);
        }
        if (clStatus == CL_SUCCESS && count > 0)
            clStatus = m_pCL->clWaitForEvents(count, events);
        for (cl_uint i = 0; i < count; ++i)
            m_pCL->clReleaseEvent(events[i]);
        m_mapped = true;
        if (clStatus == CL_SUCCESS)
            return true;
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_DEBUG, TraceScope(), 1,
                  L"MapSurfaceToHost() - the planes are not mapped (err=%d): the region is copied", int(clStatus));
        Unmap();
        *pHost = KVLSurfaceData();
        return false;
    }

    // Places the planes in a staging block of the given size and reads them when asked.
    KVL_RESULT Stage(size_t size, bool read, KVLSurfaceData* pHost)
    {
        m_pBlock = static_cast<unsigned char*>(m_pDevice->GetStaging().Take(size));
        KVL_RETURN_IF_FALSE(m_pBlock != nullptr, KVL_OUT_OF_MEMORY, L"MapSurfaceToHost() - no memory for %Iu bytes",
                            size);
        m_size = size;
        for (kvl_uint32 i = 0; i < m_planeCount; ++i)
        {
            Plane& p = m_planes[i];
            pHost->pPlanesHandle[i] = m_pBlock + p.offset;
            pHost->pPlanesWidth[i] = kvl_int32(p.pitch / p.pixelSize);
            pHost->pPlanesHeight[i] = kvl_int32(p.region[1]);
            if (!read)
                continue;
            cl_int clStatus = m_pCL->clEnqueueReadImage(m_queue, p.image, CL_TRUE, p.origin, p.region, p.pitch, 0,
                                                        m_pBlock + p.offset, 0, nullptr, nullptr);
            if (clStatus != CL_SUCCESS)
                m_write = false;  // a mapping that could not be read is given up without a write-back
            KVL_RETURN_IF_CL_FAILED(clStatus, L"clEnqueueReadImage() failed");
        }
        return KVL_OK;
    }

    // Unmaps, writes the staging block back; the first failure is the answer.
    KVL_RESULT Commit() override
    {
        if (m_committed)
            return m_commitResult;
        m_committed = true;
        KVL_RESULT result = m_mapped ? Unmap() : KVL_OK;
        for (kvl_uint32 i = 0; m_pBlock != nullptr && m_write && i < m_planeCount; ++i)
        {
            const Plane& p = m_planes[i];
            cl_int clStatus = m_pCL->clEnqueueWriteImage(m_queue, p.image, CL_TRUE, p.origin, p.region, p.pitch, 0,
                                                         m_pBlock + p.offset, 0, nullptr, nullptr);
            KVL_REPORT_IF_FALSE(clStatus == 0, L"ResourceHolderInternal : clEnqueueWriteImage() failed");
            if (clStatus != CL_SUCCESS && result == KVL_OK)
                result = KVL_OPENCL_FAILED;
        }
        if (m_pBlock != nullptr)
            m_pDevice->GetStaging().Give(m_pBlock, m_size);
        m_pBlock = nullptr;
        m_commitResult = result;
        return result;
    }

protected:
    ~ResourceHolderInternal() override { Commit(); }

private:
    // Gives the mappings back. After a write it waits until the driver has taken them, so
    // that the bytes are in the images when the holder is gone, for any queue.
    KVL_RESULT Unmap()
    {
        m_mapped = false;
        KVL_RESULT result = KVL_OK;
        cl_event events[4] = {};
        cl_uint count = 0;
        for (kvl_uint32 i = 0; i < m_planeCount; ++i)
        {
            Plane& p = m_planes[i];
            if (p.pMapped == nullptr)
                continue;
            cl_event event = nullptr;
            cl_int clStatus = m_pCL->clEnqueueUnmapMemObject(m_queue, p.image, p.pMapped, 0, nullptr,
                                                             m_write ? &event : nullptr);
            KVL_REPORT_IF_FALSE(clStatus == 0, L"ResourceHolderInternal : clEnqueueUnmapMemObject() failed");
            if (clStatus != CL_SUCCESS)
                result = KVL_OPENCL_FAILED;
            p.pMapped = nullptr;
            if (clStatus == CL_SUCCESS && event != nullptr)
                events[count++] = event;
        }
        if (count == 0)
            return result;
        cl_int clStatus = m_pCL->clWaitForEvents(count, events);
        KVL_REPORT_IF_FALSE(clStatus == 0, L"ResourceHolderInternal : clWaitForEvents() failed");
        if (clStatus != CL_SUCCESS)
            result = KVL_OPENCL_FAILED;
        for (cl_uint i = 0; i < count; ++i)
            m_pCL->clReleaseEvent(events[i]);
        return result;
    }

    KVLDeviceComputeImpl* m_pDevice;  // outlives its mappings
    const CLFunctionTable* m_pCL;
    cl_command_queue m_queue;
    bool m_write;
    bool m_mapped = false;
    kvl_uint32 m_planeCount;
    unsigned char* m_pBlock = nullptr;
    size_t m_size = 0;
    bool m_committed = false;
    KVL_RESULT m_commitResult = KVL_OK;
    Plane m_planes[4];
};

KVL_RESULT KVLDeviceComputeImpl::MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x,
                                                  kvl_int32 y, kvl_int32 width, kvl_int32 height, bool read,
                                                  bool write, ResourceHolder** ppHolder)
{
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_INVALID_POINTER(pHost);
    KVL_RETURN_IF_INVALID_POINTER(ppHolder);
    KVL_RETURN_IF_FALSE(m_clCommandQueue != NULL, KVL_NOT_INITIALIZED, L"MapSurfaceToHost() - no queue");
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && KVLSurfaceRegionInside(*pSrc, x, y, width, height),
                        KVL_INVALID_ARG, L"MapSurfaceToHost() - region (%d, %d) %dx%d outside the surface", x, y,
                        width, height);
    KVL_SURFACE_FORMAT format = pSrc->format;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    size_t hostPitch = size_t(RoundUp(kvl_uint64(KVLSurfaceGetPlaneWidth(format, width, 0)) *
                                          kvl_uint64(KVLSurfaceGetPlanePixelSizeInBytes(format, 0)),
                                      kHostPitchAlignment));
    kvl_uint64 total = 0;
    for (kvl_uint32 i = 0; i < planes; ++i)
        total += kvl_uint64(KVLSurfaceGetPlaneHPitch(format, kvl_int32(hostPitch), i)) *
                 kvl_uint64(KVLSurfaceGetPlaneHeight(format, height, i));
    KVL_RETURN_IF_FALSE(planes <= 4 && total > 0 && total < 0x7FFFFFFF, KVL_INVALID_ARG,
                        L"MapSurfaceToHost() - nothing to map");
    KVLInterfacePtr<ResourceHolderInternal> pHolder(new (std::nothrow) ResourceHolderInternal(this, write, planes));
    KVL_RETURN_IF_FALSE(pHolder.Get() != nullptr, KVL_OUT_OF_MEMORY, L"MapSurfaceToHost() - no memory for the holder");

    size_t offset = 0;
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        size_t scale = PlaneImageScale(format, i);
        ResourceHolderInternal::Plane& p = pHolder->PlaneAt(i);
        p.image = cl_mem(pSrc->pPlanesHandle[i]);
        p.origin[0] = size_t(KVLSurfaceGetPlaneWidth(format, x, i)) * scale;
        p.origin[1] = size_t(KVLSurfaceGetPlaneHeight(format, y, i));
        p.origin[2] = 0;
        p.region[0] = size_t(KVLSurfaceGetPlaneWidth(format, width, i)) * scale;
        p.region[1] = size_t(KVLSurfaceGetPlaneHeight(format, height, i));
        p.region[2] = 1;
        p.pixelSize = size_t(KVLSurfaceGetPlanePixelSizeInBytes(format, i));
        p.pitch = size_t(KVLSurfaceGetPlaneHPitch(format, kvl_int32(hostPitch), i));
        p.offset = offset;
        offset += p.pitch * p.region[1];
    }
    KVLSurfaceData host = {};
    if (pHolder->Map(read, &host))
    {
        KVLDebugHitEvent(kEventGroup, L"HostMap:Mapped");
    }
    else
    {
        KVL_RESULT r = pHolder->Stage(size_t(total), read, &host);
        if (r != KVL_OK)
            return r;  // its line is written
        KVLDebugHitEvent(kEventGroup, L"HostMap:Copied");
    }
    host.pDevice = GetContext() ? GetContext()->GetDeviceHost() : nullptr;
    host.format = format;
    *pHost = host;
    *ppHolder = pHolder.Detach();
    return KVL_OK;
}
}
