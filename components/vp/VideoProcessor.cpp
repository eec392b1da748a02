// kvl-component-vp: the video processor. Crops ("CropRect", relative to the input's crop),
// scales ("OutputSize") and adjusts brightness, contrast and saturation of host surfaces,
// keeping their format.
#include "support/VideoFrameComponent.h"

namespace kvl
{
// Unlike the converter, it takes no output format from the properties, and it fills in the colour
// adjustment as well as crop, size and colour standard.
class KVLVideoProcessorImpl : public KVLVideoFrameComponent
{
public:
    static const wchar_t* TraceScope() { return L"KVLVideoProcessorImpl"; }

    KVLVideoProcessorImpl(KVLContext* pContext, kvl_int32 codec)
        : KVLVideoFrameComponent(pContext, L"VideoProcessor", codec)
    {
    }

protected:
    KVLCapsDescription Describe() override
    {
        KVLCapsDescription d = DescribeFrames();
        d.answers.push_back(KVLProcessorCaps::IID());
        // These operations match what ReadSettings takes from the properties; a new adjustment
        // needs an entry in both places.
        d.operations = {KVL_VIDEO_PROCESSOR_CROP, KVL_VIDEO_PROCESSOR_SCALE, KVL_VIDEO_PROCESSOR_BRIGHTNESS,
                        KVL_VIDEO_PROCESSOR_CONTRAST, KVL_VIDEO_PROCESSOR_SATURATION};
        return d;
    }

    KVL_RESULT ReadSettings(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, Settings* pSettings) override
    {
        *pSettings = Settings();
        // The format is fixed to the input's; the colour standard is still read and checked below.
        pSettings->outputFormat = format;
        bool set = false;
        KVL_RETURN_IF_FAILED(ReadCrop(width, height, &pSettings->crop, &set));
        // The crop can be applied unconditionally, since ReadCrop gives the whole input when the
        // property is absent. That is why the value of "set" is not used.
        pSettings->useCrop = true;
        kvl_int64 standard = 0;
        KVL_RETURN_IF_FAILED(ReadInt(KVL_VIDEO_COLOR_STANDARD, KVL_COLOR_STANDARD_BT601, &standard));
        KVL_RETURN_IF_FALSE(standard == KVL_COLOR_STANDARD_BT601 || standard == KVL_COLOR_STANDARD_BT709,
                            KVL_INVALID_ARG, L"Init: colour standard %d is not supported", int(standard));
        pSettings->standard = KVL_COLOR_STANDARD(standard);
        KVLColorAdjustment& a = pSettings->adjust;
        // All three are read before a range is checked, so a saturation of the wrong type is
        // reported as KVL_INVALID_ARG even if the brightness is out of range too.
        KVL_RETURN_IF_FAILED(ReadDouble(KVL_VIDEO_BRIGHTNESS, 0.0, &a.brightness));
        KVL_RETURN_IF_FAILED(ReadDouble(KVL_VIDEO_CONTRAST, 1.0, &a.contrast));
        KVL_RETURN_IF_FAILED(ReadDouble(KVL_VIDEO_SATURATION, 1.0, &a.saturation));
        // Values outside the limits are refused, not clamped: a contrast of 7.99 passes, 8.0
        // fails. A NaN fails as well, because each comparison with it is false.
        KVL_RETURN_IF_FALSE(a.brightness >= -255.0 && a.brightness <= 255.0, KVL_OUT_OF_RANGE);
        KVL_RETURN_IF_FALSE(a.contrast >= 0.0 && a.contrast <= 7.99, KVL_OUT_OF_RANGE);
        KVL_RETURN_IF_FALSE(a.saturation >= 0.0 && a.saturation <= 7.99, KVL_OUT_OF_RANGE);
        // Needs the crop read above: its size is the output size when none is set, so cropping
        // alone does not scale.
        return ReadSize(KVL_VIDEO_OUTPUT_SIZE, pSettings->crop.width, pSettings->crop.height,
                        &pSettings->outputWidth, &pSettings->outputHeight);
    }

};
}

KVL_COMPONENT_EXPORT KVL_RESULT KVLCreateComponentInt(kvl::KVLContext* pContext, kvl::kvl_int32 codec,
                                                      kvl::KVLComponent** ppComponent)
{
    return kvl::KVLCreateComponentOf<kvl::KVLVideoProcessorImpl>(pContext, codec, ppComponent);
}
