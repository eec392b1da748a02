// A 1080p BGRA frame into and out of Direct3D 9 memory by Duplicate, against LockRect and a
// row-by-row memcpy of the same bytes on a surface of the same device. A Duplicate to host
// memory also pays for a new host frame (fresh pages from the host device), so the way out is
// also measured into an existing host surface, and by hand into fresh pages.
#include <d3d9.h>
#include <string.h>

#include "BenchHarness.h"
#include "BenchPairs.h"
#include "core/Core.h"

using namespace kvl;

namespace
{
// Each copy path is timed in its own loop through one KVL context, and the results are printed
// together at the end. The KVL surfaces and the raw Direct3D surface share one device, and RawCopy
// moves rows between that raw surface and the host frame for the baselines. The upload loops run
// first, so the raw surface already holds the host pattern when the download loops read it. Times
// are nanoseconds per frame, and the frame size below fixes every copy at 1920 * 4 = 7680 bytes
// per row for 1080 rows.
const int kW = 1920, kH = 1080;

// LockRect + memcpy of every row, in (host -> surface) or out.
void RawCopy(IDirect3DSurface9* pSurface, unsigned char* host, size_t hostPitch, bool in)
{
    // Host to surface locks with no flags, because the rows are written. The other direction locks
    // with D3DLOCK_READONLY, which promises Direct3D that the bits stay unchanged. If the lock
    // fails, neither side is touched and there is nothing to unlock.
    D3DLOCKED_RECT lr;
    if (FAILED(pSurface->LockRect(&lr, nullptr, in ? 0 : D3DLOCK_READONLY)))
        return;
    // The two sides can have different pitches, so each row start is computed from its own pitch
    // and only the 7680 visible bytes are copied. With a surface pitch of 8192 and a host pitch of
    // 7680, row 2 starts at byte 16384 on one side and 15360 on the other.
    for (int y = 0; y < kH; ++y)
    {
        unsigned char* native = static_cast<unsigned char*>(lr.pBits) + size_t(y) * lr.Pitch;
        unsigned char* row = host + size_t(y) * hostPitch;
        if (in)
            memcpy(native, row, size_t(kW) * 4);
        else
            memcpy(row, native, size_t(kW) * 4);
    }
    // The lock has to end on every call, since the next pass locks the same surface again.
    pSurface->UnlockRect();
}
}

void BenchDX9()
{
    bench::Header("dx9: Duplicate of a 1920x1080 BGRA surface vs LockRect + memcpy of the same bytes");
    KVLContext* pContext = nullptr;
    if (KVLCreateContext(&pContext) != KVL_OK)
        return;
    // From here on the context exists, so this early exit has to release it, unlike the one above.
    if (pContext->InitDX9(nullptr) != KVL_OK)
    {
        printf("  no Direct3D 9 device\n");
        pContext->Release();
        return;
    }
    {
        // The inner block ends before the context is released, so the smart pointers to surfaces
        // drop their references while the context is still alive.
        IDirect3DDevice9* pDevice = static_cast<IDirect3DDevice9*>(pContext->GetDX9Device(90));
        KVLInterfacePtr<KVLSurface> host, dx9;
        pContext->AllocSurface(KVL_MEMORY_HOST, KVL_SURFACE_BGRA, kW, kH, &host);
        pContext->AllocSurface(KVL_MEMORY_DX9, KVL_SURFACE_BGRA, kW, kH, &dx9);
        KVLPlane* plane = host->GetPlaneAt(0);
        unsigned char* hostBytes = static_cast<unsigned char*>(plane->GetNative());
        // Writing the whole frame now makes its pages resident, so the timed copies don't pay for
        // first-touch page faults on the host side.
        memset(hostBytes, 0x5A, size_t(plane->GetHPitch()) * kH);

        IDirect3DSurface9* pRaw = nullptr;
        pDevice->CreateOffscreenPlainSurface(kW, kH, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &pRaw, nullptr);
        size_t pitch = size_t(plane->GetHPitch());

        // PerOp first runs 40 / 10 = 4 untimed copies, then seven timed runs of 40, and returns
        // the median run divided by 40.
        double upRaw = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
                RawCopy(pRaw, hostBytes, pitch, true);
        }, 40);
        double up = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
            {
                // The pointer is declared inside the loop, so its reference to the new copy is
                // dropped on every pass and that release is part of the measured time.
                KVLInterfacePtr<KVLData> copy;
                host->Duplicate(KVL_MEMORY_DX9, &copy);
            }
        }, 40);
        double downRaw = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
                RawCopy(pRaw, hostBytes, pitch, false);
        }, 40);
        double down = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
            {
                KVLInterfacePtr<KVLData> copy;
                dx9->Duplicate(KVL_MEMORY_HOST, &copy);
            }
        }, 40);
        double downFresh = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
            {
                // Newly committed pages are mapped on first write, so RawCopy takes the page
                // faults here. Freeing the block on each pass keeps the next pass from reusing
                // pages that are already mapped. MEM_RELEASE requires a size of 0 and gives back
                // the whole reservation.
                void* pages = VirtualAlloc(nullptr, pitch * kH, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
                RawCopy(pRaw, static_cast<unsigned char*>(pages), pitch, false);
                VirtualFree(pages, 0, MEM_RELEASE);
            }
        }, 20);
        // The target figure, in alternation with its baseline.
        bench::Pair downPair = bench::Alternate(
            bench::Each([&] { RawCopy(pRaw, hostBytes, pitch, false); }),
            bench::Each([&] {
                KVLInterfacePtr<KVLData> copy;
                dx9->Duplicate(KVL_MEMORY_HOST, &copy);
            }),
            20);
        // The extended interface belongs to the DX9 surface, which is the source. The host surface
        // is passed in and reused on each pass, so this figure contains no frame allocation.
        KVLInterfacePtr<KVLSurfaceEx> dx9Ex;
        dx9->QueryInterface(KVLSurfaceEx::IID(), (void**)&dx9Ex);
        double downInto = bench::PerOp([&](int n) {
            for (int i = 0; i < n; ++i)
                dx9Ex->CopySurfaceRegion(host, 0, 0, 0, 0, kW, kH);
        }, 40);
        pRaw->Release();

        bench::Row("host -> DX9 Duplicate", up);
        bench::Row("host -> DX9 LockRect + memcpy (baseline)", upRaw);
        bench::Row("DX9 -> host Duplicate", down);
        bench::Row("DX9 -> host LockRect(READONLY) + memcpy (baseline)", downRaw);
        bench::Row("DX9 -> host VirtualAlloc + LockRect + memcpy (fresh pages)", downFresh);
        bench::Row("DX9 -> host CopySurfaceRegion into a host surface", downInto);
        // Ratio divides its second argument by its third. With the baseline time first, the result
        // is a speed: 2.0 ms raw against 2.5 ms for Duplicate prints 0.80x, short of the target.
        // The target is only printed and nothing here enforces it.
        bench::Ratio("host -> DX9 Duplicate speed / LockRect copy", upRaw, up, ">= 0.9x");
        bench::Row("DX9 -> host Duplicate, in alternation", downPair.subjectNs);
        bench::Row("DX9 -> host LockRect(READONLY) + memcpy, in alternation", downPair.baselineNs);
        bench::Ratio("DX9 -> host Duplicate / LockRect copy", downPair.ratio, 1.0, ">= 0.9x");
        bench::Ratio("DX9 -> host Duplicate speed / copy into fresh pages", downFresh, down, ">= 0.9x");
        bench::Ratio("DX9 -> host CopySurfaceRegion speed / LockRect copy", downRaw, downInto, ">= 0.9x");
    }
    pContext->Release();
}
