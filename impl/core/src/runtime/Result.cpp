// Result names, the asserts flag and the exported resource-data keys.
#include <windows.h>

#include "core/Interface.h"

namespace kvl
{
namespace
{
// Indexed directly by result code, so the order here must match the enum. The assertion below it
// checks only the number of names: two swapped entries would still compile and give wrong texts.
const wchar_t* const kResultNames[] = {
    L"KVL_OK",
    L"KVL_FAIL",
    L"KVL_UNEXPECTED",
    L"KVL_ACCESS_DENIED",
    L"KVL_INVALID_ARG",
    L"KVL_OUT_OF_RANGE",
    L"KVL_OUT_OF_MEMORY",
    L"KVL_INVALID_POINTER",
    L"KVL_NO_INTERFACE",
    L"KVL_NOT_IMPLEMENTED",
    L"KVL_NOT_SUPPORTED",
    L"KVL_NOT_FOUND",
    L"KVL_ALREADY_INITIALIZED",
    L"KVL_NOT_INITIALIZED",
    L"KVL_INVALID_FORMAT",
    L"KVL_WRONG_STATE",
    L"KVL_FILE_NOT_OPEN",
    L"KVL_NO_DEVICE",
    L"KVL_DIRECTX_FAILED",
    L"KVL_OPENCL_FAILED",
    L"KVL_GLX_FAILED",
    L"KVL_XV_FAILED",
    L"KVL_ALSA_FAILED",
    L"KVL_EOF",
    L"KVL_REPEAT",
    L"KVL_NEED_MORE_INPUT",
    L"KVL_INPUT_FULL",
    L"KVL_RESOLUTION_CHANGED",
    L"KVL_INVALID_DATA_TYPE",
    L"KVL_INVALID_RESOLUTION",
    L"KVL_CODEC_NOT_SUPPORTED",
    L"KVL_SURFACE_FORMAT_NOT_SUPPORTED",
    L"KVL_DECODER_NOT_PRESENT",
    L"KVL_DECODER_SURFACE_ALLOCATION_FAILED",
    L"KVL_DECODER_NO_FREE_SURFACES",
    L"KVL_ENCODER_NOT_PRESENT",
    L"KVL_LNK_ERROR",
    L"KVL_LNK_PROPERTY_READONLY",
    L"KVL_LNK_REMOTE_DISPLAY_CREATE_FAILED",
    L"KVL_LNK_START_ENCODING_FAILED",
    L"KVL_LNK_QUERY_OUTPUT_FAILED",
};
static_assert(sizeof(kResultNames) / sizeof(kResultNames[0]) == KVL_LNK_QUERY_OUTPUT_FAILED + 1,
              "one name per result code");

// One flag for the whole library, on from load. Being volatile, it is read from memory again at
// each query.
volatile bool g_assertsEnabled = true;

const GUID kTextureArrayIndexGUID = {0x28115527, 0xe7c3, 0x4b66, {0x99, 0xd3, 0x4f, 0x2a, 0xe6, 0xb4, 0x7f, 0xaf}};
}

extern "C" {
const wchar_t* KVLGetResultText(KVL_RESULT result)
{
    // The signed copy lets one range check catch negative codes as well as those past the last
    // name. Code 0 gives KVL_OK, and -1 gives the unknown text. Both are static strings, which the
    // caller must not free.
    int32_t index = result;
    if (index < 0 || index > KVL_LNK_QUERY_OUTPUT_FAILED)
        return L"Unknown KVL error";
    return kResultNames[index];
}

void KVLAssertsEnable(bool enable) { g_assertsEnabled = enable; }
bool KVLAssertsEnabled() { return g_assertsEnabled; }

// A namespace-scope const is private to its source file unless declared extern earlier, so the
// header's declaration must come before this definition.
const GUID KVLSharedHandleGUID = {0xbf7e044f, 0x84c5, 0x4386, {0x9b, 0xa0, 0xc6, 0xba, 0xcd, 0x8a, 0x79, 0x3d}};
}

const GUID& KVLTextureArrayIndexGUID() { return kTextureArrayIndexGUID; }
}
