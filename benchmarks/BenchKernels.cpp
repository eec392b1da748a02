// Kernels over the driver layer: GetKernel in a new process that finds the program in the
// disk cache against the first compile (both timed inside a helper process, source never seen
// by PoCL's own cache either), an enqueue with two plane arguments through the kernel object
// against the same raw OpenCL calls, and NV12 -> BGRA at 1080p.
#include <string>

#include "BenchHarness.h"
#include "ChildProcess.h"
#include "Nv12Kernel.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// Measures what KVL's compute kernels cost at three points: obtaining a kernel, enqueuing it, and
// running a full frame conversion. Obtaining is timed in helper processes, because a cache hit
// inside one process would not show what the disk cache gives a new one. ProcessCache writes a
// source file, has the helper compile it and then load it again, and uses WriteProgramBinary to
// make the input for the bare OpenCL comparison. The enqueue and conversion figures come from
// BenchKernels itself, on one context and one command queue. Helper failures travel as negative
// times, which ProcessCache must filter out before it prints.
std::wstring BinFolder()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, wcsrchr(path, L'\\') + 1);
}

// GetKernel's time in a fresh helper process ("raw": the bare OpenCL calls on a binary
// file), or a negative number when it failed.
double HelperGetKernel(const std::wstring& file, const std::wstring& appData, const wchar_t* mode = L"plain")
{
    // The mode comes first, then the two paths in quotes so that spaces in a folder name don't
    // split an argument.
    kvltest::ChildResult r = kvltest::RunChild(BinFolder() + L"kernel_cache_helper.exe",
                                               std::wstring(mode) + L" \"" + file + L"\" \"" + appData + L"\"");
    long source = 0, binary = 0, result = -1;
    double ns = -1;
    // All four fields must parse and result must be 0. An output of "source=1 binary=0 result=0
    // ns=5000000" returns 5000000, while empty output or a nonzero result returns -1. The source
    // and binary counts are read only to get past them.
    if (sscanf(r.output.c_str(), "source=%ld binary=%ld result=%ld ns=%lf", &source, &binary, &result, &ns) != 4 ||
        result != 0)
        return -1;
    return ns;
}

// The binary the driver makes of the source file (with the helper's options), into a file.
bool WriteProgramBinary(const std::wstring& source, const std::wstring& binary)
{
    // Declared first and so destroyed last, after the kernel, device and extended interface
    // obtained through it.
    KVLInterfacePtr<KVLContext> context;
    if (KVLCreateContext(&context) != KVL_OK || context->InitOpenCL(nullptr) != KVL_OK)
        return false;
    KVLInterfacePtr<KVLContextEx> ex;
    context->QueryInterface(KVLContextEx::IID(), (void**)&ex);
    KVLInterfacePtr<KVLDeviceCompute> device;
    ex->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), (void**)&device);
    kvl_uint64 id = 0;
    KVLInterfacePtr<KVLKernelCompute> kernel;
    // The options string has to match the one the helper uses, or the raw timing would build a
    // different program from the one GetKernel loads.
    if (KVLProgramsCompute::Get().RegisterKernelSourceFile(&id, "nv12_to_bgra", source.c_str(), "-DHELPER=1") != KVL_OK ||
        device->GetKernel(id, &kernel) != KVL_OK)
        return false;
    const CLFunctionTable& cl = *device->GetCLFunctionTable();
    // clGetKernelInfo hands back the program without adding a reference, so it must not be
    // released here and is valid only while the kernel lives.
    cl_program program = nullptr;
    cl.clGetKernelInfo(kernel->GetNative(), CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr);
    size_t size = 0;
    // OpenCL reports one size per device of the program. A single size_t is enough only because
    // the program is built for one device.
    cl.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
    std::vector<unsigned char> bytes(size);
    // CL_PROGRAM_BINARIES takes an array of destination pointers, not the buffer itself. That is
    // why the address of p and the size of a pointer are passed, and the driver writes through p
    // into bytes.
    unsigned char* p = bytes.data();
    if (size == 0 || cl.clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(p), &p, nullptr) != CL_SUCCESS)
        return false;
    FILE* f = _wfopen(binary.c_str(), L"wb");
    if (!f)
        return false;
    bool written = fwrite(bytes.data(), 1, size, f) == size;
    // fclose stands on the left of the && so that the file is closed even after a short write. It
    // also catches an error that appears only when buffered data is flushed.
    return fclose(f) == 0 && written;
}

// Takes five samples of each kind and prints medians. Each run has its own folder and its own
// source text, so no run can profit from what an earlier one cached.
void ProcessCache()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::vector<double> first, cached, raw;
    for (int run = 0; run < 5; ++run)
    {
        wchar_t name[96];
        // The process id and run number keep folders apart, both between runs and between
        // benchmark processes going at once: process 4321, run 2 gives kvl_bench_kernels_4321_2.
        _snwprintf(name, 96, L"kvl_bench_kernels_%lu_%d", GetCurrentProcessId(), run);
        std::wstring folder = std::wstring(temp) + name;
        CreateDirectoryW(folder.c_str(), nullptr);
        std::wstring file = folder + L"\\nv12.cl";
        char head[64];
        // This leading comment changes the file's text without changing the kernel. A cache keyed
        // by source content therefore misses on the first compile of each run.
        _snprintf(head, sizeof(head), "// %lu.%lu.%d\n", GetCurrentProcessId(), GetTickCount(), run);
        FILE* f = _wfopen(file.c_str(), L"wb");
        fputs(head, f);
        fputs(kNv12ToBgraSource, f);
        fclose(f);
        // Two identical calls whose order matters: the first compiles and fills the cache under
        // folder, and the second starts a new process that finds it there.
        first.push_back(HelperGetKernel(file, folder));
        cached.push_back(HelperGetKernel(file, folder));
        // The same program's binary, made by the same driver, built bare in a new process.
        std::wstring binary = folder + L"\\nv12.bin";
        // When the binary can't be written, no sample is added, and the size comparison after the
        // loop notices the gap.
        if (WriteProgramBinary(file, binary))
            raw.push_back(HelperGetKernel(binary, folder, L"raw"));
        kvl_delete_dir(folder.c_str(), true);
    }
    // Sorting puts any -1 at the front, so checking element 0 covers all five samples. It also
    // leaves the median at index 2.
    std::sort(first.begin(), first.end());
    std::sort(cached.begin(), cached.end());
    std::sort(raw.begin(), raw.end());
    // The size test comes before raw[0] is read, which protects against an empty raw vector.
    if (first[0] < 0 || cached[0] < 0 || raw.size() != first.size() || raw[0] < 0)
    {
        printf("  the cache helper failed: skipped\n");
        return;
    }
    bench::Row("GetKernel, first compile (new process)", first[2]);
    bench::Row("GetKernel, binary from the disk cache (new process)", cached[2]);
    bench::Row("raw clCreateProgramWithBinary + clBuildProgram + clCreateKernel (new process)", raw[2]);
    // This one is a speed, first over cached, so 400 ms against 10 ms prints 40x and higher is
    // better. The next ratio is a time, cached over raw, where lower is better.
    bench::Ratio("GetKernel cached speed / first compile", first[2], cached[2], ">= 20x");
    bench::Ratio("GetKernel cached (new process) / raw binary build (new process)", cached[2], raw[2], "<= 1.2x");
}
}

void BenchKernels()
{
    bench::Header("kernels: program cache, kernel object, NV12 -> BGRA (driver layer over PoCL)");
    // Runs before this process creates the context used below. If it skips, the remaining
    // measurements still go ahead.
    ProcessCache();
    KVLInterfacePtr<KVLContext> pContext;
    KVLCreateContext(&pContext);
    if (pContext->InitOpenCL(nullptr) != KVL_OK)
    {
        printf("  no OpenCL device: skipped\n");
        return;
    }
    KVLInterfacePtr<KVLContextEx> pEx;
    pContext->QueryInterface(KVLContextEx::IID(), (void**)&pEx);
    KVLInterfacePtr<KVLDeviceCompute> pDevice;
    pEx->GetDevice(KVL_MEMORY_OPENCL)->QueryInterface(KVLDeviceCompute::IID(), (void**)&pDevice);
    const CLFunctionTable& cl = *pDevice->GetCLFunctionTable();
    cl_command_queue queue = pDevice->GetCLCommandQueue();
    {
        // The body is empty, so the time measured is almost entirely argument setting, enqueuing
        // and dispatch.
        static const char touch[] = "__kernel void touch(__read_only image2d_t a, __write_only image2d_t b) { }\n";
        kvl_uint64 id = 0;
        // sizeof counts the terminating zero of the array, hence the - 1 to pass the length of the
        // text alone.
        KVLProgramsCompute::Get().RegisterKernelSource(&id, "touch", sizeof(touch) - 1, touch, nullptr);
        KVLInterfacePtr<KVLKernelCompute> kernel;
        KVLInterfacePtr<KVLSurface> a, b;
        if (pDevice->GetKernel(id, &kernel) != KVL_OK ||
            pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 64, &a) != KVL_OK ||
            pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 64, 64, &b) != KVL_OK)
            return;
        size_t global[2] = {16, 16};
        // The raw loop drives the same cl_kernel, images and queue as the kernel object, so the
        // difference between the two is the wrapper's own work.
        cl_kernel native = kernel->GetNative();
        cl_mem ia = cl_mem(a->GetPlaneAt(0)->GetNative()), ib = cl_mem(b->GetPlaneAt(0)->GetNative());
        auto object = [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                kernel->SetArgPlane(0, a->GetPlaneAt(0));
                kernel->SetArgPlane(1, b->GetPlaneAt(0));
                kernel->Enqueue(2, nullptr, global, nullptr);
            }
            // Enqueue returns before the work has run. Finishing inside the timed body charges
            // each sample for its own commands and leaves no backlog for the next one.
            cl.clFinish(queue);
        };
        auto raw = [&](int n) {
            for (int i = 0; i < n; ++i)
            {
                cl.clSetKernelArg(native, 0, sizeof(cl_mem), &ia);
                cl.clSetKernelArg(native, 1, sizeof(cl_mem), &ib);
                cl.clEnqueueNDRangeKernel(queue, native, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
            }
            cl.clFinish(queue);
        };
        // Alternated, so that both see the same state of the machine.
        std::vector<double> objectNs, rawNs;
        // Each round takes a median of three runs of 400 enqueues for both variants, and the
        // printed figure is the median of the five rounds.
        for (int r = 0; r < 5; ++r)
        {
            objectNs.push_back(bench::PerOp(object, 400, 3));
            rawNs.push_back(bench::PerOp(raw, 400, 3));
        }
        std::sort(objectNs.begin(), objectNs.end());
        std::sort(rawNs.begin(), rawNs.end());
        bench::Row("Enqueue, two plane arguments, kernel object", objectNs[2]);
        bench::Row("the same clSetKernelArg x2 + clEnqueueNDRangeKernel", rawNs[2]);
        bench::Ratio("kernel object time / raw OpenCL calls", objectNs[2], rawNs[2], "<= 1.1x");
    }
    {
        kvl_uint64 id = 0;
        KVLProgramsCompute::Get().RegisterKernelSource(&id, "nv12_to_bgra", sizeof(kNv12ToBgraSource) - 1,
                                                       kNv12ToBgraSource, nullptr);
        KVLInterfacePtr<KVLKernelCompute> kernel;
        KVLInterfacePtr<KVLSurface> nv12, bgra;
        if (pDevice->GetKernel(id, &kernel) != KVL_OK ||
            pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_NV12, 1920, 1080, &nv12) != KVL_OK ||
            pContext->AllocSurface(KVL_MEMORY_OPENCL, KVL_SURFACE_BGRA, 1920, 1080, &bgra) != KVL_OK)
            return;
        // The floor of a cached GetKernel: the driver making a program of the binary.
        cl_program program = nullptr;
        // The program is borrowed from the kernel, which stays alive to the end of this block. Its
        // binary is copied out once, before timing starts.
        cl.clGetKernelInfo(kernel->GetNative(), CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr);
        size_t size = 0;
        cl.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
        std::vector<unsigned char> binary(size);
        unsigned char* pBinary = binary.data();
        cl.clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(pBinary), &pBinary, nullptr);
        cl_context context = pDevice->GetCLContext();
        cl_device_id device = pDevice->GetCLDeviceID();
        double fromBinary = bench::PerOp(
            [&](int n) {
                for (int i = 0; i < n; ++i)
                {
                    const unsigned char* p = binary.data();
                    cl_int status = 0;
                    cl_program made = cl.clCreateProgramWithBinary(context, 1, &device, &size, &p, nullptr, &status);
                    // A program made from a binary still has to be built before clCreateKernel
                    // accepts it, so the build belongs to the floor being measured.
                    cl.clBuildProgram(made, 1, &device, "", nullptr, nullptr);
                    cl_kernel k = cl.clCreateKernel(made, "nv12_to_bgra", &status);
                    cl.clReleaseKernel(k);
                    cl.clReleaseProgram(made);
                }
            },
            10, 5);
        bench::Row("raw clCreateProgramWithBinary + clBuildProgram + clCreateKernel", fromBinary);
        // One work item per output pixel, 1920 * 1080 = 2073600 in all.
        size_t global[2] = {1920, 1080};
        double frame = bench::PerOp(
            [&](int n) {
                for (int i = 0; i < n; ++i)
                {
                    kernel->SetArgPlaneY(0, nv12->GetPlaneAt(0));
                    kernel->SetArgPlaneY(1, nv12->GetPlaneAt(1));
                    kernel->SetArgPlaneBGRA(2, bgra->GetPlaneAt(0));
                    // Waiting on each frame makes this the full time of a conversion, not the cost
                    // of submitting it. Frames never overlap on the device.
                    kernel->ExecuteAndWait(2, nullptr, global, nullptr);
                }
            },
            20, 5);
        bench::Row("NV12 -> BGRA 1920x1080 through the kernel, per frame", frame);
        // Nanoseconds per frame become a rate: 4000000 ns gives 1e9 / 4000000 = 250 frames/s.
        bench::Row("NV12 -> BGRA 1920x1080 through the kernel", 1e9 / frame, "frames/s");
    }
}
