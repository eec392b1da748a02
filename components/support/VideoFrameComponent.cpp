#include "VideoFrameComponent.h"

#include <algorithm>

namespace kvl
{
std::vector<KVL_SURFACE_FORMAT> KVLVideoFrameLimits::Formats()
{
    return {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_YUV420P, KVL_SURFACE_YUY2,
            KVL_SURFACE_BGRA, KVL_SURFACE_RGBA, KVL_SURFACE_ARGB,    KVL_SURFACE_GRAY8};
}

bool KVLVideoFrameLimits::Accepts(KVL_SURFACE_FORMAT format)
{
    std::vector<KVL_SURFACE_FORMAT> formats = Formats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

bool KVLVideoFrameLimits::AcceptsSize(kvl_int32 width, kvl_int32 height)
{
    return width >= kMinSize && width <= kMaxSize && height >= kMinSize && height <= kMaxSize;
}

KVLVideoFrameComponent::KVLVideoFrameComponent(KVLContext* pContext, const wchar_t* type, kvl_int32 codec)
    : KVLComponentBase(pContext, type, codec), m_initialized(false), m_ended(false), m_format(KVL_SURFACE_UNKNOWN),
      m_width(0), m_height(0), m_settings()
{
}

KVLVideoFrameComponent::~KVLVideoFrameComponent() {}

KVLCapsDescription KVLVideoFrameComponent::DescribeFrames(KVL_ACCELERATION_TYPE acceleration)
{
    KVLCapsDescription d;
    d.acceleration = acceleration;
    d.input = new KVLSurfaceIOCaps(KVLVideoFrameLimits::kMinSize, KVLVideoFrameLimits::kMaxSize,
                                   KVLVideoFrameLimits::Formats(), KVLVideoFrameLimits::MemoryTypes());
    d.output = new KVLSurfaceIOCaps(KVLVideoFrameLimits::kMinSize, KVLVideoFrameLimits::kMaxSize,
                                    KVLVideoFrameLimits::Formats(), KVLVideoFrameLimits::MemoryTypes());
    d.answers = {KVLComponentCaps::IID(), KVLComponentCapsWithContext::IID()};
    d.scaling = true;
    d.standards = {KVL_COLOR_STANDARD_BT601, KVL_COLOR_STANDARD_BT709};
    return d;
}

KVL_RESULT KVLVideoFrameComponent::ReadInt(const wchar_t* name, kvl_int64 fallback, kvl_int64* pValue)
{
    *pValue = fallback;
    KVLVariantStruct value;
    KVLVariantInit(&value);
    if (GetProperty(name, &value) != KVL_OK)
        return KVL_OK;
    bool isInt = value.type == KVL_VARIANT_INT64;
    if (isInt)
        *pValue = value.int64Value;
    KVLVariantClear(&value);
    KVL_RETURN_IF_FALSE(isInt, KVL_INVALID_ARG, L"property %s must be an integer", name);
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::ReadDouble(const wchar_t* name, double fallback, double* pValue)
{
    *pValue = fallback;
    KVLVariantStruct value;
    KVLVariantInit(&value);
    if (GetProperty(name, &value) != KVL_OK)
        return KVL_OK;
    bool isNumber = value.type == KVL_VARIANT_DOUBLE || value.type == KVL_VARIANT_INT64;
    if (isNumber)
        *pValue = value.type == KVL_VARIANT_DOUBLE ? value.doubleValue : double(value.int64Value);
    KVLVariantClear(&value);
    KVL_RETURN_IF_FALSE(isNumber, KVL_INVALID_ARG, L"property %s must be a number", name);
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::ReadSize(const wchar_t* name, kvl_int32 width, kvl_int32 height,
                                            kvl_int32* pWidth, kvl_int32* pHeight)
{
    *pWidth = width;
    *pHeight = height;
    KVLVariantStruct value;
    KVLVariantInit(&value);
    if (GetProperty(name, &value) != KVL_OK)
        return KVL_OK;
    bool isSize = value.type == KVL_VARIANT_SIZE;
    if (isSize)
    {
        *pWidth = value.sizeValue.width;
        *pHeight = value.sizeValue.height;
    }
    KVLVariantClear(&value);
    KVL_RETURN_IF_FALSE(isSize, KVL_INVALID_ARG, L"property %s must be a size", name);
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::Init(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_FALSE(!m_initialized, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::Accepts(format), KVL_SURFACE_FORMAT_NOT_SUPPORTED,
                        L"Init: input format %s is not supported", KVLSurfaceGetFormatName(format));
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsSize(width, height), KVL_INVALID_RESOLUTION,
                        L"Init: input size %dx%d is outside 1..16384", width, height);
    Settings settings;
    KVL_RETURN_IF_FAILED(ReadSettings(format, width, height, &settings));
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::Accepts(settings.outputFormat), KVL_SURFACE_FORMAT_NOT_SUPPORTED,
                        L"Init: output format %s is not supported", KVLSurfaceGetFormatName(settings.outputFormat));
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsSize(settings.outputWidth, settings.outputHeight),
                        KVL_INVALID_RESOLUTION, L"Init: output size %dx%d is outside 1..16384",
                        settings.outputWidth, settings.outputHeight);
    m_format = format;
    m_width = width;
    m_height = height;
    m_settings = settings;
    m_ended = false;
    m_initialized = true;
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::Terminate()
{
    KVL_RETURN_IF_FALSE(m_initialized, KVL_NOT_INITIALIZED);
    m_pOutput.Reset();
    m_pool.clear();
    m_initialized = false;
    m_ended = false;
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::SubmitInput(KVLData* pData)
{
    KVL_RETURN_IF_FALSE(m_initialized, KVL_NOT_INITIALIZED);
    KVL_RETURN_IF_FALSE(!m_ended, KVL_WRONG_STATE, L"SubmitInput: the stream has ended");
    if (!pData)
    {
        m_ended = true;
        return KVL_OK;
    }
    if (m_pOutput)
        return KVL_INPUT_FULL;
    KVLInterfacePtr<KVLSurface> pSurface;
    KVL_RESULT found = pData->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&pSurface));
    KVL_RETURN_IF_FALSE(found == KVL_OK, KVL_INVALID_DATA_TYPE, L"SubmitInput: the data is not a surface");
    KVL_RETURN_IF_FALSE(pSurface->GetMemoryType() == KVL_MEMORY_HOST, KVL_NOT_SUPPORTED,
                        L"SubmitInput: memory %s is not supported", KVLGetMemoryTypeName(pSurface->GetMemoryType()));
    KVL_RETURN_IF_FALSE(pSurface->GetFormat() == m_format, KVL_INVALID_FORMAT,
                        L"SubmitInput: format %s, initialised for %s", KVLSurfaceGetFormatName(pSurface->GetFormat()),
                        KVLSurfaceGetFormatName(m_format));
    KVLInterfacePtr<KVLSurface> pOutput;
    KVL_RETURN_IF_FAILED(Convert(pSurface, &pOutput));
    pOutput->SetPts(pData->GetPts());
    pOutput->SetDuration(pData->GetDuration());
    m_pOutput = pOutput.Get();
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::QueryOutput(KVLData** ppData)
{
    KVL_RETURN_IF_INVALID_POINTER(ppData);
    KVL_RETURN_IF_FALSE(m_initialized, KVL_NOT_INITIALIZED);
    if (m_pOutput)
    {
        *ppData = m_pOutput.Detach();
        return KVL_OK;
    }
    return m_ended ? KVL_EOF : KVL_REPEAT;
}

KVL_RESULT KVLVideoFrameComponent::TakeOutputSurface(KVLSurface** ppSurface)
{
    const size_t kPoolSize = 4;
    const Settings& s = m_settings;
    for (KVLInterfacePtr<KVLSurface>& pooled : m_pool)
    {
        KVLPlane* p0 = pooled->GetPlaneAt(0);
        bool fits = pooled->GetFormat() == s.outputFormat && p0->GetHPitch() / p0->GetPixelSizeInBytes() >= s.outputWidth &&
                    p0->GetVPitch() >= s.outputHeight;
        // Only the pool holds it when one more reference makes two.
        bool free = pooled->Acquire() == 2;
        pooled->Release();
        if (!fits || !free || pooled->SetCrop(0, 0, s.outputWidth, s.outputHeight) != KVL_OK)
            continue;
        pooled->Clear();
        pooled->SetFrameTag(-1);
        *ppSurface = pooled.Get();
        pooled->Acquire();
        return KVL_OK;
    }
    KVLInterfacePtr<KVLSurface> pNew;
    KVL_RETURN_IF_FAILED(m_pContext->AllocSurface(KVL_MEMORY_HOST, s.outputFormat, s.outputWidth, s.outputHeight, &pNew));
    if (m_pool.size() >= kPoolSize)
        m_pool.erase(m_pool.begin());
    m_pool.push_back(pNew);
    *ppSurface = pNew.Detach();
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::ReadCrop(kvl_int32 width, kvl_int32 height, KVLPictureRect* pCrop, bool* pSet)
{
    *pCrop = {0, 0, width, height};
    *pSet = false;
    KVLVariantStruct value;
    KVLVariantInit(&value);
    if (GetProperty(KVL_VIDEO_CROP, &value) != KVL_OK)
        return KVL_OK;
    KVL_RETURN_IF_FALSE(value.type == KVL_VARIANT_RECT, KVL_INVALID_ARG, L"property CropRect must be a rect");
    const KVLRect& r = value.rectValue;
    KVL_RETURN_IF_FALSE(r.left >= 0 && r.top >= 0 && r.right > r.left && r.bottom > r.top && r.right <= width &&
                            r.bottom <= height,
                        KVL_INVALID_ARG, L"Init: crop (%d, %d, %d, %d) outside the %dx%d input", r.left, r.top,
                        r.right, r.bottom, width, height);
    *pCrop = {r.left, r.top, r.right - r.left, r.bottom - r.top};
    *pSet = true;
    return KVL_OK;
}

// The picture of an input: its crop, at the size Init named where the surface's geometry
// rounded that size up (4:2:0 planes keep even sizes: a 17x9 picture has an 18x10 crop).
KVLPictureRect KVLVideoFrameComponent::PictureOf(KVLSurface* pInput) const
{
    KVLPlane* p0 = pInput->GetPlaneAt(0);
    KVLPictureRect region = {p0->GetOffsetX(), p0->GetOffsetY(), p0->GetWidth(), p0->GetHeight()};
    if (region.width != m_width && region.width == KVLSurfaceGetPlaneWidth(m_format, m_width, 0))
        region.width = m_width;
    if (region.height != m_height && region.height == KVLSurfaceGetPlaneHeight(m_format, m_height, 0))
        region.height = m_height;
    return region;
}

KVL_RESULT KVLVideoFrameComponent::Convert(KVLSurface* pInput, KVLSurface** ppOutput)
{
    KVLPictureRect region = PictureOf(pInput);
    if (m_settings.useCrop)
    {
        const KVLPictureRect& c = m_settings.crop;
        KVL_RETURN_IF_FALSE(c.x + c.width <= region.width && c.y + c.height <= region.height, KVL_INVALID_ARG,
                            L"SubmitInput: crop %dx%d at %d,%d outside the %dx%d picture", c.width, c.height, c.x,
                            c.y, region.width, region.height);
        region = {region.x + c.x, region.y + c.y, c.width, c.height};
    }
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsSize(region.width, region.height), KVL_INVALID_RESOLUTION,
                        L"SubmitInput: picture %dx%d is outside 1..16384", region.width, region.height);
    KVLInterfacePtr<KVLSurface> pOutput;
    KVL_RETURN_IF_FAILED(TakeOutputSurface(&pOutput));
    KVLHostPicture src = {}, dst = {};
    for (kvl_uint32 i = 0; i < pInput->GetPlanesCount() && i < 3; ++i)
    {
        src.planes[i] = static_cast<uint8_t*>(pInput->GetPlaneAt(i)->GetNative());
        src.pitches[i] = pInput->GetPlaneAt(i)->GetHPitch();
        KVL_RETURN_IF_FALSE(src.planes[i] != nullptr, KVL_INVALID_ARG, L"SubmitInput: plane %u has no memory", i);
    }
    for (kvl_uint32 i = 0; i < pOutput->GetPlanesCount() && i < 3; ++i)
    {
        dst.planes[i] = static_cast<uint8_t*>(pOutput->GetPlaneAt(i)->GetNative());
        dst.pitches[i] = pOutput->GetPlaneAt(i)->GetHPitch();
    }
    m_converter.Setup(m_format, region, m_settings.outputFormat, m_settings.outputWidth, m_settings.outputHeight,
                      m_settings.standard, m_settings.adjust);
    m_converter.Convert(src, dst);
    *ppOutput = pOutput.Detach();
    return KVL_OK;
}
}
