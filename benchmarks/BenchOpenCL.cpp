// What the driver layer adds per OpenCL call: a kernel launch and a device query through the
// layer against the same calls made on the system's OpenCL directly, in one process.
#include <windows.h>

#include <string>

#include "BenchHarness.h"
#include "compute/CLWrapper.h"

namespace
{
// Holds one OpenCL library and the objects a launch needs, so the same code measures both sides.
// If Init fails, cl and the handles stay null, Ready returns false and the destructor releases
// nothing.
struct Target
{
    // The function table comes from the wrapper. Members are destroyed after the destructor's
    // body, so the release calls there still run with the wrapper alive.
    kvl::CLWrapper wrapper;
    const kvl::CLFunctionTable* cl = nullptr;
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    cl_program program = nullptr;
    cl_kernel kernel = nullptr;
    cl_mem buffer = nullptr;

    explicit Target(const wchar_t* library) : wrapper(library)
    {
        if (wrapper.Init() != KVL_OK)
            return;
        cl = wrapper.GetFunctionTable();
        cl_platform_id platform = nullptr;
        cl->clGetPlatformIDs(1, &platform, nullptr);
        cl->clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr);
        cl_int status = CL_SUCCESS;
        context = cl->clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
        queue = cl->clCreateCommandQueue(context, device, 0, &status);
        // Each work item increments one uint. Launch uses a global size of 1, so only p[0] of the
        // 4096 byte buffer changes and the kernel's own work stays tiny next to the cost of the
        // call.
        const char* source = "__kernel void touch(__global uint* p) { p[get_global_id(0)] += 1; }";
        program = cl->clCreateProgramWithSource(context, 1, &source, nullptr, &status);
        cl->clBuildProgram(program, 1, &device, "", nullptr, nullptr);
        kernel = cl->clCreateKernel(program, "touch", &status);
        buffer = cl->clCreateBuffer(context, CL_MEM_READ_WRITE, 4096, nullptr, &status);
        // The argument stays bound to the kernel, so it is set once here and the timed loop holds
        // nothing but launches.
        cl->clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer);
    }
    ~Target()
    {
        if (cl == nullptr)
            return;
        cl->clReleaseMemObject(buffer);
        cl->clReleaseKernel(kernel);
        cl->clReleaseProgram(program);
        cl->clReleaseCommandQueue(queue);
        cl->clReleaseContext(context);
    }
    // The kernel is made only from a built program, so a failed build leaves it null as well.
    // Launch and Query call through cl without a check and need this to be true first.
    bool Ready() const { return kernel != nullptr && queue != nullptr; }

    // Launches, then waits for all of them: the figure is the cost of one launch.
    double Launch()
    {
        return bench::PerOp(
            [&](int n) {
                size_t global = 1;
                for (int i = 0; i < n; ++i)
                    cl->clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr);
                // One wait serves the whole batch, so its cost is spread over the n launches.
                cl->clFinish(queue);
            },
            2000, 9);
    }
    double Query()
    {
        return bench::PerOp(
            [&](int n) {
                cl_uint units = 0;
                for (int i = 0; i < n; ++i)
                    cl->clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(units), &units, nullptr);
                bench::Keep(units);
            },
            200000);
    }
};
}

void BenchOpenCL()
{
    bench::Header("opencl: per-call cost of the driver layer against the system's OpenCL (PoCL)");
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // The full path selects the opencl.dll of the system directory, where a bare name would leave
    // the choice to the DLL search order.
    std::wstring pocl = std::wstring(system) + L"\\opencl.dll";
    Target direct(pocl.c_str());
    Target layer(kvl::CLDeviceLoader::LibraryName(kvl::KVL_MEMORY_TVQ).c_str());
    if (!direct.Ready() || !layer.Ready())
    {
        printf("  OpenCL not available\n");
        return;
    }
    // Alternated, so drift of the machine hits both alike.
    double launchDirect = direct.Launch(), launchLayer = layer.Launch();
    // The lower of two runs is kept, which drops the one that other load slowed more: 900 and 850
    // ns give 850.
    launchDirect = std::min(launchDirect, direct.Launch());
    launchLayer = std::min(launchLayer, layer.Launch());
    double queryDirect = direct.Query(), queryLayer = layer.Query();
    bench::Row("clEnqueueNDRangeKernel, PoCL directly", launchDirect);
    bench::Row("clEnqueueNDRangeKernel, through the layer", launchLayer);
    bench::Row("clGetDeviceInfo, PoCL directly", queryDirect);
    bench::Row("clGetDeviceInfo, through the layer", queryLayer);
    // Times are divided as layer over direct, so lower is better: 315 ns against 300 ns is exactly
    // 1.05x.
    bench::Ratio("clEnqueueNDRangeKernel layer / PoCL", launchLayer, launchDirect, "<= 1.05x");
    bench::Ratio("clGetDeviceInfo layer / PoCL", queryLayer, queryDirect, "reported; a few ns a call");
}
