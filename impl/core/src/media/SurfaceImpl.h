// media/: surface formats and plane geometry, memory-type and codec names, the data objects
// (Data, Buffer, AudioBuffer, Plane, Surface), region copies and pixel reads, the copy-path counts.
//
// Surfaces: one record of the current memory, four planes over it, and, while converted
// through interop, the earlier record to return to without a copy.
#pragma once

#include "media/DataImpl.h"
#include "media/PlaneImpl.h"
#include "core/Surface.h"

namespace kvl
{
class KVLDeviceHostImpl;

class KVLSurfaceImpl : public KVLInterfaceImpl<KVLSurfaceEx>,
                       public KVLDataImpl,
                       public KVLObservableImpl<KVLSurfaceObserver>
{
public:
    static const wchar_t* TraceScope() { return L"KVLSurfaceImpl"; }

    explicit KVLSurfaceImpl(KVLContextEx* pContext);
    ~KVLSurfaceImpl() override;

    virtual KVL_RESULT Alloc(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height);
    virtual KVL_RESULT Attach(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                              kvl_int32 hPitch, void* pNative);

    // KVLData
    KVL_MEMORY_TYPE GetMemoryType() override;
    KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData) override;
    KVL_RESULT Convert(KVL_MEMORY_TYPE type) override { return ConvertEx(type, true); }
    KVL_DATA_TYPE GetDataType() override { return KVL_DATA_SURFACE; }

    // KVLSurface
    KVL_SURFACE_FORMAT GetFormat() override { return m_SurfaceData.format; }
    kvl_uint32 GetPlanesCount() override { return KVLSurfaceGetNumberOfPlanes(GetFormat()); }
    KVLPlane* GetPlaneAt(kvl_uint32 index) override;
    KVLPlane* GetPlane(KVL_PLANE_TYPE type) override;
    kvl_int32 GetFrameTag() override { return m_frameTag; }
    void SetFrameTag(kvl_int32 tag) override { m_frameTag = tag; }
    KVL_RESULT SetCrop(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height) override;
    void AddObserver(KVLSurfaceObserver* pObserver) override;
    void RemoveObserver(KVLSurfaceObserver* pObserver) override;
    void AddObserver(KVLPropertyStorageObserver* pObserver) override { KVLPropertyStorageImpl::AddObserver(pObserver); }
    void RemoveObserver(KVLPropertyStorageObserver* pObserver) override
    {
        KVLPropertyStorageImpl::RemoveObserver(pObserver);
    }

    // KVLSurfaceEx
    KVL_RESULT CopySurfaceRegion(KVLSurface* pDst, kvl_int32 dstX, kvl_int32 dstY, kvl_int32 srcX, kvl_int32 srcY,
                                 kvl_int32 width, kvl_int32 height) override;
    KVL_RESULT GetPixel(kvl_int32 x, kvl_int32 y, kvl_uint32* pComponentValues,
                        KVL_SURFACE_COMPONENT_ENUM* pComponentIDs, kvl_uint32* pSize) override;
    KVL_RESULT ConvertEx(KVL_MEMORY_TYPE type, bool interop) override;
    KVL_RESULT Interop(KVL_MEMORY_TYPE type, bool interop) override;
    KVLDevice* GetInteropDevice() override { return m_interopData.pDevice; }
    KVLSurfaceData* GetSurfaceData() override
    {
        EnsureZeroed();
        return &m_SurfaceData;
    }

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

private:
    // The checks Alloc and Attach share, then make(pDevice, pData) fills the record through
    // the device (a template: nothing is allocated to carry the call).
    template <class Make>
    KVL_RESULT TakeMemory(KVL_MEMORY_TYPE type, const Make& make);
    KVL_RESULT Duplicate(KVL_MEMORY_TYPE type, KVLSurfaceImpl** ppSurface);
    // The crop into the same place of new memory (a duplicate's or a conversion's). A host
    // block with its margins pending (pHost made it) has them zeroed by the copy or after it.
    KVL_RESULT CopyCropInto(KVLSurfaceData* pData, KVLDeviceHostImpl* pHost, bool marginsPending);
    KVL_RESULT GetPixelFromHost(kvl_int32 x, kvl_int32 y, const KVLSurfaceFormatDescription* pDesc,
                                kvl_uint32* pValues, KVL_SURFACE_COMPONENT_ENUM* pIDs, kvl_uint32* pSize);
    // Where a component of picture pixel (px, py) lies: row of its plane and byte in the row.
    void ComponentPlace(const KVLSurfaceFormatDescription* pDesc, const KVLSurfaceComponentDesc& component,
                        kvl_int64 px, kvl_int64 py, kvl_int64* pRow, kvl_int64* pColumn);
    KVL_RESULT GetPixelThroughCopy(kvl_int32 x, kvl_int32 y, const KVLSurfaceFormatDescription* pDesc,
                                   kvl_uint32* pValues, KVL_SURFACE_COMPONENT_ENUM* pIDs, kvl_uint32* pSize);
    void NotifyRelease();
    // A host block taken from the pool is zeroed on first sight, not at allocation: every way
    // to its bytes (planes, the record, copies, pixel reads) passes here first.
    void EnsureZeroed();
    // Interop views: BeginInterop views the memory in type's device (KVL_NOT_SUPPORTED where
    // it cannot, the surface unchanged); EndInterop returns to the memory itself.
    KVL_RESULT BeginInterop(KVL_MEMORY_TYPE type, bool flag);
    void EndInterop();

    kvl_int32 m_frameTag;
    KVLSurfaceData m_SurfaceData;
    bool m_attached;
    KVLPlaneImpl* m_planes[4];  // counted
    KVLSurfaceData m_interopData;
    bool m_interopFlag;  // the flag the view was taken with
    enum : long
    {
        kZeroDone,
        kZeroPending,
        kZeroing
    };
    long m_zeroPending;
    KVLInterfacePtr<KVLDevice::ResourceHolder> m_pHolder;
};

// Copies a region between two records of one format, in the fixed order: the shared device,
// interop into the destination's device, interop into the source's device, host mapping.
// Coordinates in picture pixels of the records. Counts the path taken (KVLCountCopyPath).
// freshDestination: the destination is memory just made for this copy (a duplicate, a
// conversion), so host mapping need not read it before writing. pMarginsZeroed (a host
// destination from CreateSurfaceAround with its margins pending): the copy may zero the
// destination outside the region as it writes it, and says whether it did.
KVL_RESULT KVLCopySurfaceDataRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY, KVLSurfaceData* pSrc,
                                    kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height,
                                    KVLDevice* pHostDevice, bool freshDestination = false,
                                    bool* pMarginsZeroed = nullptr);
}
