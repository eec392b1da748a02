// The process's program registry, built at load in the start-up order and destroyed at
// unload. Everything it holds is guarded by its one lock, so program building for every
// device of the process is serialised.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "compute/CProgram.h"
#include "core/ProgramsCompute.h"
#include "core/Thread.h"
#include "os/ProcessObject.h"

namespace kvl
{
class KVLProgramsComputeImpl : public KVLProgramsCompute
{
public:
    static const wchar_t* TraceScope() { return L"KVLKernelComputeImpl"; }

    KVL_RESULT RegisterKernelSourceFile(kvl_uint64* pKernelID, const char* kernelName, const wchar_t* filepath,
                                        const char* options) override;
    KVL_RESULT RegisterKernelSource(kvl_uint64* pKernelID, const char* kernelName, size_t dataSize,
                                    const void* data, const char* options) override;
    KVL_RESULT RegisterKernelBinary(kvl_uint64* pKernelID, const char* kernelName, size_t dataSize,
                                    const void* data, const char* options) override;
    KVL_RESULT GetKernelStamp(kvl_uint64 kernelID, kvl_uint64* pStamp) override;
    KVL_RESULT CreateProgram(kvl_uint64 kernelID, cl_program* pProgram, kvl_uint64* pStamp,
                             KVLDeviceCompute* pDevice) override;
    const char* GetKernelName(kvl_uint64 kernelID) override;

    static KVLProcessObject<KVLProgramsComputeImpl> s_instance;

private:
    typedef std::function<KVLCProgram*(kvl_uint64 programID)> Factory;
    // Under the lock: the first program of equal identity, options and content, else a new
    // one; then the kernel ID of the name in it.
    KVL_RESULT Register(kvl_uint64* pKernelID, const char* kernelName, const kvl_wstring& identity,
                        const char* options, const void* data, size_t size, const Factory& create);

    KVLCriticalSection m_lock;
    std::vector<KVLInterfacePtr<KVLCProgram>> m_programs;
    std::map<kvl_uint64, KVLInterfacePtr<KVLCProgram>> m_kernelPrograms;
    std::map<kvl_uint64, std::string> m_kernelNames;
    kvl_uint64 m_nextProgramID = 0;
    kvl_uint64 m_nextKernelID = 0;
};
}
