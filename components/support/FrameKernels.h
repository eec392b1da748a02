// The per-row steps of the frame converter, in a plain form and two vector forms (SSE2, AVX2)
// that give the same values bit for bit. Samples are fixed point: 8-bit values times 64 after the
// vertical step ("Q6", unsigned 16-bit), times 16 after the horizontal step ("Q4", signed
// 16-bit, may leave 0..4080 after colour conversion until packed).
#pragma once

#include <stdint.h>

namespace kvl
{
// Colour matrix rows in 1/4096 units: out = (c0 * a + c1 * b + c2 * c + 2048) >> 12.
struct KVLYuvToRgbMatrix
{
    int16_t y;   // luma gain, applied to Y - 16
    int16_t rv;  // V - 128 into R
    int16_t gu;  // U - 128 into G
    int16_t gv;  // V - 128 into G
    int16_t bu;  // U - 128 into B
};

struct KVLFrameKernels
{
    // out[k] = (r0[k] * (256 - w) + r1[k] * w + 2) >> 2, k < n.
    void (*verticalBlend)(const uint8_t* r0, const uint8_t* r1, int w, uint16_t* out, int n);
    // out[d] = (v[d] + 2) >> 2: the horizontal step at scale 1 for a channel of step 1.
    void (*horizontalCopy)(const uint16_t* v, int16_t* out, int n);
    // Doubles a chroma row: c[-1] and c[n] hold the edge values; out[2m] = (c[m-1] + 3c[m] + 8) >> 4,
    // out[2m+1] = (3c[m] + c[m+1] + 8) >> 4, for count outputs.
    void (*horizontalDouble)(const uint16_t* c, int16_t* out, int count);
    // Splits interleaved pairs: c0[j] = v[2j], c1[j] = v[2j+1].
    void (*deinterleave)(const uint16_t* v, uint16_t* c0, uint16_t* c1, int n);
    void (*yuvToRgb)(const int16_t* y, const int16_t* u, const int16_t* v, int16_t* r, int16_t* g, int16_t* b,
                     int n, const KVLYuvToRgbMatrix& m);
    // Rounds to 8 bits with saturation: out[k] = clamp((in[k] + 8) >> 4).
    void (*pack8)(const int16_t* in, uint8_t* out, int n);
    // Four channels interleaved in the given memory order, 4 bytes per pixel.
    void (*pack32)(const int16_t* const c[4], uint8_t* out, int n);
};

const KVLFrameKernels& KVLScalarFrameKernels();
// The SSE2 kernels; null when the processor has no SSE2.
const KVLFrameKernels* KVLVectorFrameKernels();
// The AVX2 kernels; null when the processor (or the system, which must save the wide
// registers) has no AVX2.
const KVLFrameKernels* KVLAvx2FrameKernels();
}
