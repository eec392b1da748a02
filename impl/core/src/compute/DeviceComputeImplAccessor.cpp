// CLWrapper, and the compute device's steps that choose, load and resolve its OpenCL library.
// Failures pass no scope, so their lines are named after this unit; the Trace-level lines
// of the loader carry the scope "CLWrapper".
#include "compute/CLWrapper.h"

#include <stddef.h>
#include <string.h>

#include <new>

#include "core/Check.h"
#include "core/FileSystem.h"
#include "core/System.h"
#include "core/Trace.h"
#include "os/ModuleFile.h"

namespace kvl
{
namespace
{
// Fills a CLFunctionTable with the addresses of OpenCL functions, so that the library is loaded at
// run time instead of linked. CLDeviceLoader::PreInit picks a library for the memory type, and
// CLWrapper::Init loads it and resolves the core entries by export name. Once a platform is known,
// LoadExtensions asks that platform for the extension entries. A name that does not resolve leaves
// a null slot and a trace line but fails neither step, so callers compare the table with a set of
// needed names through KVLMissingCLEntry. Releasing the wrapper unloads the library, after which
// no pointer from the table may be called.
typedef CLWrapper::Entry CLEntry;

// Init looks these names up as plain exports of the library, with no platform. The last one,
// clGetExtensionFunctionAddressForPlatform, is what LoadExtension later calls for all the other
// groups, so without it they stay null. Each row must pair a name with the slot of the same
// function: the slot is written through an untyped pointer, and the compiler cannot catch a
// mismatch.
const CLEntry kCoreEntries[] = {
    {"clGetPlatformIDs", offsetof(CLFunctionTable, clGetPlatformIDs)},
    {"clGetPlatformInfo", offsetof(CLFunctionTable, clGetPlatformInfo)},
    {"clGetDeviceIDs", offsetof(CLFunctionTable, clGetDeviceIDs)},
    {"clGetDeviceInfo", offsetof(CLFunctionTable, clGetDeviceInfo)},
    {"clCreateSubDevices", offsetof(CLFunctionTable, clCreateSubDevices)},
    {"clRetainDevice", offsetof(CLFunctionTable, clRetainDevice)},
    {"clReleaseDevice", offsetof(CLFunctionTable, clReleaseDevice)},
    {"clCreateContext", offsetof(CLFunctionTable, clCreateContext)},
    {"clCreateContextFromType", offsetof(CLFunctionTable, clCreateContextFromType)},
    {"clRetainContext", offsetof(CLFunctionTable, clRetainContext)},
    {"clReleaseContext", offsetof(CLFunctionTable, clReleaseContext)},
    {"clGetContextInfo", offsetof(CLFunctionTable, clGetContextInfo)},
    {"clCreateCommandQueue", offsetof(CLFunctionTable, clCreateCommandQueue)},
    {"clRetainCommandQueue", offsetof(CLFunctionTable, clRetainCommandQueue)},
    {"clReleaseCommandQueue", offsetof(CLFunctionTable, clReleaseCommandQueue)},
    {"clGetCommandQueueInfo", offsetof(CLFunctionTable, clGetCommandQueueInfo)},
    {"clCreateBuffer", offsetof(CLFunctionTable, clCreateBuffer)},
    {"clCreateImage", offsetof(CLFunctionTable, clCreateImage)},
    {"clRetainMemObject", offsetof(CLFunctionTable, clRetainMemObject)},
    {"clReleaseMemObject", offsetof(CLFunctionTable, clReleaseMemObject)},
    {"clGetSupportedImageFormats", offsetof(CLFunctionTable, clGetSupportedImageFormats)},
    {"clGetMemObjectInfo", offsetof(CLFunctionTable, clGetMemObjectInfo)},
    {"clGetImageInfo", offsetof(CLFunctionTable, clGetImageInfo)},
    {"clSetMemObjectDestructorCallback", offsetof(CLFunctionTable, clSetMemObjectDestructorCallback)},
    {"clCreateSampler", offsetof(CLFunctionTable, clCreateSampler)},
    {"clRetainSampler", offsetof(CLFunctionTable, clRetainSampler)},
    {"clReleaseSampler", offsetof(CLFunctionTable, clReleaseSampler)},
    {"clGetSamplerInfo", offsetof(CLFunctionTable, clGetSamplerInfo)},
    {"clCreateProgramWithSource", offsetof(CLFunctionTable, clCreateProgramWithSource)},
    {"clCreateProgramWithBinary", offsetof(CLFunctionTable, clCreateProgramWithBinary)},
    {"clCreateProgramWithBuiltInKernels", offsetof(CLFunctionTable, clCreateProgramWithBuiltInKernels)},
    {"clRetainProgram", offsetof(CLFunctionTable, clRetainProgram)},
    {"clReleaseProgram", offsetof(CLFunctionTable, clReleaseProgram)},
    {"clBuildProgram", offsetof(CLFunctionTable, clBuildProgram)},
    {"clCompileProgram", offsetof(CLFunctionTable, clCompileProgram)},
    {"clLinkProgram", offsetof(CLFunctionTable, clLinkProgram)},
    {"clUnloadPlatformCompiler", offsetof(CLFunctionTable, clUnloadPlatformCompiler)},
    {"clGetProgramInfo", offsetof(CLFunctionTable, clGetProgramInfo)},
    {"clGetProgramBuildInfo", offsetof(CLFunctionTable, clGetProgramBuildInfo)},
    {"clCreateKernel", offsetof(CLFunctionTable, clCreateKernel)},
    {"clCreateKernelsInProgram", offsetof(CLFunctionTable, clCreateKernelsInProgram)},
    {"clRetainKernel", offsetof(CLFunctionTable, clRetainKernel)},
    {"clReleaseKernel", offsetof(CLFunctionTable, clReleaseKernel)},
    {"clSetKernelArg", offsetof(CLFunctionTable, clSetKernelArg)},
    {"clGetKernelInfo", offsetof(CLFunctionTable, clGetKernelInfo)},
    {"clGetKernelArgInfo", offsetof(CLFunctionTable, clGetKernelArgInfo)},
    {"clGetKernelWorkGroupInfo", offsetof(CLFunctionTable, clGetKernelWorkGroupInfo)},
    {"clWaitForEvents", offsetof(CLFunctionTable, clWaitForEvents)},
    {"clGetEventInfo", offsetof(CLFunctionTable, clGetEventInfo)},
    {"clCreateUserEvent", offsetof(CLFunctionTable, clCreateUserEvent)},
    {"clRetainEvent", offsetof(CLFunctionTable, clRetainEvent)},
    {"clReleaseEvent", offsetof(CLFunctionTable, clReleaseEvent)},
    {"clSetUserEventStatus", offsetof(CLFunctionTable, clSetUserEventStatus)},
    {"clSetEventCallback", offsetof(CLFunctionTable, clSetEventCallback)},
    {"clGetEventProfilingInfo", offsetof(CLFunctionTable, clGetEventProfilingInfo)},
    {"clFlush", offsetof(CLFunctionTable, clFlush)},
    {"clFinish", offsetof(CLFunctionTable, clFinish)},
    {"clEnqueueReadBuffer", offsetof(CLFunctionTable, clEnqueueReadBuffer)},
    {"clEnqueueReadBufferRect", offsetof(CLFunctionTable, clEnqueueReadBufferRect)},
    {"clEnqueueWriteBuffer", offsetof(CLFunctionTable, clEnqueueWriteBuffer)},
    {"clEnqueueWriteBufferRect", offsetof(CLFunctionTable, clEnqueueWriteBufferRect)},
    {"clEnqueueFillBuffer", offsetof(CLFunctionTable, clEnqueueFillBuffer)},
    {"clEnqueueCopyBuffer", offsetof(CLFunctionTable, clEnqueueCopyBuffer)},
    {"clEnqueueCopyBufferRect", offsetof(CLFunctionTable, clEnqueueCopyBufferRect)},
    {"clEnqueueReadImage", offsetof(CLFunctionTable, clEnqueueReadImage)},
    {"clEnqueueWriteImage", offsetof(CLFunctionTable, clEnqueueWriteImage)},
    {"clEnqueueFillImage", offsetof(CLFunctionTable, clEnqueueFillImage)},
    {"clEnqueueCopyImage", offsetof(CLFunctionTable, clEnqueueCopyImage)},
    {"clEnqueueCopyImageToBuffer", offsetof(CLFunctionTable, clEnqueueCopyImageToBuffer)},
    {"clEnqueueCopyBufferToImage", offsetof(CLFunctionTable, clEnqueueCopyBufferToImage)},
    {"clEnqueueMapBuffer", offsetof(CLFunctionTable, clEnqueueMapBuffer)},
    {"clEnqueueMapImage", offsetof(CLFunctionTable, clEnqueueMapImage)},
    {"clEnqueueUnmapMemObject", offsetof(CLFunctionTable, clEnqueueUnmapMemObject)},
    {"clEnqueueMigrateMemObjects", offsetof(CLFunctionTable, clEnqueueMigrateMemObjects)},
    {"clEnqueueNDRangeKernel", offsetof(CLFunctionTable, clEnqueueNDRangeKernel)},
    {"clEnqueueTask", offsetof(CLFunctionTable, clEnqueueTask)},
    {"clEnqueueNativeKernel", offsetof(CLFunctionTable, clEnqueueNativeKernel)},
    {"clEnqueueMarkerWithWaitList", offsetof(CLFunctionTable, clEnqueueMarkerWithWaitList)},
    {"clEnqueueBarrierWithWaitList", offsetof(CLFunctionTable, clEnqueueBarrierWithWaitList)},
    {"clSetPrintfCallback", offsetof(CLFunctionTable, clSetPrintfCallback)},
    {"clCreateFromGLTexture", offsetof(CLFunctionTable, clCreateFromGLTexture)},
    {"clEnqueueAcquireGLObjects", offsetof(CLFunctionTable, clEnqueueAcquireGLObjects)},
    {"clEnqueueReleaseGLObjects", offsetof(CLFunctionTable, clEnqueueReleaseGLObjects)},
    {"clGetExtensionFunctionAddressForPlatform", offsetof(CLFunctionTable, clGetExtensionFunctionAddressForPlatform)},
};
// Entries of cl_khr_d3d11_sharing. Like the three groups below, they are resolved through the
// platform in LoadExtensions, not as exports in Init, and are null until then.
const CLEntry kD3D11SharingEntries[] = {
    {"clGetDeviceIDsFromD3D11KHR", offsetof(CLFunctionTable, clGetDeviceIDsFromD3D11KHR)},
    {"clCreateFromD3D11BufferKHR", offsetof(CLFunctionTable, clCreateFromD3D11BufferKHR)},
    {"clCreateFromD3D11Texture2DKHR", offsetof(CLFunctionTable, clCreateFromD3D11Texture2DKHR)},
    {"clCreateFromD3D11Texture3DKHR", offsetof(CLFunctionTable, clCreateFromD3D11Texture3DKHR)},
    {"clEnqueueAcquireD3D11ObjectsKHR", offsetof(CLFunctionTable, clEnqueueAcquireD3D11ObjectsKHR)},
    {"clEnqueueReleaseD3D11ObjectsKHR", offsetof(CLFunctionTable, clEnqueueReleaseD3D11ObjectsKHR)},
};
const CLEntry kDX9MediaSharingEntries[] = {
    {"clGetDeviceIDsFromDX9MediaAdapterKHR", offsetof(CLFunctionTable, clGetDeviceIDsFromDX9MediaAdapterKHR)},
    {"clCreateFromDX9MediaSurfaceKHR", offsetof(CLFunctionTable, clCreateFromDX9MediaSurfaceKHR)},
    {"clEnqueueAcquireDX9MediaSurfacesKHR", offsetof(CLFunctionTable, clEnqueueAcquireDX9MediaSurfacesKHR)},
    {"clEnqueueReleaseDX9MediaSurfacesKHR", offsetof(CLFunctionTable, clEnqueueReleaseDX9MediaSurfacesKHR)},
};
// LoadExtensions resolves this group and the thread trace group first, but a platform without them
// still gets the sharing groups, because a missing name is no failure.
const CLEntry kOrlTvqEntries[] = {
    {"clGetPlaneFromImageORL", offsetof(CLFunctionTable, clGetPlaneFromImageORL)},
    {"clConvertImageORL", offsetof(CLFunctionTable, clConvertImageORL)},
    {"clCreateBufferFromImageORL", offsetof(CLFunctionTable, clCreateBufferFromImageORL)},
    {"clSetImageFormatORL", offsetof(CLFunctionTable, clSetImageFormatORL)},
    {"clCreateImageTiledORL", offsetof(CLFunctionTable, clCreateImageTiledORL)},
};
const CLEntry kOrlThreadTraceEntries[] = {
    {"clCreateThreadTraceORL", offsetof(CLFunctionTable, clCreateThreadTraceORL)},
    {"clRetainThreadTraceORL", offsetof(CLFunctionTable, clRetainThreadTraceORL)},
    {"clReleaseThreadTraceORL", offsetof(CLFunctionTable, clReleaseThreadTraceORL)},
    {"clSetThreadTraceParamORL", offsetof(CLFunctionTable, clSetThreadTraceParamORL)},
    {"clGetThreadTraceInfoORL", offsetof(CLFunctionTable, clGetThreadTraceInfoORL)},
    {"clSetThreadTraceBuffersORL", offsetof(CLFunctionTable, clSetThreadTraceBuffersORL)},
    {"clEnqueueThreadTraceCommandORL", offsetof(CLFunctionTable, clEnqueueThreadTraceCommandORL)},
};

// Names that KVLDeviceEntries hands out for checking. All of them are in kCoreEntries, so the
// check already means something after Init, before a platform is chosen. It says nothing about
// entries left out here, such as clCreateImage, clRetainDevice or clEnqueueFillBuffer, which may
// be null although the set is complete.
const char* const kDeviceEntryNames[] = {
    "clGetPlatformIDs", "clGetPlatformInfo", "clGetDeviceIDs", "clGetDeviceInfo", "clCreateContext",
    "clRetainContext", "clReleaseContext", "clGetContextInfo", "clCreateCommandQueue", "clRetainCommandQueue",
    "clReleaseCommandQueue", "clGetCommandQueueInfo", "clCreateBuffer", "clRetainMemObject", "clReleaseMemObject",
    "clGetSupportedImageFormats", "clGetMemObjectInfo", "clGetImageInfo", "clWaitForEvents", "clReleaseEvent",
    "clFlush", "clFinish", "clEnqueueReadBuffer", "clEnqueueWriteBuffer", "clEnqueueCopyBuffer",
    "clEnqueueReadImage", "clEnqueueWriteImage", "clEnqueueCopyImage", "clEnqueueMapImage",
    "clEnqueueUnmapMemObject",
};
// The same kind of set for building programs and running kernels, again core entries only. The two
// sets do not overlap, so code that needs both has to check both.
const char* const kKernelEntryNames[] = {
    "clCreateProgramWithSource", "clCreateProgramWithBinary", "clReleaseProgram", "clBuildProgram",
    "clGetProgramInfo", "clGetProgramBuildInfo", "clCreateKernel", "clRetainKernel", "clReleaseKernel",
    "clSetKernelArg", "clGetKernelWorkGroupInfo", "clEnqueueNDRangeKernel",
};

const wchar_t kLoaderScope[] = L"CLWrapper";
// Given without a folder, unlike the library below, which LibraryName puts behind the folder of
// the core library.
const wchar_t kOpenCLLibrary[] = L"opencl.dll";
const wchar_t kTvqLibrary[] = L"tvq-windesktop32.dll";
// In characters, not bytes: it is both the length of the wchar_t array and the size passed with
// it.
const kvl_uint32 kModulePathSize = 2000;

// The slot at a byte offset, as a reference, so the same helper reads and writes it. The offset
// counts bytes, hence the step through char*. Treating a function pointer slot as void* relies on
// both having the same size and form, as they do on Windows. The offset must come from offsetof on
// CLFunctionTable; nothing checks it here.
void*& EntryAt(CLFunctionTable& table, size_t offset)
{
    return *reinterpret_cast<void**>(reinterpret_cast<char*>(&table) + offset);
}

// The entry of that name in any group; null for a name the loader does not know.
const CLEntry* FindEntry(const char* name)
{
    // Pairs an array with its length, so that groups of different sizes can be searched in one
    // loop.
    struct Group
    {
        const CLEntry* entries;
        size_t count;
    };
    // Static because FindEntry returns a pointer to it that outlives the call. It belongs to no
    // array above: LoadExtensions resolves this one name by itself, and a copy here lets
    // KVLMissingCLEntry find it too.
    static const CLEntry kGLContext = {"clGetGLContextInfoKHR", offsetof(CLFunctionTable, clGetGLContextInfoKHR)};
    // A new group has to be added here as well as to LoadExtensions. Otherwise its entries may
    // load, yet KVLMissingCLEntry would report them as missing.
    const Group groups[] = {
        {kCoreEntries, sizeof(kCoreEntries) / sizeof(CLEntry)},
        {kD3D11SharingEntries, sizeof(kD3D11SharingEntries) / sizeof(CLEntry)},
        {kDX9MediaSharingEntries, sizeof(kDX9MediaSharingEntries) / sizeof(CLEntry)},
        {kOrlTvqEntries, sizeof(kOrlTvqEntries) / sizeof(CLEntry)},
        {kOrlThreadTraceEntries, sizeof(kOrlThreadTraceEntries) / sizeof(CLEntry)},
        {&kGLContext, 1},
    };
    // Compares text, not pointers, since the names in a set are separate literals from those in
    // the groups. The search is linear, which suits occasional checks rather than a lookup before
    // each OpenCL call.
    for (const Group& group : groups)
        for (size_t i = 0; i < group.count; ++i)
            if (strcmp(group.entries[i].name, name) == 0)
                return &group.entries[i];
    return nullptr;
}

void TraceMissing(const char* name)
{
    // Traced at Trace level and not as an error, because a missing entry may be one that nobody
    // needs. The name is a narrow string inside a wide format, hence %hs.
    KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_TRACE, kLoaderScope, 1, L"Load function %hs failed", name);
}
}

// Returns the first name of the set, in the set's order, whose slot is null, or null when the set
// is complete; an empty set counts as complete. A name that no group knows is reported as missing
// too, so a misspelt name in a set shows up as a failed check. The result is the set's own string
// and is not to be freed.
const char* KVLMissingCLEntry(const CLFunctionTable& table, const KVLCLEntrySet& set)
{
    // EntryAt takes a table it could write to; the cast only serves to read, and the table stays
    // unchanged.
    CLFunctionTable& entries = const_cast<CLFunctionTable&>(table);
    for (size_t i = 0; i < set.count; ++i)
    {
        const CLEntry* pEntry = FindEntry(set.names[i]);
        if (pEntry == nullptr || EntryAt(entries, pEntry->offset) == nullptr)
            return set.names[i];
    }
    return nullptr;
}

KVLCLEntrySet KVLDeviceEntries() { return {kDeviceEntryNames, sizeof(kDeviceEntryNames) / sizeof(kDeviceEntryNames[0])}; }

KVLCLEntrySet KVLKernelEntries() { return {kKernelEntryNames, sizeof(kKernelEntryNames) / sizeof(kKernelEntryNames[0])}; }

// Only stores the name, with null taken as empty. Loading waits for Init, which can return a
// failure where a constructor cannot.
CLWrapper::CLWrapper(const wchar_t* libraryName) : m_libraryName(libraryName ? libraryName : L""), m_pHandle(nullptr)
{
    // A null slot is the mark of an unresolved entry, so the table must not hold stray values
    // before Init.
    memset(&m_table, 0, sizeof(m_table));
}

// A wrapper deleted without an explicit Release still unloads its library; the result is dropped,
// as a destructor has no way to return it.
CLWrapper::~CLWrapper() { Release(); }

KVL_RESULT CLWrapper::Init()
{
    // Makes a repeated Init start from an empty table and no handle. If the old library cannot be
    // freed, Init stops here, since loading over the handle would lose it.
    KVL_RESULT released = Release();
    if (released != KVL_OK)
        return released;
    // LibraryName returns an empty name when it finds no library for the type. The handle then
    // stays null and the next check turns that into KVL_FAIL.
    if (!m_libraryName.empty())
        m_pHandle = kvl_load_library(m_libraryName.c_str());
    KVL_RETURN_IF_FALSE(m_pHandle != NULL, KVL_FAIL, L"Init::Load Library %s failed", m_libraryName.c_str());
    KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_TRACE, kLoaderScope, 1, L"Init:: LoadLibrary %s successed",
              m_libraryName.c_str());
    for (const CLEntry& entry : kCoreEntries)
    {
        void* address = kvl_get_proc_address(m_pHandle, entry.name);
        // Stored even when null, and the loop goes on: a library from before OpenCL 1.2, for
        // example, has no clCreateImage, yet its other entries stay usable and Init returns
        // KVL_OK.
        EntryAt(m_table, entry.offset) = address;
        if (address == nullptr)
            TraceMissing(entry.name);
    }
    return KVL_OK;
}

// Can be called repeatedly: without a handle it frees nothing and just clears the table again.
KVL_RESULT CLWrapper::Release()
{
    if (m_pHandle != nullptr)
    {
        bool freed = kvl_free_library(m_pHandle);
        // Returns before the handle and table are cleared, so after a failed free both still
        // describe the loaded library and Release can be tried again.
        KVL_RETURN_IF_FAILED(freed ? KVL_OK : KVL_FAIL, L"Release::%s %s failed ", L"FreeLibrary",
                             m_libraryName.c_str());
    }
    m_pHandle = nullptr;
    KVLTraceW(KVL_WIDE(__FILE__), __LINE__, KVL_TRACE_TRACE, kLoaderScope, 1, L"Release:: FreeLibrary %s successed",
              m_libraryName.c_str());
    // The addresses pointed into the library just unloaded. Cleared, they fail a null check
    // instead of leading a call into unmapped memory.
    memset(&m_table, 0, sizeof(m_table));
    return KVL_OK;
}

// Returns KVL_OK whether or not the name resolves, so callers have to look at *ppEntry. Even a
// non-null address does not prove that a device supports the extension; OpenCL leaves that to the
// device's extension string.
KVL_RESULT CLWrapper::LoadExtension(cl_platform_id platform, const char* name, void** ppEntry)
{
    // A library without the lookup resolves no extension at all.
    *ppEntry = m_table.clGetExtensionFunctionAddressForPlatform
                   ? m_table.clGetExtensionFunctionAddressForPlatform(platform, name)
                   : nullptr;
    if (*ppEntry == nullptr)
        TraceMissing(name);
    return KVL_OK;
}

KVL_RESULT CLWrapper::LoadExtensionGroup(cl_platform_id platform, const CLEntry* entries, size_t count)
{
    // Every name is tried even after a miss, so a group can end up partly filled. Each slot is
    // overwritten, with null if need be, so a second call for another platform leaves no address
    // from the first.
    for (size_t i = 0; i < count; ++i)
        LoadExtension(platform, entries[i].name, &EntryAt(m_table, entries[i].offset));
    return KVL_OK;
}

KVL_RESULT CLWrapper::LoadKhrD3D11SharingExt(cl_platform_id platform)
{
    return LoadExtensionGroup(platform, kD3D11SharingEntries, sizeof(kD3D11SharingEntries) / sizeof(CLEntry));
}

KVL_RESULT CLWrapper::LoadKhrDX9MediaSharingExt(cl_platform_id platform)
{
    return LoadExtensionGroup(platform, kDX9MediaSharingEntries, sizeof(kDX9MediaSharingEntries) / sizeof(CLEntry));
}

KVL_RESULT CLWrapper::LoadOrlTvqExt(cl_platform_id platform)
{
    return LoadExtensionGroup(platform, kOrlTvqEntries, sizeof(kOrlTvqEntries) / sizeof(CLEntry));
}

KVL_RESULT CLWrapper::LoadOrlThreadTraceExt(cl_platform_id platform)
{
    return LoadExtensionGroup(platform, kOrlThreadTraceEntries, sizeof(kOrlThreadTraceEntries) / sizeof(CLEntry));
}

// An empty result means no library: the memory type is neither OpenCL nor TVQ, or the core
// library's path could not be read or parsed. PreInit does not test for it but passes it on, and
// CLWrapper::Init fails.
kvl_wstring CLDeviceLoader::LibraryName(KVL_MEMORY_TYPE memoryType)
{
    if (memoryType == KVL_MEMORY_OPENCL)
        return kOpenCLLibrary;
    if (memoryType != KVL_MEMORY_TVQ)
        return kvl_wstring();
    // The vendor library ships beside the core library, never from the search path.
    wchar_t corePath[kModulePathSize];
    // The three literals join into one name, kvl-core-windesktop32.dll. The lookup is by this
    // module name, so renaming the core library would make it fail.
    if (!kvl_get_module_file_name(L"kvl-core-windesktop" L"32" L".dll", corePath, kModulePathSize))
        return kvl_wstring();
    KVLFilePathParser parser;
    if (!parser.Parse(corePath))
        return kvl_wstring();
    // No separator is added, so the folder has to end with one for the path to be right.
    return parser.GetFolder() + kTvqLibrary;
}

// First step of the loader, before a platform exists. A repeated call drops the earlier wrapper,
// and with it every function pointer taken from its table.
KVL_RESULT CLDeviceLoader::PreInit(KVL_MEMORY_TYPE memoryType)
{
    ReleaseWrapper();
    kvl_wstring name = LibraryName(memoryType);
    m_pCLWrapper = new (std::nothrow) CLWrapper(name.c_str());
    KVL_RETURN_IF_FALSE(m_pCLWrapper != NULL, KVL_OUT_OF_MEMORY);
    KVL_RESULT result = m_pCLWrapper->Init();
    if (result != KVL_OK)
    {
        // Leaves both pointers null after a failure, so a later LoadExtensions returns
        // KVL_NOT_INITIALIZED, if a platform is set, instead of using a wrapper without a library.
        ReleaseWrapper();
        return result;
    }
    // Set only after Init succeeds, so a non-null table means that a library was loaded, though
    // single slots may still be null.
    m_pCLFunctions = m_pCLWrapper->GetFunctionTable();
    return KVL_OK;
}

// Second step, to be called after PreInit and once m_clPlatform has been chosen, since extension
// addresses may differ from platform to platform. KVL_OK means only that the lookups were made: a
// platform with none of these extensions gives the same result with null slots.
KVL_RESULT CLDeviceLoader::LoadExtensions()
{
    KVL_RETURN_IF_FALSE(m_clPlatform != NULL, KVL_OPENCL_FAILED, L"Platform not found");
    KVL_RETURN_IF_FALSE(m_pCLWrapper != NULL, KVL_NOT_INITIALIZED);
    KVL_RETURN_IF_FAILED(m_pCLWrapper->LoadOrlTvqExt(m_clPlatform));
    KVL_RETURN_IF_FAILED(m_pCLWrapper->LoadOrlThreadTraceExt(m_clPlatform));
    // Writes straight into the table slot that FindEntry knows under this name. The result is not
    // tested because LoadExtension reports a miss only through the null slot.
    m_pCLWrapper->LoadExtension(m_clPlatform, "clGetGLContextInfoKHR",
                                reinterpret_cast<void**>(&m_pCLWrapper->GetFunctionTable()->clGetGLContextInfoKHR));
    KVL_RETURN_IF_FAILED(m_pCLWrapper->LoadKhrDX9MediaSharingExt(m_clPlatform));
    KVL_RETURN_IF_FAILED(m_pCLWrapper->LoadKhrD3D11SharingExt(m_clPlatform));
    return KVL_OK;
}

// Harmless when nothing is loaded. The destructor run by delete calls Release once more; normally
// it finds no handle, and if the first free failed it makes a second attempt.
void CLDeviceLoader::ReleaseWrapper()
{
    if (m_pCLWrapper != nullptr)
        m_pCLWrapper->Release();
    delete m_pCLWrapper;
    m_pCLWrapper = nullptr;
    // Cleared together with the wrapper, because the table is gone with it and GetCLFunctionTable
    // would otherwise hand out a dangling pointer.
    m_pCLFunctions = nullptr;
}
}
