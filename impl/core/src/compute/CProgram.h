// The programs of the program registry: a source file, a source text or a binary, with its
// build options, the kernel IDs handed out for its kernel names, and the binaries it already
// built per device model (device name and memory type). Compiled binaries also go to the
// device's disk cache under a key over the content and the options.
//
// Not locked: the registry calls every operation under its own lock.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "core/DeviceCompute.h"
#include "core/String.h"

namespace kvl
{
typedef std::vector<uint8_t> KVLByteArray;

// 64-bit FNV-1a over the content and then the options text (without its terminator).
kvl_uint64 KVLProgramCacheKey(const void* pContent, size_t size, const char* options);
// Reads "file://" + path, else "file://" + the program's folder + "\" + path, whole.
KVL_RESULT LoadFileIntoMemory(const wchar_t* path, KVLByteArray* pBytes);

class KVLCProgram : public KVLInterfaceImpl<KVLInterface>
{
public:
    static const wchar_t* TraceScope() { return L"KVLKernelComputeImpl"; }

    KVLCProgram(kvl_uint64 id, const char* options, const kvl_wstring& identity);

    virtual kvl_uint64 GetStamp() { return m_stamp; }
    virtual kvl_uint64 GetID() { return m_id; }
    // Brings the stamp and the device binaries up to date with the content.
    virtual void Prepare() {}
    // Builds the program from the content (through the disk cache).
    virtual KVL_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                               KVLDeviceCompute* pDevice) = 0;
    // *pProgram in: the program the device holds (null for none). Kept while this program
    // has a binary for the device model; else a new program built for the device.
    virtual KVL_RESULT GetDeviceProgram(cl_program* pProgram, kvl_uint64* pStamp, KVLDeviceCompute* pDevice);

    bool IsSame(const kvl_wstring& identity, const char* options) const
    {
        return m_identity == identity && m_options == options;
    }
    // Source texts and binaries also compare their bytes: invalid UTF-8 makes equal
    // identities of different texts, and a reused address those of different binaries.
    virtual bool HasContent(const void*, size_t) const { return true; }
    // The ID of the kernel name in this program; a new one from *pNextKernelID when unknown.
    kvl_uint64 KernelID(const char* kernelName, kvl_uint64* pNextKernelID);
    const std::string& GetOptions() const { return m_options; }

protected:
    struct DeviceBinary
    {
        std::string deviceName;
        kvl_uint32 memoryType;
        KVLByteArray binary;
    };

    // clCreateProgramWithBinary + clBuildProgram; the program only when both succeed, else
    // the failure's line (with the build log when asked for).
    KVL_RESULT BuildFromBinary(const CLFunctionTable& cl, cl_context context, cl_device_id device,
                               const KVLByteArray& binary, cl_program* pProgram, bool withLog = false);
    // Builds content from source through the cache of the device (source and source file).
    KVL_RESULT CompileSource(const KVLByteArray& text, cl_program* pProgram, cl_context context,
                             cl_device_id device, KVLDeviceCompute* pDevice);
    // Writes a built binary under the free key of its chain (none for an empty binary).
    static void StoreInCache(KVLCacheStream* pCache, kvl_uint64 key, const KVLByteArray& binary);
    // A cached binary of the key chain that builds, else the first key without an entry.
    bool BuildFromCache(const CLFunctionTable& cl, KVLCacheStream* pCache, kvl_uint64 key, cl_context context,
                        cl_device_id device, cl_program* pProgram, kvl_uint64* pFreeKey);

    // The binary the last Compile built from or read back for the cache (empty: none known),
    // so that GetDeviceProgram need not ask the driver for it again.
    KVLByteArray m_built;
    kvl_uint64 m_stamp;
    kvl_uint64 m_id;
    std::string m_options;
    std::map<std::string, kvl_uint64> m_kernelIDs;
    std::vector<DeviceBinary> m_deviceBinaries;
    kvl_wstring m_identity;
};

class KVLCProgramSourceFile : public KVLCProgram
{
public:
    KVLCProgramSourceFile(kvl_uint64 id, const char* options, const wchar_t* path);
    void Prepare() override;
    KVL_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                       KVLDeviceCompute* pDevice) override;

private:
    kvl_wstring m_path;
    KVLByteArray m_text;  // the file as Prepare read it, for the Compile that follows
};

class KVLCProgramSource : public KVLCProgram
{
public:
    KVLCProgramSource(kvl_uint64 id, const char* options, const kvl_wstring& identity, const void* data, size_t size);
    bool HasContent(const void* data, size_t size) const override;
    KVL_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                       KVLDeviceCompute* pDevice) override;

private:
    KVLByteArray m_source;
};

class KVLCProgramIRBinary : public KVLCProgram
{
public:
    KVLCProgramIRBinary(kvl_uint64 id, const char* options, const kvl_wstring& identity, const void* data,
                        size_t size);
    bool HasContent(const void* data, size_t size) const override;
    KVL_RESULT Compile(cl_program* pProgram, cl_context context, cl_device_id device,
                       KVLDeviceCompute* pDevice) override;

private:
    KVLByteArray m_binary;
};
}
