/*
 * Runs a video frame converter as a component that takes one surface and gives one back, with
 * change of format, size, crop and memory type. Init checks and stores the settings, SubmitInput
 * converts at once and parks the result, and QueryOutput hands it over; until then further input
 * is refused. Convert works out the picture's region, sets up the shared converter tables when
 * that region changes, then tries the compute device and falls back to the host. Both paths draw
 * targets from one surface pool and pass the result through Deliver unless it was written in place
 * through interop.
 */
#include "VideoFrameComponent.h"

#include <algorithm>
#include <new>

namespace kvl
{
std::vector<KVL_SURFACE_FORMAT> KVLVideoFrameLimits::Formats()
{
    return {KVL_SURFACE_NV12, KVL_SURFACE_YV12, KVL_SURFACE_YUV420P, KVL_SURFACE_YUY2,
            KVL_SURFACE_BGRA, KVL_SURFACE_RGBA, KVL_SURFACE_ARGB,    KVL_SURFACE_GRAY8};
}

// Searches the very list that DescribeFrames publishes, so the capabilities and the checks cannot
// drift apart.
bool KVLVideoFrameLimits::Accepts(KVL_SURFACE_FORMAT format)
{
    std::vector<KVL_SURFACE_FORMAT> formats = Formats();
    return std::find(formats.begin(), formats.end(), format) != formats.end();
}

std::vector<KVL_MEMORY_TYPE> KVLVideoFrameLimits::MemoryTypes()
{
    return {KVL_MEMORY_HOST, KVL_MEMORY_OPENCL, KVL_MEMORY_TVQ, KVL_MEMORY_DX11, KVL_MEMORY_DX9, KVL_MEMORY_OPENGL};
}

bool KVLVideoFrameLimits::AcceptsMemory(KVL_MEMORY_TYPE type)
{
    std::vector<KVL_MEMORY_TYPE> types = MemoryTypes();
    return std::find(types.begin(), types.end(), type) != types.end();
}

bool KVLVideoFrameLimits::AcceptsSize(kvl_int32 width, kvl_int32 height)
{
    // Both ends are allowed. The error messages spell the range out as 1..16384 instead of
    // printing the constants, so they have to change together.
    return width >= kMinSize && width <= kMaxSize && height >= kMinSize && height <= kMaxSize;
}

KVLVideoFrameComponent::KVLVideoFrameComponent(KVLContext* pContext, const wchar_t* type, kvl_int32 codec)
    : KVLComponentBase(pContext, type, codec), m_initialized(false), m_ended(false), m_format(KVL_SURFACE_UNKNOWN),
      m_width(0), m_height(0), m_settings(), m_lastRegion(),
      m_compute(pContext), m_computeFailed(false),
      m_outputMemorySaid(false)
{
}

KVLVideoFrameComponent::~KVLVideoFrameComponent() {}

// Native: host memory, and the compute memory the context has a device for (the kernels
// work in it); the other types are taken and given through interop or a copy.
KVLCapsDescription KVLVideoFrameComponent::DescribeFrames()
{
    std::vector<KVL_MEMORY_TYPE> native = {KVL_MEMORY_HOST}, other;
    for (KVL_MEMORY_TYPE type : KVLVideoFrameLimits::MemoryTypes())
    {
        if (type == KVL_MEMORY_HOST)
            continue;
        KVLDeviceCompute* pDevice = ComputeDeviceFor(type);
        // ComputeDeviceFor answers with the OpenCL device for every type except TVQ. Comparing the
        // device's own type keeps DX11, DX9 and OpenGL from being listed as native just because
        // OpenCL is there.
        bool works = pDevice && pDevice->GetType() == type;
        (works ? native : other).push_back(type);
    }
    KVLCapsDescription d;
    // Host memory is always the first native entry, so a second one means a compute device was
    // found.
    d.acceleration = native.size() > 1 ? KVL_ACCEL_GPU : KVL_ACCEL_SOFTWARE;
    d.input = new KVLSurfaceIOCaps(KVLVideoFrameLimits::kMinSize, KVLVideoFrameLimits::kMaxSize,
                                   KVLVideoFrameLimits::Formats(), native, other);
    d.output = new KVLSurfaceIOCaps(KVLVideoFrameLimits::kMinSize, KVLVideoFrameLimits::kMaxSize,
                                    KVLVideoFrameLimits::Formats(), native, other);
    d.answers = {KVLComponentCaps::IID(), KVLComponentCapsWithContext::IID()};
    d.scaling = true;
    d.standards = {KVL_COLOR_STANDARD_BT601, KVL_COLOR_STANDARD_BT709};
    return d;
}

// A property that cannot be read is no error: the fallback stands and the result is KVL_OK. One of
// another type also leaves the fallback in place but fails the call.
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
    // Cleared before the type check, because the macro below leaves the function and would skip
    // the clean-up.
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
    // Integers are accepted too and widened, so a caller may set 1 where 1.0 is meant.
    bool isNumber = value.type == KVL_VARIANT_DOUBLE || value.type == KVL_VARIANT_INT64;
    if (isNumber)
        *pValue = value.type == KVL_VARIANT_DOUBLE ? value.doubleValue : double(value.int64Value);
    KVLVariantClear(&value);
    KVL_RETURN_IF_FALSE(isNumber, KVL_INVALID_ARG, L"property %s must be a number", name);
    return KVL_OK;
}

// Follows ReadInt: the given width and height stay unless the property holds a size. The range is
// not checked here; Init does that for the output size.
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
    // A second Init needs a Terminate first, since the pool and the compute state belong to the
    // settings of the first.
    KVL_RETURN_IF_FALSE(!m_initialized, KVL_ALREADY_INITIALIZED);
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::Accepts(format), KVL_SURFACE_FORMAT_NOT_SUPPORTED,
                        L"Init: input format %s is not supported", KVLSurfaceGetFormatName(format));
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsSize(width, height), KVL_INVALID_RESOLUTION,
                        L"Init: input size %dx%d is outside 1..16384", width, height);
    // Everything is read and checked in locals, so a failed Init leaves the members as they were.
    Settings settings;
    KVL_RETURN_IF_FAILED(ReadSettings(format, width, height, &settings));
    kvl_int64 memory = 0;
    KVL_RETURN_IF_FAILED(ReadInt(KVL_VIDEO_OUTPUT_MEMORY, KVL_MEMORY_UNKNOWN, &memory));
    // KVL_MEMORY_UNKNOWN is let through as the mark for no wish: Convert then picks the output
    // memory from the input.
    KVL_RETURN_IF_FALSE(memory == KVL_MEMORY_UNKNOWN || KVLVideoFrameLimits::AcceptsMemory(KVL_MEMORY_TYPE(memory)),
                        KVL_NOT_SUPPORTED, L"Init: output memory %d is not supported", int(memory));
    settings.outputMemory = KVL_MEMORY_TYPE(memory);
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::Accepts(settings.outputFormat), KVL_SURFACE_FORMAT_NOT_SUPPORTED,
                        L"Init: output format %s is not supported", KVLSurfaceGetFormatName(settings.outputFormat));
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsSize(settings.outputWidth, settings.outputHeight),
                        KVL_INVALID_RESOLUTION, L"Init: output size %dx%d is outside 1..16384",
                        settings.outputWidth, settings.outputHeight);
    m_computeFailed = false;
    m_outputMemorySaid = false;
    // A region of zero size matches no accepted picture, so the first input always sets up the
    // converter.
    m_lastRegion = {};
    m_format = format;
    m_width = width;
    m_height = height;
    m_settings = settings;
    m_ended = false;
    m_initialized = true;
    return KVL_OK;
}

// Drops an output nobody fetched along with the pool and the compute state, after which Init may
// be called again. Surfaces a caller still holds live on through the caller's own reference.
KVL_RESULT KVLVideoFrameComponent::Terminate()
{
    KVL_RETURN_IF_FALSE(m_initialized, KVL_NOT_INITIALIZED);
    m_pOutput.Reset();
    m_pool.clear();
    m_compute.Release();
    m_lastRegion = {};
    m_initialized = false;
    m_ended = false;
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::SubmitInput(KVLData* pData)
{
    KVL_RETURN_IF_FALSE(m_initialized, KVL_NOT_INITIALIZED);
    KVL_RETURN_IF_FALSE(!m_ended, KVL_WRONG_STATE, L"SubmitInput: the stream has ended");
    // A null input marks the end of the stream. It is taken even while an output waits, and that
    // output can still be fetched.
    if (!pData)
    {
        m_ended = true;
        return KVL_OK;
    }
    // There is room for one result only. The caller has to fetch it with QueryOutput and submit
    // the same input again.
    if (m_pOutput)
        return KVL_INPUT_FULL;
    KVLInterfacePtr<KVLSurface> pSurface;
    KVL_RESULT found = pData->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(&pSurface));
    KVL_RETURN_IF_FALSE(found == KVL_OK, KVL_INVALID_DATA_TYPE, L"SubmitInput: the data is not a surface");
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsMemory(pSurface->GetMemoryType()), KVL_NOT_SUPPORTED,
                        L"SubmitInput: memory %s is not supported", KVLGetMemoryTypeName(pSurface->GetMemoryType()));
    KVL_RETURN_IF_FALSE(pSurface->GetFormat() == m_format, KVL_INVALID_FORMAT,
                        L"SubmitInput: format %s, initialised for %s", KVLSurfaceGetFormatName(pSurface->GetFormat()),
                        KVLSurfaceGetFormatName(m_format));
    KVLInterfacePtr<KVLSurface> pOutput;
    // The value that remains when an allocation throws, so the check after the catch reports it
    // like any other failure.
    KVL_RESULT converted = KVL_OUT_OF_MEMORY;
    try
    {
        converted = Convert(pSurface, &pOutput);
    }
    catch (const std::bad_alloc&)  // the converter's tables: nothing leaves the component
    {
        // Setup may have thrown halfway through new tables while m_lastRegion still named the old
        // region. Clearing it forces a full Setup next time, even if the old region comes back.
        m_lastRegion = {};
    }
    KVL_RETURN_IF_FAILED(converted, L"SubmitInput: the picture was not converted");
    // Conversion is one picture in, one out, so the times carry over unchanged.
    pOutput->SetPts(pData->GetPts());
    pOutput->SetDuration(pData->GetDuration());
    m_pOutput = pOutput.Get();
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::QueryOutput(KVLData** ppData)
{
    KVL_RETURN_IF_INVALID_POINTER(ppData);
    KVL_RETURN_IF_FALSE(m_initialized, KVL_NOT_INITIALIZED);
    // The waiting output goes out before the end is reported, so the last picture is not lost.
    // With none waiting, KVL_REPEAT asks for more input and KVL_EOF says no more will come.
    if (m_pOutput)
    {
        *ppData = m_pOutput.Detach();
        return KVL_OK;
    }
    return m_ended ? KVL_EOF : KVL_REPEAT;
}

// Gives the caller a surface with a reference of its own, reused from the pool if one fits and is
// idle, else newly allocated and added to the pool. Pool entries may differ in memory type, since
// one conversion can need a compute surface and a delivery surface.
KVL_RESULT KVLVideoFrameComponent::TakeOutputSurface(KVL_MEMORY_TYPE type, KVLSurface** ppSurface)
{
    const size_t kPoolSize = 8;
    const Settings& s = m_settings;
    for (KVLInterfacePtr<KVLSurface>& pooled : m_pool)
    {
        // Room is judged by pitch, not by the current crop: a BGRA row of 7680 bytes holds 7680 /
        // 4 = 1920 pixels.
        KVLPlane* p0 = pooled->GetPlaneAt(0);
        bool fits = pooled->GetMemoryType() == type && pooled->GetFormat() == s.outputFormat &&
                    p0->GetHPitch() / p0->GetPixelSizeInBytes() >= s.outputWidth && p0->GetVPitch() >= s.outputHeight;
        // Only the pool holds it when one more reference makes two.
        bool free = pooled->Acquire() == 2;
        pooled->Release();
        // SetCrop stands last so that it runs only on a surface that fits and is idle; earlier it
        // would change a picture somebody still holds.
        if (!fits || !free || pooled->SetCrop(0, 0, s.outputWidth, s.outputHeight) != KVL_OK)
            continue;
        pooled->Clear();
        pooled->SetFrameTag(-1);
        *ppSurface = pooled.Get();
        // The caller's reference. It also marks the surface as busy for the count test above until
        // the caller lets go.
        pooled->Acquire();
        return KVL_OK;
    }
    KVLInterfacePtr<KVLSurface> pNew;
    KVL_RESULT r = m_pContext->AllocSurface(type, s.outputFormat, s.outputWidth, s.outputHeight, &pNew);
    if (r != KVL_OK)
        return r;
    // A full pool drops its oldest entry. If that surface is still in use, its holder keeps it
    // alive and it merely stops being reused.
    if (m_pool.size() >= kPoolSize)
        m_pool.erase(m_pool.begin());
    m_pool.push_back(pNew);
    *ppSurface = pNew.Detach();
    return KVL_OK;
}

// Without the property the crop is the whole picture and pSet stays false, so Convert can tell a
// chosen crop from the default.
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
    // Right and bottom are exclusive: 0, 0, 1920, 1080 covers a 1920x1080 input exactly, and right
    // equal to left is refused as empty.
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
    // Only a size that equals the rounded form of Init's is cut back. Any other size is taken as
    // the picture's real one and converted from that.
    if (region.width != m_width && region.width == KVLSurfaceGetPlaneWidth(m_format, m_width, 0))
        region.width = m_width;
    if (region.height != m_height && region.height == KVLSurfaceGetPlaneHeight(m_format, m_height, 0))
        region.height = m_height;
    return region;
}

namespace
{
// Returns a borrowed pointer, or null when the surface lacks the interface. It is good only while
// the caller holds the surface and must not be released.
KVLSurfaceEx* Ex(KVLSurface* pSurface)
{
    KVLSurfaceEx* pEx = nullptr;
    if (pSurface->QueryInterface(KVLSurfaceEx::IID(), reinterpret_cast<void**>(&pEx)) == KVL_OK)
        pEx->Release();  // the surface keeps it
    return pEx;
}

// Unlike Ex, this one leaves the caller with a reference to release.
KVL_RESULT SurfaceOf(KVLData* pData, KVLSurface** ppSurface)
{
    return pData->QueryInterface(KVLSurface::IID(), reinterpret_cast<void**>(ppSurface));
}

// A graphics surface seen as compute memory for a span, through interop (no copy); back to
// its own memory at the end.
class KVLInteropView
{
public:
    // The view borrows the surface, which must outlive it. Memory types other than the three
    // graphics ones, a false attempt or a refused Interop leave it unviewed, and Back then does
    // nothing.
    KVLInteropView(KVLSurface* pSurface, KVL_MEMORY_TYPE computeType, bool attempt = true)
        : m_pSurface(Ex(pSurface)), m_type(pSurface->GetMemoryType()), m_viewed(false)
    {
        bool graphics = m_type == KVL_MEMORY_DX11 || m_type == KVL_MEMORY_DX9 || m_type == KVL_MEMORY_OPENGL;
        m_viewed = attempt && graphics && m_pSurface && m_pSurface->Interop(computeType, true) == KVL_OK;
    }
    // Covers the early returns, where the outcome of going back is dropped; call Back directly
    // where it matters.
    ~KVLInteropView() { Back(); }
    bool Viewed() const { return m_viewed; }
    KVL_RESULT Back()
    {
        if (!m_viewed)
            return KVL_OK;
        // Cleared before the conversion, so the destructor does not try a failed one again.
        m_viewed = false;
        return m_pSurface->ConvertEx(m_type, true);
    }

private:
    KVLSurfaceEx* m_pSurface;
    KVL_MEMORY_TYPE m_type;
    bool m_viewed;
};
}

// The device is borrowed from the context. Null means the context or the device lacks the needed
// interface, and Convert then stays on the host.
KVLDeviceCompute* KVLVideoFrameComponent::ComputeDeviceFor(KVL_MEMORY_TYPE inputType)
{
    KVLInterfacePtr<KVLContextEx> pEx;
    if (m_pContext->QueryInterface(KVLContextEx::IID(), reinterpret_cast<void**>(&pEx)) != KVL_OK)
        return nullptr;
    // TVQ memory stays on its own device; everything else goes to the OpenCL device.
    KVLDevice* pDevice = pEx->GetDevice(inputType == KVL_MEMORY_TVQ ? KVL_MEMORY_TVQ : KVL_MEMORY_OPENCL);
    KVLDeviceCompute* pCompute = nullptr;
    if (!pDevice || pDevice->QueryInterface(KVLDeviceCompute::IID(), reinterpret_cast<void**>(&pCompute)) != KVL_OK)
        return nullptr;
    pCompute->Release();  // the context keeps it
    return pCompute;
}

// The output in the asked memory, from a surface holding the picture in other memory. Memory
// the caller did not ask for that cannot hold the picture (this platform's DX11 makes no NV12
// texture of its own) leaves the output where it was made, said once per Init.
KVL_RESULT KVLVideoFrameComponent::Deliver(KVLSurface* pMade, KVL_MEMORY_TYPE type, KVLSurface** ppOutput)
{
    KVLInterfacePtr<KVLSurface> pOutput;
    if (pMade->GetMemoryType() != type)
    {
        KVL_RESULT r = TakeOutputSurface(type, &pOutput);
        // Only an unasked memory type may be given up. When the caller named one, the branch below
        // returns the failure instead.
        if (r != KVL_OK && m_settings.outputMemory == KVL_MEMORY_UNKNOWN)
        {
            if (!m_outputMemorySaid)
                KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 3,
                          L"%s memory cannot hold a %s output (%d): the output stays in %s memory",
                          KVLGetMemoryTypeName(type), KVLSurfaceGetFormatName(m_settings.outputFormat), int(r),
                          KVLGetMemoryTypeName(pMade->GetMemoryType()));
            m_outputMemorySaid = true;
            // The surface already made becomes the output, so the caller gets the right picture in
            // another memory type.
            pOutput = pMade;
        }
        else if (r != KVL_OK)
        {
            return r;
        }
        else if ((r = Ex(pMade)->CopySurfaceRegion(pOutput, 0, 0, 0, 0, m_settings.outputWidth,
                                                   m_settings.outputHeight)) != KVL_OK)
        {
            return r;
        }
    }
    else
    {
        pOutput = pMade;
    }
    *ppOutput = pOutput.Detach();
    return KVL_OK;
}

KVL_RESULT KVLVideoFrameComponent::ConvertOnHost(KVLSurface* pInput, const KVLPictureRect& region,
                                                 KVL_MEMORY_TYPE outputType, KVLSurface** ppOutput)
{
    KVLInterfacePtr<KVLSurface> pSource(pInput);
    if (pInput->GetMemoryType() != KVL_MEMORY_HOST)
    {
        // The copy negotiation brings the crop into host memory at the same place.
        KVLInterfacePtr<KVLData> pCopy;
        KVL_RETURN_IF_FAILED(pInput->Duplicate(KVL_MEMORY_HOST, &pCopy), L"SubmitInput: the input cannot reach host memory");
        // Lets go of the input before the slot is filled with the copy.
        pSource.Reset();
        KVL_RETURN_IF_FAILED(SurfaceOf(pCopy, &pSource));
    }
    KVLInterfacePtr<KVLSurface> pMade;
    KVL_RETURN_IF_FAILED(TakeOutputSurface(KVL_MEMORY_HOST, &pMade));
    // Only plane starts and pitches are passed: the region's offsets went into the converter's
    // Setup. Planes a format does not have stay null.
    KVLHostPicture src = {}, dst = {};
    for (kvl_uint32 i = 0; i < pSource->GetPlanesCount() && i < 3; ++i)
    {
        src.planes[i] = static_cast<uint8_t*>(pSource->GetPlaneAt(i)->GetNative());
        src.pitches[i] = pSource->GetPlaneAt(i)->GetHPitch();
        KVL_RETURN_IF_FALSE(src.planes[i] != nullptr, KVL_INVALID_ARG, L"SubmitInput: plane %u has no memory", i);
    }
    for (kvl_uint32 i = 0; i < pMade->GetPlanesCount() && i < 3; ++i)
    {
        dst.planes[i] = static_cast<uint8_t*>(pMade->GetPlaneAt(i)->GetNative());
        dst.pitches[i] = pMade->GetPlaneAt(i)->GetHPitch();
    }
    m_converter.Convert(src, dst);
    // With host output this returns the made surface itself; otherwise the picture is copied into
    // a surface of the asked type.
    KVL_RETURN_IF_FAILED(Deliver(pMade, outputType, ppOutput), L"SubmitInput: the output cannot reach %s memory",
                         KVLGetMemoryTypeName(outputType));
    return KVL_OK;
}

// Failures come back without a line: the caller falls back to the host path and says so.
KVL_RESULT KVLVideoFrameComponent::ConvertOnDevice(KVLDeviceCompute* pDevice, KVLSurface* pInput,
                                                   const KVLPictureRect& region, KVL_MEMORY_TYPE outputType,
                                                   KVLSurface** ppOutput)
{
    const KVL_MEMORY_TYPE computeType = pDevice->GetType();
    KVL_MEMORY_TYPE inputType = pInput->GetMemoryType();
    KVLInterfacePtr<KVLSurface> pSource(pInput);
    // Sharing is tried first and a copy is made only if it fails. The view returns the input to
    // its own memory on every way out of this function.
    KVLInteropView inputView(pInput, computeType);
    if (inputType != computeType && !inputView.Viewed())
    {
        KVLInterfacePtr<KVLData> pCopy;
        KVL_RESULT r = pInput->Duplicate(computeType, &pCopy);
        if (r != KVL_OK)
            return r;
        pSource.Reset();
        if ((r = SurfaceOf(pCopy, &pSource)) != KVL_OK)
            return r;
    }
    // Graphics output is written through a view of its own when the device can share it.
    KVLInterfacePtr<KVLSurface> pTarget;
    // In-place writing makes sense only for memory that is neither the device's own nor the
    // host's, such as DX11 with an OpenCL device.
    bool shared = outputType != computeType && outputType != KVL_MEMORY_HOST;
    if (shared && TakeOutputSurface(outputType, &pTarget) != KVL_OK)
        shared = false;  // Deliver decides what that memory's refusal means
    // The constructor reads the surface's memory type, so it needs a real surface even with no
    // target. The source stands in then, and with shared false it is left untouched.
    KVLInteropView outputView(pTarget ? pTarget.Get() : pSource.Get(), computeType, shared);
    if (!outputView.Viewed())
    {
        shared = false;
        pTarget.Reset();
        // The kernels write into the device's own memory here, and Deliver moves the result on if
        // another type is wanted.
        KVL_RESULT r = TakeOutputSurface(computeType, &pTarget);
        if (r != KVL_OK)
            return r;
    }
    KVL_RESULT r = KVL_OK;
    // When no sample changes, a region copy replaces the kernel.
    if (m_converter.IsCopy())
    {
        KVLPlane* p0 = pSource->GetPlaneAt(0);
        // Source positions are passed relative to the surface's crop: a region at x = 100 in a
        // surface whose crop starts at 64 gives 36.
        r = Ex(pSource)->CopySurfaceRegion(pTarget, 0, 0, region.x - p0->GetOffsetX(), region.y - p0->GetOffsetY(),
                                           region.width, region.height);
    }
    else
    {
        r = m_compute.Convert(pDevice, m_converter, pSource, region, pTarget);
    }
    if (r != KVL_OK)
        return r;
    if (shared)
    {
        // Done by hand before the surface leaves, so that the caller gets it in its own memory and
        // a failure is reported rather than lost in the destructor.
        if ((r = outputView.Back()) != KVL_OK)
            return r;
        *ppOutput = pTarget.Detach();
        return KVL_OK;
    }
    return Deliver(pTarget, outputType, ppOutput);
}

KVL_RESULT KVLVideoFrameComponent::Convert(KVLSurface* pInput, KVLSurface** ppOutput)
{
    KVLPictureRect region = PictureOf(pInput);
    if (m_settings.useCrop)
    {
        const KVLPictureRect& c = m_settings.crop;
        // Checked again for each input, because a surface may hold a smaller picture than the size
        // the crop was checked against.
        KVL_RETURN_IF_FALSE(c.x + c.width <= region.width && c.y + c.height <= region.height, KVL_INVALID_ARG,
                            L"SubmitInput: crop %dx%d at %d,%d outside the %dx%d picture", c.width, c.height, c.x,
                            c.y, region.width, region.height);
        // The crop counts from the picture's corner, the region from the plane's. A picture at 8,
        // 0 with a crop at 10, 20 starts at 18, 20.
        region = {region.x + c.x, region.y + c.y, c.width, c.height};
    }
    KVL_RETURN_IF_FALSE(KVLVideoFrameLimits::AcceptsSize(region.width, region.height), KVL_INVALID_RESOLUTION,
                        L"SubmitInput: picture %dx%d is outside 1..16384", region.width, region.height);
    // Formats, output size and adjustment are fixed by Init, so the region is the one input of
    // Setup that can differ between pictures.
    bool changed = region.x != m_lastRegion.x || region.y != m_lastRegion.y || region.width != m_lastRegion.width ||
                   region.height != m_lastRegion.height;
    if (changed)
    {
        m_converter.Setup(m_format, region, m_settings.outputFormat, m_settings.outputWidth, m_settings.outputHeight,
                          m_settings.standard, m_settings.adjust);
        // The compute side works from the converter's tables, so what it built for the old region
        // has to go as well.
        m_compute.Reset();
        m_lastRegion = region;
    }
    KVL_MEMORY_TYPE inputType = pInput->GetMemoryType();
    KVLDeviceCompute* pDevice = ComputeDeviceFor(inputType);
    // The caller's wish wins. Without one the output follows the input's memory if there is a
    // compute device, and is host memory if there is none.
    KVL_MEMORY_TYPE outputType = m_settings.outputMemory != KVL_MEMORY_UNKNOWN ? m_settings.outputMemory
                                 : pDevice                                  ? inputType
                                                                            : KVL_MEMORY_HOST;
    // Host to host stays on the host even with a device present, which spares an upload and a
    // download.
    if (pDevice && !m_computeFailed && (inputType != KVL_MEMORY_HOST || outputType != KVL_MEMORY_HOST))
    {
        KVL_RESULT r = ConvertOnDevice(pDevice, pInput, region, outputType, ppOutput);
        if (r == KVL_OK)
            return KVL_OK;
        // Once per set-up: the host path serves from here on.
        m_computeFailed = true;
        // The failure flag is cleared only by Init, so a change of region does not bring the
        // device back and its resources can go now.
        m_compute.Release();
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 2,
                  L"the compute device failed (%d): converting on the host from %s memory", int(r),
                  KVLGetMemoryTypeName(inputType));
    }
    // Also the way on after a device failure: the same input is converted again from the start,
    // and the output type stays as chosen.
    return ConvertOnHost(pInput, region, outputType, ppOutput);
}
}
