// The NV12 -> BGRA colour conversion (BT.601, limited range) as an OpenCL kernel, and the
// same conversion on the host, for the tests, the benchmarks and the demo. Both follow the
// video converter's rules, so all three give the same bytes: chroma sited at the centre of
// its 2x2 block and interpolated bilinearly (weights in 1/256, edges repeated), samples
// carried as 8-bit values times 64 after the vertical step and times 16 after the
// horizontal one, and the colour matrix in 1/4096 steps.
//
// The kernel reads both planes through SetArgPlaneY: the Y plane as it is, and the UV plane
// seen as one-byte pixels (U at x = 2i, V at 2i + 1). This works whether the device holds
// the UV plane as CL_RG (converted to CL_R it is twice as wide) or, on a device without
// CL_RG images, as a CL_R image twice as wide already. The output is bound with
// SetArgPlaneBGRA (channel order B, G, R, A in memory; the kernel writes R, G, B, A). It is
// launched over exactly the picture: the global size is the picture's width and height.
#pragma once

static const char kNv12ToBgraSource[] =
    "// Chroma position of a picture position p: p / 2 - 1/4, in 1/256, inside 0..last.\n"
    "int2 chroma_tap(int p, int last)\n"
    "{\n"
    "    int s = clamp(128 * p - 64, 0, 256 * last);\n"
    "    return (int2)(s >> 8, s & 255);\n"
    "}\n"
    "__kernel void nv12_to_bgra(__read_only image2d_t y, __read_only image2d_t uv,\n"
    "                           __write_only image2d_t bgra)\n"
    "{\n"
    "    const sampler_t s = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_CLAMP_TO_EDGE | CLK_FILTER_NEAREST;\n"
    "    int2 p = (int2)(get_global_id(0), get_global_id(1));\n"
    "    int width = get_global_size(0), height = get_global_size(1);\n"
    "    int lastX = (width + 1) / 2 - 1, lastY = (height + 1) / 2 - 1;\n"
    "    int2 tx = chroma_tap(p.x, lastX), ty = chroma_tap(p.y, lastY);\n"
    "    int x0 = tx.x, x1 = min(tx.x + 1, lastX), y0 = ty.x, y1 = min(ty.x + 1, lastY);\n"
    "    int c[2];\n"
    "    for (int k = 0; k < 2; ++k)\n"
    "    {\n"
    "        int a0 = read_imageui(uv, s, (int2)(2 * x0 + k, y0)).x, a1 = read_imageui(uv, s, (int2)(2 * x0 + k, y1)).x;\n"
    "        int b0 = read_imageui(uv, s, (int2)(2 * x1 + k, y0)).x, b1 = read_imageui(uv, s, (int2)(2 * x1 + k, y1)).x;\n"
    "        int va = (a0 * (256 - ty.y) + a1 * ty.y + 2) >> 2, vb = (b0 * (256 - ty.y) + b1 * ty.y + 2) >> 2;\n"
    "        c[k] = ((va * (256 - tx.y) + vb * tx.y + 512) >> 10) - 2048;\n"
    "    }\n"
    "    int luma = 4769 * ((int)read_imageui(y, s, p).x * 16 - 256);\n"
    "    int r = (luma + 6537 * c[1] + 2048) >> 12;\n"
    "    int g = (luma - 1605 * c[0] - 3330 * c[1] + 2048) >> 12;\n"
    "    int b = (luma + 8263 * c[0] + 2048) >> 12;\n"
    "    write_imageui(bgra, p, (uint4)(clamp((r + 8) >> 4, 0, 255), clamp((g + 8) >> 4, 0, 255),\n"
    "                                   clamp((b + 8) >> 4, 0, 255), 255));\n"
    "}\n";

// The same rules on the host: host planes (pitches in bytes) into a BGRA picture.
inline void Nv12ToBgraHost(const unsigned char* pY, size_t yPitch, const unsigned char* pUV, size_t uvPitch, int width,
                           int height, unsigned char* pBgra, size_t bgraPitch)
{
    auto tap = [](int p, int last, int* i0, int* i1, int* w) {
        int s = 128 * p - 64;
        s = s < 0 ? 0 : s > 256 * last ? 256 * last : s;
        *i0 = s >> 8;
        *w = s & 255;
        *i1 = *i0 + 1 < last ? *i0 + 1 : last;
    };
    auto clamp8 = [](int v) { return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v); };
    int lastX = (width + 1) / 2 - 1, lastY = (height + 1) / 2 - 1;
    for (int r = 0; r < height; ++r)
    {
        int y0, y1, wy;
        tap(r, lastY, &y0, &y1, &wy);
        for (int x = 0; x < width; ++x)
        {
            int x0, x1, wx;
            tap(x, lastX, &x0, &x1, &wx);
            int c[2];
            for (int k = 0; k < 2; ++k)
            {
                auto at = [&](int col, int row) { return int(pUV[size_t(row) * uvPitch + size_t(2 * col + k)]); };
                int va = (at(x0, y0) * (256 - wy) + at(x0, y1) * wy + 2) >> 2;
                int vb = (at(x1, y0) * (256 - wy) + at(x1, y1) * wy + 2) >> 2;
                c[k] = ((va * (256 - wx) + vb * wx + 512) >> 10) - 2048;
            }
            int luma = 4769 * (int(pY[size_t(r) * yPitch + x]) * 16 - 256);
            unsigned char* out = pBgra + size_t(r) * bgraPitch + size_t(x) * 4;
            out[2] = clamp8((((luma + 6537 * c[1] + 2048) >> 12) + 8) >> 4);
            out[1] = clamp8((((luma - 1605 * c[0] - 3330 * c[1] + 2048) >> 12) + 8) >> 4);
            out[0] = clamp8((((luma + 8263 * c[0] + 2048) >> 12) + 8) >> 4);
            out[3] = 255;
        }
    }
}
