/*
 * Creates, reuses, copies and maps Direct3D 9 surfaces, with one native surface behind each
 * record. Init has to come first: creating, attaching, copying and mapping fetch the device
 * through GetDX9Device and fail without one. A created native's single reference moves from
 * CreateNative into m_live, then through ReleaseSurface into the reuse list, from which a later
 * CreateSurface can take it back; attached natives bypass both lists. A mapping lasts until its
 * ResourceHolderInternal is committed or released, which unlocks the memory and, for a written
 * system-memory copy, updates the source.
 */
#include "devices/dx9/DeviceDX9Impl.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <new>

#include "devices/HolderCommit.h"
#include "devices/host/DeviceHostImpl.h"
#include "devices/HResultCheck.h"
#include "core/Check.h"

namespace kvl
{

namespace
{
// The D3DFORMAT enumeration has no names for these two layouts; they are requested by
// four-character code, cast to the enumeration type.
const D3DFORMAT kFormatNV12 = D3DFORMAT(MAKEFOURCC('N', 'V', '1', '2'));
const D3DFORMAT kFormatI420 = D3DFORMAT(MAKEFOURCC('I', '4', '2', '0'));

const wchar_t kGroup[] = L"KVLDeviceDX9Impl";

// Surface format -> format of a new surface (D3DFMT_UNKNOWN: never created) and the
// Direct3D formats accepted back when attaching.
struct FormatRow
{
    KVL_SURFACE_FORMAT format;
    D3DFORMAT created;
    // D3DFMT_UNKNOWN in the second slot means the row accepts one format. BGRA fills both, so an
    // attached X8R8G8B8 surface is recorded as KVL_SURFACE_BGRA too.
    D3DFORMAT attached[2];
};
const FormatRow kFormats[] = {
    {KVL_SURFACE_NV12, kFormatNV12, {kFormatNV12, D3DFMT_UNKNOWN}},
    {KVL_SURFACE_BGRA, D3DFMT_A8R8G8B8, {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}},
    {KVL_SURFACE_GRAY8, D3DFMT_L8, {D3DFMT_L8, D3DFMT_UNKNOWN}},
    {KVL_SURFACE_YUV420P, D3DFMT_UNKNOWN, {kFormatI420, D3DFMT_UNKNOWN}},
    {KVL_SURFACE_U8V8, D3DFMT_V8U8, {D3DFMT_V8U8, D3DFMT_UNKNOWN}},
};

// A format with no row and a row marked as never created give the same D3DFMT_UNKNOWN, which
// CreateSurface turns into KVL_NOT_SUPPORTED. KVL_SURFACE_YUV420P is the second case: it can be
// attached but not created.
D3DFORMAT CreatedFormat(KVL_SURFACE_FORMAT format)
{
    for (const FormatRow& row : kFormats)
    {
        if (row.format == format)
            return row.created;
    }
    return D3DFMT_UNKNOWN;
}

KVL_SURFACE_FORMAT AttachedFormat(D3DFORMAT format)
{
    for (const FormatRow& row : kFormats)
    {
        // The second slot is checked for being empty before it is compared; otherwise a
        // D3DFMT_UNKNOWN argument would match the first row that has no second format.
        if (row.attached[0] == format || (row.attached[1] != D3DFMT_UNKNOWN && row.attached[1] == format))
            return row.format;
    }
    return KVL_SURFACE_UNKNOWN;
}

// Every plane carries the native; plane sizes follow the format's geometry.
void FillRecord(KVLSurfaceData* pData, KVLDevice* pDevice, KVL_SURFACE_FORMAT format, kvl_int32 width,
                kvl_int32 height, IDirect3DSurface9* pSurface)
{
    memset(pData, 0, sizeof(*pData));
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes && i < 4; ++i)
    {
        pData->pPlanesWidth[i] = KVLSurfaceGetPlaneWidth(format, width, i);
        pData->pPlanesHeight[i] = KVLSurfaceGetPlaneHeight(format, height, i);
        // The pointer is copied without AddRef: the record as a whole stands for one reference,
        // which ReleaseSurface reads from plane 0 and gives up once.
        pData->pPlanesHandle[i] = pSurface;
    }
    pData->pDevice = pDevice;
    pData->format = format;
}

// What MapSurfaceToHost sets up: the lock on the surface itself or on a system-memory copy.
// The last release unlocks and, for a written copy, updates the source from it.
class ResourceHolderInternal : public KVLInterfaceImpl<KVLDevice::ResourceHolder>, public KVLHolderCommit
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceDX9Impl"; }

    ResourceHolderInternal(KVLContextEx* pContext, IDirect3DDevice9* pDevice, IDirect3DSurface9* pSource,
                           IDirect3DSurface9* pLocked, bool write, const RECT& writeBack)
        : m_pContext(pContext), m_pDevice(pDevice), m_pSource(pSource), m_pLocked(pLocked), m_write(write),
          m_writeBack(writeBack)
    {
    }

    // Ends the mapping once and remembers the outcome. The flag is set before the work, so the
    // destructor's call after an explicit commit returns the stored result instead of unlocking
    // and copying again.
    KVL_RESULT Commit() override
    {
        if (m_committed)
            return m_commitResult;
        m_committed = true;
        // Finish runs even when there is no context or its lock was not obtained, because the
        // surface would otherwise stay locked. Only a lock that was really obtained is given back.
        bool locked = m_pContext && m_pContext->LockDX9() == KVL_OK;
        m_commitResult = Finish();
        if (locked)
            m_pContext->UnlockDX9();
        return m_commitResult;
    }

protected:
    // A holder released without a commit has no caller to tell: the failure is only traced.
    ~ResourceHolderInternal() override { Commit(); }

private:
    KVL_RESULT Finish()
    {
        // Unlocking comes first: UpdateSurface does not accept a source surface that is still
        // locked.
        HRESULT hr = m_pLocked->UnlockRect();
        KVL_RETURN_IF_FALSE(SUCCEEDED(hr), KVL_FAIL, L"UnlockRect() failed");
        // If the source itself was locked, the writes are already in it; a copy mapped without
        // write access has nothing to give back.
        if (m_pLocked.Get() == m_pSource.Get() || !m_write)
            return KVL_OK;
        // The region returns to the place it was mapped from: with m_writeBack {8, 4, 24, 12} the
        // origin is (8, 4) and 16x8 pixels of the source change.
        POINT origin = {m_writeBack.left, m_writeBack.top};
        hr = m_pDevice->UpdateSurface(m_pLocked.Get(), &m_writeBack, m_pSource.Get(), &origin);
        KVL_RETURN_IF_FALSE(SUCCEEDED(hr), KVL_FAIL, L"UpdateSurface() failed");
        return KVL_OK;
    }

    KVLContextEx* m_pContext;  // not counted, as every device-side object
    Microsoft::WRL::ComPtr<IDirect3DDevice9> m_pDevice;
    Microsoft::WRL::ComPtr<IDirect3DSurface9> m_pSource;
    Microsoft::WRL::ComPtr<IDirect3DSurface9> m_pLocked;
    bool m_write;
    RECT m_writeBack;  // what goes back to the source when the copy was written
    bool m_committed = false;
    KVL_RESULT m_commitResult = KVL_OK;
};
}

void KVLDeviceDX9Impl::Releaser::operator()(Entry& entry) const
{
    entry.pSurface->Release();
    entry.pSurface = nullptr;
    // The flag is read through a pointer at the time of each release, so EmptyReuseList can switch
    // counting on around its own Clear without replacing the functor held by the list.
    if (*pCounting)
        KVLDebugHitEvent(kGroup, L"Surface:Released");
}

// The reference taken by Acquire belongs to the caller. Until Init succeeds the object has no
// native device, and CreateSurface answers KVL_NOT_INITIALIZED.
KVL_RESULT KVLDeviceDX9Impl::Create(KVLContextEx* pContext, KVLDeviceDX9** ppDevice)
{
    KVL_RETURN_IF_INVALID_POINTER(ppDevice);
    KVLDeviceDX9Impl* pDevice = new (std::nothrow) KVLDeviceDX9Impl(pContext);
    KVL_RETURN_IF_FALSE(pDevice != nullptr, KVL_OUT_OF_MEMORY);
    pDevice->Acquire();
    *ppDevice = pDevice;
    return KVL_OK;
}

// The list's releaser keeps the address of m_countReleases. The header declares the flag before
// the list, so the flag is destroyed later and the pointer holds for the list's whole life; keep
// that order.
KVLDeviceDX9Impl::KVLDeviceDX9Impl(KVLContextEx* pContext)
    : KVLDeviceImpl_T(KVL_MEMORY_DX9, kCacheCapacity, pContext),
      m_pDevice(nullptr),
      m_countReleases(false),
      m_released(this, kGroup, KVLReuseEvents{L"Surface:Created", L"Surface:Reused", nullptr},
                 Releaser{&m_countReleases}),
      m_stretchNV12(0),
      m_stretchI420(0)
{
}

KVLDeviceDX9Impl::~KVLDeviceDX9Impl()
{
    // EmptyReuseList takes the same lock again on this thread, so the device lock has to be
    // re-entrant.
    KVLLock lock(GetLock());
    EmptyReuseList();
    // Surfaces still handed out should have been released before the context ended; their
    // natives are given back rather than leaked.
    for (Entry& entry : m_live)
        entry.pSurface->Release();
    m_live.clear();
    // The device reference goes last, after the cached and the live surfaces made from it have
    // been released.
    if (m_pDevice)
        m_pDevice->Release();
    m_pDevice = nullptr;
}

void KVLDeviceDX9Impl::EmptyReuseList()
{
    KVLLock lock(GetLock());
    // The flag is raised just for this Clear and under the device lock, so an entry pushed out by
    // a Put made under that lock is not counted.
    m_countReleases = true;
    m_released.Clear();
    m_countReleases = false;
}

KVL_RESULT KVLDeviceDX9Impl::Init(void* pDX9Device)
{
    KVLLock lock(GetLock());
    if (!pDX9Device)
        return CreateDevice();
    // Only a Direct3D 9 device may be kept: anything else would be called as one later.
    IDirect3DDevice9* pDevice = nullptr;
    // QueryInterface adds a reference, and that one becomes m_pDevice's own; the caller keeps its
    // reference. When the query fails, an earlier device stays in place.
    HRESULT hr = static_cast<IUnknown*>(pDX9Device)->QueryInterface(__uuidof(IDirect3DDevice9), (void**)&pDevice);
    KVL_RETURN_IF_FALSE(SUCCEEDED(hr) && pDevice != nullptr, KVL_INVALID_ARG,
                        L"Init() - the native device is not a Direct3D 9 device");
    if (m_pDevice)
        m_pDevice->Release();
    m_pDevice = pDevice;
    return KVL_OK;
}

// Makes a windowed 9Ex device on the default adapter for Init, which already holds the device
// lock. The previous device is released after the new one exists, so a failure at any step leaves
// m_pDevice as it was.
KVL_RESULT KVLDeviceDX9Impl::CreateDevice()
{
    Microsoft::WRL::ComPtr<IDirect3D9Ex> pD3D;
    KVL_RETURN_IF_HR_FAILED(Direct3DCreate9Ex(D3D_SDK_VERSION, &pD3D), KVL_FAIL, L"Direct3DCreate9Ex() failed");

    HWND window = GetDesktopWindow();
    D3DPRESENT_PARAMETERS params = {};
    // Nothing here presents to the desktop window, so a 1x1 back buffer is enough. In windowed
    // mode D3DFMT_UNKNOWN stands for the current display format.
    params.BackBufferWidth = 1;
    params.BackBufferHeight = 1;
    params.BackBufferFormat = D3DFMT_UNKNOWN;
    params.SwapEffect = D3DSWAPEFFECT_COPY;
    params.hDeviceWindow = window;
    params.Windowed = TRUE;
    params.Flags = D3DPRESENTFLAG_VIDEO;
    params.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    D3DCAPS9 caps = {};
    KVL_RETURN_IF_HR_FAILED(pD3D->GetDeviceCaps(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, &caps), KVL_FAIL,
                            L"GetDeviceCaps() failed");
    // FPU preserve keeps the thread's x87 precision (the runtime would drop it to 24 bits).
    DWORD flags = D3DCREATE_FPU_PRESERVE | D3DCREATE_MULTITHREADED | D3DCREATE_NOWINDOWCHANGES;
    // Hardware vertex processing is requested when the adapter reports transform and lighting
    // support, because device creation would fail without it. The multithreaded flag above matters
    // since surface creation and copies call the runtime outside the device lock.
    flags |= (caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT) ? D3DCREATE_HARDWARE_VERTEXPROCESSING
                                                             : D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    IDirect3DDevice9Ex* pDevice = nullptr;
    KVL_RETURN_IF_HR_FAILED(pD3D->CreateDeviceEx(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, flags, &params,
                                                 nullptr, &pDevice),
                            KVL_FAIL, L"CreateDeviceEx() failed");
    if (m_pDevice)
        m_pDevice->Release();
    m_pDevice = pDevice;
    return KVL_OK;
}

// Version 90 gives the IDirect3DDevice9 and 91 the 9Ex interface, or null when the device is a
// plain one; other numbers give null. The pointer is borrowed, so callers that need it for longer
// take their own reference, as the DevicePtr locals do.
void* KVLDeviceDX9Impl::GetDX9Device(kvl_int32 version)
{
    IDirect3DDevice9* pDevice = m_pDevice;
    if (!pDevice)
        return nullptr;
    if (version == 90)
        return pDevice;
    if (version != 91)
        return nullptr;
    IDirect3DDevice9Ex* pDeviceEx = nullptr;
    if (FAILED(pDevice->QueryInterface(__uuidof(IDirect3DDevice9Ex), (void**)&pDeviceEx)) || !pDeviceEx)
        return nullptr;
    pDeviceEx->Release();  // the device's own reference keeps it
    return pDeviceEx;
}

// On a lost device the cached surfaces are dropped before the macro returns the failure. Surfaces
// in m_live are left alone: their users still hold records pointing at them and have to release
// them.
KVL_RESULT KVLDeviceDX9Impl::CheckDeviceState(IDirect3DDevice9* pDevice)
{
    HRESULT hr = pDevice->TestCooperativeLevel();
    if (SUCCEEDED(hr))
        return KVL_OK;
    // Default-pool surfaces of a lost device are lost with it and would hold up its Reset.
    EmptyReuseList();
    KVL_RETURN_IF_HR_FAILED(hr, KVL_DIRECTX_FAILED, L"TestCooperativeLevel() - the device is lost");
    return KVL_OK;
}

bool KVLDeviceDX9Impl::IsOwnRecord(const KVLSurfaceData* pData) const
{
    // ReleaseSurface zeroes a record, so a released one fails both tests. The record is read
    // without a null check; callers check the pointer first.
    return pData->pDevice == static_cast<const KVLDevice*>(this) && pData->pPlanesHandle[0] != nullptr;
}

// On success *ppSurface carries one reference, which the caller must either hand to AddLive or
// release. A non-null pDeviceEx selects the shared-handle path; otherwise BGRA becomes a render
// target and other formats become offscreen plain surfaces.
KVL_RESULT KVLDeviceDX9Impl::CreateNative(IDirect3DDevice9* pDevice, IDirect3DDevice9Ex* pDeviceEx,
                                          D3DFORMAT format, kvl_int32 width, kvl_int32 height,
                                          IDirect3DSurface9** ppSurface)
{
    if (pDeviceEx)
    {
        // A null handle on input asks for a new shared resource whose handle is returned here; a
        // non-null one would ask to open an existing resource.
        HANDLE shared = nullptr;
        HRESULT hr = pDeviceEx->CreateOffscreenPlainSurfaceEx(UINT(width), UINT(height), format, D3DPOOL_DEFAULT,
                                                              ppSurface, &shared, 0);
        // Runtimes that stub the Ex call get the plain one, still asked for a shared handle.
        if (hr == E_NOTIMPL)
            hr = pDeviceEx->CreateOffscreenPlainSurface(UINT(width), UINT(height), format, D3DPOOL_DEFAULT,
                                                        ppSurface, &shared);
        KVL_RETURN_IF_HR_FAILED(hr, KVL_FAIL, L"CreateOffscreenPlainSurface()-->CreateOffscreenPlainSurfaceEx");
        // The handle's low 32 bits are stored. With flags 0 SetPrivateData copies the bytes, so
        // the local variable need not outlive the call.
        kvl_uint32 handle = kvl_uint32(reinterpret_cast<uintptr_t>(shared));
        hr = (*ppSurface)->SetPrivateData(KVLSharedHandleGUID, &handle, sizeof(handle), 0);
        // The surface is in no list yet, so its only reference is dropped here, before the macro
        // below returns the error.
        if (FAILED(hr))
        {
            (*ppSurface)->Release();
            *ppSurface = nullptr;
        }
        KVL_RETURN_IF_HR_FAILED(hr, KVL_FAIL, L"CreateOffscreenPlainSurface()-->SetPrivateData");
        return KVL_OK;
    }
    // The FALSE argument makes the target non-lockable. MapSurfaceToHost then finds LockRect
    // failing and reads through GetRenderTargetData, which needs a render target as its source.
    if (format == D3DFMT_A8R8G8B8)
    {
        KVL_RETURN_IF_HR_FAILED(pDevice->CreateRenderTarget(UINT(width), UINT(height), D3DFMT_A8R8G8B8,
                                                            D3DMULTISAMPLE_NONE, 0, FALSE, ppSurface, nullptr),
                                KVL_FAIL, L"CreateOffscreenPlainSurface()-->CreateRenderTarget()");
        return KVL_OK;
    }
    KVL_RETURN_IF_HR_FAILED(pDevice->CreateOffscreenPlainSurface(UINT(width), UINT(height), format,
                                                                 D3DPOOL_DEFAULT, ppSurface, nullptr),
                            KVL_FAIL);
    return KVL_OK;
}

// On success m_live takes over the caller's reference without adding one; on failure the caller
// still owns it and must release it. The exception from a growing vector is turned into a result
// code here so that it does not leave the interface.
KVL_RESULT KVLDeviceDX9Impl::AddLive(IDirect3DSurface9* pSurface, const D3DSURFACE_DESC& desc)
{
    KVLLock lock(GetLock());
    try
    {
        m_live.push_back(Entry{desc, pSurface});
    }
    catch (const std::bad_alloc&)
    {
        KVL_RETURN_IF_FALSE(false, KVL_OUT_OF_MEMORY, L"CreateOffscreenPlainSurface() - no memory for the list");
    }
    return KVL_OK;
}

// Hands out a cached surface of exactly the same size and format if there is one, otherwise a new
// native. The record is filled only after the surface is in m_live, since ReleaseSurface refuses a
// created surface it cannot find there.
KVL_RESULT KVLDeviceDX9Impl::CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                           KVLSurfaceData* pData)
{
    DevicePtr pDevice(static_cast<IDirect3DDevice9*>(GetDX9Device(90)));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED, L"CreateOffscreenPlainSurface()- GetDX9 Failed");
    IDirect3DDevice9Ex* pDeviceEx = static_cast<IDirect3DDevice9Ex*>(GetDX9Device(91));
    KVL_RETURN_IF_INVALID_POINTER(pData);
    // 0x7FFFFFFF is excluded because the rounding below adds 1 and would overflow; 0x7FFFFFFE
    // still passes and stays unchanged.
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && width < 0x7FFFFFFF && height < 0x7FFFFFFF, KVL_INVALID_ARG,
                        L"CreateOffscreenPlainSurface() - size %dx%d", width, height);
    // Both sizes are rounded up to even values: 5x3 becomes 6x4, while 6x4 stays. The native, the
    // reuse match and the record all use the rounded size, so the caller may get back a larger
    // size than it asked for.
    width = (width + 1) & ~1;
    height = (height + 1) & ~1;
    D3DFORMAT d3dFormat = CreatedFormat(format);
    if (d3dFormat == D3DFMT_UNKNOWN)
        return KVL_NOT_SUPPORTED;
    // This must precede the search of the reuse list: on a lost device it empties the list and
    // returns, so a lost surface is not handed out again.
    KVL_RETURN_IF_FAILED(CheckDeviceState(pDevice.Get()));

    Entry entry = {};
    auto match = [&](const Entry& e) {
        return e.desc.Width == UINT(width) && e.desc.Height == UINT(height) && e.desc.Format == d3dFormat;
    };
    // A hit moves the entry's reference out of the list. Its pixels are not cleared, so the caller
    // may see old content. If it cannot be recorded as live it is released for good, not put back.
    if (m_released.Take(match, &entry))
    {
        KVL_RESULT r = AddLive(entry.pSurface, entry.desc);
        if (r != KVL_OK)
            entry.pSurface->Release();
        KVL_RETURN_IF_FAILED(r);
        FillRecord(pData, this, format, width, height, entry.pSurface);
        return KVL_OK;
    }

    IDirect3DSurface9* pSurface = nullptr;
    KVL_RETURN_IF_FAILED(CreateNative(pDevice.Get(), pDeviceEx, d3dFormat, width, height, &pSurface));
    // The description is read back from Direct3D because the reuse match later compares these
    // stored fields.
    D3DSURFACE_DESC desc = {};
    HRESULT hr = pSurface->GetDesc(&desc);
    // A failed GetDesc and a failed AddLive share one release, since in both cases nothing else
    // owns the surface. The two checks after it then report whichever step failed.
    KVL_RESULT r = SUCCEEDED(hr) ? AddLive(pSurface, desc) : KVL_FAIL;
    if (r != KVL_OK)
        pSurface->Release();
    KVL_RETURN_IF_HR_FAILED(hr, KVL_FAIL, L"CreateOffscreenPlainSurface()-->GetDesc");
    KVL_RETURN_IF_FAILED(r);
    m_released.CountCreated();
    FillRecord(pData, this, format, width, height, pSurface);
    return KVL_OK;
}

// The unnamed format, size and pitch arguments are ignored: the record is filled from the
// surface's own description, and sizes are not rounded.
KVL_RESULT KVLDeviceDX9Impl::AttachSurface(KVL_SURFACE_FORMAT, kvl_int32, kvl_int32, kvl_int32, void* pNative,
                                           KVLSurfaceData* pData)
{
    DevicePtr pDevice(static_cast<IDirect3DDevice9*>(GetDX9Device(90)));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED, L"AllocDX9()- GetDX9 Failed");
    KVL_RETURN_IF_INVALID_POINTER(pNative);
    KVL_RETURN_IF_INVALID_POINTER(pData);
    // A texture or another object handed in by mistake is refused rather than used as a surface.
    Microsoft::WRL::ComPtr<IDirect3DSurface9> pSurface;
    HRESULT hr = static_cast<IUnknown*>(pNative)->QueryInterface(__uuidof(IDirect3DSurface9), (void**)&pSurface);
    KVL_RETURN_IF_FALSE(SUCCEEDED(hr) && pSurface, KVL_INVALID_ARG,
                        L"AllocDX9() - the native object is not a Direct3D 9 surface");
    // StretchRect and GetRenderTargetData only work within one device.
    Microsoft::WRL::ComPtr<IDirect3DDevice9> pOwner;
    KVL_RETURN_IF_HR_FAILED(pSurface->GetDevice(&pOwner), KVL_FAIL, L"AllocDX9() - GetDevice");
    KVL_RETURN_IF_FALSE(pOwner.Get() == pDevice.Get(), KVL_INVALID_ARG,
                        L"AllocDX9() - the surface belongs to another Direct3D 9 device");
    D3DSURFACE_DESC desc = {};
    KVL_RETURN_IF_HR_FAILED(pSurface->GetDesc(&desc), KVL_FAIL, L"AllocDX9() - GetDesc");
    KVL_SURFACE_FORMAT format = AttachedFormat(desc.Format);
    if (format == KVL_SURFACE_UNKNOWN)
        return KVL_NOT_SUPPORTED;
    // Detach passes the reference gained from QueryInterface to the record, to be dropped by
    // ReleaseSurface with attached set. The surface does not enter m_live, so it cannot end up in
    // the reuse list and be handed to another user.
    FillRecord(pData, this, format, kvl_int32(desc.Width), kvl_int32(desc.Height), pSurface.Detach());
    return KVL_OK;
}

// The attached flag must match how the record was made. An attached surface loses the record's
// reference at once, while a created one moves from m_live to the reuse list with its reference
// intact.
KVL_RESULT KVLDeviceDX9Impl::ReleaseSurface(KVLSurfaceData* pData, bool attached)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    IDirect3DSurface9* pSurface = static_cast<IDirect3DSurface9*>(pData->pPlanesHandle[0]);
    // The pointer has been saved above, so the record can be cleared before anything else. It is
    // emptied even if the surface is refused below, and releasing the same record again finds a
    // null native and returns KVL_OK.
    memset(pData, 0, sizeof(*pData));
    if (!pSurface)
        return KVL_OK;
    if (attached)
    {
        pSurface->Release();
        KVLDebugHitEvent(kGroup, L"Surface:Attached Released");
        return KVL_OK;
    }
    KVLLock lock(GetLock());
    auto it = std::find_if(m_live.begin(), m_live.end(), [&](const Entry& e) { return e.pSurface == pSurface; });
    // Not ours: neither kept nor released, since the reference is not this device's to drop.
    KVL_RETURN_IF_FALSE(it != m_live.end(), KVL_INVALID_ARG,
                        L"ReleaseSurface() - the surface was not created by this device");
    // The entry is copied out because erase invalidates the iterator. No AddRef or Release is
    // needed, as the one reference just changes lists.
    Entry entry = *it;
    m_live.erase(it);
    m_released.Put(entry);
    return KVL_OK;
}

// Formats other than the two YUV ones are taken to copy properly and are not probed. For those
// two, a real copy is made once and compared byte by byte, because a success code alone does not
// prove that anything was copied.
bool KVLDeviceDX9Impl::StretchRectCopies(IDirect3DDevice9* pDevice, D3DFORMAT format)
{
    volatile LONG* pState = format == kFormatNV12 ? &m_stretchNV12 : format == kFormatI420 ? &m_stretchI420 : nullptr;
    if (!pState)
        return true;
    // Exchanging 0 for 0 changes nothing and serves as an atomic read. No lock is held, so two
    // threads may both probe the first time; each uses its own surfaces and then stores its
    // answer.
    LONG state = InterlockedCompareExchange(pState, 0, 0);
    if (state != 0)
        return state == 1;
    // Two small surfaces: a pattern in the source, zeros in the destination, one StretchRect.
    const UINT w = 16, h = 16, rows = h * 3 / 2;
    // These layouts hold 16 rows of luma and half as many bytes of chroma, so 24 rows of 16 bytes,
    // 384 in all, are written and compared.
    Microsoft::WRL::ComPtr<IDirect3DSurface9> pSrc, pDst;
    bool copies = false;
    D3DLOCKED_RECT lr;
    if (SUCCEEDED(pDevice->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, &pSrc, nullptr)) &&
        SUCCEEDED(pDevice->CreateOffscreenPlainSurface(w, h, format, D3DPOOL_DEFAULT, &pDst, nullptr)) &&
        SUCCEEDED(pSrc->LockRect(&lr, nullptr, 0)))
    {
        // The pattern wraps at 256: row 0 starts with 1, the byte at x = 15, y = 15 is 256 and
        // becomes 0, and row 16 starts with 1 again. Rows are stepped by lr.Pitch, which may
        // exceed 16.
        for (UINT y = 0; y < rows; ++y)
            for (UINT x = 0; x < w; ++x)
                static_cast<unsigned char*>(lr.pBits)[y * lr.Pitch + x] = (unsigned char)(1 + x + y * w);
        pSrc->UnlockRect();
        if (SUCCEEDED(pDst->LockRect(&lr, nullptr, 0)))
        {
            // The destination is cleared so that leftover memory cannot pass for a copied pattern.
            for (UINT y = 0; y < rows; ++y)
                memset(static_cast<unsigned char*>(lr.pBits) + y * lr.Pitch, 0, w);
            pDst->UnlockRect();
            if (SUCCEEDED(pDevice->StretchRect(pSrc.Get(), nullptr, pDst.Get(), nullptr, D3DTEXF_NONE)) &&
                SUCCEEDED(pDst->LockRect(&lr, nullptr, D3DLOCK_READONLY)))
            {
                // Assumed true until the first differing byte, which ends both loops.
                copies = true;
                for (UINT y = 0; y < rows && copies; ++y)
                    for (UINT x = 0; x < w && copies; ++x)
                        copies = static_cast<unsigned char*>(lr.pBits)[y * lr.Pitch + x] ==
                                 (unsigned char)(1 + x + y * w);
                pDst->UnlockRect();
            }
        }
    }
    // A failed creation, lock or StretchRect is stored as 2 as well, so the format is not probed
    // again and later copies are turned away.
    InterlockedExchange(pState, copies ? 1 : 2);
    return copies;
}

// Copies without scaling between two different surfaces of this device that share a format.
// KVL_NOT_SUPPORTED means StretchRect cannot do this copy, as opposed to KVL_INVALID_ARG for bad
// records or regions.
KVL_RESULT KVLDeviceDX9Impl::CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                               KVLSurfaceData* pSrc, kvl_int32 srcX, kvl_int32 srcY,
                                               kvl_int32 width, kvl_int32 height)
{
    DevicePtr pDevice(static_cast<IDirect3DDevice9*>(GetDX9Device(90)));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED, L"CopySurface() - GetDX9() failed");
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_FALSE(IsOwnRecord(pDst) && IsOwnRecord(pSrc), KVL_INVALID_ARG,
                        L"CopySurface() - a surface does not belong to this device");
    KVL_RETURN_IF_FALSE(pDst->format == pSrc->format, KVL_INVALID_ARG,
                        L"CopySurface() - src and dst should have same format");
    IDirect3DSurface9* pDstSurface = static_cast<IDirect3DSurface9*>(pDst->pPlanesHandle[0]);
    IDirect3DSurface9* pSrcSurface = static_cast<IDirect3DSurface9*>(pSrc->pPlanesHandle[0]);
    // StretchRect cannot copy within one surface: host memory can.
    if (pDstSurface == pSrcSurface)
        return KVL_NOT_SUPPORTED;
    D3DSURFACE_DESC dstDesc = {}, srcDesc = {};
    KVL_RETURN_IF_HR_FAILED(pDstSurface->GetDesc(&dstDesc), KVL_FAIL, L"CopySurface() - GetDesc");
    KVL_RETURN_IF_HR_FAILED(pSrcSurface->GetDesc(&srcDesc), KVL_FAIL, L"CopySurface() - GetDesc");
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG, L"CopySurface() - empty region %dx%d", width,
                        height);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pSrc, srcX, srcY, width, height), KVL_INVALID_ARG,
                        L"CopySurface() - source region (%d, %d) %dx%d outside the surface", srcX, srcY, width,
                        height);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pDst, dstX, dstY, width, height), KVL_INVALID_ARG,
                        L"CopySurface() - destination region (%d, %d) %dx%d outside the surface", dstX, dstY,
                        width, height);
    KVL_RETURN_IF_FAILED(CheckDeviceState(pDevice.Get()));
    // A format StretchRect does not really copy here goes through host memory instead.
    if (!StretchRectCopies(pDevice.Get(), srcDesc.Format))
        return KVL_NOT_SUPPORTED;

    // Null rectangles are passed when the region covers both surfaces completely. Copying 64x32
    // from a 64x32 surface into a 128x64 one is not whole, so explicit rectangles are used.
    bool whole = dstX == 0 && dstY == 0 && srcX == 0 && srcY == 0 && UINT(width) == srcDesc.Width &&
                 UINT(width) == dstDesc.Width && UINT(height) == srcDesc.Height && UINT(height) == dstDesc.Height;
    // Right and bottom are exclusive: x = 8 with width 16 gives right = 24. Both rectangles have
    // the same size, so no filter is needed.
    RECT srcRect = {srcX, srcY, srcX + width, srcY + height};
    RECT dstRect = {dstX, dstY, dstX + width, dstY + height};
    KVL_RETURN_IF_HR_FAILED(pDevice->StretchRect(pSrcSurface, whole ? nullptr : &srcRect, pDstSurface,
                                                 whole ? nullptr : &dstRect, D3DTEXF_NONE),
                            KVL_DIRECTX_FAILED, L"FromDX9ToDX9() StretchRect() failed");
    return KVL_OK;
}

// Fills pHost with pointers into locked memory and returns a holder with one reference for the
// caller. Those pointers hold only until the holder is committed or released. The read flag
// decides whether a system-memory copy is loaded first, and write whether it goes back.
KVL_RESULT KVLDeviceDX9Impl::MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x,
                                              kvl_int32 y, kvl_int32 width, kvl_int32 height, bool read,
                                              bool write, ResourceHolder** ppHolder)
{
    DevicePtr pDevice(static_cast<IDirect3DDevice9*>(GetDX9Device(90)));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_INVALID_POINTER(pHost);
    KVL_RETURN_IF_INVALID_POINTER(ppHolder);
    KVL_RETURN_IF_FALSE(IsOwnRecord(pSrc), KVL_INVALID_ARG,
                        L"MapSurfaceToHost() - the surface does not belong to this device");
    // The host record points at (x, y): an origin outside would point past the mapping.
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pSrc, x, y, std::max(width, 1), std::max(height, 1)),
                        KVL_INVALID_ARG, L"MapSurfaceToHost() - region (%d, %d) %dx%d outside the surface", x, y,
                        width, height);
    KVL_RETURN_IF_FAILED(CheckDeviceState(pDevice.Get()));
    IDirect3DSurface9* pSource = static_cast<IDirect3DSurface9*>(pSrc->pPlanesHandle[0]);
    D3DSURFACE_DESC desc = {};
    KVL_RETURN_IF_HR_FAILED(pSource->GetDesc(&desc), KVL_FAIL, L"MapSurfaceToHost() - GetDesc");

    Microsoft::WRL::ComPtr<IDirect3DSurface9> pLocked;
    D3DLOCKED_RECT lr = {};
    // A mapping that is only read tells the driver so: it then keeps the surface's other
    // copies (Wine's in video memory) valid instead of loading them again on the next use.
    DWORD lockFlags = D3DLOCK_NOSYSLOCK | (write ? 0 : D3DLOCK_READONLY);
    // Locking the source directly avoids any copying. When that fails, as for a non-lockable
    // render target, a system-memory surface of the same size and format is locked in its place;
    // GetRenderTargetData and UpdateSurface need the formats to match.
    if (SUCCEEDED(pSource->LockRect(&lr, nullptr, lockFlags)))
    {
        pLocked = pSource;
    }
    else
    {
        KVL_RETURN_IF_HR_FAILED(pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                     D3DPOOL_SYSTEMMEM, &pLocked, nullptr),
                                KVL_FAIL, L"CreateOffscreenPlainSurface(D3DPOOL_SYSTEMMEM) failed");
        // Without read the download is skipped and the copy's content is undefined until the
        // caller writes it.
        if (read)
            KVL_RETURN_IF_HR_FAILED(pDevice->GetRenderTargetData(pSource, pLocked.Get()), KVL_FAIL,
                                    L"GetRenderTargetData() failed");
        KVL_RETURN_IF_HR_FAILED(pLocked->LockRect(&lr, nullptr, lockFlags), KVL_FAIL, L"LockRect() failed");
    }

    // Planes lie one after the other in the locked memory; each handle points at (x, y).
    KVL_SURFACE_FORMAT format = pSrc->format;
    memset(pHost, 0, sizeof(*pHost));
    unsigned char* start = static_cast<unsigned char*>(lr.pBits);
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes && i < 4; ++i)
    {
        // Pitch, rows and pixel size are worked out per plane from the one pitch Direct3D returns.
        // A plane with pitch 64 and 32 rows moves start on by 2048 bytes to the next plane.
        kvl_int32 pitch = KVLSurfaceGetPlaneHPitch(format, lr.Pitch, i);
        kvl_int32 rows = KVLSurfaceGetPlaneHeight(format, kvl_int32(desc.Height), i);
        kvl_int32 pixel = KVLSurfaceGetPlanePixelSizeInBytes(format, i);
        // The geometry helpers that scale sizes are used here to scale the offset: in a plane of
        // half height, y = 4 becomes row 2. The product is taken in size_t to keep large offsets
        // from overflowing 32 bits on 64-bit builds.
        pHost->pPlanesHandle[i] = start + size_t(pitch) * KVLSurfaceGetPlaneHeight(format, y, i) +
                                  size_t(pixel) * KVLSurfaceGetPlaneWidth(format, x, i);
        // The width is the pitch in pixels, padding included, so that width times pixel size steps
        // to the next row: a pitch of 256 with 4-byte pixels gives 64 even for a surface 60 wide.
        // Width and height describe the whole plane, not the mapped region.
        pHost->pPlanesWidth[i] = pixel ? pitch / pixel : 0;
        pHost->pPlanesHeight[i] = rows;
        start += size_t(pitch) * rows;
    }
    pHost->pDevice = GetContext()->GetDeviceHost();
    pHost->format = format;

    // A copy that was not read from the source holds only what the caller writes: only the
    // mapped region goes back, the rest of the source stays as it was.
    RECT writeBack = {0, 0, LONG(desc.Width), LONG(desc.Height)};
    // With read set the copy holds the source's pixels, so all of it can go back. Without it,
    // mapping 16x8 at (8, 4) on a 64x32 surface gives {8, 4, 24, 12}; right and bottom are clipped
    // to the surface.
    if (!read && width > 0 && height > 0)
        writeBack = RECT{LONG(x), LONG(y), std::min(LONG(x + width), LONG(desc.Width)), std::min(LONG(y + height), LONG(desc.Height))};
    ResourceHolderInternal* pHolder = new (std::nothrow)
        ResourceHolderInternal(GetContext(), pDevice.Get(), pSource, pLocked.Get(), write, writeBack);
    // With no holder to do it later, the lock has to be undone here before the error is returned.
    if (!pHolder)
        pLocked->UnlockRect();
    KVL_RETURN_IF_FALSE(pHolder != nullptr, KVL_OUT_OF_MEMORY, L"MapSurfaceToHost() - no memory for the holder");
    pHolder->Acquire();
    *ppHolder = pHolder;
    return KVL_OK;
}
}
