// Programs of the registry: identity, kernel IDs, the device binaries, the content stamp of
// source files, and building through the disk cache.
//
// A cached binary that the driver refuses (a file cut short, or an entry left by another
// driver build under the same version text) is a miss: the first entry of a key always wins
// in the cache, so the rebuilt binary goes under the next key of a short chain (the key
// hashed on), where the next run finds it.
#include "compute/CProgram.h"

#include <string.h>

#include "compute/CLCheck.h"
#include "core/DataStream.h"
#include "core/FileSystem.h"
#include "streams/Url.h"

namespace kvl
{
namespace
{
const kvl_uint64 kFnvOffset = 0xCBF29CE484222325ull;
const kvl_uint64 kFnvPrime = 0x100000001B3ull;
// Keys tried for one content: the key, then replacements for refused binaries.
const int kCacheKeyChain = 4;
// What a cache read leaves in a vector when the key has no entry.
const uint8_t kNoEntry = 0xA5;

kvl_uint64 Fnv(kvl_uint64 hash, const void* pData, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(pData);
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ p[i]) * kFnvPrime;
    return hash;
}

kvl_uint64 NextCacheKey(kvl_uint64 key)
{
    const uint8_t replacement = 1;
    kvl_uint64 next = Fnv(key, &replacement, 1);
    return next != 0 ? next : 1;  // 0 means "no key" in a cache file
}

// Owns a program until it is handed on.
class ProgramHolder
{
public:
    ProgramHolder(const CLFunctionTable& cl, cl_program program) : m_cl(cl), m_program(program) {}
    ~ProgramHolder()
    {
        if (m_program)
            m_cl.clReleaseProgram(m_program);
    }
    cl_program Detach()
    {
        cl_program p = m_program;
        m_program = nullptr;
        return p;
    }

private:
    const CLFunctionTable& m_cl;
    cl_program m_program;
};

// The build log of the program's device, or "" when it cannot be read.
cl_int ReadBuildLog(const CLFunctionTable& cl, cl_program program, cl_device_id device, std::string* pLog)
{
    size_t size = 0;
    cl_int logStatus = cl.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, nullptr, &size);
    if (logStatus != CL_SUCCESS || size == 0)
        return logStatus;
    std::string log(size, '\0');
    logStatus = cl.clGetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, &log[0], nullptr);
    if (logStatus == CL_SUCCESS)
        pLog->assign(log.c_str());
    return logStatus;
}

struct LogReader
{
    static const wchar_t* TraceScope() { return L"KVLKernelComputeImpl"; }

    static KVL_RESULT Read(const CLFunctionTable& cl, cl_program program, cl_device_id device, std::string* pLog)
    {
        cl_int logStatus = ReadBuildLog(cl, program, device, pLog);
        KVL_RETURN_IF_CL_FAILED(logStatus, L"clGetProgramBuildInfo() failed (%d)", logStatus);
        return KVL_OK;
    }

    // The binary of the program's one device.
    static KVL_RESULT ReadBinary(const CLFunctionTable& cl, cl_program program, KVLByteArray* pBinary)
    {
        size_t size = 0;
        cl_int status = cl.clGetProgramInfo(program, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr);
        KVL_RETURN_IF_CL_FAILED(status, L"clGetProgramInfo(CL_PROGRAM_BINARY_SIZES) failed (%d)", status);
        pBinary->resize(size);
        unsigned char* pData = pBinary->data();
        status = cl.clGetProgramInfo(program, CL_PROGRAM_BINARIES, sizeof(pData), &pData, nullptr);
        KVL_RETURN_IF_CL_FAILED(status, L"clGetProgramInfo(CL_PROGRAM_BINARIES) failed (%d)", status);
        return KVL_OK;
    }
};

// clCreateProgramWithBinary + clBuildProgram for one device: the program only when both
// succeed. On failure the status, whether the driver refused the binary itself, and the
// build log of a failed build when one is asked for (empty when none could be read).
struct BinaryBuild
{
    cl_int status = CL_SUCCESS;
    bool refused = false;  // clCreateProgramWithBinary failed
    std::string log;
};

BinaryBuild BuildBinary(const CLFunctionTable& cl, cl_context context, cl_device_id device,
                        const KVLByteArray& binary, const std::string& options, bool readLog, cl_program* pProgram)
{
    BinaryBuild build;
    size_t size = binary.size();
    const unsigned char* pData = binary.data();
    cl_int binaryStatus = CL_SUCCESS;
    cl_program program = cl.clCreateProgramWithBinary(context, 1, &device, &size, &pData, &binaryStatus, &build.status);
    if (build.status == CL_SUCCESS && program == nullptr)
        build.status = CL_INVALID_BINARY;
    if (build.status != CL_SUCCESS)
    {
        build.refused = true;
        return build;
    }
    ProgramHolder holder(cl, program);
    build.status = cl.clBuildProgram(program, 1, &device, options.c_str(), nullptr, nullptr);
    if (build.status == CL_BUILD_PROGRAM_FAILURE && readLog)
        ReadBuildLog(cl, program, device, &build.log);
    if (build.status == CL_SUCCESS)
        *pProgram = holder.Detach();
    return build;
}
}

kvl_uint64 KVLProgramCacheKey(const void* pContent, size_t size, const char* options)
{
    kvl_uint64 hash = Fnv(kFnvOffset, pContent, size);
    return options ? Fnv(hash, options, strlen(options)) : hash;
}

namespace
{
struct FileLoader
{
    static const wchar_t* TraceScope() { return L"KVLKernelComputeImpl"; }

    static KVL_RESULT Load(const wchar_t* path, KVLByteArray* pBytes)
    {
        KVLInterfacePtr<KVLDataStream> stream;
        kvl_wstring url = KVLUrl::FileUrl(path);
        KVL_RESULT result = KVLOpenDataStream(url.c_str(), KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, &stream);
        if (result != KVL_OK || !stream)
        {
            stream.Reset();
            url = KVLUrl::FileUrl(kvl_get_process_folder() + L"\\" + path);
            result = KVLOpenDataStream(url.c_str(), KVL_STREAM_OPEN_READ, KVL_FILE_SHARE_READ, &stream);
            KVL_RETURN_IF_FAILED(result, L"LoadFileIntoMemory(%s) KVLOpenDataStream() failed with error%d", path,
                                 result);
        }
        kvl_int64 size = 0;
        result = stream->GetSize(&size);
        if (result == KVL_OK && size >= 0)
        {
            pBytes->resize(size_t(size));
            size_t done = 0;
            while (result == KVL_OK && done < pBytes->size())
            {
                size_t got = 0;
                result = stream->Read(pBytes->data() + done, pBytes->size() - done, &got);
                if (result == KVL_OK && got == 0)
                    result = KVL_FAIL;  // the file shrank while it was read
                done += got;
            }
        }
        stream->Close();
        KVL_RETURN_IF_FAILED(result, L"LoadFileIntoMemory(%s) Read() failed with error%d", path, result);
        return KVL_OK;
    }
};
}

KVL_RESULT LoadFileIntoMemory(const wchar_t* path, KVLByteArray* pBytes) { return FileLoader::Load(path, pBytes); }

KVLCProgram::KVLCProgram(kvl_uint64 id, const char* options, const kvl_wstring& identity)
    : m_stamp(0), m_id(id), m_options(options ? options : ""), m_identity(identity)
{
}

kvl_uint64 KVLCProgram::KernelID(const char* kernelName, kvl_uint64* pNextKernelID)
{
    auto it = m_kernelIDs.find(kernelName);
    if (it != m_kernelIDs.end())
        return it->second;
    kvl_uint64 id = (*pNextKernelID)++;
    m_kernelIDs[kernelName] = id;
    return id;
}

KVL_RESULT KVLCProgram::GetDeviceProgram(cl_program* pProgram, kvl_uint64* pStamp, KVLDeviceCompute* pDevice)
{
    KVL_RETURN_IF_INVALID_POINTER(pProgram);
    KVL_RETURN_IF_INVALID_POINTER(pStamp);
    KVL_RETURN_IF_INVALID_POINTER(pDevice);
    const CLFunctionTable* pCL = pDevice->GetCLFunctionTable();
    KVL_RETURN_IF_FALSE(pCL != NULL && pDevice->GetCLContext() != NULL, KVL_NOT_INITIALIZED,
                        L"GetDeviceProgram() - the device has no OpenCL context");
    const CLFunctionTable& cl = *pCL;
    Prepare();
    cl_context context = pDevice->GetCLContext();
    cl_device_id device = pDevice->GetCLDeviceID();
    char deviceName[256] = {};
    cl_int status = cl.clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(deviceName), deviceName, nullptr);
    KVL_RETURN_IF_CL_FAILED(status, L"clGetDeviceInfo(device_id, CL_DEVICE_NAME...) failed");
    deviceName[sizeof(deviceName) - 1] = '\0';
    kvl_uint32 memoryType = kvl_uint32(pDevice->GetType());
    for (const DeviceBinary& entry : m_deviceBinaries)
    {
        if (entry.memoryType != memoryType || entry.deviceName != deviceName)
            continue;
        // The device's program is kept only while it was built from this content: a device
        // that built an earlier version of a source file gets the current binary.
        if (*pProgram != nullptr && *pStamp == m_stamp)
            return KVL_OK;
        cl_program program = nullptr;
        KVL_RETURN_IF_FAILED(BuildFromBinary(cl, context, device, entry.binary, &program));
        *pProgram = program;
        *pStamp = m_stamp;
        return KVL_OK;
    }
    cl_program built = nullptr;
    m_built.clear();
    KVL_RETURN_IF_FAILED(Compile(&built, context, device, pDevice), L"LoadProgram() - failed");
    ProgramHolder holder(cl, built);
    // Compile built from bytes at hand (a cached binary) or read the binary back for the
    // cache: the device binary is that one, not asked of the driver again. An empty one
    // (a driver that reports no binary) is not kept: the next device of the model would
    // fail to build it, and builds from the content instead.
    if (!m_built.empty())
        m_deviceBinaries.push_back({deviceName, memoryType, std::move(m_built)});
    m_built.clear();
    *pProgram = holder.Detach();
    *pStamp = m_stamp;
    return KVL_OK;
}

KVL_RESULT KVLCProgram::BuildFromBinary(const CLFunctionTable& cl, cl_context context, cl_device_id device,
                                        const KVLByteArray& binary, cl_program* pProgram, bool withLog)
{
    BinaryBuild build = BuildBinary(cl, context, device, binary, m_options, withLog, pProgram);
    if (build.refused)
        KVL_RETURN_IF_CL_FAILED(build.status, L"BinaryProgram::Compile() clCreateProgramWithBinary() failed (%d)",
                                build.status);
    if (withLog)
        KVL_RETURN_IF_CL_FAILED(build.status, L"clBuildProgram() failed (%d); Error:%S", build.status,
                                build.log.c_str());
    KVL_RETURN_IF_CL_FAILED(build.status, L"clBuildProgram() failed (%d)", build.status);
    return KVL_OK;
}

void KVLCProgram::StoreInCache(KVLCacheStream* pCache, kvl_uint64 key, const KVLByteArray& binary)
{
    // A driver that reports no binary leaves nothing to store: an empty entry would be read
    // back on every later run.
    if (pCache && key != 0 && !binary.empty() && binary.size() <= 0xFFFFFFFFu)
        pCache->Write(key, binary.data(), kvl_uint32(binary.size()));
}

bool KVLCProgram::BuildFromCache(const CLFunctionTable& cl, KVLCacheStream* pCache, kvl_uint64 key,
                                 cl_context context, cl_device_id device, cl_program* pProgram, kvl_uint64* pFreeKey)
{
    *pFreeKey = 0;
    if (pCache == nullptr)
        return false;
    for (int i = 0; i < kCacheKeyChain; ++i, key = NextCacheKey(key))
    {
        // Read leaves the vector untouched when the key has no entry; an entry that is
        // empty (left by a driver that reported no binary) is a binary no driver builds.
        KVLByteArray binary(1, kNoEntry);
        pCache->Read(key, &binary);
        if (binary.size() == 1 && binary[0] == kNoEntry)
        {
            *pFreeKey = key;
            return false;
        }
        // Quietly: a refused binary is a miss, said in one warning line.
        BinaryBuild build = BuildBinary(cl, context, device, binary, m_options, false, pProgram);
        if (build.status == CL_SUCCESS)
        {
            m_built.swap(binary);
            return true;
        }
        KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_WARNING, TraceScope(), 0,
                  kvl_string_format(L"cached binary %I64X (%u bytes) refused by the driver (%d): built again",
                                    key, kvl_uint32(binary.size()), int(build.status))
                      .c_str());
    }
    return false;
}

KVL_RESULT KVLCProgram::CompileSource(const KVLByteArray& text, cl_program* pProgram, cl_context context,
                                      cl_device_id device, KVLDeviceCompute* pDevice)
{
    const CLFunctionTable& cl = *pDevice->GetCLFunctionTable();
    kvl_uint64 key = KVLProgramCacheKey(text.data(), text.size(), m_options.c_str());
    KVLCacheStream* pCache = pDevice->GetProgramCacheStream();
    kvl_uint64 freeKey = 0;
    if (BuildFromCache(cl, pCache, key, context, device, pProgram, &freeKey))
        return KVL_OK;
    const char* pText = reinterpret_cast<const char*>(text.data());
    size_t length = text.size();
    cl_int clStatus = CL_SUCCESS;
    cl_program program = cl.clCreateProgramWithSource(context, 1, &pText, &length, &clStatus);
    if (clStatus == CL_SUCCESS && program == nullptr)
        clStatus = CL_OUT_OF_HOST_MEMORY;
    KVL_RETURN_IF_CL_FAILED(clStatus, L"clCreateProgramWithSource() failed (%d)", clStatus);
    ProgramHolder holder(cl, program);
    cl_int status = cl.clBuildProgram(program, 1, &device, m_options.c_str(), nullptr, nullptr);
    if (status == CL_BUILD_PROGRAM_FAILURE)
    {
        std::string log;
        KVL_RETURN_IF_FAILED(LogReader::Read(cl, program, device, &log));
        KVL_RETURN_IF_CL_FAILED(status, L"clBuildProgram() failed (%S)", log.c_str());
    }
    KVL_RETURN_IF_CL_FAILED(status, L"clBuildProgram() failed (%d)", status);
    KVLByteArray binary;
    KVL_RETURN_IF_FAILED(LogReader::ReadBinary(cl, program, &binary));
    StoreInCache(pCache, freeKey, binary);
    m_built.swap(binary);
    *pProgram = holder.Detach();
    return KVL_OK;
}

KVLCProgramSourceFile::KVLCProgramSourceFile(kvl_uint64 id, const char* options, const wchar_t* path)
    : KVLCProgram(id, options, path), m_path(path)
{
}

void KVLCProgramSourceFile::Prepare()
{
    KVLByteArray bytes;
    m_text.clear();
    if (LoadFileIntoMemory(m_path.c_str(), &bytes) != KVL_OK)
    {
        m_stamp = 0xFFFFFFFFFFFFFFFFull;
        m_deviceBinaries.clear();
        return;
    }
    kvl_uint64 key = KVLProgramCacheKey(bytes.data(), bytes.size(), m_options.c_str());
    m_text.swap(bytes);
    if (key == m_stamp)
        return;
    m_stamp = key;
    m_deviceBinaries.clear();
}

KVL_RESULT KVLCProgramSourceFile::Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                                          KVLDeviceCompute* pDevice)
{
    // The text Prepare read just before (the content the stamp is of), else the file again.
    KVLByteArray text;
    text.swap(m_text);
    if (text.empty())
    {
        KVL_RESULT result = LoadFileIntoMemory(m_path.c_str(), &text);
        KVL_RETURN_IF_FAILED(result, L"BinaryProgram::Compile() LoadFileIntoMemory(%s) failed with error%d",
                             m_path.c_str(), result);
    }
    return CompileSource(text, pProgram, context, device, pDevice);
}

KVLCProgramSource::KVLCProgramSource(kvl_uint64 id, const char* options, const kvl_wstring& identity,
                                     const void* data, size_t size)
    : KVLCProgram(id, options, identity),
      m_source(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
{
}

bool KVLCProgramSource::HasContent(const void* data, size_t size) const
{
    return size == m_source.size() && (size == 0 || memcmp(data, m_source.data(), size) == 0);
}

KVL_RESULT KVLCProgramSource::Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                                      KVLDeviceCompute* pDevice)
{
    return CompileSource(m_source, pProgram, context, device, pDevice);
}

KVLCProgramIRBinary::KVLCProgramIRBinary(kvl_uint64 id, const char* options, const kvl_wstring& identity,
                                         const void* data, size_t size)
    : KVLCProgram(id, options, identity),
      m_binary(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size)
{
}

bool KVLCProgramIRBinary::HasContent(const void* data, size_t size) const
{
    return size == m_binary.size() && (size == 0 || memcmp(data, m_binary.data(), size) == 0);
}

KVL_RESULT KVLCProgramIRBinary::Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                                        KVLDeviceCompute* pDevice)
{
    const CLFunctionTable& cl = *pDevice->GetCLFunctionTable();
    kvl_uint64 key = KVLProgramCacheKey(m_binary.data(), m_binary.size(), m_options.c_str());
    KVLCacheStream* pCache = pDevice->GetProgramCacheStream();
    kvl_uint64 freeKey = 0;
    if (BuildFromCache(cl, pCache, key, context, device, pProgram, &freeKey))
        return KVL_OK;
    cl_program program = nullptr;
    KVL_RETURN_IF_FAILED(BuildFromBinary(cl, context, device, m_binary, &program, true));
    ProgramHolder holder(cl, program);
    KVLByteArray binary;
    KVL_RETURN_IF_FAILED(LogReader::ReadBinary(cl, program, &binary));
    StoreInCache(pCache, freeKey, binary);
    m_built.swap(binary);
    *pProgram = holder.Detach();
    return KVL_OK;
}
}
