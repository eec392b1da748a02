/*
 * Creates, attaches, recycles and releases the 2D textures behind surfaces of one Direct3D 11
 * device. Initialisation must succeed first, either with a native device passed in or one created
 * here; until then surface calls end with a not-initialized error. A new surface takes a waiting
 * texture of the same size and format or creates one, and the texture is recorded as live until
 * its release moves it to the reuse list. Attached textures bypass both and only have their
 * reference dropped. The staging helpers at the end serve host mappings and keep their textures in
 * a second list.
 */
#include "devices/dx11/DeviceDX11Impl.h"

#include <d3d10.h>

#include <new>

#include "devices/HResultCheck.h"
#include "devices/InteropViewOwner.h"
#include "core/Debug.h"

namespace kvl
{
namespace
{
const wchar_t kGroup[] = L"KVLDeviceDX11Impl";
const KVLReuseEvents kSurfaceEvents = {L"Surface:Created", L"Surface:Reused", L"Surface:Released"};
const KVLReuseEvents kStagingEvents = {nullptr, nullptr, nullptr};

const DXGI_FORMAT kFourccNV12 = DXGI_FORMAT(0x3231564E);
const DXGI_FORMAT kFourccI420 = DXGI_FORMAT(0x30323449);

// Surface formats and their textures: the format of a new texture, the bind flags it gets,
// and the formats accepted back when attaching.
struct FormatRow
{
    KVL_SURFACE_FORMAT surface;
    DXGI_FORMAT created;
    UINT bindFlags;
    DXGI_FORMAT accepted[4];
};
// No texture format is accepted by two rows, so the lookup by texture format has one answer.
// Entries left out of accepted are zero, which is DXGI_FORMAT_UNKNOWN.
const FormatRow kFormats[] = {
    {KVL_SURFACE_NV12, DXGI_FORMAT_NV12, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, {DXGI_FORMAT_NV12}},
    {KVL_SURFACE_BGRA, DXGI_FORMAT_B8G8R8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
     {DXGI_FORMAT_B8G8R8A8_UNORM}},
    {KVL_SURFACE_RGBA, DXGI_FORMAT_R8G8B8A8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET,
     {DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_UINT, DXGI_FORMAT_R8G8B8A8_SNORM, DXGI_FORMAT_R8G8B8A8_SINT}},
    {KVL_SURFACE_GRAY8, DXGI_FORMAT_R8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
     {DXGI_FORMAT_R8_UNORM}},
    {KVL_SURFACE_YUV420P, kFourccI420, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS, {kFourccI420}},
    {KVL_SURFACE_U8V8, DXGI_FORMAT_R8G8_UNORM, D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_UNORDERED_ACCESS,
     {DXGI_FORMAT_R8G8_UNORM}},
};

// Returns null for a format without a row; TextureFormatOf turns that into DXGI_FORMAT_UNKNOWN.
const FormatRow* RowOf(KVL_SURFACE_FORMAT format)
{
    for (const FormatRow& row : kFormats)
    {
        if (row.surface == format)
            return &row;
    }
    return nullptr;
}

KVL_SURFACE_FORMAT SurfaceFormatOf(DXGI_FORMAT texture)
{
    for (const FormatRow& row : kFormats)
    {
        for (DXGI_FORMAT accepted : row.accepted)
        {
            // Without the first test, a texture format of DXGI_FORMAT_UNKNOWN would equal the zero
            // padding of the first row and come back as KVL_SURFACE_NV12.
            if (accepted != DXGI_FORMAT_UNKNOWN && accepted == texture)
                return row.surface;
        }
    }
    return KVL_SURFACE_UNKNOWN;
}

// KVL_DX11_1 from Windows 6.2 on, KVL_DX11_0 before.
KVL_DX_VERSION PlatformVersion()
{
    OSVERSIONINFOW info = {};
    // GetVersionExW fails unless the structure's size is set beforehand; a failure counts as the
    // older platform.
    info.dwOSVersionInfoSize = sizeof(info);
    if (!GetVersionExW(&info))
        return KVL_DX11_0;
    // The minor version counts only when the major is 6: 6.1 gives KVL_DX11_0, 6.2 gives
    // KVL_DX11_1, and 10.0 passes on its major version alone.
    bool from62 = info.dwMajorVersion > 6 || (info.dwMajorVersion == 6 && info.dwMinorVersion >= 2);
    return from62 ? KVL_DX11_1 : KVL_DX11_0;
}

HRESULT CreateDevice(D3D_DRIVER_TYPE driver, bool withLevel11_1, ID3D11Device** ppDevice,
                     ID3D11DeviceContext** ppContext)
{
    static const D3D_FEATURE_LEVEL kLevels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
    // Skipping the first entry leaves a list of one, 11_0. A runtime that does not know level 11_1
    // refuses a list that contains it, so the caller needs this second form. With both entries the
    // device may still come back at 11_0.
    const D3D_FEATURE_LEVEL* pLevels = withLevel11_1 ? kLevels : kLevels + 1;
    D3D_FEATURE_LEVEL obtained;
    return D3D11CreateDevice(nullptr, driver, nullptr, 0, pLevels, withLevel11_1 ? 2 : 1, D3D11_SDK_VERSION,
                             ppDevice, &obtained, ppContext);
}

// The caller passes its own __LINE__, because the macro used in here would name this function's
// line for every message.
void Line(kvl_int32 line, kvl_int32 level, const wchar_t* text)
{
    KVLTraceW(KVL_WIDE(__FILE__), line, level, L"KVLDeviceDX11Impl", 0, text);
}
}

// There is no native device yet, so GetDX11Device returns null until Init succeeds. The planar
// copy behaviour stays unknown until a mapping first needs it.
KVLDeviceDX11Impl::KVLDeviceDX11Impl(KVLContextEx* pContext)
    : KVLDeviceImpl_T(KVL_MEMORY_DX11, 4, pContext),
      m_version(KVL_DX11_0),
      m_released(this, kGroup, kSurfaceEvents, TextureReleaser()),
      m_staging(this, kGroup, kStagingEvents, TextureReleaser()),
      m_planarCopies(PlanarCopies::kUnknown)
{
}

KVLDeviceDX11Impl::~KVLDeviceDX11Impl()
{
    KVLLock lock(GetLock());
    // Live textures are counted but not released: their references went out with the surface
    // records. Only the textures waiting in the two lists are released here.
    if (!m_live.empty())
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 1,
                  L"~KVLDeviceDX11Impl() - %u textures still belong to surfaces", unsigned(m_live.size()));
    m_released.Clear();
    m_staging.Clear();
    m_pDevice.Reset();
}

KVL_RESULT KVLDeviceDX11Impl::Init(ID3D11Device* pDX11Device, KVL_DX_VERSION dxVersionRequired)
{
    KVLLock lock(GetLock());
    if (!pDX11Device)
        return CreateNativeDevice();
    // Any COM object answers QueryInterface: a pointer that is not a Direct3D 11 device is
    // refused here rather than met later as a bogus device.
    KVLComPtr<ID3D11Device> pDevice;
    // QueryInterface adds a reference of its own, so the device kept here does not use up the
    // caller's. The members are set only after both checks, and a refused device leaves the
    // earlier state untouched.
    KVL_RETURN_IF_HR_FAILED(static_cast<IUnknown*>(pDX11Device)->QueryInterface(__uuidof(ID3D11Device),
                                                                              pDevice.AsVoid()),
                            KVL_INVALID_ARG, L"InitDX11() - the native object is not a Direct3D 11 device");
    // A required version above what the platform offers is not supported; any other is met.
    KVL_DX_VERSION offered = PlatformVersion();
    if (offered < dxVersionRequired)
        return KVL_NOT_SUPPORTED;
    m_version = offered;
    m_pDevice = pDevice;
    return KVL_OK;
}

KVL_RESULT KVLDeviceDX11Impl::CreateNativeDevice()
{
    KVLComPtr<ID3D11Device> pDevice;
    KVLComPtr<ID3D11DeviceContext> pImmediate;
    HRESULT hr = CreateDevice(D3D_DRIVER_TYPE_HARDWARE, true, &pDevice, &pImmediate);
    if (FAILED(hr))
        hr = CreateDevice(D3D_DRIVER_TYPE_HARDWARE, true, &pDevice, &pImmediate);
    bool level11_1 = SUCCEEDED(hr);
    if (!level11_1)
    {
        Line(__LINE__, KVL_TRACE_WARNING, L"InitDX11() failed to create HW DX11.1 device ");
        hr = CreateDevice(D3D_DRIVER_TYPE_HARDWARE, false, &pDevice, &pImmediate);
    }
    if (level11_1)
        Line(__LINE__, KVL_TRACE_DEBUG, L"InitDX11() created HW DX11.1 device");
    if (SUCCEEDED(hr))
    {
        Line(__LINE__, KVL_TRACE_DEBUG, L"InitDX11() created HW DX11 device");
    }
    else
    {
        Line(__LINE__, KVL_TRACE_ERROR, L"InitDX11() failed to create HW DX11 device ");
        hr = CreateDevice(D3D_DRIVER_TYPE_SOFTWARE, true, &pDevice, &pImmediate);
        if (FAILED(hr))
        {
            Line(__LINE__, KVL_TRACE_ERROR, L"InitDX11() failed to create SW DX11.1 device ");
            hr = CreateDevice(D3D_DRIVER_TYPE_SOFTWARE, false, &pDevice, &pImmediate);
        }
        if (FAILED(hr))
            Line(__LINE__, KVL_TRACE_ERROR, L"InitDX11() failed to create SW DX11 device ");
        KVL_RETURN_IF_HR_FAILED(hr, KVL_FAIL, L"InitDX11() failed to create DX11 device");
    }
    // The immediate context is not kept; mappings and TakeStaging ask the device for it each time.
    pImmediate.Reset();
    m_pDevice = pDevice;
    m_version = PlatformVersion();
    // The immediate context is not thread-safe by itself, and code that uses the native device
    // directly does not take this object's lock. The runtime's own protection is switched on only
    // for a device created here; one passed to Init keeps its setting.
    KVLComPtr<ID3D10Multithread> pMultithread;
    if (SUCCEEDED(m_pDevice->QueryInterface(__uuidof(ID3D10Multithread), pMultithread.AsVoid())))
        pMultithread->SetMultithreadProtected(TRUE);
    return KVL_OK;
}

// CreateSurface, AttachSurface and MapSurfaceToHost call this with the device lock already held,
// so that lock must allow the same thread to enter again. Null means no device yet, an unknown
// version, or one above m_version: asking for KVL_DX11_1 when m_version is KVL_DX11_0 gives null.
ID3D11Device* KVLDeviceDX11Impl::GetDX11Device(KVL_DX_VERSION dxVersionRequired)
{
    KVLLock lock(GetLock());
    KVL_RETURN_IF_FALSE(dxVersionRequired == KVL_DX11_0 || dxVersionRequired == KVL_DX11_1, nullptr);
    return dxVersionRequired <= m_version ? m_pDevice.Get() : nullptr;
}

DXGI_FORMAT KVLDeviceDX11Impl::TextureFormatOf(KVL_SURFACE_FORMAT format, ID3D11Device* pDevice) const
{
    const FormatRow* pRow = RowOf(format);
    if (!pRow)
        return DXGI_FORMAT_UNKNOWN;
    // Only NV12 is checked against the device. For the other formats a lack of support shows up
    // when the texture is created.
    if (format != KVL_SURFACE_NV12)
        return pRow->created;
    UINT support = 0;
    bool texture2D = SUCCEEDED(pDevice->CheckFormatSupport(DXGI_FORMAT_NV12, &support)) &&
                     (support & D3D11_FORMAT_SUPPORT_TEXTURE2D) != 0;
    return texture2D ? DXGI_FORMAT_NV12 : kFourccNV12;
}

KVL_RESULT KVLDeviceDX11Impl::CheckOwner(ID3D11Device* pDevice, ID3D11Texture2D* pTexture) const
{
    KVLComPtr<ID3D11Device> pOwner;
    pTexture->GetDevice(&pOwner);
    KVL_RETURN_IF_FALSE(KVLSameObject(pOwner, pDevice), KVL_INVALID_ARG,
                        L"the texture %p belongs to another Direct3D 11 device", (void*)pTexture);
    return KVL_OK;
}

// Takes no reference itself: the record carries the one the caller hands over. All planes name the
// same texture, so a release looks at plane 0 alone. Handles beyond the plane count stay null.
void KVLDeviceDX11Impl::FillRecord(KVLSurfaceData* pData, KVL_SURFACE_FORMAT format, ID3D11Texture2D* pTexture,
                                   UINT width, UINT height)
{
    KVLSurfaceData data = {};
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        data.pPlanesHandle[i] = pTexture;
        data.pPlanesWidth[i] = KVLSurfaceGetPlaneWidth(format, int(width), i);
        data.pPlanesHeight[i] = KVLSurfaceGetPlaneHeight(format, int(height), i);
    }
    data.pDevice = this;
    data.format = format;
    *pData = data;
}

KVL_RESULT KVLDeviceDX11Impl::CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                            KVLSurfaceData* pData)
{
    KVLLock lock(GetLock());
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVLComPtr<ID3D11Device> pDevice(GetDX11Device(KVL_DX11_0));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED, L"AllocDX11() - Device==NULL (KVL_FAIL)");
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG, L"AllocDX11() - size %dx%d", width, height);
    // Odd sizes grow by one (4:2:0 textures need even sizes).
    UINT evenWidth = (UINT(width) + 1) & ~1u;
    // 479 gives 480 & ~1 = 480, and 480 gives 481 & ~1 = 480. Converting to UINT before adding
    // keeps the largest kvl_int32 from overflowing.
    UINT evenHeight = (UINT(height) + 1) & ~1u;
    DXGI_FORMAT textureFormat = TextureFormatOf(format, pDevice);
    if (textureFormat == DXGI_FORMAT_UNKNOWN)
        return KVL_NOT_SUPPORTED;

    // CPUAccessFlags stays zero, so the CPU cannot map these textures directly and
    // MapSurfaceToHost always goes through a temporary one.
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = evenWidth;
    desc.Height = evenHeight;
    // Zero would ask for a full mipmap chain.
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = textureFormat;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    // RowOf cannot return null here, since a format without a row has already left with
    // KVL_NOT_SUPPORTED.
    desc.BindFlags = RowOf(format)->bindFlags;
    desc.MiscFlags = D3D11_RESOURCE_MISC_SHARED;

    Texture entry = {};
    // Size and format are enough: only textures made by this method reach the list, their other
    // settings are fixed, and the bind flags follow from the format. Nothing clears a reused
    // texture, so it may still hold old pixels.
    auto sameKind = [&](const Texture& kept) {
        return kept.desc.Width == desc.Width && kept.desc.Height == desc.Height && kept.desc.Format == desc.Format;
    };
    if (!m_released.Take(sameKind, &entry))
    {
        KVL_RETURN_IF_HR_FAILED(pDevice->CreateTexture2D(&desc, nullptr, &entry.pTexture), KVL_DIRECTX_FAILED,
                                L"KVLPictureBufferImpl::AllocDX11 failed");
        m_released.CountCreated();
    }
    // Inserting into the set may throw. At that point neither the list nor a record owns the
    // texture, so the handler must drop the reference or it would leak.
    try
    {
        m_live.insert(entry.pTexture);
    }
    catch (const std::bad_alloc&)
    {
        entry.pTexture->Release();
        KVL_RETURN_IF_FALSE(false, KVL_OUT_OF_MEMORY, L"AllocDX11() - no memory to keep the texture");
    }
    // The record gets the even size, not the requested one: a request for 639x479 is recorded as
    // 640x480.
    FillRecord(pData, format, entry.pTexture, desc.Width, desc.Height);
    return KVL_OK;
}

// The caller's format, size and pitch are ignored; the texture's own description decides. The
// reference gained by QueryInterface passes to the record through Detach, while every earlier
// return gives it back.
KVL_RESULT KVLDeviceDX11Impl::AttachSurface(KVL_SURFACE_FORMAT, kvl_int32, kvl_int32, kvl_int32, void* pNative,
                                            KVLSurfaceData* pData)
{
    KVLLock lock(GetLock());
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVLComPtr<ID3D11Device> pDevice(GetDX11Device(KVL_DX11_0));
    KVL_RETURN_IF_FALSE(pDevice != NULL, KVL_NOT_INITIALIZED);
    KVL_RETURN_IF_INVALID_POINTER(pNative);
    KVLComPtr<ID3D11Texture2D> pTexture;
    KVL_RETURN_IF_HR_FAILED(static_cast<IUnknown*>(pNative)->QueryInterface(__uuidof(ID3D11Texture2D),
                                                                            pTexture.AsVoid()),
                            KVL_INVALID_ARG, L"AttachSurface() - the native object is not a 2D texture");
    KVL_RETURN_IF_FAILED(CheckOwner(pDevice, pTexture));
    D3D11_TEXTURE2D_DESC desc;
    pTexture->GetDesc(&desc);
    // Several texture formats can lead to one surface format: DXGI_FORMAT_R8G8B8A8_UINT is
    // recorded as KVL_SURFACE_RGBA, just like the UNORM form.
    KVL_SURFACE_FORMAT format = SurfaceFormatOf(desc.Format);
    if (format == KVL_SURFACE_UNKNOWN)
        return KVL_NOT_SUPPORTED;
    // The slice is not stored in the record; MapSurfaceToHost reads it from the texture again.
    // With an ArraySize of 4, slices 0 to 3 pass.
    UINT slice = KVLTextureArraySlice(pTexture);
    KVL_RETURN_IF_FALSE(slice < desc.ArraySize, KVL_INVALID_ARG,
                        L"AttachSurface() - array slice %u of a texture with %u slices", slice, desc.ArraySize);
    FillRecord(pData, format, pTexture.Detach(), desc.Width, desc.Height);
    return KVL_OK;
}

KVL_RESULT KVLDeviceDX11Impl::ReleaseSurface(KVLSurfaceData* pData, bool attached)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    // Read now because ReleaseTexture empties the record. Afterwards it serves as an address only,
    // since the last reference may be gone.
    void* pTexture = pData->pPlanesHandle[0];
    KVL_RESULT result = ReleaseTexture(pData, attached);
    // Views that compute devices keep of the texture go with its surface; they are other
    // devices, so after the device lock.
    if (result == KVL_OK)
        KVLForgetInteropViews(GetContext(), pTexture);
    return result;
}

KVL_RESULT KVLDeviceDX11Impl::ReleaseTexture(KVLSurfaceData* pData, bool attached)
{
    KVLLock lock(GetLock());
    // The record is empty from here on, whether the texture is taken back or refused.
    ID3D11Texture2D* pTexture = static_cast<ID3D11Texture2D*>(pData->pPlanesHandle[0]);
    *pData = KVLSurfaceData();
    // The caller's flag alone picks the branch, and a record without a texture falls through both
    // to KVL_OK.
    if (pTexture && attached)
    {
        pTexture->Release();
        KVLDebugHitEvent(kGroup, L"Surface:Attached Released");
    }
    else if (pTexture)
    {
        // Only a texture this device handed out may enter the list: anything else would give
        // away a reference the device never held.
        auto it = m_live.find(pTexture);
        KVL_RETURN_IF_FALSE(it != m_live.end(), KVL_INVALID_ARG,
                            L"ReleaseSurface() - texture %p was not allocated by this device", (void*)pTexture);
        // Once erased, a second release through a copy of the record is refused until the texture
        // is handed out again.
        m_live.erase(it);
        Texture entry = {pTexture, {}};
        // Read afresh because the live set keeps only pointers, and CreateSurface later matches
        // waiting textures by this description. The reference moves into the list.
        pTexture->GetDesc(&entry.desc);
        m_released.Put(entry);
    }
    return KVL_OK;
}

HRESULT KVLDeviceDX11Impl::TakeStaging(ID3D11Device* pDevice, const D3D11_TEXTURE2D_DESC& desc,
                                       ID3D11Texture2D** ppTexture)
{
    Texture entry = {};
    // Usage and CPU access must match too, as staging and dynamic textures share this list and one
    // cannot be mapped in place of the other.
    auto sameDesc = [&](const Texture& kept) {
        const D3D11_TEXTURE2D_DESC& k = kept.desc;
        return k.Width == desc.Width && k.Height == desc.Height && k.MipLevels == desc.MipLevels &&
               k.ArraySize == desc.ArraySize && k.Format == desc.Format && k.Usage == desc.Usage &&
               k.BindFlags == desc.BindFlags && k.CPUAccessFlags == desc.CPUAccessFlags;
    };
    if (m_staging.Take(sameDesc, &entry))
    {
        *ppTexture = entry.pTexture;
        return S_OK;
    }
    HRESULT hr = pDevice->CreateTexture2D(&desc, nullptr, ppTexture);
    // Dynamic textures need no first map. A failure goes back to the caller, which retries a
    // refused dynamic texture as staging.
    if (FAILED(hr) || desc.Usage != D3D11_USAGE_STAGING)
        return hr;
    // A staging texture that was never mapped has no memory of its own yet on some drivers
    // (Wine's): copies into it then move nothing, NV12 ones silently. One map gives it memory.
    KVLComPtr<ID3D11DeviceContext> pContext;
    pDevice->GetImmediateContext(&pContext);
    D3D11_MAPPED_SUBRESOURCE mapped;
    // The map type must be covered by the CPU access flags, so a read-only staging texture is
    // mapped for reading and any other for writing.
    bool writable = (desc.CPUAccessFlags & D3D11_CPU_ACCESS_WRITE) != 0;
    // Each slice and mip level is its own subresource and is mapped separately: 4 slices with 1
    // level give subresources 0 to 3. A failed map here is ignored, and hr still reports the
    // creation.
    for (UINT subresource = 0; subresource < desc.ArraySize * desc.MipLevels; ++subresource)
    {
        if (SUCCEEDED(pContext->Map(*ppTexture, subresource, writable ? D3D11_MAP_WRITE : D3D11_MAP_READ, 0,
                                    &mapped)))
            pContext->Unmap(*ppTexture, subresource);
    }
    return hr;
}

// Takes over the caller's reference. The texture must already be unmapped and the device lock
// held, as MapSurfaceToHost and its holder's destructor do.
void KVLDeviceDX11Impl::GiveBackStaging(ID3D11Texture2D* pTexture)
{
    Texture entry = {pTexture, {}};
    pTexture->GetDesc(&entry.desc);
    m_staging.Put(entry);
}
}
