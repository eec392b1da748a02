// The entry table's loader: library choice, core entry points by symbol, extension groups
// through the platform, and the trace lines that name what is missing.
#include "CLTestSupport.h"

using namespace kvl;

namespace
{
// The vendor extension entries, 12 names. The PoCL test expects one trace line for each of them,
// and their number is part of the total in the version.dll test, so a name added to the loader's
// vendor group belongs here too.
const char* const kVendorNames[] = {
    "clGetPlaneFromImageORL",   "clConvertImageORL",       "clCreateBufferFromImageORL", "clSetImageFormatORL",
    "clCreateImageTiledORL",    "clCreateThreadTraceORL",  "clRetainThreadTraceORL",     "clReleaseThreadTraceORL",
    "clSetThreadTraceParamORL", "clGetThreadTraceInfoORL", "clSetThreadTraceBuffersORL", "clEnqueueThreadTraceCommandORL",
};
// The 11 Khronos sharing entries: Direct3D 11, DirectX 9 media and one for OpenGL. With the vendor
// names they make the 23 extension entries counted below.
const char* const kKhrNames[] = {
    "clGetDeviceIDsFromD3D11KHR",      "clCreateFromD3D11BufferKHR",          "clCreateFromD3D11Texture2DKHR",
    "clCreateFromD3D11Texture3DKHR",   "clEnqueueAcquireD3D11ObjectsKHR",     "clEnqueueReleaseD3D11ObjectsKHR",
    "clGetDeviceIDsFromDX9MediaAdapterKHR", "clCreateFromDX9MediaSurfaceKHR", "clEnqueueAcquireDX9MediaSurfacesKHR",
    "clEnqueueReleaseDX9MediaSurfacesKHR",  "clGetGLContextInfoKHR",
};

// Builds the exact trace line of an entry that did not resolve, for example "Load function
// clConvertImageORL failed". The closing word keeps a name from also matching a longer one that
// starts with it.
std::wstring Missing(const char* name)
{
    // Copying char by char widens the name correctly because function names are plain ASCII.
    std::string n(name);
    return L"Load function " + std::wstring(n.begin(), n.end()) + L" failed";
}

// Checks the table as raw bytes, so an entry added to it later is covered without being listed. A
// null function pointer is all zero bits on Windows.
bool IsNull(const CLFunctionTable& table)
{
    const char* bytes = reinterpret_cast<const char*>(&table);
    for (size_t i = 0; i < sizeof(table); ++i)
    {
        if (bytes[i] != 0)
            return false;
    }
    return true;
}

// Ignores the status: when the call yields no platform the result stays null, and callers assert
// on that before using it.
cl_platform_id FirstPlatform(const CLFunctionTable& cl)
{
    cl_platform_id platform = nullptr;
    cl.clGetPlatformIDs(1, &platform, nullptr);
    return platform;
}
}

TEST(CLWrapper, LibraryChoiceByMemoryType)
{
    EXPECT_EQ(CLDeviceLoader::LibraryName(KVL_MEMORY_OPENCL), kvl_wstring(L"opencl.dll"));
    // The vendor library comes from the core library's own folder, whatever the search path.
    wchar_t core[MAX_PATH];
    // The core library must already be loaded in the test process, since its module handle is what
    // leads to the folder.
    GetModuleFileNameW(GetModuleHandleW(L"kvl-core-windesktop32.dll"), core, MAX_PATH);
    // The + 1 keeps the trailing backslash, so the file name can be appended directly to the
    // folder.
    std::wstring folder(core, wcsrchr(core, L'\\') + 1);
    EXPECT_EQ(std::wstring(CLDeviceLoader::LibraryName(KVL_MEMORY_TVQ).c_str()), folder + L"tvq-windesktop32.dll");
    // A type with no OpenCL library gives an empty name rather than an error; the next test shows
    // how PreInit then fails.
    for (kvl_int32 other : {0, 1, 2, 3, 5, 100, 102, -1})
        EXPECT_TRUE(CLDeviceLoader::LibraryName(KVL_MEMORY_TYPE(other)).empty()) << other;
}

TEST(CLWrapper, PreInitOfAnotherMemoryTypeFailsAndKeepsNoTable)
{
    kvltest::ScopedWriter w(L"CLWrapperPreInit");
    CLDeviceLoader loader;
    EXPECT_EQ(loader.PreInit(KVL_MEMORY_DX11), KVL_FAIL);
    EXPECT_EQ(loader.m_pCLWrapper, nullptr);
    EXPECT_EQ(loader.m_pCLFunctions, nullptr);
    // The two spaces are deliberate: the library name between them is empty for this memory type.
    ASSERT_EQ(w.writer.Count(L"Init::Load Library  failed"), 1u);
    // The writer's lines and scopes run in parallel, so the index of a line also finds the scope
    // it was written under.
    for (size_t i = 0; i < w.writer.lines.size(); ++i)
    {
        if (w.writer.lines[i].find(L"Init::Load Library") != std::wstring::npos)
        {
            EXPECT_EQ(w.writer.scopes[i], L"DeviceComputeImplAccessor");
        }
    }
}

TEST(CLWrapper, LoadsTheLayerByBareNameAndResolvesEveryGroup)
{
    kvltest::ScopedWriter w(L"CLWrapperLayer");
    CLDeviceLoader loader;
    ASSERT_EQ(loader.PreInit(KVL_MEMORY_OPENCL), KVL_OK);
    // A reference into the loader's table, not a copy: the extension entries LoadExtensions fills
    // in further down become visible through it.
    const CLFunctionTable& cl = *loader.m_pCLFunctions;
    EXPECT_EQ(w.writer.Count(L"Init:: LoadLibrary opencl.dll successed"), 1u);
    // The layer beside the program comes before the system's OpenCL.
    loader.m_clPlatform = FirstPlatform(cl);
    ASSERT_NE(loader.m_clPlatform, nullptr);
    EXPECT_EQ(cltest::PlatformText(cl, loader.m_clPlatform, CL_PLATFORM_VENDOR), "Orrelin, Inc.");
    // Every core entry but the printf hook, which no OpenCL 1.2 driver of this machine has.
    EXPECT_EQ(cl.clGetPlatformIDs != nullptr && cl.clEnqueueNDRangeKernel != nullptr && cl.clLinkProgram != nullptr &&
                  cl.clGetExtensionFunctionAddressForPlatform != nullptr,
              true);
    EXPECT_EQ(cl.clSetPrintfCallback, nullptr);
    // The single line is the printf hook's. This has to be counted before LoadExtensions, which
    // adds its own lines for the extension entries it cannot find.
    EXPECT_EQ(w.writer.Count(L"Load function "), 1u);

    ASSERT_EQ(loader.LoadExtensions(), KVL_OK);
    EXPECT_NE(cl.clGetPlaneFromImageORL, nullptr);
    EXPECT_NE(cl.clConvertImageORL, nullptr);
    EXPECT_NE(cl.clCreateBufferFromImageORL, nullptr);
    EXPECT_NE(cl.clCreateThreadTraceORL, nullptr);
    EXPECT_NE(cl.clEnqueueThreadTraceCommandORL, nullptr);
    // The layer offers no tiled images and no in-place format change; it shares with
    // Direct3D 11, DirectX 9 media and OpenGL.
    EXPECT_EQ(cl.clSetImageFormatORL, nullptr);
    EXPECT_EQ(cl.clCreateImageTiledORL, nullptr);
    EXPECT_NE(cl.clGetDeviceIDsFromD3D11KHR, nullptr);
    EXPECT_NE(cl.clCreateFromDX9MediaSurfaceKHR, nullptr);
    EXPECT_NE(cl.clGetGLContextInfoKHR, nullptr);
    EXPECT_EQ(w.writer.Count(Missing("clSetImageFormatORL")), 1u);
    EXPECT_EQ(w.writer.Count(Missing("clCreateImageTiledORL")), 1u);
    EXPECT_EQ(w.writer.Count(Missing("clCreateThreadTraceORL")), 0u);
    for (const char* name : kKhrNames)
        EXPECT_EQ(w.writer.Count(Missing(name)), 0u) << name;
    // Covers the lines of both phases, core symbols and extensions: both are traced under the
    // wrapper's scope, not the loader's.
    for (size_t i = 0; i < w.writer.lines.size(); ++i)
    {
        if (w.writer.lines[i].find(L"Load function") != std::wstring::npos)
        {
            EXPECT_EQ(w.writer.scopes[i], L"CLWrapper");
        }
    }
}

TEST(CLWrapper, ResolvesAgainstPlainPoclWithoutAnyVendorName)
{
    kvltest::ScopedWriter w(L"CLWrapperPocl");
    // The full system path is needed here; the bare name would pick up the layer lying beside the
    // program, as the previous test shows.
    CLWrapper wrapper(cltest::SystemOpenCL().c_str());
    ASSERT_EQ(wrapper.Init(), KVL_OK);
    const CLFunctionTable& cl = *wrapper.GetFunctionTable();
    cl_platform_id platform = FirstPlatform(cl);
    ASSERT_NE(platform, nullptr);
    EXPECT_NE(cltest::PlatformText(cl, platform, CL_PLATFORM_VENDOR), "Orrelin, Inc.");
    // A request for a GPU finds nothing on PoCL's CPU device.
    cl_uint count = 7;
    EXPECT_EQ(cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_GPU, 0, nullptr, &count), CL_DEVICE_NOT_FOUND);

    CLDeviceLoader loader;
    // The loader borrows a wrapper that lives on this test's stack, which allows LoadExtensions to
    // run without PreInit and its choice of library.
    loader.m_pCLWrapper = &wrapper;
    loader.m_clPlatform = platform;
    // Missing extensions are not a failure: the call returns KVL_OK even when no name resolves,
    // and callers have to check the single entries.
    EXPECT_EQ(loader.LoadExtensions(), KVL_OK);
    // The loader is destroyed before the wrapper, so it must let go of the borrowed pointer first.
    loader.m_pCLWrapper = nullptr;
    for (const char* name : kVendorNames)
        EXPECT_EQ(w.writer.Count(Missing(name)), 1u) << name;
    for (const char* name : kKhrNames)
        EXPECT_EQ(w.writer.Count(Missing(name)), 1u) << name;
    EXPECT_EQ(cl.clConvertImageORL, nullptr);
    EXPECT_EQ(cl.clEnqueueThreadTraceCommandORL, nullptr);
}

TEST(CLWrapper, LibraryWithoutOpenCLLoadsWithEveryEntryNull)
{
    kvltest::ScopedWriter w(L"CLWrapperEmpty");
    // A Windows system library that loads normally but exports none of the OpenCL functions.
    CLWrapper wrapper(L"version.dll");
    // Init reports only whether the library loaded; entries that were not found stay null and are
    // traced.
    ASSERT_EQ(wrapper.Init(), KVL_OK);
    EXPECT_TRUE(IsNull(*wrapper.GetFunctionTable()));
    // One line for each core entry, 84 in all. The number changes with the set of core functions
    // the wrapper resolves.
    EXPECT_EQ(w.writer.Count(L"Load function "), 84u);
    EXPECT_EQ(w.writer.Count(L"Load function clGetPlatformIDs failed"), 1u);
    // Without the lookup no extension entry is asked for, and none is called.
    CLDeviceLoader loader;
    loader.m_pCLWrapper = &wrapper;
    // Any non-null value gets past the check for a missing platform. The handle is never used,
    // because the lookup function that would take it is null.
    loader.m_clPlatform = reinterpret_cast<cl_platform_id>(1);
    EXPECT_EQ(loader.LoadExtensions(), KVL_OK);
    loader.m_pCLWrapper = nullptr;
    // The 84 core lines remain and 12 vendor plus 11 Khronos names are added, 107 together.
    EXPECT_EQ(w.writer.Count(L"Load function "), 84u + 23u);
    EXPECT_TRUE(IsNull(*wrapper.GetFunctionTable()));
}

TEST(CLWrapper, MissingLibraryFails)
{
    kvltest::ScopedWriter w(L"CLWrapperMissing");
    CLWrapper wrapper(L"no-such-opencl.dll");
    // In contrast to version.dll, nothing could be loaded at all, so Init itself fails. The table
    // can still be read afterwards and is all null.
    EXPECT_EQ(wrapper.Init(), KVL_FAIL);
    EXPECT_FALSE(wrapper.IsLoaded());
    EXPECT_EQ(w.writer.Count(L"Init::Load Library no-such-opencl.dll failed"), 1u);
    EXPECT_TRUE(IsNull(*wrapper.GetFunctionTable()));
}

TEST(CLWrapper, ReleaseOfAnUnloadedWrapperSucceedsAndTraces)
{
    kvltest::ScopedWriter w(L"CLWrapperRelease");
    CLWrapper wrapper(L"opencl.dll");
    // Init was never called, so there is no module to free; Release still succeeds and writes its
    // usual line.
    EXPECT_EQ(wrapper.Release(), KVL_OK);
    EXPECT_EQ(w.writer.Count(L"Release:: FreeLibrary opencl.dll successed"), 1u);
}

TEST(CLWrapper, InitTwiceUnloadsTheFirstLibrary)
{
    std::wstring path(CLDeviceLoader::LibraryName(KVL_MEMORY_TVQ).c_str());
    // Windows counts the loads of a module, so the check at the end means something only if no
    // earlier test left the layer loaded.
    ASSERT_EQ(GetModuleHandleW(L"tvq-windesktop32.dll"), nullptr);
    {
        CLWrapper wrapper(path.c_str());
        ASSERT_EQ(wrapper.Init(), KVL_OK);
        // The second Init has to free the first load before taking its own. Otherwise the count
        // would be 2, and the one Release below would leave it at 1.
        ASSERT_EQ(wrapper.Init(), KVL_OK);
        EXPECT_NE(wrapper.GetFunctionTable()->clGetPlatformIDs, nullptr);
        EXPECT_EQ(wrapper.Release(), KVL_OK);
        // One load left after two Inits would keep the module.
        EXPECT_EQ(GetModuleHandleW(L"tvq-windesktop32.dll"), nullptr);
        EXPECT_TRUE(IsNull(*wrapper.GetFunctionTable()));
    }
}

TEST(CLWrapper, LoadExtensionsWithoutPlatformFails)
{
    kvltest::ScopedWriter w(L"CLWrapperNoPlatform");
    CLDeviceLoader loader;
    ASSERT_EQ(loader.PreInit(KVL_MEMORY_TVQ), KVL_OK);
    // PreInit does not choose a platform. The caller sets m_clPlatform between the two calls, as
    // the session fixture does; without it the call fails and the extension entries stay null.
    EXPECT_EQ(loader.LoadExtensions(), KVL_OPENCL_FAILED);
    EXPECT_EQ(w.writer.Count(L"Platform not found"), 1u);
    EXPECT_EQ(loader.m_pCLFunctions->clConvertImageORL, nullptr);
}
