// Loads one OpenCL library at run time and resolves the entry points a compute device uses
// into its CLFunctionTable: the core entry points by symbol, the extension groups through
// clGetExtensionFunctionAddressForPlatform once a platform is known. No locking: a device
// loads and resolves once, on the thread that creates it, and only reads the table after.
#pragma once

#include "core/CLFunctionTable.h"
#include "core/MemoryType.h"
#include "core/Result.h"
#include "core/String.h"

namespace kvl
{
class CLWrapper
{
public:
    explicit CLWrapper(const wchar_t* libraryName);
    ~CLWrapper();
    CLWrapper(const CLWrapper&) = delete;
    CLWrapper& operator=(const CLWrapper&) = delete;

    // Unloads what was loaded, loads the library and resolves the core entry points; a
    // missing entry stays null (Trace line), only a library that does not load fails.
    KVL_RESULT Init();
    // Unloads the library and clears the table; an unload failure keeps both.
    KVL_RESULT Release();

    // Each resolves its group for the platform; a missing name stays null (Trace line).
    KVL_RESULT LoadKhrD3D11SharingExt(cl_platform_id platform);
    KVL_RESULT LoadKhrDX9MediaSharingExt(cl_platform_id platform);
    KVL_RESULT LoadOrlTvqExt(cl_platform_id platform);
    KVL_RESULT LoadOrlThreadTraceExt(cl_platform_id platform);
    // One extension entry by name, the way the groups resolve theirs.
    KVL_RESULT LoadExtension(cl_platform_id platform, const char* name, void** ppEntry);

    CLFunctionTable* GetFunctionTable() { return &m_table; }
    bool IsLoaded() const { return m_pHandle != nullptr; }

    struct Entry
    {
        const char* name;
        size_t offset;
    };

private:
    KVL_RESULT LoadExtensionGroup(cl_platform_id platform, const Entry* entries, size_t count);

    kvl_wstring m_libraryName;
    void* m_pHandle;
    CLFunctionTable m_table;
};

// A set of table entries the library calls, by name (each one of the loader's names).
struct KVLCLEntrySet
{
    const char* const* names;
    size_t count;
};
// The first entry of the set that stayed null, or null when every one resolved.
const char* KVLMissingCLEntry(const CLFunctionTable& table, const KVLCLEntrySet& set);
// What a compute device cannot work without (platform, device, context and queue, the memory
// objects it holds and moves, events): Init refuses a library that lacks one. Entries outside
// it (OpenCL 1.2 additions, the extension groups) are checked where they are called.
KVLCLEntrySet KVLDeviceEntries();
// What building programs and the kernel object call: GetKernel refuses without one.
KVLCLEntrySet KVLKernelEntries();

// The compute device's steps that drive its CLWrapper, with the fields they work on.
class CLDeviceLoader
{
public:
    ~CLDeviceLoader() { ReleaseWrapper(); }

    // Chooses the library by memory type ("opencl.dll" by bare name for OpenCL, the vendor
    // library from the core library's own folder for TVQ, none otherwise) and loads it.
    KVL_RESULT PreInit(KVL_MEMORY_TYPE memoryType);
    // Resolves the extension groups for m_clPlatform.
    KVL_RESULT LoadExtensions();
    // Releases and deletes the wrapper; the table pointer becomes null.
    void ReleaseWrapper();

    // The library PreInit chooses for a memory type.
    static kvl_wstring LibraryName(KVL_MEMORY_TYPE memoryType);

    CLWrapper* m_pCLWrapper = nullptr;
    CLFunctionTable* m_pCLFunctions = nullptr;
    cl_platform_id m_clPlatform = nullptr;
};
}
