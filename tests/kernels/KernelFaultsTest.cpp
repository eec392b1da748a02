// Each OpenCL call of building, kernels and thread traces fails once through the driver
// layer (faults set at run time, counted from the moment they are set): the operation gives
// its code and its line, and nothing stays alive once the devices end.
#include <functional>

#include "KernelSupport.h"

using namespace kerneltest;

namespace
{
const char kSource[] =
    "__kernel void k(__global int* p) { p[get_global_id(0)] = 1; }\n"
    "__kernel void planes(__read_only image2d_t a, __global uchar* b) { }\n";

struct Env
{
    ComputeSession s;
    std::unique_ptr<ComputeSession> second;
    Layer layer;
    kvl_uint64 id = 0;
    KVLInterfacePtr<KVLKernelCompute> kernel;
    KVLInterfacePtr<KVLSurface> surface;
    std::vector<unsigned char> binary;
    kvltest::TempDir cwd;
};

typedef std::function<void(Env&)> Prepare;
typedef std::function<KVL_RESULT(Env&)> Run;

KVL_RESULT GetKernel(ComputeSession& s, kvl_uint64 id, KVLInterfacePtr<KVLKernelCompute>& kernel)
{
    kernel.Reset();
    return s.pDeviceCompute->GetKernel(id, &kernel);
}

void Fresh(Env& e) { e.id = Register(FreshSource(kSource), "k"); }
void Broken(Env& e) { e.id = Register(FreshSource("__kernel void k(__global int* p) { p[0] = nope; }\n"), "k"); }
void Built(Env& e)
{
    Fresh(e);
    GetKernel(e.s, e.id, e.kernel);
}
void OnSecondDevice(Env& e)
{
    Built(e);
    e.second.reset(new ComputeSession);
}
void IRBinary(Env& e)
{
    Built(e);
    cl_program program = nullptr;
    e.s.cl->clGetKernelInfo(e.kernel->GetNative(), CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr);
    size_t size = 0;
    e.s.cl->clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
    e.binary.resize(size);
    unsigned char* p = e.binary.data();
    e.s.cl->clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(p), &p, nullptr);
    KVLProgramsCompute::Get().RegisterKernelBinary(&e.id, "k", e.binary.size(), e.binary.data(), "-DIR=1");
}
void Planes(Env& e)
{
    e.id = Register(FreshSource(kSource), "planes");
    GetKernel(e.s, e.id, e.kernel);
    e.s.pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 16, &e.surface);
}
// A caller's image (not made over a buffer) in a surface.
void CallerImage(Env& e)
{
    Planes(e);
    e.surface.Reset();
    cl_image_format format = {CL_BGRA, CL_UNSIGNED_INT8};
    cl_image_desc desc = {};
    desc.image_type = CL_MEM_OBJECT_IMAGE2D;
    desc.image_width = 64;
    desc.image_height = 16;
    cl_int status = 0;
    cl_mem image = e.s.cl->clCreateImage(e.s.pDeviceCompute->GetCLContext(), CL_MEM_READ_WRITE, &format, &desc,
                                         nullptr, &status);
    void* planes[1] = {image};
    e.s.pContext->CreateSurfaceFromOpenCLNative(KVL_SURFACE_BGRA, 64, 16, planes, &e.surface, nullptr);
    e.s.cl->clReleaseMemObject(image);
}
void Started(Env& e)
{
    Built(e);
    SetCurrentDirectoryW(e.cwd.path.c_str());
    KVLInterfacePtr<KVLBuffer> b;
    e.s.pContext->AllocBuffer(KVL_MEMORY_OPENCL, 64, &b);
    e.s.pDeviceCompute->StartThreadTrace();
    size_t n = 4;
    e.kernel->SetArgBuffer(0, b);
    e.kernel->Enqueue(1, nullptr, &n, nullptr);
}

KVL_RESULT First(Env& e) { return GetKernel(e.s, e.id, e.kernel); }
KVL_RESULT Second(Env& e) { return GetKernel(*e.second, e.id, e.kernel); }
KVL_RESULT BindConverted(Env& e) { return e.kernel->SetArgPlaneBGRA(0, e.surface->GetPlaneAt(0)); }
KVL_RESULT BindPlane(Env& e) { return e.kernel->SetArgPlane(0, e.surface->GetPlaneAt(0)); }
KVL_RESULT BindAsBuffer(Env& e) { return e.kernel->AsBuffer(1, e.surface->GetPlaneAt(0)); }
KVL_RESULT WorkGroup(Env& e)
{
    size_t sizes[3];
    return e.kernel->GetCompileWorkgroupSize(sizes);
}
KVL_RESULT Execute(Env& e)
{
    e.kernel->SetArgPlane(0, e.surface->GetPlaneAt(0));
    e.kernel->AsBuffer(1, e.surface->GetPlaneAt(0));
    size_t global[2] = {64, 16};
    return e.kernel->ExecuteAndWait(2, nullptr, global, nullptr);
}
KVL_RESULT Start(Env& e) { return e.s.pDeviceCompute->StartThreadTrace(); }
KVL_RESULT Stop(Env& e) { return e.s.pDeviceCompute->StopThreadTrace(3); }

struct FaultCase
{
    const char* fault;
    Prepare prepare;
    Run run;
    KVL_RESULT code;
    const wchar_t* line;
    const wchar_t* secondLine;
};

const FaultCase kCases[] = {
    {"clGetDeviceInfo:1:-5", Fresh, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed", L"GetKernel.CreateProgram failed"},
    {"clCreateProgramWithSource:1:-6", Fresh, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -6:clCreateProgramWithSource() failed (-6)", L"LoadProgram() - failed"},
    {"clBuildProgram:1:-5", Fresh, First, KVL_OPENCL_FAILED, L"OpenCL failed, error = -5:clBuildProgram() failed (-5)",
     nullptr},
    {"clGetProgramBuildInfo:1:-5", Broken, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clGetProgramBuildInfo() failed (-5)", nullptr},
    {"clGetProgramInfo:1:-5", Fresh, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clGetProgramInfo(CL_PROGRAM_BINARY_SIZES) failed (-5)", nullptr},
    {"clGetProgramInfo:2:-5", Fresh, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clGetProgramInfo(CL_PROGRAM_BINARIES) failed (-5)", nullptr},
    {"clCreateProgramWithBinary:1:-42", OnSecondDevice, Second, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -42:BinaryProgram::Compile() clCreateProgramWithBinary() failed (-42)", nullptr},
    {"clBuildProgram:1:-42", OnSecondDevice, Second, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -42:clBuildProgram() failed (-42)", nullptr},
    {"clCreateProgramWithBinary:1:-42", IRBinary, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -42:BinaryProgram::Compile() clCreateProgramWithBinary() failed (-42)", nullptr},
    {"clBuildProgram:1:-11", IRBinary, First, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -11:clBuildProgram() failed (-11); Error:", nullptr},
    {"clCreateKernel:1:-46", Fresh, First, KVL_OPENCL_FAILED, L"clCreateKernel() failed", nullptr},
    {"clConvertImageORL:1:-5", Planes, BindConverted, KVL_INVALID_ARG,
     L"OpenCL failed, error = -5:ToPlane() clConvertImageORL() failed", L"SetArgPlaneBGRA::ConvertPlane failed"},
    {"clSetKernelArg:1:-49", Planes, BindPlane, KVL_INVALID_ARG,
     L"OpenCL failed, error = -49:clSetKernelArg(index=0) clSetKernelArg() failed",
     L"SetArgPlane(index=0) SetArgBlob() failed"},
    {"clCreateBufferFromImageORL:1:-5", CallerImage, BindAsBuffer, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:ToBuffer() clCreateBufferFromImageORL() failed", nullptr},
    {"clGetKernelWorkGroupInfo:1:-5", Planes, WorkGroup, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:GetCompileWorkgroupSize - clGetKernelWorkGroupInfo Failed", nullptr},
    {"clEnqueueNDRangeKernel:1:-5", Planes, Execute, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:Execute - clEnqueueNDRangeKernel Failed", nullptr},
    {"clCreateThreadTraceORL:1:-5", Built, Start, KVL_OPENCL_FAILED, L"OpenCL failed, error = -5:clCreateThreadTraceORL failed",
     nullptr},
    {"clSetThreadTraceParamORL:1:-30", Built, Start, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -30:clSetThreadTraceParamORL((cl_threadtrace_orl)m_pCLThreadTrace, "
     L"CL_THREAD_TRACE_PARAM_COMPUTE_UNIT_TARGET, 1)",
     nullptr},
    {"clGetThreadTraceInfoORL:1:-30", Built, Start, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -30:clGetThreadTraceInfoORL((cl_threadtrace_orl)m_pCLThreadTrace, CL_THREAD_TRACE_SE, "
     L"sizeof(cl_uint), &m_numShaderEngines, NULL)",
     nullptr},
    {"clCreateBuffer:2:-4", Built, Start, KVL_OPENCL_FAILED, L"OpenCL failed, error = -4:clCreateBuffer failed", nullptr},
    {"clSetThreadTraceBuffersORL:1:-30", Built, Start, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -30:clSetThreadTraceBuffersORL((cl_threadtrace_orl)m_pCLThreadTrace, m_numShaderEngines, "
     L"(cl_mem*)m_pCLThreadTraceBuffers, TraceBufferSize)",
     nullptr},
    {"clEnqueueThreadTraceCommandORL:1:-5", Built, Start, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clEnqueueThreadTraceCommandORL(m_clCommandQueue, (cl_threadtrace_orl)m_pCLThreadTrace, "
     L"CL_THREAD_TRACE_BEGIN_COMMAND, 0, NULL, NULL)",
     nullptr},
    {"clFinish:1:-5", Started, Stop, KVL_OPENCL_FAILED, L"OpenCL failed, error = -5:clFinish(m_clCommandQueue)", nullptr},
    {"clEnqueueThreadTraceCommandORL:1:-5", Started, Stop, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clEnqueueThreadTraceCommandORL(m_clCommandQueue, (cl_threadtrace_orl)m_pCLThreadTrace, "
     L"CL_THREAD_TRACE_END_COMMAND, 0, NULL, NULL)",
     nullptr},
    {"clGetThreadTraceInfoORL:1:-5", Started, Stop, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clGetThreadTraceInfoORL((cl_threadtrace_orl)m_pCLThreadTrace, "
     L"CL_THREAD_TRACE_BUFFERS_SIZE, sizeof(traceBufferSizes), traceBufferSizes, NULL)",
     nullptr},
    {"clEnqueueReadBuffer:1:-5", Started, Stop, KVL_OPENCL_FAILED,
     L"OpenCL failed, error = -5:clEnqueueReadBuffer(m_clCommandQueue, (cl_mem)m_pCLThreadTraceBuffers[i], CL_TRUE, 0, "
     L"traceBufferSizes[i], dump, 0, NULL, NULL)",
     nullptr},
};
}

TEST(KernelFaults, EachFailingCallGivesItsCodeAndLineAndLeavesNothingAlive)
{
    wchar_t previous[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, previous);
    for (const FaultCase& c : kCases)
    {
        SCOPED_TRACE(c.fault);
        {
            Env e;
            ASSERT_TRUE(e.s.Ready());
            c.prepare(e);
            kvltest::ScopedWriter w(L"KernelFaults");
            {
                ScopedFaults faults(e.layer, c.fault);
                EXPECT_EQ(c.run(e), c.code);
            }
            EXPECT_EQ(w.writer.Count(c.line), 1u);
            if (c.secondLine)
            {
                EXPECT_EQ(w.writer.Count(c.secondLine), 1u);
            }
            e.kernel.Reset();
            e.surface.Reset();
            if (e.second)
                e.second->End();
            e.s.End();
            SetCurrentDirectoryW(previous);
            EXPECT_EQ(e.layer.Live(), 0u);
        }
    }
}
