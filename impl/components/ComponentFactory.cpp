// The component factory: a fixed table from identifier to component library and entry
// point. It keeps no state: every call loads the library anew (the platform counts the
// loads) and nothing is ever unloaded, so any thread may call it at any time.
#include <wchar.h>

#include "core/Check.h"
#include "core/Component.h"
#include "core/FileSystem.h"
#include "core/System.h"
#include "os/ModulePath.h"

namespace kvl
{
namespace
{
// One row of the lookup table. The library, codec and entry point together pick the component, so
// many identifiers can share one library.
struct ComponentRow
{
    const wchar_t* id;
    const wchar_t* library;
    // Passed unchanged to the entry point. Two rows have library rxd and codec 0, and differ only
    // in the entry point.
    kvl_int32 codec;
    const char* entryPoint;
};

const char kEntry[] = "KVLCreateComponentInt";

// In lookup order.
const ComponentRow kComponents[15] = {
    {L"KVLVideoEncoderTXE_AVC", L"txe", 5, kEntry},
    {L"KVLVideoEncoderTXE_SVC", L"txe", 8, kEntry},
    {L"KVLVideoEncoderHW_AVC", L"txe", 0, kEntry},
    {L"KVLVideoDecoderRXD_MPEG2", L"rxd", 1, kEntry},
    {L"KVLVideoDecoderRXD_MPEG4", L"rxd", 2, kEntry},
    {L"KVLVideoDecoderRXD_WMV3", L"rxd", 3, kEntry},
    {L"KVLVideoDecoderRXD_VC1", L"rxd", 4, kEntry},
    {L"KVLVideoDecoderRXD_H264_AVC", L"rxd", 5, kEntry},
    {L"KVLVideoDecoderRXD_H264_MVC", L"rxd", 6, kEntry},
    {L"KVLVideoDecoderRXD_H264_SVC", L"rxd", 8, kEntry},
    {L"KVLVideoDecoderRXD_MJPEG", L"rxd", 7, kEntry},
    {L"KVLVideoDecoderHW_RXD", L"rxd", 0, kEntry},
    {L"KVLVideoConverter", L"vc", 1000, kEntry},
    {L"KVLVideoProcessor", L"vp", 1000, kEntry},
    {L"KVLVideoStreamParser", L"rxd", 0, "KVLCreateComponentVSP"},
};

// The adjacent literals join into "kvl-core-windesktop32.dll".
const wchar_t kCoreLibrary[] = L"kvl-core-windesktop" L"32" L".dll";

// Exact, case-sensitive match; null when no row has the identifier. The id must not be null, which
// CreateComponent checks first.
const ComponentRow* FindRow(const wchar_t* id)
{
    for (const ComponentRow& row : kComponents)
    {
        if (wcscmp(row.id, id) == 0)
            return &row;
    }
    return nullptr;
}

// A path that cannot be parsed gives an empty string, which makes LoadComponentLibrary skip that
// folder.
kvl_wstring FolderOf(const kvl_wstring& path)
{
    KVLFilePathParser parser;
    if (!parser.Parse(path.c_str()))
        return kvl_wstring();
    return parser.GetFolder();
}

// The core library's folder, the executable's folder, then the standard search.
void* LoadComponentLibrary(const wchar_t* shortName)
{
    // For "txe" this gives "kvl-component-txe-windesktop32.dll".
    kvl_wstring fileName = kvl_wstring(L"kvl-component-") + shortName + L"-" + L"windesktop" + L"32" + L"." + L"dll";
    kvl_wstring folders[2] = {FolderOf(KVLGetLoadedModulePath(kCoreLibrary)), FolderOf(kvl_get_process_path())};
    for (const kvl_wstring& folder : folders)
    {
        // With an empty folder the bare file name would be loaded here, running the standard
        // search before the remaining folder is tried.
        if (folder.empty())
            continue;
        // No separator is added between the two parts, so the folder must already end in one.
        if (void* handle = kvl_load_library((folder + fileName).c_str()))
            return handle;
    }
    return kvl_load_library(fileName.c_str());
}

KVL_RESULT CreateComponent(KVLContext* pContext, const wchar_t* id, KVLComponent** ppComponent)
{
    KVL_RETURN_IF_INVALID_POINTER(id);
    KVL_RETURN_IF_INVALID_POINTER(ppComponent);
    const ComponentRow* pRow = FindRow(id);
    if (!pRow)
        return KVL_NOT_SUPPORTED;
    // Reached only for a known identifier; an unknown one returns KVL_NOT_SUPPORTED without
    // loading anything.
    void* handle = LoadComponentLibrary(pRow->library);
    KVL_RETURN_IF_FALSE(handle != 0, KVL_FAIL, L"Cannot load %s component", pRow->library);
    // The cast is unchecked: the export must really have the KVLCreateComponentProc signature.
    auto create = reinterpret_cast<KVLCreateComponentProc>(kvl_get_proc_address(handle, pRow->entryPoint));
    KVL_RETURN_IF_FALSE(create != 0, KVL_NOT_FOUND, L"Cannot find %hs in %s component", pRow->entryPoint,
                        pRow->library);
    return create(pContext, pRow->codec, ppComponent);
}
}

extern "C" KVL_RESULT KVLCreateComponent(KVLContext* pContext, const wchar_t* id, KVLComponent** ppComponent)
{
    // Building the paths allocates strings, and a failed allocation must leave this C entry point
    // as a result code, not as an exception.
    try
    {
        return CreateComponent(pContext, id, ppComponent);
    }
    catch (const std::bad_alloc&)
    {
        return KVL_OUT_OF_MEMORY;
    }
}
}
