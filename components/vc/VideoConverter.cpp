// kvl-component-vc: the video converter. Each host surface becomes a host surface of the
// format and size set in its properties ("OutputFormat", "OutputSize", "ColorStandard", and
// "CropRect" relative to the input's crop).
#include "support/VideoFrameComponent.h"

namespace kvl
{
// Leaves the conversion to the base class and adds what differs for the converter: its capability
// entry and how the properties become Settings.
class KVLVideoConverterImpl : public KVLVideoFrameComponent
{
public:
    static const wchar_t* TraceScope() { return L"KVLVideoConverterImpl"; }

    KVLVideoConverterImpl(KVLContext* pContext, kvl_int32 codec)
        : KVLVideoFrameComponent(pContext, L"VideoConverter", codec)
    {
    }

protected:
    KVLCapsDescription Describe() override
    {
        KVLCapsDescription d = DescribeFrames();
        // KVLCapabilityManagerImpl::GetConverterCaps queries for this same interface ID.
        d.answers.push_back(KVLConverterCaps::IID());
        return d;
    }

    KVL_RESULT ReadSettings(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, Settings* pSettings) override
    {
        kvl_int64 outputFormat = 0, standard = 0;
        // The input's own format is the fallback, so without the property the format stays as it
        // is.
        KVL_RETURN_IF_FAILED(ReadInt(KVL_VIDEO_OUTPUT_FORMAT, format, &outputFormat));
        KVL_RETURN_IF_FAILED(ReadInt(KVL_VIDEO_COLOR_STANDARD, KVL_COLOR_STANDARD_BT601, &standard));
        KVL_RETURN_IF_FALSE(standard == KVL_COLOR_STANDARD_BT601 || standard == KVL_COLOR_STANDARD_BT709,
                            KVL_INVALID_ARG, L"Init: colour standard %d is not supported", int(standard));
        *pSettings = Settings();
        pSettings->outputFormat = KVL_SURFACE_FORMAT(outputFormat);
        pSettings->standard = KVL_COLOR_STANDARD(standard);
        // The crop has to be read before the size, because its width and height are the fallback
        // for the output. With a 1920x1080 input and a 640x360 crop, no output size set means
        // 640x360; without a crop it means 1920x1080.
        KVL_RETURN_IF_FAILED(ReadCrop(width, height, &pSettings->crop, &pSettings->useCrop));
        return ReadSize(KVL_VIDEO_OUTPUT_SIZE, pSettings->crop.width, pSettings->crop.height, &pSettings->outputWidth,
                        &pSettings->outputHeight);
    }
};
}

// The processor defines a function of the same name and signature, so the two cannot be linked
// into one module.
KVL_COMPONENT_EXPORT KVL_RESULT KVLCreateComponentInt(kvl::KVLContext* pContext, kvl::kvl_int32 codec,
                                                      kvl::KVLComponent** ppComponent)
{
    return kvl::KVLCreateComponentOf<kvl::KVLVideoConverterImpl>(pContext, codec, ppComponent);
}
