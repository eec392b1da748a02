/// @file
/// The process's registry of OpenCL programs. Kernels are registered once per process from a
/// source file, a source text or a binary, each with its build options, and receive a 64-bit
/// kernel ID; any compute device then builds the kernel's program on first use
/// (KVLDeviceCompute::GetKernel), once per device model in memory and once per machine,
/// platform version and device model in the disk cache of compiled binaries.
///
/// Two registrations are one program when their content identity and options are equal: the
/// same file path, the same source text, or the same binary address (the bytes are copied, but
/// a binary at another address is another program). Kernel IDs are unique in the process and
/// the same for the same program and kernel name. Nothing is ever unregistered. Every
/// operation takes the registry's lock.
#pragma once

#include "CLFunctionTable.h"
#include "Platform.h"
#include "Result.h"

namespace kvl
{
class KVLDeviceCompute;

/// The process-wide registry of OpenCL programs: kernels registered once under 64-bit IDs,
/// built per device model on demand (in memory and in the binary cache). Any thread.
class KVLProgramsCompute
{
public:
    virtual ~KVLProgramsCompute() {}
    /// A kernel of the source file (read through "file://"; a relative path is tried as it
    /// stands, then beside the program). An edited file is rebuilt on the next GetKernel.
    virtual KVL_RESULT RegisterKernelSourceFile(kvl_uint64* pKernelID, const char* kernelName,
                                                const wchar_t* filepath, const char* options) = 0;
    /// A kernel of a source text (UTF-8, dataSize bytes, copied; 0 bytes: KVL_INVALID_ARG).
    virtual KVL_RESULT RegisterKernelSource(kvl_uint64* pKernelID, const char* kernelName, size_t dataSize,
                                            const void* data, const char* options) = 0;
    /// A kernel of a program binary (copied; 0 bytes: KVL_INVALID_ARG). Named by its address,
    /// the same program only while the bytes there are the same too.
    virtual KVL_RESULT RegisterKernelBinary(kvl_uint64* pKernelID, const char* kernelName, size_t dataSize,
                                            const void* data, const char* options) = 0;
    /// The content stamp of the kernel's program (0 unless it is a source file).
    virtual KVL_RESULT GetKernelStamp(kvl_uint64 kernelID, kvl_uint64* pStamp) = 0;
    /// The program of the kernel for the device. *pProgram in: the program the device holds
    /// (or null), left as it is while it is still current; *pStamp out: the stamp built.
    virtual KVL_RESULT CreateProgram(kvl_uint64 kernelID, cl_program* pProgram, kvl_uint64* pStamp,
                                     KVLDeviceCompute* pDevice) = 0;
    /// The kernel function name, or null for an ID never handed out.
    virtual const char* GetKernelName(kvl_uint64 kernelID) = 0;

    /// The registry, built as the library loads.
    KVL_CORE_LINK static KVLProgramsCompute& Get();
};
}
