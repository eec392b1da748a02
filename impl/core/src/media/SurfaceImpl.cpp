/*
 * Holds one picture in the memory of some device and moves it between devices. The record
 * m_SurfaceData says where the picture is now; the four plane objects read it, so replacing its
 * contents moves them too. Alloc or Attach fills an empty surface once. After that, ConvertEx
 * first tries a view of the same memory through Interop and copies the crop into new memory where
 * that is not supported. During a view the earlier record waits in m_interopData until EndInterop
 * puts it back. Zeroing of host memory may be put off, so methods that reach the pixels call
 * EnsureZeroed first.
 */
#include "media/SurfaceImpl.h"

#include <new>
#include <utility>

#include "devices/host/DeviceHostImpl.h"
#include "core/Check.h"
#include "core/Thread.h"

namespace kvl
{
// The planes are given the address of m_SurfaceData, so later code assigns to or swaps that member
// and does not replace the planes. Four are made whatever the format, since it is not known yet.
KVLSurfaceImpl::KVLSurfaceImpl(KVLContextEx* pContext)
    : KVLDataImpl(pContext),
      m_frameTag(-1),
      m_SurfaceData(),
      m_attached(false),
      m_planes(),
      m_interopData(),
      m_interopFlag(false),
      m_zeroPending(kZeroDone)
{
    // Without memory a plane stays null and the surface takes no memory (TakeMemory).
    for (kvl_uint32 i = 0; i < 4; ++i)
    {
        m_planes[i] = new (std::nothrow) KVLPlaneImpl(&m_SurfaceData, i, 0);
        if (m_planes[i])
            m_planes[i]->Acquire();
    }
}

KVLSurfaceImpl::~KVLSurfaceImpl()
{
    // Ends a running view, so that m_SurfaceData is again the memory this surface took. Without
    // this the release below would give back the view and the earlier memory would be lost.
    if (m_interopData.pDevice)
        ConvertEx(m_interopData.pDevice->GetType(), true);
    // Observers are told before the release, while the memory they may refer to still exists.
    NotifyRelease();
    if (m_SurfaceData.pDevice)
        m_SurfaceData.pDevice->ReleaseSurface(&m_SurfaceData, m_attached);
    m_pHolder.Reset();
    for (KVLPlaneImpl* pPlane : m_planes)
    {
        if (pPlane)
            pPlane->Release();
    }
}

// Runs the zeroing that Alloc put off, once, whichever thread comes first. The state goes from
// kZeroPending through kZeroing to kZeroDone; the first test keeps the usual case down to one
// atomic load.
void KVLSurfaceImpl::EnsureZeroed()
{
    if (__atomic_load_n(&m_zeroPending, __ATOMIC_ACQUIRE) == kZeroDone)
        return;
    long expected = kZeroPending;
    // One thread wins this exchange and does the zeroing. The others must not return early, or
    // they could write pixels that the winner then wipes, so they wait below for kZeroDone.
    if (__atomic_compare_exchange_n(&m_zeroPending, &expected, kZeroing, false, __ATOMIC_ACQ_REL,
                                    __ATOMIC_ACQUIRE))
    {
        KVLDeviceHostImpl* pHost = dynamic_cast<KVLDeviceHostImpl*>(m_SurfaceData.pDevice);
        if (pHost)
            pHost->ZeroSurface(m_SurfaceData);
        // The release store pairs with the acquire loads above and below: a thread that sees
        // kZeroDone also sees the zeroed memory.
        __atomic_store_n(&m_zeroPending, kZeroDone, __ATOMIC_RELEASE);
        return;
    }
    while (__atomic_load_n(&m_zeroPending, __ATOMIC_ACQUIRE) != kZeroDone)  // another thread zeroes
        kvl_sleep(0);
}

// Clearing the list makes the notice a single one: an observer that wants to hear of the next
// memory's release has to be added again.
void KVLSurfaceImpl::NotifyRelease()
{
    KVLObservableImpl<KVLSurfaceObserver>::NotifyObservers<KVLSurface*>(&KVLSurfaceObserver::OnSurfaceDataRelease,
                                                                       this);
    KVLObservableImpl<KVLSurfaceObserver>::ClearObservers();
}

// Shared front part of Alloc and Attach: checks that the surface is empty, finds the device and
// lets make fill a record.
template <class Make>
KVL_RESULT KVLSurfaceImpl::TakeMemory(KVL_MEMORY_TYPE type, const Make& make)
{
    // The format doubles as the mark of an empty surface. A second Alloc or Attach stops here with
    // KVL_ALREADY_INITIALIZED, so the record of the first memory is not overwritten.
    KVL_RETURN_IF_FALSE(m_SurfaceData.format == KVL_SURFACE_UNKNOWN, KVL_ALREADY_INITIALIZED,
                        L"Alloc() - already allocated");
    KVL_RETURN_IF_FALSE(m_planes[0] && m_planes[1] && m_planes[2] && m_planes[3], KVL_OUT_OF_MEMORY,
                        L"Alloc() - no memory for the planes");
    KVLDevice* pDevice = GetContext()->GetDevice(type);
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NO_DEVICE, L"KVLSurfaceImpl::Alloc: Device for %s not initialized",
                        KVLGetMemoryTypeName(type));
    // The device fills a local record that is stored only on success, so a failed call leaves the
    // surface empty and it can be tried again.
    KVLSurfaceData data = {};
    KVL_RESULT res = make(pDevice, &data);
    KVL_RETURN_IF_FAILED(res, L"AllocPlanes()- CreateSurface");
    m_SurfaceData = data;
    return KVL_OK;
}

KVL_RESULT KVLSurfaceImpl::Alloc(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height)
{
    bool zeroPending = false;
    KVL_RESULT res = TakeMemory(type, [&](KVLDevice* pDevice, KVLSurfaceData* pData) {
        // The host device may hand out memory that is not zeroed yet and says so in zeroPending;
        // EnsureZeroed does the work at first use. Other devices create the surface in the
        // ordinary way.
        KVLDeviceHostImpl* pHost = dynamic_cast<KVLDeviceHostImpl*>(pDevice);
        if (pHost)
            return pHost->CreateSurfaceUnzeroed(format, width, height, pData, &zeroPending);
        return pDevice->CreateSurface(format, width, height, pData);
    });
    m_zeroPending = zeroPending ? kZeroPending : kZeroDone;
    if (res != KVL_OK)
        return res;
    SetCrop(0, 0, width, height);
    return KVL_OK;
}

KVL_RESULT KVLSurfaceImpl::Attach(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width,
                                  kvl_int32 height, kvl_int32 hPitch, void* pNative)
{
    KVL_RESULT res = TakeMemory(type, [&](KVLDevice* pDevice, KVLSurfaceData* pData) {
        return pDevice->AttachSurface(format, width, height, hPitch, pNative, pData);
    });
    if (res != KVL_OK)
        return res;
    // For host memory entry 0 is the pitch in pixels: the caller usually narrows the crop.
    SetCrop(0, 0, m_SurfaceData.pPlanesWidth[0], m_SurfaceData.pPlanesHeight[0]);
    // Kept for the release calls in the destructor and in ConvertEx, which pass it on so that the
    // device can tell attached memory from memory it created.
    m_attached = true;
    return KVL_OK;
}

// While a view is in place this is the type of the view, not of the memory beneath it. An empty
// surface gives KVL_MEMORY_UNKNOWN.
KVL_MEMORY_TYPE KVLSurfaceImpl::GetMemoryType()
{
    return m_SurfaceData.pDevice ? m_SurfaceData.pDevice->GetType() : KVL_MEMORY_UNKNOWN;
}

// The bound is the four plane objects, not the plane count of the format: index 3 of an NV12
// surface still gives an object, index 4 gives null.
KVLPlane* KVLSurfaceImpl::GetPlaneAt(kvl_uint32 index)
{
    EnsureZeroed();  // the plane hands out the memory
    return index < 4 ? m_planes[index] : nullptr;
}

KVLPlane* KVLSurfaceImpl::GetPlane(KVL_PLANE_TYPE type) { return GetPlaneAt(KVLSurfaceGetPlaneIndex(GetFormat(), type)); }

// Takes a rectangle in full-size pixels and scales it for each plane by the format rules, which
// round up. For NV12, x 5 and width 101 are passed as 6 and 102 to plane 0, and as 3 and 51 to
// plane 1.
KVL_RESULT KVLSurfaceImpl::SetCrop(kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG);
    for (kvl_uint32 i = 0; i < GetPlanesCount(); ++i)
    {
        KVL_RETURN_IF_FAILED(m_planes[i]->SetCrop( KVLSurfaceGetPlaneWidth(GetFormat(), x, i), KVLSurfaceGetPlaneHeight(GetFormat(), y, i), KVLSurfaceGetPlaneWidth(GetFormat(), width, i), KVLSurfaceGetPlaneHeight(GetFormat(), height, i) ));  // clang-format off
    }
    return KVL_OK;
}

void KVLSurfaceImpl::AddObserver(KVLSurfaceObserver* pObserver)
{
    if (pObserver)
        KVLObservableImpl<KVLSurfaceObserver>::AddObserver(pObserver);
}

void KVLSurfaceImpl::RemoveObserver(KVLSurfaceObserver* pObserver)
{
    KVLObservableImpl<KVLSurfaceObserver>::RemoveObserver(pObserver);
}

// Copies the crop rectangle to the same position in pData, for Duplicate and ConvertEx. pHost may
// be null as long as marginsPending is false, because it is used only to zero the margins.
KVL_RESULT KVLSurfaceImpl::CopyCropInto(KVLSurfaceData* pData, KVLDeviceHostImpl* pHost, bool marginsPending)
{
    KVLPlane* p0 = m_planes[0];
    kvl_int32 x = p0->GetOffsetX(), y = p0->GetOffsetY(), w = p0->GetWidth(), h = p0->GetHeight();
    bool marginsZeroed = false;
    KVL_RESULT err = KVLCopySurfaceDataRegion(pData, x, y, &m_SurfaceData, x, y, w, h, GetContext()->GetDeviceHost(),
                                              true, marginsPending ? &marginsZeroed : nullptr);
    // The copy reports through marginsZeroed whether it cleared the surroundings itself; if not,
    // they are cleared here. Skipping this would leave old memory contents around the picture.
    if (err == KVL_OK && marginsPending && !marginsZeroed)
        pHost->ZeroAround(*pData, x, y, w, h);  // a path that writes the crop only
    return err;
}

KVL_RESULT KVLSurfaceImpl::Duplicate(KVL_MEMORY_TYPE type, KVLSurfaceImpl** ppData)
{
    // The code below reads m_planes and m_SurfaceData directly and so misses the zeroing in
    // GetPlaneAt; without this call it could copy memory not yet zeroed.
    EnsureZeroed();
    KVL_RETURN_IF_INVALID_POINTER(ppData);
    KVL_RETURN_IF_FALSE(m_SurfaceData.pDevice != NULL, KVL_NOT_INITIALIZED, L"Duplicate() - the surface is empty");
    // The smart pointer owns the new surface until Detach, so the error returns below also destroy
    // it, along with memory it has taken.
    KVLInterfacePtr<KVLSurfaceImpl> pSurface(new (std::nothrow) KVLSurfaceImpl(GetContext()));
    KVL_RETURN_IF_FALSE(pSurface.Get() != nullptr, KVL_OUT_OF_MEMORY);
    KVLPlane* p0 = m_planes[0];
    // The pitch in pixels, not the crop width, so that the crop offsets fit the new memory too. A
    // BGRA pitch of 8192 bytes at 4 bytes a pixel gives 2048.
    kvl_int32 width = p0->GetHPitch() / p0->GetPixelSizeInBytes();
    KVLDeviceHostImpl* pHost = dynamic_cast<KVLDeviceHostImpl*>(GetContext()->GetDeviceHost());
    KVL_RESULT err = KVL_OK;
    bool marginsPending = false;
    if (type == KVL_MEMORY_HOST && pHost)
    {
        // Only the crop is copied: the rest is zeroed, the crop is written once by the copy.
        KVLSurfaceData data = {};
        err = pHost->CreateSurfaceAround(GetFormat(), width, p0->GetVPitch(), p0->GetOffsetX(), p0->GetOffsetY(),
                                         p0->GetWidth(), p0->GetHeight(), &data, &marginsPending);
        if (err == KVL_OK)
            pSurface->m_SurfaceData = data;
    }
    else
    {
        err = pSurface->Alloc(type, GetFormat(), width, p0->GetVPitch());
    }
    KVL_RETURN_IF_FAILED(err, L"Duplicate() - Alloc() failed");
    // Needed on both paths: Alloc has set the crop to the full pitch width, and the host path has
    // set none on the new surface.
    pSurface->SetCrop(p0->GetOffsetX(), p0->GetOffsetY(), p0->GetWidth(), p0->GetHeight());
    // The crop rectangle to the same place in new memory (CopySurfaceRegion with width and
    // height 0 and both crop offsets added).
    err = CopyCropInto(&pSurface->m_SurfaceData, pHost, marginsPending);
    KVL_RETURN_IF_FAILED(err, L"Duplicate() - CopySurface() failed");
    CopyTimingTo(pSurface);
    pSurface->m_frameTag = m_frameTag;
    *ppData = pSurface.Detach();
    return KVL_OK;
}

KVL_RESULT KVLSurfaceImpl::Duplicate(KVL_MEMORY_TYPE type, KVLData** ppData)
{
    KVL_RETURN_IF_INVALID_POINTER(ppData);
    KVLSurfaceImpl* pTmpSurface = nullptr;
    KVL_RETURN_IF_FAILED(Duplicate(type, &pTmpSurface));
    *ppData = static_cast<KVLSurfaceEx*>(pTmpSurface);
    return KVL_OK;
}

void KVLSurfaceImpl::EndInterop()
{
    // Back to the earlier memory without a copy: the view is given back and the holder ends
    // the interop.
    KVL_MEMORY_TYPE from = GetMemoryType();
    // Both types are read before the swap; afterwards GetMemoryType() would already report the
    // earlier memory.
    KVL_MEMORY_TYPE earlier = m_interopData.pDevice->GetType();
    std::swap(m_SurfaceData, m_interopData);
    // After the swap m_interopData is the view, and it goes back to the device that made it. The
    // holder is reset after that, so the interop outlasts the view.
    m_interopData.pDevice->ReleaseSurface(&m_interopData, true);
    m_interopData = KVLSurfaceData();
    m_pHolder.Reset();
    KVLCountCopyPath(kCopyPathInteropBack, from, earlier);
}

// Puts a view on another device in place of the current record. The members change only after
// InteropSurface has succeeded, so a failure leaves the surface as it was. The caller has checked
// that the device exists.
KVL_RESULT KVLSurfaceImpl::BeginInterop(KVL_MEMORY_TYPE type, bool flag)
{
    KVLDevice* pTarget = GetContext()->GetDevice(type);
    KVLSurfaceData view = {};
    KVLInterfacePtr<KVLDevice::ResourceHolder> pHolder;
    KVL_RESULT err = pTarget->InteropSurface(&m_SurfaceData, &view, flag ? 1 : 0, &pHolder);
    // Passed on as it is and without a trace line, because ConvertEx takes it as the signal to
    // copy instead. Other failures become KVL_FAIL and end the conversion.
    if (err == KVL_NOT_SUPPORTED)
        return err;
    KVL_RETURN_IF_FALSE(err == KVL_OK, KVL_FAIL, L"Convert() - InteropSurface failed");
    KVL_MEMORY_TYPE from = GetMemoryType();
    m_interopData = m_SurfaceData;
    m_SurfaceData = view;
    m_pHolder = std::move(pHolder);
    m_interopFlag = flag;
    KVLCountCopyPath(kCopyPathInterop, from, type);
    return KVL_OK;
}

// Makes the surface visible to another device without copying. At most one view exists at a time,
// so a surface that has one goes back to its own memory before the next is taken.
KVL_RESULT KVLSurfaceImpl::Interop(KVL_MEMORY_TYPE type, bool flag)
{
    // Has to come before the record changes: EnsureZeroed works on the device in m_SurfaceData and
    // would skip the zeroing if a view on a device other than the host stood there.
    EnsureZeroed();
    KVL_RETURN_IF_FALSE(GetContext()->GetDevice(type) != NULL, KVL_NO_DEVICE);
    if (GetMemoryType() == type)
        return KVL_OK;
    if (!m_interopData.pDevice)
    {
        KVL_RETURN_IF_FALSE(m_SurfaceData.pDevice != NULL, KVL_NOT_INITIALIZED, L"Convert() - the surface is empty");
        return BeginInterop(type, flag);
    }
    // A view of a view would lose the earlier record: start again from the memory itself.
    KVL_MEMORY_TYPE viewType = GetMemoryType();
    bool viewFlag = m_interopFlag;
    EndInterop();
    // The wanted type may be that of the memory itself: for host memory viewed on another device,
    // a request for host is finished by ending the view.
    if (GetMemoryType() == type)
        return KVL_OK;
    KVL_RESULT err = BeginInterop(type, flag);
    // A failed interop leaves the surface as it was: the view it had is taken again.
    if (err != KVL_OK && BeginInterop(viewType, viewFlag) != KVL_OK)
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 1,
                  L"Interop() - the surface stays on %s: its earlier view cannot be taken again",
                  KVLGetMemoryTypeName(GetMemoryType()));
    // The caller gets the error of the view it asked for, even when the earlier view has been
    // taken again.
    return err;
}

// Moves the surface to another memory type, by a view if the devices allow it and by a copy
// otherwise. A request for the current type does nothing and succeeds.
KVL_RESULT KVLSurfaceImpl::ConvertEx(KVL_MEMORY_TYPE type, bool flag)
{
    EnsureZeroed();
    KVLDevice* pTarget = GetContext()->GetDevice(type);
    KVL_RETURN_IF_FALSE(pTarget != NULL, KVL_NO_DEVICE);
    if (GetMemoryType() == type)
        return KVL_OK;
    KVL_RETURN_IF_FALSE(m_SurfaceData.pDevice != NULL, KVL_NOT_INITIALIZED, L"Convert() - the surface is empty");
    KVL_RESULT err = Interop(type, flag);
    if (err != KVL_NOT_SUPPORTED)
        return err;
    // The copy starts from the memory itself, not from a view of it.
    if (m_interopData.pDevice)
        EndInterop();
    if (GetMemoryType() == type)
        return KVL_OK;

    KVLPlane* p0 = m_planes[0];
    KVLSurfaceData data = {};
    // As in Duplicate, the new memory is as wide as the pitch, because the planes keep their crop
    // offsets through the swap below.
    kvl_int32 width = p0->GetHPitch() / p0->GetPixelSizeInBytes();
    KVLDeviceHostImpl* pHost = dynamic_cast<KVLDeviceHostImpl*>(pTarget);
    bool marginsPending = false;
    if (pHost)  // only the crop is copied: zero the rest, let the copy write the crop once
        err = pHost->CreateSurfaceAround(GetFormat(), width, p0->GetVPitch(), p0->GetOffsetX(), p0->GetOffsetY(),
                                         p0->GetWidth(), p0->GetHeight(), &data, &marginsPending);
    else
        err = pTarget->CreateSurface(GetFormat(), width, p0->GetVPitch(), &data);
    KVL_RETURN_IF_FAILED(err, L"AllocPlanes()- CreateSurface");
    // For a target other than the host pHost is null, but marginsPending has then stayed false, so
    // it is not used.
    err = CopyCropInto(&data, pHost, marginsPending);
    if (err != KVL_OK)
    {
        // The picture stays where it is, the only whole copy of it; the new memory goes.
        pTarget->ReleaseSurface(&data, false);
        KVL_RETURN_IF_FAILED(err, L"Convert() - the copy into %s failed", KVLGetMemoryTypeName(type));
    }
    // Comes after the copy has succeeded and before the swap, so observers are told while
    // m_SurfaceData still describes the memory that is about to go.
    NotifyRelease();
    std::swap(m_SurfaceData, data);
    // After the swap data holds the old memory, which goes back to its own device. m_attached
    // still describes that memory here and may be cleared only afterwards; the new memory was
    // created, not attached.
    data.pDevice->ReleaseSurface(&data, m_attached);
    m_attached = false;
    return KVL_OK;
}

// Positions are relative to the crops of both surfaces, and a width or height of 0 means that of
// the destination crop. With a source crop at x 16, srcX 4 reads from column 20.
KVL_RESULT KVLSurfaceImpl::CopySurfaceRegion(KVLSurface* pDst, kvl_int32 dstX, kvl_int32 dstY, kvl_int32 srcX,
                                             kvl_int32 srcY, kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    EnsureZeroed();
    KVL_RETURN_IF_FALSE(pDst->GetFormat() == GetFormat(), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - src and dst should have same format");
    KVLInterfacePtr<KVLSurfaceEx> pDstEx;
    KVL_RETURN_IF_FALSE(pDst->QueryInterface(KVLSurfaceEx::IID(), (void**)&pDstEx) == KVL_OK, KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - the destination is not a surface of this library");
    // On a destination of this class this call also finishes a zeroing that was put off. Left
    // until after the copy, that zeroing would wipe the copied pixels.
    KVLPlane* pDstPlane = pDst->GetPlaneAt(0);
    if (width == 0)
        width = pDstPlane->GetWidth();
    if (height == 0)
        height = pDstPlane->GetHeight();
    dstX += pDstPlane->GetOffsetX();
    dstY += pDstPlane->GetOffsetY();
    srcX += m_planes[0]->GetOffsetX();
    srcY += m_planes[0]->GetOffsetY();
    return KVLCopySurfaceDataRegion(pDstEx->GetSurfaceData(), dstX, dstY, &m_SurfaceData, srcX, srcY, width, height,
                                    GetContext()->GetDeviceHost());
}

// Reads the components of one pixel, counted from the corner of the crop. pSize goes in as the
// room in both arrays and comes back as the number of values written; NV12 needs room for 3.
KVL_RESULT KVLSurfaceImpl::GetPixel(kvl_int32 x, kvl_int32 y, kvl_uint32* pComponentValues,
                                    KVL_SURFACE_COMPONENT_ENUM* pComponentIDs, kvl_uint32* pSize)
{
    EnsureZeroed();
    KVL_RETURN_IF_FALSE(pComponentValues != NULL, KVL_INVALID_POINTER, L"GetPixel - pComponentValues invalid");
    KVL_RETURN_IF_FALSE(pComponentIDs != NULL, KVL_INVALID_POINTER, L"GetPixel - pComponentIDs invalid");
    KVL_RETURN_IF_FALSE(pSize != NULL, KVL_INVALID_POINTER, L"GetPixel - pSize invalid");
    const KVLSurfaceFormatDescription* surfaceFormatDesc = KVLSurfaceGetFormatDescription(GetFormat());
    KVL_RETURN_IF_FALSE(surfaceFormatDesc != 0, KVL_FAIL, L"GetPixel: surface format not supported");
    KVL_RETURN_IF_FALSE((*pSize) >= kvl_uint32(surfaceFormatDesc->componentNumber), KVL_OUT_OF_RANGE,
                        L"GetPixel - memory is insufficient");
    KVL_RETURN_IF_FALSE(x >= 0 && x < GetPlaneAt(0)->GetWidth(), KVL_OUT_OF_RANGE, L"GetPixel: x is invalid");
    KVL_RETURN_IF_FALSE(y >= 0 && y < GetPlaneAt(0)->GetHeight(), KVL_OUT_OF_RANGE, L"GetPixel: y is invalid");
    if (GetMemoryType() == KVL_MEMORY_HOST)
        return GetPixelFromHost(x, y, surfaceFormatDesc, pComponentValues, pComponentIDs, pSize);
    return GetPixelThroughCopy(x, y, surfaceFormatDesc, pComponentValues, pComponentIDs, pSize);
}

KVL_RESULT KVLSurfaceImpl::GetPixelFromHost(kvl_int32 x, kvl_int32 y, const KVLSurfaceFormatDescription* pDesc,
                                            kvl_uint32* pValues, KVL_SURFACE_COMPONENT_ENUM* pIDs, kvl_uint32* pSize)
{
    // (x, y) is relative to the crop, as the region copies are.
    kvl_int64 px = kvl_int64(x) + m_planes[0]->GetOffsetX();
    // The sums are made in 64 bits, so a large coordinate plus the crop offset cannot overflow
    // before the range check.
    kvl_int64 py = kvl_int64(y) + m_planes[0]->GetOffsetY();
    kvl_uint32 count = 0;
    for (kvl_int32 i = 0; i < pDesc->componentNumber; ++i)
    {
        const KVLSurfaceComponentDesc& component = pDesc->components[i];
        kvl_uint32 plane = kvl_uint32(component.planeIndex);
        kvl_int64 row = 0;
        kvl_int64 column = 0;  // bytes into the row
        ComponentPlace(pDesc, component, px, py, &row, &column);
        // The record's plane width is the pitch in pixels for host memory, so this product is the
        // step from one row to the next as well as the limit for column.
        kvl_int64 rowBytes = kvl_int64(m_SurfaceData.pPlanesWidth[plane]) *
                             KVLSurfaceGetPlanePixelSizeInBytes(GetFormat(), plane);
        // GetPixel has checked the position against the crop only; this checks it against the
        // memory, where the crop offsets have been added.
        KVL_RETURN_IF_FALSE(plane < 4 && row >= 0 && row < m_SurfaceData.pPlanesHeight[plane] && column >= 0 &&
                                column < rowBytes,
                            KVL_OUT_OF_RANGE, L"GetPixel() - (%d, %d) lies outside plane %u of the memory", x, y,
                            plane);
        const unsigned char* pRow =
            static_cast<const unsigned char*>(m_SurfaceData.pPlanesHandle[plane]) + size_t(row) * size_t(rowBytes);
        pValues[count] = pRow[size_t(column)];
        pIDs[count] = KVL_SURFACE_COMPONENT_ENUM(component.component);
        ++count;
    }
    *pSize = count;
    return KVL_OK;
}

// Finds the row and byte column of a component in its plane. For NV12 pixel (7, 5), Y is at row 5,
// byte 7; U and V share the pair at row 2, bytes 6 and 7.
void KVLSurfaceImpl::ComponentPlace(const KVLSurfaceFormatDescription* pDesc, const KVLSurfaceComponentDesc& component,
                                    kvl_int64 px, kvl_int64 py, kvl_int64* pRow, kvl_int64* pColumn)
{
    kvl_uint32 plane = kvl_uint32(component.planeIndex);
    int rx = 1;
    int ry = 1;
    KVLSurfaceGetPlaneSubsamplingRegion(GetFormat(), plane, &rx, &ry);
    kvl_int64 pixelSize = KVLSurfaceGetPlanePixelSizeInBytes(GetFormat(), plane);
    *pRow = py / ry;
    if (pDesc->layoutClass == 3)
    {
        // Packed 4:2:2: the group of rx pixels holds Y U Y V; pixel px's own Y, the group's chroma.
        kvl_int64 group = (px / rx) * pixelSize * rx;
        // For YUY2 pixel 5, group is (5 / 2) * 2 * 2 = 8. Its Y is one pixel further, at byte 10,
        // and the U it shares with pixel 4 is at 8 + 1 = 9.
        bool luma = component.component == KVL_SURFACE_COMPONENT_Y;
        *pColumn = group + (luma ? (px % rx) * pixelSize : component.offset);
        return;
    }
    *pColumn = component.offset + pixelSize * (px / rx);
}

// Brings a small block into host memory and reads the pixel there. The block is as large as the
// coarsest subsampling of the format: 2 by 2 for NV12, 2 by 1 for YUY2, 1 by 1 for BGRA.
KVL_RESULT KVLSurfaceImpl::GetPixelThroughCopy(kvl_int32 x, kvl_int32 y, const KVLSurfaceFormatDescription* pDesc,
                                               kvl_uint32* pValues, KVL_SURFACE_COMPONENT_ENUM* pIDs,
                                               kvl_uint32* pSize)
{
    // One subsampling block moves, not the frame.
    int bw = 1;
    int bh = 1;
    for (kvl_int32 i = 0; i < pDesc->componentNumber; ++i)
    {
        // The loop counts components but asks for planes. An index past the last plane leaves
        // these zeros in place, and they do not raise the block size; BGRA has four components and
        // one plane.
        int rx = 0;
        int ry = 0;
        KVLSurfaceGetPlaneSubsamplingRegion(GetFormat(), kvl_uint32(i), &rx, &ry);
        bw = rx > bw ? rx : bw;
        bh = ry > bh ? ry : bh;
    }
    KVLInterfacePtr<KVLSurface> pSmall;
    KVL_RESULT err = GetContext()->AllocSurface(GetMemoryType(), GetFormat(), bw, bh, &pSmall);
    KVL_RETURN_IF_FAILED(err, L"GetPixel() - AllocSurface() failed");
    KVLInterfacePtr<KVLSurfaceEx> pSmallEx;
    KVL_RETURN_IF_FAILED(pSmall->QueryInterface(KVLSurfaceEx::IID(), (void**)&pSmallEx));
    // Moves back to the start of the block, so that whole chroma samples are copied. For NV12
    // pixel (7, 5) the block starts at (6, 4) and the pixel is read at (1, 1) inside it.
    kvl_int32 x0 = x - x % bw;
    kvl_int32 y0 = y - y % bh;
    // A block that sticks out of the crop takes the path below. In a YUY2 crop 5 wide, x 4 gives a
    // block ending at 6, so the whole surface is duplicated instead.
    if (x0 + bw <= GetPlaneAt(0)->GetWidth() && y0 + bh <= GetPlaneAt(0)->GetHeight())
    {
        err = CopySurfaceRegion(pSmall, 0, 0, x0, y0, bw, bh);
        KVL_RETURN_IF_FAILED(err, L"GetPixel() - CopySurfaceRegion() failed");
        err = pSmall->Convert(KVL_MEMORY_HOST);
        KVL_RETURN_IF_FAILED(err, L"GetPixel() - Convert to HOST for pixel Failed");
        return pSmallEx->GetPixel(x % bw, y % bh, pValues, pIDs, pSize);
    }
    pSmallEx.Reset();
    pSmall.Reset();
    KVLInterfacePtr<KVLSurfaceImpl> pDuplicate;
    err = Duplicate(KVL_MEMORY_HOST, &pDuplicate);
    KVL_RETURN_IF_FAILED(err, L"GetPixel() - Duplicate Failed");
    // The duplicate has the same crop, so x and y apply unchanged. It is in host memory, so this
    // call takes the host path and does not come back here.
    return pDuplicate->GetPixel(x, y, pValues, pIDs, pSize);
}

KVL_RESULT KVLSurfaceImpl::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppInterface);
    if (KVLInterfaceImpl<KVLSurfaceEx>::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    if (KVLDataImpl::QueryInterface(iid, ppInterface) == KVL_OK)
        return KVL_OK;
    if (iid == KVLSurface::IID())
        return Answer(static_cast<KVLSurface*>(this), ppInterface);
    return KVL_NO_INTERFACE;
}

// Callers find the extended interface by this value, as CopySurfaceRegion does for its
// destination. Code built with another value would no longer get the interface.
KVLGuid KVLSurfaceEx::IID()
{
    return KVLMakeGuid(0x0b242af9, 0x22a9, 0x478c, 0x8b, 0x3c, 0xa0, 0xd6, 0x81, 0x52, 0x54, 0x31);
}
}
