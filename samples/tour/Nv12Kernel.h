// The NV12 -> BGRA colour conversion (BT.601, limited range) as an OpenCL kernel, and the
// same conversion on the host, for the tests, the benchmarks and the demo.
//
// The kernel reads both planes through SetArgPlaneY: the Y plane as it is, and the UV plane
// seen as one-byte pixels (U at x = 2i, V at 2i + 1). This works whether the device holds
// the UV plane as CL_RG (converted to CL_R it is twice as wide) or, on a device without
// CL_RG images, as a CL_R image twice as wide already. The output is bound with
// SetArgPlaneBGRA (channel order B, G, R, A in memory; the kernel writes R, G, B, A).
#pragma once

#include <math.h>

static const char kNv12ToBgraSource[] =
    "__kernel void nv12_to_bgra(__read_only image2d_t y, __read_only image2d_t uv,\n"
    "                           __write_only image2d_t bgra)\n"
    "{\n"
    "    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
    "    int2 p = (int2)(get_global_id(0), get_global_id(1));\n"
    "    int c = (int)read_imageui(y, s, p).x - 16;\n"
    "    int2 q = (int2)((p.x / 2) * 2, p.y / 2);\n"
    "    int d = (int)read_imageui(uv, s, q).x - 128;\n"
    "    int e = (int)read_imageui(uv, s, (int2)(q.x + 1, q.y)).x - 128;\n"
    "    int r = (298 * c + 409 * e + 128) >> 8;\n"
    "    int g = (298 * c - 100 * d - 208 * e + 128) >> 8;\n"
    "    int b = (298 * c + 516 * d + 128) >> 8;\n"
    "    write_imageui(bgra, p, (uint4)(clamp(r, 0, 255), clamp(g, 0, 255), clamp(b, 0, 255), 255));\n"
    "}\n";

// One pixel of the host reference (floating point, rounded): B, G, R, A.
inline void Nv12ToBgraPixel(unsigned char y, unsigned char u, unsigned char v, unsigned char* pOut)
{
    double c = 1.164383 * (double(y) - 16.0), d = double(u) - 128.0, e = double(v) - 128.0;
    double rgb[3] = {c + 1.596027 * e, c - 0.391762 * d - 0.812968 * e, c + 2.017232 * d};
    for (int i = 0; i < 3; ++i)
    {
        double x = floor(rgb[i] + 0.5);
        pOut[2 - i] = static_cast<unsigned char>(x < 0 ? 0 : x > 255 ? 255 : x);
    }
    pOut[3] = 255;
}

// Host planes (pitches in bytes) into a BGRA picture.
inline void Nv12ToBgraHost(const unsigned char* pY, size_t yPitch, const unsigned char* pUV, size_t uvPitch, int width,
                           int height, unsigned char* pBgra, size_t bgraPitch)
{
    for (int r = 0; r < height; ++r)
        for (int x = 0; x < width; ++x)
        {
            const unsigned char* uv = pUV + size_t(r / 2) * uvPitch + size_t(x / 2) * 2;
            Nv12ToBgraPixel(pY[size_t(r) * yPitch + x], uv[0], uv[1], pBgra + size_t(r) * bgraPitch + size_t(x) * 4);
        }
}
