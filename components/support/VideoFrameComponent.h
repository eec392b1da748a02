// A component that turns each surface it is given into one new surface: the video converter
// and the video processor. Surfaces in device memory are converted on the context's compute
// device (graphics memory comes in through interop, or the copy negotiation where it cannot)
// and go out in the input's memory type unless "OutputMemoryType" asks for another; without
// a compute device the host converter serves and the output is host memory. A compute
// failure falls back to the host path with one trace line. One output waits at most;
// SubmitInput(NULL) ends the stream.
#pragma once

#include "ComponentBase.h"
#include "ComputeFrameConverter.h"
#include "FrameConverter.h"

namespace kvl
{
// What both components accept and give: every format the frame converter knows, host
// memory, 1 to 16384 pixels each way.
struct KVLVideoFrameLimits
{
    static const kvl_int32 kMinSize = 1;
    static const kvl_int32 kMaxSize = 16384;
    static std::vector<KVL_SURFACE_FORMAT> Formats();
    static std::vector<KVL_MEMORY_TYPE> MemoryTypes();
    static bool Accepts(KVL_SURFACE_FORMAT format);
    static bool AcceptsMemory(KVL_MEMORY_TYPE type);
    static bool AcceptsSize(kvl_int32 width, kvl_int32 height);
};

class KVLVideoFrameComponent : public KVLComponentBase
{
public:
    static const wchar_t* TraceScope() { return L"KVLVideoFrameComponent"; }

    KVLVideoFrameComponent(KVLContext* pContext, const wchar_t* type, kvl_int32 codec);
    ~KVLVideoFrameComponent() override;

    KVL_RESULT Init(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height) override;
    KVL_RESULT Terminate() override;
    KVL_RESULT SubmitInput(KVLData* pData) override;
    KVL_RESULT QueryOutput(KVLData** ppData) override;

protected:
    struct Settings
    {
        KVL_SURFACE_FORMAT outputFormat;
        kvl_int32 outputWidth;
        kvl_int32 outputHeight;
        KVL_COLOR_STANDARD standard;
        bool useCrop;           // crop relative to the input's own crop
        KVLPictureRect crop;
        KVLColorAdjustment adjust;
        KVL_MEMORY_TYPE outputMemory;  // KVL_MEMORY_UNKNOWN: the input's (host without a compute device)
    };
    // Reads the component's properties for an input of that format and size.
    virtual KVL_RESULT ReadSettings(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                    Settings* pSettings) = 0;
    // On the host, or on the GPU where the context has a compute device; the memory types taken
    // and given.
    KVLCapsDescription DescribeFrames();

    // Property readers: KVL_OK with the default when absent, KVL_INVALID_ARG for a wrong type.
    KVL_RESULT ReadInt(const wchar_t* name, kvl_int64 fallback, kvl_int64* pValue);
    KVL_RESULT ReadDouble(const wchar_t* name, double fallback, double* pValue);
    KVL_RESULT ReadSize(const wchar_t* name, kvl_int32 width, kvl_int32 height, kvl_int32* pWidth,
                        kvl_int32* pHeight);
    // "CropRect" in input pixels, inside width x height; the whole input when absent.
    KVL_RESULT ReadCrop(kvl_int32 width, kvl_int32 height, KVLPictureRect* pCrop, bool* pSet);

private:
    KVLPictureRect PictureOf(KVLSurface* pInput) const;
    KVL_RESULT Convert(KVLSurface* pInput, KVLSurface** ppOutput);
    KVL_RESULT ConvertOnHost(KVLSurface* pInput, const KVLPictureRect& region, KVL_MEMORY_TYPE outputType,
                             KVLSurface** ppOutput);
    KVL_RESULT ConvertOnDevice(KVLDeviceCompute* pDevice, KVLSurface* pInput, const KVLPictureRect& region,
                               KVL_MEMORY_TYPE outputType, KVLSurface** ppOutput);
    KVL_RESULT Deliver(KVLSurface* pMade, KVL_MEMORY_TYPE type, KVLSurface** ppOutput);
    KVLDeviceCompute* ComputeDeviceFor(KVL_MEMORY_TYPE inputType);
    // An output surface of the set format and size in that memory: a pooled one nobody else
    // holds, or a new one.
    KVL_RESULT TakeOutputSurface(KVL_MEMORY_TYPE type, KVLSurface** ppSurface);

    bool m_initialized;
    bool m_ended;
    KVL_SURFACE_FORMAT m_format;
    kvl_int32 m_width;  // the input picture's size, as Init named it
    kvl_int32 m_height;
    Settings m_settings;
    KVLFrameConverter m_converter;
    KVLPictureRect m_lastRegion;  // the region m_converter is set up for
    KVLComputeFrameConverter m_compute;
    bool m_computeFailed;  // the compute device failed once since Init: the host path serves
    bool m_outputMemorySaid;  // the output memory's refusal was traced since Init
    KVLInterfacePtr<KVLData> m_pOutput;
    // Outputs handed out before; reused once their takers let go (allocating and touching
    // fresh pages costs more than the conversion itself).
    std::vector<KVLInterfacePtr<KVLSurface>> m_pool;
};
}
