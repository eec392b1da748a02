/*
 * Maps kernel IDs to a program and a kernel name, and has the program made for a device on
 * request. The three registering calls reduce their input to an identity string, content bytes
 * where there are any, and a factory; Register then finds an equal program or makes one. The ID it
 * hands out is the key for GetKernelStamp, CreateProgram and GetKernelName, so registration comes
 * first. Programs and names are added and not removed, so an ID stays known as long as the
 * registry lives.
 */
#include "compute/ProgramsComputeImpl.h"

#include <new>

#include "core/Check.h"

namespace kvl
{
KVLProcessObject<KVLProgramsComputeImpl> KVLProgramsComputeImpl::s_instance;

KVLProgramsCompute& KVLProgramsCompute::Get() { return KVLProgramsComputeImpl::s_instance.Storage(); }

// The vector and the maps can throw std::bad_alloc, which the calling methods turn into
// KVL_OUT_OF_MEMORY; the lock is released as the exception leaves.
KVL_RESULT KVLProgramsComputeImpl::Register(kvl_uint64* pKernelID, const char* kernelName,
                                            const kvl_wstring& identity, const char* options, const void* data,
                                            size_t size, const Factory& create)
{
    KVL_RETURN_IF_INVALID_POINTER(pKernelID);
    KVL_RETURN_IF_FALSE(kernelName != NULL && kernelName[0] != '\0', KVL_INVALID_ARG,
                        L"Register() invalid param: kernelName is empty");
    // Null options count as the empty string, so both forms find the same program.
    if (!options)
        options = "";
    KVLLock lock(&m_lock);
    KVLCProgram* pProgram = nullptr;
    // Two kernels registered from the same source with the same options share one program and
    // differ by name; the same source with other options gets a program of its own.
    for (auto& program : m_programs)
    {
        if (program->IsSame(identity, options) && program->HasContent(data, size))
        {
            pProgram = program.Get();
            break;
        }
    }
    if (!pProgram)
    {
        KVLInterfacePtr<KVLCProgram> created(create(m_nextProgramID));
        KVL_RETURN_IF_FALSE(created.Get() != nullptr, KVL_OUT_OF_MEMORY);
        // Advanced only after the factory has succeeded, so a failed allocation uses up no program
        // ID.
        ++m_nextProgramID;
        m_programs.push_back(created);
        pProgram = created.Get();
    }
    // The program draws from the registry's counter, not one of its own, because the maps below
    // are keyed by kernel ID alone and IDs must differ across programs.
    kvl_uint64 kernelID = pProgram->KernelID(kernelName, &m_nextKernelID);
    // The name goes in before the program: if the second insertion runs out of memory, the ID has
    // no program and CreateProgram treats it as unknown. *pKernelID is not written then.
    m_kernelNames[kernelID] = kernelName;
    m_kernelPrograms[kernelID] = pProgram;
    *pKernelID = kernelID;
    return KVL_OK;
}

KVL_RESULT KVLProgramsComputeImpl::RegisterKernelSourceFile(kvl_uint64* pKernelID, const char* kernelName,
                                                            const wchar_t* filepath, const char* options)
{
    KVL_RETURN_IF_FALSE(filepath != NULL, KVL_INVALID_ARG, L"RegisterKernelSourceFile() invalid param: filepath==NULL");
    try
    {
        // The path is the identity and no content bytes are passed. The factory runs only when no
        // equal program is registered yet.
        return Register(pKernelID, kernelName, filepath, options, nullptr, 0, [&](kvl_uint64 id) -> KVLCProgram* {
            return new (std::nothrow) KVLCProgramSourceFile(id, options, filepath);
        });
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

KVL_RESULT KVLProgramsComputeImpl::RegisterKernelSource(kvl_uint64* pKernelID, const char* kernelName,
                                                        size_t dataSize, const void* data, const char* options)
{
    KVL_RETURN_IF_FALSE(data != NULL, KVL_INVALID_ARG, L"RegisterKernelSource() invalid param: data==NULL");
    KVL_RETURN_IF_FALSE(dataSize != 0, KVL_INVALID_ARG, L"RegisterKernelSource() invalid param: dataSize==0");
    try
    {
        // The text itself, converted to wide characters, is the identity. Its length comes from
        // dataSize, so the conversion does not look for a terminating zero.
        kvl_wstring identity = kvl_from_utf8_to_unicode(kvl_string(static_cast<const char*>(data), dataSize));
        return Register(pKernelID, kernelName, identity, options, data, dataSize, [&](kvl_uint64 id) -> KVLCProgram* {
            return new (std::nothrow) KVLCProgramSource(id, options, identity, data, dataSize);
        });
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

KVL_RESULT KVLProgramsComputeImpl::RegisterKernelBinary(kvl_uint64* pKernelID, const char* kernelName,
                                                        size_t dataSize, const void* data, const char* options)
{
    KVL_RETURN_IF_FALSE(data != NULL, KVL_INVALID_ARG, L"RegisterKernelBinary() invalid param: data==NULL");
    KVL_RETURN_IF_FALSE(dataSize != 0, KVL_INVALID_ARG, L"RegisterKernelBinary() invalid param: dataSize==0");
    try
    {
        // The address names the program; its bytes decide whether it is the same one (a
        // binary registered at a reused address is another program).
        kvl_wstring identity = kvl_string_format(L"%X", static_cast<unsigned int>(reinterpret_cast<uintptr_t>(data)));
        return Register(pKernelID, kernelName, identity, options, data, dataSize, [&](kvl_uint64 id) -> KVLCProgram* {
            return new (std::nothrow) KVLCProgramIRBinary(id, options, identity, data, dataSize);
        });
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

KVL_RESULT KVLProgramsComputeImpl::GetKernelStamp(kvl_uint64 kernelID, kvl_uint64* pStamp)
{
    KVL_RETURN_IF_INVALID_POINTER(pStamp);
    KVLLock lock(&m_lock);
    auto it = m_kernelPrograms.find(kernelID);
    KVL_RETURN_IF_FALSE(it != m_kernelPrograms.end(), KVL_INVALID_ARG, L"GetKernelStamp(%I64u) unknown kernel",
                        kernelID);
    *pStamp = it->second->GetStamp();
    return KVL_OK;
}

KVL_RESULT KVLProgramsComputeImpl::CreateProgram(kvl_uint64 kernelID, cl_program* pProgram, kvl_uint64* pStamp,
                                                 KVLDeviceCompute* pDevice)
{
    try
    {
        // Held until the program is ready, so a second caller, even for another device, waits
        // here.
        KVLLock lock(&m_lock);
        auto it = m_kernelPrograms.find(kernelID);
        KVL_RETURN_IF_FALSE(it != m_kernelPrograms.end() && m_kernelNames.count(kernelID) != 0, KVL_INVALID_ARG,
                            L"CreateProgram(%I64u) unknown kernel", kernelID);
        KVL_RETURN_IF_FAILED(it->second->GetDeviceProgram(pProgram, pStamp, pDevice), L"GetKernel.CreateProgram failed");
        return KVL_OK;
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}

// The pointer is used after the lock is gone. It points into the map's own string, which stays in
// place because entries are not erased and map nodes do not move; the caller must not free it. An
// unknown ID gives null.
const char* KVLProgramsComputeImpl::GetKernelName(kvl_uint64 kernelID)
{
    KVLLock lock(&m_lock);
    auto it = m_kernelNames.find(kernelID);
    return it == m_kernelNames.end() ? nullptr : it->second.c_str();
}
}
