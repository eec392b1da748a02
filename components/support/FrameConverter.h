// Converts one host picture into another format and size: bilinear sampling of every plane
// at the destination's pixel centres (chroma sited at the centre of its block), colour
// conversion with the BT.601 or BT.709 matrix (video range YUV, full range RGB and GRAY8),
// an optional brightness, contrast and saturation adjustment, and chroma averaged over its
// block for subsampled destinations. A conversion that changes nothing (same layout and size,
// no adjustment, the region starting on a chroma block) copies the samples as they are.
// One object per conversion set-up, one thread at a time.
#pragma once

#include <vector>

#include "FrameKernels.h"
#include "core/Component.h"

namespace kvl
{
// A host picture: plane origins and row pitches in bytes.
struct KVLHostPicture
{
    uint8_t* planes[3];
    kvl_int32 pitches[3];
};

// In picture pixels.
struct KVLPictureRect
{
    kvl_int32 x;
    kvl_int32 y;
    kvl_int32 width;
    kvl_int32 height;
};

struct KVLColorAdjustment
{
    double brightness = 0.0;  // added to luma, in 8-bit steps
    double contrast = 1.0;    // luma gain around black
    double saturation = 1.0;  // chroma gain
    bool IsIdentity() const { return brightness == 0.0 && contrast == 1.0 && saturation == 1.0; }
};

// What a compute kernel needs to give the converter's answer for one set-up: the sampling
// taps and the colour constants, in the converter's own fixed point.
struct KVLConversionPlan
{
    enum
    {
        FAMILY_YUV,
        FAMILY_RGB,
        FAMILY_GRAY
    };
    int srcFamily;
    int channelCount;
    int channel[4];  // per source channel: 0 Y, 1 U, 2 V, 3 R, 4 G, 5 B, 6 A, 7 gray
    int plane[4];
    int present[4];  // 0: no sample of the channel lies in the region (it reads as 128)
    bool adjust;
    // Four integers per entry: first sample, second sample, weight of the second in 1/256, 0.
    // Rows: per source plane and destination row, plane rows. Columns: per source channel
    // and destination column, bytes from the start of a plane row.
    std::vector<int32_t> rows[3];
    std::vector<int32_t> columns[4];
    int toRgb[5];  // luma gain, V into R, U into G, V into G, U into B (1/4096)
    int toYuv[9];  // rows Y, U, V; columns R, G, B
    int gray[3];
    int contrast;
    int saturation;
    int brightness;  // in 1/16
};

// The forms of the per-row kernels, each giving the same bytes.
enum KVL_FRAME_KERNELS
{
    KVL_FRAME_KERNELS_PLAIN,
    KVL_FRAME_KERNELS_SSE2,
    KVL_FRAME_KERNELS_AVX2,
};

class KVLFrameConverter
{
public:
    KVLFrameConverter();
    ~KVLFrameConverter();

    static bool IsFormatSupported(KVL_SURFACE_FORMAT format);

    // The source region must be non-empty; formats must be supported (the callers check
    // both against their capabilities first).
    void Setup(KVL_SURFACE_FORMAT srcFormat, const KVLPictureRect& srcRect, KVL_SURFACE_FORMAT dstFormat,
               kvl_int32 dstWidth, kvl_int32 dstHeight, KVL_COLOR_STANDARD standard,
               const KVLColorAdjustment& adjust);
    // Writes the whole destination picture (dstWidth x dstHeight from its origin).
    void Convert(const KVLHostPicture& src, const KVLHostPicture& dst);
    // True when the set-up conversion is a plain copy of the region's samples.
    bool IsCopy() const;
    // The set-up conversion for a compute kernel.
    void Describe(KVLConversionPlan* pPlan) const;
    kvl_int32 DestinationWidth() const;
    kvl_int32 DestinationHeight() const;
    // The widest vector kernels the processor has are used (chosen at run time); false
    // forces the plain ones.
    void UseVectorUnits(bool use);
    // One form of the kernels; false (and no change) when the processor lacks it.
    bool UseKernels(KVL_FRAME_KERNELS form);
    static bool HasKernels(KVL_FRAME_KERNELS form);

private:
    struct Impl;
    Impl* m_pImpl;
};
}
