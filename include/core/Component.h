/// @file
/// Components and their capabilities. Encoders, decoders, the stream parser, the video
/// converter and the video processor live in component libraries that include this header;
/// the core library finds them by identifier (KVLCreateComponent) and asks them what they can
/// do (KVLCreateCapsManager).
///
/// Ownership: create functions and capability queries hand out one reference. A component
/// created for a context keeps that context as a plain pointer: release the component before
/// the context terminates. KVLIOCapsImpl is constant once built and may be read from any
/// thread; components and capability managers are used by one thread at a time.
#pragma once

#include <utility>
#include <vector>

#include "Context.h"

namespace kvl
{
/// One input or output of a component: resolution range, vertical alignment, interlace
/// support, and the surface formats and memory types it takes, each marked native or not.
class KVLIOCaps : public virtual KVLInterface
{
public:
    /// No identifier of its own: answers KVLInterface only.
    static KVLGuid IID() { return KVLInterface::IID(); }
    /// Either pointer may be null.
    virtual void GetWidthRange(kvl_int32* pMin, kvl_int32* pMax) const = 0;
    /// The smallest and largest picture height; either pointer may be null.
    virtual void GetHeightRange(kvl_int32* pMin, kvl_int32* pMax) const = 0;
    /// The row alignment pictures need (-1 when none is stated).
    virtual kvl_int32 GetVertAlign() const = 0;
    /// The number of surface formats taken.
    virtual kvl_int32 GetNumOfFormats() const = 0;
    /// KVL_INVALID_ARG (nothing written) for an index outside 0..count-1; null outs are skipped.
    virtual KVL_RESULT GetFormatAt(kvl_int32 index, KVL_SURFACE_FORMAT* pFormat, bool* pNative) const = 0;
    /// The number of memory types taken.
    virtual kvl_int32 GetNumOfMemoryTypes() const = 0;
    /// The index-th memory type and whether it is native; KVL_INVALID_ARG (nothing written) for an
    /// index outside 0..count-1; null outs are skipped.
    virtual KVL_RESULT GetMemoryTypeAt(kvl_int32 index, KVL_MEMORY_TYPE* pType, bool* pNative) const = 0;
    /// True when interlaced pictures are taken.
    virtual bool IsInterlacedSupported() const = 0;
};

/// The base of component libraries' input and output descriptions. Lists keep the order of
/// first appearance; a value listed twice keeps its first flag (native lists are added first).
class KVL_CORE_LINK KVLIOCapsImpl : public KVLInterfaceImpl<KVLIOCaps>
{
public:
    void GetWidthRange(kvl_int32* pMin, kvl_int32* pMax) const override;
    /// The stored minimum and maximum height; null outs are skipped.
    void GetHeightRange(kvl_int32* pMin, kvl_int32* pMax) const override;
    /// The stored vertical alignment.
    kvl_int32 GetVertAlign() const override;
    /// Entries of the format list.
    kvl_int32 GetNumOfFormats() const override;
    KVL_RESULT GetFormatAt(kvl_int32 index, KVL_SURFACE_FORMAT* pFormat, bool* pNative) const override;
    /// Entries of the memory-type list.
    kvl_int32 GetNumOfMemoryTypes() const override;
    /// The index-th entry of the memory-type list; KVL_INVALID_ARG outside 0..count-1.
    KVL_RESULT GetMemoryTypeAt(kvl_int32 index, KVL_MEMORY_TYPE* pType, bool* pNative) const override;
    /// The stored interlace flag.
    bool IsInterlacedSupported() const override;

protected:
    /// Ranges and alignment -1, no interlace, empty lists.
    KVLIOCapsImpl();
    /// Stores the ranges, alignment and interlace flag, then adds the native formats, the other
    /// formats, the native memory types and the other memory types, in that order.
    KVLIOCapsImpl(kvl_int32 minWidth, kvl_int32 maxWidth, kvl_int32 minHeight, kvl_int32 maxHeight,
                  kvl_int32 vertAlign, bool interlaced, kvl_int32 numNativeFormats,
                  const KVL_SURFACE_FORMAT* pNativeFormats, kvl_int32 numOtherFormats,
                  const KVL_SURFACE_FORMAT* pOtherFormats, kvl_int32 numNativeMemoryTypes,
                  const KVL_MEMORY_TYPE* pNativeMemoryTypes, kvl_int32 numOtherMemoryTypes,
                  const KVL_MEMORY_TYPE* pOtherMemoryTypes);
    ~KVLIOCapsImpl() override;

    /// Replaces the four range values.
    void SetResolution(kvl_int32 minWidth, kvl_int32 maxWidth, kvl_int32 minHeight, kvl_int32 maxHeight);
    /// Replaces the vertical alignment.
    void SetVertAlign(kvl_int32 alignment);
    /// Replaces the interlace flag.
    void SetInterlacedSupport(bool interlaced);
    /// A null array or a count below 1 adds nothing.
    void PopulateSurfaceFormats(kvl_int32 count, const KVL_SURFACE_FORMAT* pFormats, bool native);
    /// Appends each memory type not yet listed, with the flag; a null array or a count below 1 adds
    /// nothing.
    void PopulateMemoryTypes(kvl_int32 count, const KVL_MEMORY_TYPE* pTypes, bool native);

private:
    kvl_int32 m_minWidth;
    kvl_int32 m_maxWidth;
    kvl_int32 m_minHeight;
    kvl_int32 m_maxHeight;
    kvl_int32 m_vertAlign;
    bool m_interlaced;
    std::vector<std::pair<KVL_SURFACE_FORMAT, bool>> m_formats;
    std::vector<std::pair<KVL_MEMORY_TYPE, bool>> m_memoryTypes;
};

/// How a component does its work.
enum KVL_ACCELERATION_TYPE : int32_t
{
    KVL_ACCEL_NOT_PRESENT = 0,  ///< it cannot do its work on this machine
    KVL_ACCEL_SOFTWARE = 1,     ///< on the host's processor
    KVL_ACCEL_GPU = 2,          ///< through a compute or graphics device
    KVL_ACCEL_HARDWARE = 3,     ///< in a fixed-function unit
};

/// The common base of every capability interface: what a component offers, whichever way it
/// was asked. The IO descriptions are handed out with one reference.
class KVLCaps : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x11ab5edd, 0x2adc, 0x4619, 0x87, 0x14, 0x6d, 0x03, 0x49, 0x9d, 0xd3, 0x32);
    }
    /// How the component does its work on this machine.
    virtual KVL_ACCELERATION_TYPE GetAccelerationType() const = 0;
    /// The number of inputs described.
    virtual kvl_int32 GetNumOfInputs() const = 0;
    /// KVL_INVALID_ARG for an index outside 0..count-1, KVL_INVALID_POINTER for a null out.
    virtual KVL_RESULT GetInputAt(kvl_int32 index, KVLIOCaps** ppCaps) const = 0;
    /// The number of outputs described.
    virtual kvl_int32 GetNumOfOutputs() const = 0;
    /// The index-th output's description with one reference; KVL_INVALID_ARG for an index outside
    /// 0..count-1, KVL_INVALID_POINTER for a null out.
    virtual KVL_RESULT GetOutputAt(kvl_int32 index, KVLIOCaps** ppCaps) const = 0;
};

/// Asked by KVLCapabilityManager::GetComponentCaps; Init gathers the description.
class KVLComponentCaps : public virtual KVLCaps
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xf2c9f280, 0xa09d, 0x4529, 0xb9, 0x72, 0x1b, 0xca, 0xcc, 0x8f, 0x4e, 0x7e);
    }
    /// Gathers the description; the capability manager calls it before handing the object out.
    virtual KVL_RESULT Init() = 0;
};

/// Asked by GetComponentCapsWithContext: the description for that context's devices. Init
/// takes over one reference to the context.
class KVLComponentCapsWithContext : public virtual KVLCaps
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x13edc753, 0x0795, 0x49fc, 0xb0, 0xae, 0x69, 0x4c, 0x33, 0x6c, 0xe3, 0xe5);
    }
    /// Gathers the description for pContext's devices, taking over one reference to it.
    virtual KVL_RESULT Init(KVLContext* pContext) = 0;
};

/// The YUV <-> RGB matrix of a conversion (video-range YUV, full-range RGB).
enum KVL_COLOR_STANDARD : int32_t
{
    KVL_COLOR_STANDARD_BT601 = 0,
    KVL_COLOR_STANDARD_BT709 = 1,
};

/// The video converter's description (component "KVLVideoConverter").
class KVLConverterCaps : public virtual KVLCaps
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xc71959b4, 0xf025, 0x4c8a, 0xa3, 0x18, 0x32, 0xe5, 0xb9, 0xd6, 0x03, 0xb5);
    }
    /// Gathers the description; the capability manager calls it before handing the object out.
    virtual KVL_RESULT Init() = 0;
    /// True when the output size may differ from the input's.
    virtual bool IsScalingSupported() const = 0;
    /// True when the converter converts with that matrix.
    virtual bool IsColorStandardSupported(KVL_COLOR_STANDARD standard) const = 0;
};

/// What a video processor may do to a picture.
enum KVL_VIDEO_PROCESSOR_OPERATION : int32_t
{
    KVL_VIDEO_PROCESSOR_CROP = 0,
    KVL_VIDEO_PROCESSOR_SCALE = 1,
    KVL_VIDEO_PROCESSOR_BRIGHTNESS = 2,
    KVL_VIDEO_PROCESSOR_CONTRAST = 3,
    KVL_VIDEO_PROCESSOR_SATURATION = 4,
    KVL_VIDEO_PROCESSOR_DEINTERLACE = 5,
};

/// The video processor's description (component "KVLVideoProcessor"). Init takes over one
/// reference to the context.
class KVLProcessorCaps : public virtual KVLCaps
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x367247f4, 0x25a0, 0x47d1, 0x9d, 0x5b, 0x90, 0x01, 0x78, 0x97, 0xea, 0xdc);
    }
    /// Gathers the description for pContext's devices, taking over one reference to it.
    virtual KVL_RESULT Init(KVLContext* pContext) = 0;
    /// True when the processor performs that operation.
    virtual bool IsOperationSupported(KVL_VIDEO_PROCESSOR_OPERATION operation) const = 0;
};

/// What every component offers: configured through its property bag, then Init; data goes
/// in through SubmitInput and comes out through QueryOutput.
class KVLComponent : public virtual KVLPropertyStorage
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x5b0c1e7a, 0x3d42, 0x4f8e, 0x9a, 0x61, 0x2c, 0x77, 0xe0, 0x4b, 0x18, 0xd5);
    }
    /// Input format and picture size; properties are read here.
    virtual KVL_RESULT Init(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height) = 0;
    /// Drops the stream's state and any waiting output; Init may follow. KVL_NOT_INITIALIZED
    /// before Init.
    virtual KVL_RESULT Terminate() = 0;
    /// Null marks the end of the stream. KVL_INPUT_FULL while an output waits to be taken.
    virtual KVL_RESULT SubmitInput(KVLData* pData) = 0;
    /// One reference to the next output; KVL_REPEAT when none is ready, KVL_EOF after the end.
    virtual KVL_RESULT QueryOutput(KVLData** ppData) = 0;
};

/// Properties every component sets: its kind ("VideoEncoder", "VideoDecoder",
/// "StreamParser", "VideoConverter", "VideoProcessor") and the codec value it was made for.
constexpr const wchar_t* KVL_COMPONENT_TYPE = L"ComponentType";  ///< wide string
constexpr const wchar_t* KVL_COMPONENT_CODEC = L"CodecId";       ///< int64, a KVL_CODEC_ID

/// Converter and processor properties, read by Init.
constexpr const wchar_t* KVL_VIDEO_OUTPUT_FORMAT = L"OutputFormat";  ///< int64 KVL_SURFACE_FORMAT; default: input
constexpr const wchar_t* KVL_VIDEO_OUTPUT_SIZE = L"OutputSize";      ///< size; default: input (cropped) size
constexpr const wchar_t* KVL_VIDEO_COLOR_STANDARD = L"ColorStandard";  ///< int64 KVL_COLOR_STANDARD; default BT.601
constexpr const wchar_t* KVL_VIDEO_CROP = L"CropRect";        ///< rect in input pixels; default: the input's crop
constexpr const wchar_t* KVL_VIDEO_BRIGHTNESS = L"Brightness";  ///< double, luma steps added, -255..255; default 0
constexpr const wchar_t* KVL_VIDEO_CONTRAST = L"Contrast";      ///< double, 0..8; default 1
constexpr const wchar_t* KVL_VIDEO_SATURATION = L"Saturation";  ///< double, 0..8; default 1
/// int64 KVL_MEMORY_TYPE of the output; default: the input's (host without a compute device).
constexpr const wchar_t* KVL_VIDEO_OUTPUT_MEMORY = L"OutputMemoryType";

/// The entry point a component library exports (caller removes the arguments): the context
/// and ppComponent as the caller gave them, and the codec value of the identifier's row.
typedef KVL_RESULT (*KVLCreateComponentProc)(KVLContext* pContext, kvl_int32 codec, KVLComponent** ppComponent);

/// Describes components before they are created, from a private context of its own.
class KVLCapabilityManager : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x8e2fe2e6, 0xb88e, 0x49b6, 0xbb, 0x7e, 0x9e, 0x53, 0xf8, 0xb1, 0xb3, 0x95);
    }
    /// KVL_ALREADY_INITIALIZED when initialised; otherwise the private context's result.
    virtual KVL_RESULT InitDX9(void* pDX9Device) = 0;
    /// The same with the private context's InitDX11.
    virtual KVL_RESULT InitDX11(void* pDX11Device, KVL_DX_VERSION dxVersionRequired) = 0;
    virtual KVL_RESULT InitReserved1(void* pReserved) = 0;  ///< KVL_NOT_SUPPORTED
    virtual KVL_RESULT InitReserved2(void* pReserved) = 0;  ///< KVL_NOT_SUPPORTED
    /// KVL_NOT_INITIALIZED when not initialised; otherwise terminates the private context.
    virtual KVL_RESULT Terminate() = 0;
    /// The component's own description; creation failures come back unchanged, *ppCaps untouched.
    virtual KVL_RESULT GetComponentCaps(const wchar_t* id, KVLCaps** ppCaps) = 0;
    /// The description for the private context's devices.
    virtual KVL_RESULT GetComponentCapsWithContext(const wchar_t* id, KVLCaps** ppCaps) = 0;
    /// The video converter's description (KVLConverterCaps, reached through its KVLCaps base).
    virtual KVL_RESULT GetConverterCaps(KVLCaps** ppCaps) = 0;
};

extern "C" {
/// Loads the component library that serves id (from the core library's folder, the
/// executable's folder, then the standard search) and lets it create the component.
/// KVL_NOT_SUPPORTED for an id not in the table (compared whole and case-sensitive),
/// KVL_FAIL when no library loads, KVL_NOT_FOUND when it lacks the entry point, otherwise
/// the entry point's result. Null id or ppComponent: KVL_INVALID_POINTER, nothing loaded.
KVL_CORE_LINK KVL_RESULT KVLCreateComponent(KVLContext* pContext, const wchar_t* id, KVLComponent** ppComponent);
/// KVL_FAIL for a null ppManager.
KVL_CORE_LINK KVL_RESULT KVLCreateCapsManager(KVLCapabilityManager** ppManager);
}
}
