// A child process that runs the library out of memory: it takes the whole address space,
// then checks that allocations failing inside the library come back as KVL_OUT_OF_MEMORY
// and leave values that can still be cleared. Exit code 0: every check held.
#include <windows.h>

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "core/Core.h"

using namespace kvl;

namespace
{
std::vector<void*> g_blocks;

// Every free stretch of 1 MiB and more: what is left is too small for any allocation the
// checks make, and Wine's own side of the process still finds the few pages it maps now and
// then (taken down to single pages, Wine under load lost the main thread 1 run in 4).
void TakeAddressSpace()
{
    g_blocks.reserve(8192);  // 4 GiB in 1 MiB blocks at most: never grows near the end of the space
    for (size_t size = size_t(256) << 20; size >= (size_t(1) << 20); size /= 2)
        while (void* p = VirtualAlloc(nullptr, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE))
            g_blocks.push_back(p);
}

void GiveAddressSpaceBack()
{
    for (void* p : g_blocks)
        VirtualFree(p, 0, MEM_RELEASE);
    g_blocks.clear();
}

int Check(bool ok, int code)
{
    if (!ok)
    {
        GiveAddressSpaceBack();
        printf("check %d failed\n", code);
        exit(code);
    }
    return 0;
}
}

int main()
{
    // Made before memory runs out: 4 MiB of text.
    std::string big(4u << 20, 'x');
    std::wstring bigWide(4u << 20, L'y');
    KVLVariantStruct v, w, text;
    KVLVariantInit(&v);
    KVLVariantInit(&w);
    KVLVariantInit(&text);
    KVLVariantAssignInt64(&text, 1);

    TakeAddressSpace();
    Check(malloc(1u << 20) == nullptr, 1);

    Check(KVLVariantAssignString(&v, big.c_str()) == KVL_OUT_OF_MEMORY, 2);
    Check(v.type == KVL_VARIANT_STRING && v.stringValue == nullptr, 3);
    Check(KVLVariantClear(&v) == KVL_OK && v.type == KVL_VARIANT_EMPTY, 4);
    Check(KVLVariantAssignWString(&w, bigWide.c_str()) == KVL_OUT_OF_MEMORY, 5);
    Check(KVLVariantCopy(&v, &w) == KVL_OK && v.type == KVL_VARIANT_WSTRING, 6);  // a null text copies as null
    Check(KVLVariantDuplicateString(big.c_str()) == nullptr, 7);

    // A conversion whose own buffers cannot be had: out of memory, destination not left half made.
    GiveAddressSpaceBack();
    KVLVariantAssignString(&text, big.c_str());
    TakeAddressSpace();
    KVLVariantStruct converted;
    KVLVariantInit(&converted);
    KVL_RESULT r = KVLVariantChangeType(&converted, &text, KVL_VARIANT_WSTRING);
    Check(r == KVL_OUT_OF_MEMORY, 8);
    Check(converted.type == KVL_VARIANT_EMPTY || (converted.type == KVL_VARIANT_WSTRING && !converted.wstringValue), 9);
    KVLVariantClear(&converted);

    // Conversions whose result cannot be had answer empty; the process goes on.
    GiveAddressSpaceBack();
    kvl_string bigUtf8(big.c_str());
    kvl_wstring bigUnicode(bigWide.c_str());
    TakeAddressSpace();
    Check(kvl_from_utf8_to_unicode(bigUtf8).empty(), 10);
    Check(kvl_from_unicode_to_utf8(bigUnicode).empty(), 11);
    Check(kvl_from_unicode_to_url_utf8(bigUnicode, true).empty(), 12);
    Check(kvl_from_multibyte_to_unicode(bigUtf8).empty(), 13);
    Check(kvl_string_to_upper(bigUnicode).empty(), 14);
    Check(kvl_string_ci_find(bigUnicode, kvl_wstring(L"y"), 0) == kvl_wstring::npos, 15);

    // Tracing a line that cannot be formatted drops it; the caller goes on.
    KVLTraceW(nullptr, 0, KVL_TRACE_ERROR, L"Oom", 1, L"%hs", big.c_str());

    // Asynchronous mode out of memory: a line the caller could queue but the writer thread
    // cannot compose is dropped there; lines that cannot be queued are dropped by the caller;
    // flush and leaving asynchronous mode still return.
    GiveAddressSpaceBack();
    static struct : KVLTraceWriter
    {
        void Write(const wchar_t*, const wchar_t*) override {}
        void Flush() override {}
    } sink;
    KVLTraceRegisterWriter(L"Oom", &sink);
    KVLTraceEnableAsync(true);
    KVLTraceW(nullptr, 0, KVL_TRACE_ERROR, L"Oom", 1, L"%hs", big.c_str());
    TakeAddressSpace();
    KVLTraceFlush();
    for (int i = 0; i < 20000; ++i)
        KVLTraceW(nullptr, 0, KVL_TRACE_ERROR, L"Oom", 1, L"line %d", i);
    KVLTraceFlush();
    GiveAddressSpaceBack();
    KVLTraceEnableAsync(false);
    KVLTraceUnregisterWriter(L"Oom");

    // Data objects: out of memory is a code, never an exception through the boundary. An
    // observer list that cannot grow drops the observer; surfaces stop at KVL_OUT_OF_MEMORY.
    KVLContext* pContext = nullptr;
    Check(KVLCreateContext(&pContext) == KVL_OK, 16);
    KVLSurface* pWatched = nullptr;
    Check(pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, 16, 16, &pWatched) == KVL_OK, 17);
    static struct : KVLSurfaceObserver
    {
        void OnSurfaceDataRelease(KVLSurface*) override {}
    } observer;
    std::vector<KVLSurface*> surfaces;
    surfaces.reserve(20000);
    TakeAddressSpace();
    for (int i = 0; i < 100000; ++i)  // the list's growth runs out of memory on the way
        pWatched->AddObserver(&observer);
    KVL_RESULT last = KVL_OK;
    for (size_t i = 0; i < surfaces.capacity() && last == KVL_OK; ++i)
    {
        KVLSurface* pSurface = nullptr;
        last = pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_NV12, 16, 16, &pSurface);
        if (last == KVL_OK)
            surfaces.push_back(pSurface);
    }
    Check(last == KVL_OUT_OF_MEMORY || surfaces.size() == surfaces.capacity(), 18);
    pWatched->Release();  // notifies every observer the list could keep
    GiveAddressSpaceBack();
    for (KVLSurface* pSurface : surfaces)
        pSurface->Release();
    pContext->Release();

    GiveAddressSpaceBack();
    KVLVariantClear(&v);
    KVLVariantClear(&w);
    KVLVariantClear(&text);
    printf("ok\n");
    return 0;
}
