// The kernel object: values and buffers, the converting setters against the driver's format
// list, buffers over plane storage, the compile-time work-group size, and the memory objects
// held for arguments until the next enqueue.
#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
const char kKernels[] =
    "__kernel void values(__global int* out, int a, long b, float c)\n"
    "{ out[0] = a; out[1] = (int)b; out[2] = (int)(b >> 32); out[3] = as_int(c); }\n"
    "__kernel void fill(__global uchar* p) { p[get_global_id(0)] = (uchar)(get_global_id(0) * 7); }\n"
    "__kernel __attribute__((reqd_work_group_size(8, 4, 1))) void fixed(__global int* p) { p[0] = 0; }\n"
    "__kernel void touch(__read_only image2d_t a, __read_only image2d_t b) { }\n";

class KernelObject : public KernelFixture
{
protected:
    KernelObject() : KernelFixture(kKernels) {}
};
}

TEST_F(KernelObject, ValuesAndBuffersReachTheKernel)
{
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("values");
    KVLInterfacePtr<KVLBuffer> out;
    ASSERT_EQ(s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 16, &out), KVL_OK);
    EXPECT_EQ(k->SetArgBuffer(0, out), KVL_OK);
    EXPECT_EQ(k->SetArgInt32(1, -123456), KVL_OK);
    EXPECT_EQ(k->SetArgInt64(2, 0x1122334455667788ll), KVL_OK);
    EXPECT_EQ(k->SetArgFloat(3, 2.5f), KVL_OK);
    size_t one = 1;
    ASSERT_EQ(k->ExecuteAndWait(1, nullptr, &one, nullptr), KVL_OK);
    kvl_int32 got[4] = {};
    s.pDeviceCompute->CopyBufferToHost(got, out->GetNative(), 0, sizeof(got), true);
    float f = 0;
    memcpy(&f, &got[3], 4);
    EXPECT_EQ(got[0], -123456);
    EXPECT_EQ(kvl_uint32(got[1]), 0x55667788u);
    EXPECT_EQ(got[2], 0x11223344);
    EXPECT_EQ(f, 2.5f);
}

TEST_F(KernelObject, HeldArgumentsAreReleasedRightAfterTheEnqueue)
{
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("touch");
    KVLInterfacePtr<KVLSurface> a = Surface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA);
    KVLInterfacePtr<KVLSurface> b = Surface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA);
    s.pDeviceCompute->FinishQueue();
    cl_uint base = layer.Live();
    ASSERT_EQ(k->SetArgPlaneBGRA(0, a->GetPlaneAt(0)), KVL_OK);
    EXPECT_EQ(layer.Live(), base + 1);  // the converted image, owned by the kernel object alone
    ASSERT_EQ(k->SetArgPlaneBGRA(0, b->GetPlaneAt(0)), KVL_OK);
    EXPECT_EQ(layer.Live(), base + 1);  // bound again: the earlier one is gone
    ASSERT_EQ(k->SetArgPlane(1, b->GetPlaneAt(0)), KVL_OK);
    size_t global[2] = {64, 16};
    ASSERT_EQ(k->Enqueue(2, nullptr, global, nullptr), KVL_OK);
    s.pDeviceCompute->FinishQueue();
    EXPECT_EQ(layer.Live(), base);
    // The plane's own image stays with its plane.
    EXPECT_EQ(s.pDeviceCompute->CopyImage(b->GetPlaneAt(0)->GetNative(), std::vector<size_t>(3, 0).data(),
                                          a->GetPlaneAt(0)->GetNative(), std::vector<size_t>(3, 0).data(),
                                          std::vector<size_t>{64, 16, 1}.data()),
              KVL_OK);
}

TEST_F(KernelObject, ConvertingSettersFollowTheDriversFormats)
{
    typedef KVL_RESULT (KVLKernelCompute::*Setter)(kvl_int32, KVLPlane*);
    struct Row
    {
        Setter setter;
        const wchar_t* name;
        cl_image_format format;
    };
    const Row rows[] = {
        {&KVLKernelCompute::SetArgPlaneRGBA, L"SetArgPlaneRGBA", {CL_RGBA, CL_UNSIGNED_INT8}},
        {&KVLKernelCompute::SetArgPlaneBGRA, L"SetArgPlaneBGRA", {CL_BGRA, CL_UNSIGNED_INT8}},
        {&KVLKernelCompute::SetArgPlaneRGBA4, nullptr, {CL_RGBA, CL_UNSIGNED_INT32}},
        {&KVLKernelCompute::SetArgPlaneBGRA4, nullptr, {CL_BGRA, CL_UNSIGNED_INT32}},
        {&KVLKernelCompute::SetArgPlaneY, L"SetArgPlaneY", {CL_R, CL_UNSIGNED_INT8}},
        {&KVLKernelCompute::SetArgPlaneY4, L"SetArgPlaneY4", {CL_R, CL_UNSIGNED_INT32}},
        {&KVLKernelCompute::SetArgPlaneUV, L"SetArgPlaneUV", {CL_RG, CL_UNSIGNED_INT8}},
        {&KVLKernelCompute::SetArgPlaneUV4, nullptr, {CL_RG, CL_UNSIGNED_INT32}},
        {&KVLKernelCompute::SetArgPlaneYNorm, L"SetArgPlaneYNorm", {CL_R, CL_UNORM_INT8}},
        {&KVLKernelCompute::SetArgPlaneUVNorm, L"SetArgPlaneUVNorm", {CL_RG, CL_UNORM_INT8}},
        {&KVLKernelCompute::SetArgPlaneUV2Norm, L"SetArgPlaneUV2Norm", {CL_RG, CL_UNORM_INT16}},
        {&KVLKernelCompute::SetArgPlaneBGRANorm, L"SetArgPlaneBGRANorm", {CL_BGRA, CL_UNORM_INT8}},
        {&KVLKernelCompute::SetArgPlaneRGBANorm, nullptr, {CL_RGBA, CL_UNORM_INT8}},
        {&KVLKernelCompute::SetArgPlaneARGBNorm, nullptr, {CL_ARGB, CL_UNORM_INT8}},
        {&KVLKernelCompute::SetArgPlaneRGBAFloat, L"SetArgPlaneRGBAFloat", {CL_RGBA, CL_FLOAT}},
        {&KVLKernelCompute::SetArgPlaneUV2SignedNorm, L"SetArgPlaneUV2SignedNorm", {CL_RG, CL_SNORM_INT16}},
    };
    cl_image_format formats[128];
    cl_uint count = 0;
    s.cl->clGetSupportedImageFormats(s.pDeviceCompute->GetCLContext(), CL_MEM_READ_WRITE, CL_MEM_OBJECT_IMAGE2D, 128,
                                     formats, &count);
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("touch");
    KVLInterfacePtr<KVLSurface> p = Surface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA);  // 256 bytes a row
    for (const Row& row : rows)
    {
        bool listed = false;
        for (cl_uint i = 0; i < count && i < 128; ++i)
            listed = listed || (formats[i].image_channel_order == row.format.image_channel_order &&
                                formats[i].image_channel_data_type == row.format.image_channel_data_type);
        SCOPED_TRACE(row.format.image_channel_order * 100000 + row.format.image_channel_data_type);
        kvltest::ScopedWriter w(L"Setters");
        KVL_RESULT result = (k.Get()->*row.setter)(0, p->GetPlaneAt(0));
        EXPECT_EQ(result, listed ? KVL_OK : KVL_INVALID_ARG);
        if (!listed)
        {
            EXPECT_EQ(w.writer.Count(L"ToPlane() clConvertImageORL() failed"), 1u);
            EXPECT_EQ(w.writer.Count(row.name ? std::wstring(row.name) + L"::ConvertPlane failed"
                                              : std::wstring(L"Assertion failed:err == KVL_OK")),
                      1u);
        }
    }
    EXPECT_EQ((k.Get()->*rows[1].setter)(0, nullptr), KVL_INVALID_ARG);
}

TEST_F(KernelObject, AsBufferWritesThePlanesStorage)
{
    ASSERT_TRUE(s.pDeviceCompute->IsImageFromBufferSupported());
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("fill");
    KVLInterfacePtr<KVLSurface> p = Surface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA);
    s.pDeviceCompute->FinishQueue();
    cl_uint base = layer.Live();
    ASSERT_EQ(k->AsBuffer(0, p->GetPlaneAt(0)), KVL_OK);
    EXPECT_EQ(layer.Live(), base);  // the image's own buffer, nothing made
    size_t bytes = size_t(p->GetPlaneAt(0)->GetHPitch()) * 16;
    ASSERT_EQ(k->ExecuteAndWait(1, nullptr, &bytes, nullptr), KVL_OK);
    ASSERT_EQ(Ex(p)->Convert(KVL_MEMORY_HOST), KVL_OK);
    KVLPlane* plane = p->GetPlaneAt(0);
    const unsigned char* data = static_cast<unsigned char*>(plane->GetNative());
    int wrong = 0;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 64 * 4; ++c)
        {
            size_t at = size_t(r) * 256 + c;  // the device's rows are 256 bytes
            wrong += data[size_t(r) * plane->GetHPitch() + c] != static_cast<unsigned char>(at * 7);
        }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(layer.Live(), base);
}

TEST_F(KernelObject, CompileWorkGroupSize)
{
    size_t sizes[3] = {9, 9, 9};
    EXPECT_EQ(Kernel("fixed")->GetCompileWorkgroupSize(sizes), KVL_OK);
    EXPECT_EQ(sizes[0], 8u);
    EXPECT_EQ(sizes[1], 4u);
    EXPECT_EQ(sizes[2], 1u);
    EXPECT_EQ(Kernel("fill")->GetCompileWorkgroupSize(sizes), KVL_OK);
    EXPECT_EQ(sizes[0] + sizes[1] + sizes[2], 0u);
}

TEST_F(KernelObject, RefusesMissingAndForeignArguments)
{
    KVLInterfacePtr<KVLKernelCompute> k = Kernel("touch");
    KVLInterfacePtr<KVLSurface> host = Surface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA);
    KVLInterfacePtr<KVLBuffer> hostBuffer;
    s.pContext->AllocBuffer(KVL_MEMORY_HOST, 16, &hostBuffer);
    kvltest::ScopedWriter w(L"Refusals");
    EXPECT_EQ(k->SetArgPlane(3, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(k->SetArgBuffer(4, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(k->AsBuffer(0, nullptr), KVL_INVALID_ARG);
    EXPECT_EQ(k->SetArgPlane(0, host->GetPlaneAt(0)), KVL_INVALID_ARG);
    EXPECT_EQ(k->SetArgPlaneY(0, host->GetPlaneAt(0)), KVL_INVALID_ARG);
    EXPECT_EQ(k->SetArgBuffer(0, hostBuffer), KVL_INVALID_ARG);
    EXPECT_EQ(w.writer.Count(L"SetArgPlane(index=3) invalid param: pPlane==NULL"), 1u);
    EXPECT_EQ(w.writer.Count(L"SetArgBuffer(index=4) invalid param: buffer==NULL"), 1u);
    EXPECT_EQ(w.writer.Count(L"AsBuffer() invalid param: buffer==NULL"), 1u);
    EXPECT_EQ(w.writer.Count(L"not in the memory of the kernel's device"), 2u);
}
