// The component factory in this process: every row of the table reaches its library and
// entry point with its codec value, bad identifiers load nothing, and loads are counted by
// the platform (each call loads again, nothing is unloaded).
#include "ComponentsSupport.h"

using namespace kvl;
using namespace kvltest;

namespace
{
// Checks how the factory turns an identifier into a loaded library and a component, using the load
// counts Windows keeps for each library. The fixture first unloads the component libraries
// completely, so a test can tell from the count how often the factory loaded one. Components have
// to be released before UnloadAll runs, because their code lies in the libraries it removes. The
// tests cover the table of identifiers, calls refused before any load, repeated loads, and an
// entry point that fails after its library was loaded.
const wchar_t* const kLibraries[] = {L"kvl-component-txe-windesktop32.dll", L"kvl-component-rxd-windesktop32.dll",
                                     L"kvl-component-vc-windesktop32.dll", L"kvl-component-vp-windesktop32.dll"};

// Unloads our component libraries as often as they were loaded; returns how often that was.
int UnloadAll(const wchar_t* library)
{
    // GetModuleHandleW adds no reference, so each FreeLibrary takes back one earlier load and the
    // number of rounds is the load count. A library that was not loaded gives 0.
    int count = 0;
    while (HMODULE module = GetModuleHandleW(library))
    {
        FreeLibrary(module);
        // A library that Windows will not let go would keep the loop running for ever; it stops
        // with a count of 1001.
        if (++count > 1000)
            break;
    }
    return count;
}

// Only asks whether the libraries are present and leaves their load counts as they are.
bool AnyLoaded()
{
    for (const wchar_t* library : kLibraries)
        if (GetModuleHandleW(library))
            return true;
    return false;
}

// The file of the library whose code the object's first slot table lies in.
std::wstring ModuleOf(void* pObject)
{
    // The first pointer in the object leads to its table of virtual functions, which lies inside
    // the library that made it, so its address names the module. The flag for an unchanged count
    // matters: an added reference would falsify what UnloadAll returns.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       *reinterpret_cast<LPCWSTR*>(pObject), &module);
    wchar_t path[MAX_PATH] = L"";
    GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring p = path;
    // Keeps what follows the last backslash. Without one, npos + 1 wraps to 0 and the whole text
    // is returned.
    return p.substr(p.find_last_of(L'\\') + 1);
}

// Starts each test with none of the component libraries loaded.
class FactoryTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(KVL_OK, KVLCreateContext(&m_pContext));
        // Earlier tests leave their libraries loaded, since releasing a component does not unload
        // anything, and their counts would be added to this test's.
        for (const wchar_t* library : kLibraries)
            UnloadAll(library);
    }
    void TearDown() override { m_pContext->Release(); }

    KVLContext* m_pContext = nullptr;
};

// An identifier and what the component made from it must report about itself.
struct Row
{
    const wchar_t* id;
    const wchar_t* library;
    kvl_int64 codec;
    const wchar_t* type;
};

// The codec value alone does not identify a row: 5 stands in both an encoder and a decoder row,
// and 0 in rows of three types. Library, codec and type are therefore checked together.
const Row kRows[] = {
    {L"KVLVideoEncoderTXE_AVC", L"kvl-component-txe-windesktop32.dll", 5, L"VideoEncoder"},
    {L"KVLVideoEncoderTXE_SVC", L"kvl-component-txe-windesktop32.dll", 8, L"VideoEncoder"},
    {L"KVLVideoEncoderHW_AVC", L"kvl-component-txe-windesktop32.dll", 0, L"VideoEncoder"},
    {L"KVLVideoDecoderRXD_MPEG2", L"kvl-component-rxd-windesktop32.dll", 1, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_MPEG4", L"kvl-component-rxd-windesktop32.dll", 2, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_WMV3", L"kvl-component-rxd-windesktop32.dll", 3, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_VC1", L"kvl-component-rxd-windesktop32.dll", 4, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_H264_AVC", L"kvl-component-rxd-windesktop32.dll", 5, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_H264_MVC", L"kvl-component-rxd-windesktop32.dll", 6, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_H264_SVC", L"kvl-component-rxd-windesktop32.dll", 8, L"VideoDecoder"},
    {L"KVLVideoDecoderRXD_MJPEG", L"kvl-component-rxd-windesktop32.dll", 7, L"VideoDecoder"},
    {L"KVLVideoDecoderHW_RXD", L"kvl-component-rxd-windesktop32.dll", 0, L"VideoDecoder"},
    {L"KVLVideoConverter", L"kvl-component-vc-windesktop32.dll", 1000, L"VideoConverter"},
    {L"KVLVideoProcessor", L"kvl-component-vp-windesktop32.dll", 1000, L"VideoProcessor"},
    {L"KVLVideoStreamParser", L"kvl-component-rxd-windesktop32.dll", 0, L"StreamParser"},
};
}

TEST_F(FactoryTest, EveryRowReachesItsLibraryEntryPointAndCodec)
{
    for (const Row& row : kRows)
    {
        // Declared inside the loop, so each component is released before the next is made, while
        // its library stays loaded.
        KVLInterfacePtr<KVLComponent> pComponent;
        ASSERT_EQ(KVL_OK, KVLCreateComponent(m_pContext, row.id, &pComponent)) << Narrow(row.id);
        // The right side is a std::wstring, so this compares the text and not the pointers.
        EXPECT_EQ(row.library, ModuleOf(pComponent.Get())) << Narrow(row.id);
        KVLVariantStruct value;
        KVLVariantInit(&value);
        // ASSERT, because the value read next would mean nothing if the call had failed.
        ASSERT_EQ(KVL_OK, pComponent->GetProperty(KVL_COMPONENT_CODEC, &value));
        EXPECT_EQ(row.codec, value.int64Value) << Narrow(row.id);
        ASSERT_EQ(KVL_OK, pComponent->GetProperty(KVL_COMPONENT_TYPE, &value));
        EXPECT_STREQ(row.type, value.wstringValue) << Narrow(row.id);
        // The variant holds a string by now, which has to be cleared; the number before it needed
        // no clearing.
        KVLVariantClear(&value);
    }
}

namespace
{
// One call the factory must refuse, with the result and the trace line expected for it.
struct BadCall
{
    const char* what;
    std::wstring id;
    // When set, null is passed and the id above is not used.
    bool nullId;
    bool nullOut;
    KVL_RESULT expected;
    const wchar_t* line;  // null: no line
};
}

TEST_F(FactoryTest, BadIdentifiersLoadNothing)
{
    // Identifiers must match a row exactly, in case and in length. An unknown one is refused
    // without a trace line, while a null argument writes one line that names the parameter.
    const BadCall calls[] = {
        {"lower case", L"kvlvideoconverter", false, false, KVL_NOT_SUPPORTED, nullptr},
        {"upper case", L"KVLVIDEOCONVERTER", false, false, KVL_NOT_SUPPORTED, nullptr},
        {"prefix of a row", L"KVLVideoConvert", false, false, KVL_NOT_SUPPORTED, nullptr},
        {"row with a suffix", L"KVLVideoConverterX", false, false, KVL_NOT_SUPPORTED, nullptr},
        {"empty", L"", false, false, KVL_NOT_SUPPORTED, nullptr},
        {"very long", std::wstring(100000, L'K'), false, false, KVL_NOT_SUPPORTED, nullptr},
        {"null identifier", L"", true, false, KVL_INVALID_POINTER, L"invalid pointer : id"},
        {"null out-pointer", L"KVLVideoConverter", false, true, KVL_INVALID_POINTER, L"invalid pointer : ppComponent"},
    };
    for (const BadCall& c : calls)
    {
        ScopedWriter trace(L"factory");
        // A marker that is never followed. It must still be there afterwards, which shows that a
        // refused call does not write to the out-pointer, not even null.
        KVLComponent* pComponent = reinterpret_cast<KVLComponent*>(0x1234);
        KVL_RESULT result = KVLCreateComponent(m_pContext, c.nullId ? nullptr : c.id.c_str(),
                                               c.nullOut ? nullptr : &pComponent);
        EXPECT_EQ(c.expected, result) << c.what;
        EXPECT_EQ(reinterpret_cast<KVLComponent*>(0x1234), pComponent) << c.what;
        EXPECT_EQ(c.line ? 1u : 0u, trace.writer.lines.size()) << c.what;
        if (c.line)
        {
            EXPECT_EQ(1u, trace.writer.Count(c.line)) << c.what;
        }
        // Checked after every call, so the message names the one that loaded something.
        EXPECT_FALSE(AnyLoaded()) << c.what;
    }
}

// Two components of one library: loaded once, with a load count of two; releasing the
// components does not unload it.
TEST_F(FactoryTest, EachCallLoadsAgainAndNothingIsUnloaded)
{
    // Holds both the decoder and the stream parser, so two different identifiers lead to one
    // library.
    const wchar_t* rxd = L"kvl-component-rxd-windesktop32.dll";
    {
        // The inner block releases both components before UnloadAll takes away the code they run
        // on.
        KVLInterfacePtr<KVLComponent> pDecoder, pParser;
        ASSERT_EQ(KVL_OK, KVLCreateComponent(m_pContext, L"KVLVideoDecoderRXD_VC1", &pDecoder));
        ASSERT_EQ(KVL_OK, KVLCreateComponent(m_pContext, L"KVLVideoStreamParser", &pParser));
    }
    // One load for each call, and none taken back by the releases.
    EXPECT_EQ(2, UnloadAll(rxd));
}

// A failing entry point's result comes back as it is, and the library stays loaded.
TEST_F(FactoryTest, EntryPointFailureComesBackUnchanged)
{
    // Starts as null and must stay null, as the failing call makes no component.
    KVLComponent* pComponent = nullptr;
    // The identifier is valid, so the library is loaded before the null context is refused.
    EXPECT_EQ(KVL_INVALID_POINTER, KVLCreateComponent(nullptr, L"KVLVideoConverter", &pComponent));
    EXPECT_EQ(nullptr, pComponent);
    // The one load remains after the failure, unlike with a bad identifier, where nothing is
    // loaded at all.
    EXPECT_EQ(1, UnloadAll(L"kvl-component-vc-windesktop32.dll"));
}
