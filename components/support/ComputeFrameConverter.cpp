/*
 * Converts a picture between surfaces with OpenCL kernels, following the plan that a host
 * KVLFrameConverter describes. Convert first calls Prepare, which fetches the kernels for the
 * device and turns the plan into m_params and a table of taps in device memory. It then adds the
 * row pitches of the two surfaces, binds planes, taps and parameters, and launches one of two
 * kernels. Kernels, parameters and taps are kept between calls, and an empty m_pTaps is the sign
 * that parameters and taps must be built.
 */
#include "ComputeFrameConverter.h"

#include <string.h>

namespace kvl
{
namespace
{
struct FrameKernelIds
{
    // Starts as a failure; the two identifiers count only once this is KVL_OK.
    KVL_RESULT result = KVL_FAIL;
    kvl_uint64 generic = 0;
    kvl_uint64 nv12 = 0;
};

// Registered once per process: one program, two kernels.
const FrameKernelIds& Ids()
{
    // The static is initialised once, even with several threads arriving together. A failed
    // registration is kept as well, so later calls get the same error and do not try again.
    static const FrameKernelIds ids = [] {
        FrameKernelIds made;
        KVLProgramsCompute& programs = KVLProgramsCompute::Get();
        // The size leaves out the terminating zero of the source text.
        made.result = programs.RegisterKernelSource(&made.generic, "kvl_frame_convert", sizeof(kFrameProgramSource) - 1,
                                                    kFrameProgramSource, nullptr);
        if (made.result == KVL_OK)
            made.result = programs.RegisterKernelSource(&made.nv12, "kvl_nv12_rgb32", sizeof(kFrameProgramSource) - 1,
                                                        kFrameProgramSource, nullptr);
        return made;
    }();
    return ids;
}

// Where a destination keeps its samples (see KVL_FRAME_DST_KIND).
bool DescribeDestination(KVL_SURFACE_FORMAT format, KVLFrameProgramParams* p)
{
    // The arguments are the byte positions of red, green, blue and alpha within a pixel: BGRA has
    // red in byte 2 and blue in byte 0, hence 2, 1, 0, 3.
    auto order = [p](int r, int g, int b, int a) {
        p->dstOrder[0] = r, p->dstOrder[1] = g, p->dstOrder[2] = b, p->dstOrder[3] = a;
        p->dstKind = KVL_FRAME_DST_RGB32;
    };
    // Takes the planes of U and V, their byte offsets and the distance between samples. NV12
    // interleaves both in plane 1, so V starts at byte 1 and the step is 2; YV12 has V in plane 1
    // and U in plane 2, with step 1.
    auto chroma = [p](int uPlane, int vPlane, int uByte, int vByte, int step) {
        p->chroma[0] = uPlane, p->chroma[1] = vPlane, p->chroma[2] = uByte, p->chroma[3] = vByte;
        p->chromaStep = step;
        p->dstKind = KVL_FRAME_DST_420;
    };
    switch (format)
    {
    case KVL_SURFACE_BGRA: order(2, 1, 0, 3); return true;
    case KVL_SURFACE_RGBA: order(0, 1, 2, 3); return true;
    case KVL_SURFACE_ARGB: order(1, 2, 3, 0); return true;
    case KVL_SURFACE_GRAY8: p->dstKind = KVL_FRAME_DST_GRAY8; return true;
    case KVL_SURFACE_YUY2: p->dstKind = KVL_FRAME_DST_YUY2; return true;
    case KVL_SURFACE_NV12: chroma(1, 1, 0, 1, 2); return true;
    case KVL_SURFACE_YV12: chroma(2, 1, 0, 0, 1); return true;
    case KVL_SURFACE_YUV420P: chroma(1, 2, 0, 0, 1); return true;
    default: return false;
    }
}
}

// Dropping the taps also makes the next Prepare rebuild the parameters, and clearing the device
// makes it fetch the kernels again.
void KVLComputeFrameConverter::Release()
{
    m_pGeneric.Reset();
    m_pNv12.Reset();
    m_pTaps.Reset();
    m_pDevice = nullptr;
}

// Packs three row tables and four column tables into one array and notes in m_params where each
// starts. The array is filled in host memory, then duplicated into the device's memory type.
KVL_RESULT KVLComputeFrameConverter::UploadTaps(const KVLConversionPlan& plan)
{
    std::vector<int32_t> table;
    for (int p = 0; p < 3; ++p)
    {
        // Offsets count groups of four integers, so each table's length must be a multiple of
        // four. If the first row table holds 4,320 integers, the second starts at 1,080.
        m_params.rowTable[p] = int32_t(table.size() / 4);
        table.insert(table.end(), plan.rows[p].begin(), plan.rows[p].end());
    }
    for (int c = 0; c < 4; ++c)
    {
        m_params.colTable[c] = int32_t(table.size() / 4);
        table.insert(table.end(), plan.columns[c].begin(), plan.columns[c].end());
    }
    table.resize(table.size() + 4, 0);  // never empty
    KVLInterfacePtr<KVLBuffer> pHost;
    KVL_RESULT r = m_pContext->AllocBuffer(KVL_MEMORY_HOST, table.size() * sizeof(int32_t), &pHost);
    if (r != KVL_OK)
        return r;
    memcpy(pHost->GetNative(), table.data(), table.size() * sizeof(int32_t));
    KVLInterfacePtr<KVLData> pOnDevice;
    r = pHost->Duplicate(m_pDevice->GetType(), &pOnDevice);
    if (r != KVL_OK)
        return r;
    // The address of m_pTaps is written to directly below, so it must hold no reference by then.
    // An error before this point leaves it empty, and the next Prepare starts the upload again.
    m_pTaps.Reset();
    return pOnDevice->QueryInterface(KVLBuffer::IID(), reinterpret_cast<void**>(&m_pTaps));
}

// Works in two stages: kernels when the device changes, parameters and taps while m_pTaps is
// empty. With taps present it does not look at the formats, region or size, so a changed
// conversion on the same device takes effect only after the taps are dropped, as Release does.
KVL_RESULT KVLComputeFrameConverter::Prepare(KVLDeviceCompute* pDevice, const KVLFrameConverter& host,
                                             KVL_SURFACE_FORMAT srcFormat, const KVLPictureRect& region,
                                             KVL_SURFACE_FORMAT dstFormat, kvl_int32 width, kvl_int32 height)
{
    if (pDevice != m_pDevice)
    {
        Release();
        const FrameKernelIds& ids = Ids();
        if (ids.result != KVL_OK)
            return ids.result;
        KVL_RESULT r = pDevice->GetKernel(ids.generic, &m_pGeneric);
        if (r == KVL_OK)
            r = pDevice->GetKernel(ids.nv12, &m_pNv12);
        if (r != KVL_OK)
        {
            // One kernel may have been fetched already; dropping it and leaving m_pDevice null
            // makes the next call begin afresh.
            Release();
            return r;
        }
        m_pDevice = pDevice;
    }
    if (m_pTaps)
        return KVL_OK;
    KVLConversionPlan plan;
    host.Describe(&plan);
    KVLFrameProgramParams& p = m_params;
    // Clears what an earlier plan left, including channel entries beyond channelCount, which the
    // loop below does not set. The pitches are filled in later by Convert.
    p = KVLFrameProgramParams();
    if (!DescribeDestination(dstFormat, &p))
        return KVL_SURFACE_FORMAT_NOT_SUPPORTED;
    p.dstWidth = width;
    p.dstHeight = height;
    p.srcFamily = plan.srcFamily;
    p.channelCount = plan.channelCount;
    p.adjust = plan.adjust ? 1 : 0;
    for (int c = 0; c < plan.channelCount; ++c)
    {
        p.channel[c] = plan.channel[c];
        p.plane[c] = plan.plane[c];
        p.present[c] = plan.present[c];
    }
    std::copy(plan.toRgb, plan.toRgb + 5, p.toRgb);
    std::copy(plan.toYuv, plan.toYuv + 9, p.toYuv);
    std::copy(plan.gray, plan.gray + 3, p.gray);
    p.contrast = plan.contrast;
    p.saturation = plan.saturation;
    p.brightness = plan.brightness;
    // The NV12 kernel serves 32-bit RGB destinations without picture adjustments; other cases take
    // the generic one.
    m_nv12 = srcFormat == KVL_SURFACE_NV12 && p.dstKind == KVL_FRAME_DST_RGB32 && !plan.adjust;
    // Set when nothing is scaled and the region starts on even coordinates. An odd start, such as
    // x = 3, would fall in the middle of a chroma sample that two pixels share.
    p.unit = m_nv12 && region.width == width && region.height == height && region.x % 2 == 0 && region.y % 2 == 0;
    p.originX = region.x;
    // Index of the last chroma column the region touches, rounded so that an odd edge keeps its
    // sample: x = 0 and width 5 give 2, for columns 0 to 2.
    p.chromaLast = (region.x + region.width + 1) / 2 - 1;
    return UploadTaps(plan);
}

// Row pitches as the device holds the plane images (an interop view may differ from a
// surface the device allocated).
KVL_RESULT KVLComputeFrameConverter::Pitches(KVLDeviceCompute* pDevice, KVLSurface* pSurface, int32_t* pPitches)
{
    CLFunctionTable* cl = pDevice->GetCLFunctionTable();
    for (kvl_uint32 i = 0; i < pSurface->GetPlanesCount() && i < 3; ++i)
    {
        size_t pitch = 0;
        cl_mem image = static_cast<cl_mem>(pSurface->GetPlaneAt(i)->GetNative());
        // A missing function table or image handle is reported the same way as a failed query.
        if (!cl || !image || cl->clGetImageInfo(image, CL_IMAGE_ROW_PITCH, sizeof(pitch), &pitch, nullptr) != CL_SUCCESS)
            return KVL_OPENCL_FAILED;
        pPitches[i] = int32_t(pitch);
    }
    return KVL_OK;
}

// Arguments first .. first + count - 1: the surface's planes as buffers, plane 0 again where
// the format has fewer.
KVL_RESULT KVLComputeFrameConverter::BindPlanes(KVLKernelCompute* pKernel, kvl_int32 first, KVLSurface* pSurface,
                                                kvl_uint32 count)
{
    for (kvl_uint32 i = 0; i < count; ++i)
    {
        kvl_uint32 plane = i < pSurface->GetPlanesCount() ? i : 0;
        KVL_RESULT r = pKernel->AsBuffer(first + kvl_int32(i), pSurface->GetPlaneAt(plane));
        if (r != KVL_OK)
            return r;
    }
    return KVL_OK;
}

KVL_RESULT KVLComputeFrameConverter::Launch(KVLKernelCompute* pKernel, size_t global[2])
{
    // One work-group size for every picture: a CPU driver (PoCL) compiles the kernel again
    // for each size it is launched with; the kernels skip the work items past the picture.
    size_t local[2] = {8, 8};
    // Rounds up to a multiple of 8, in the caller's array: 60 becomes 64 and 540 becomes 544.
    for (int i = 0; i < 2; ++i)
        global[i] = (global[i] + local[i] - 1) / local[i] * local[i];
    return pKernel->ExecuteAndWait(2, nullptr, global, local);
}

KVL_RESULT KVLComputeFrameConverter::Convert(KVLDeviceCompute* pDevice, const KVLFrameConverter& host,
                                             KVLSurface* pSrc, const KVLPictureRect& region, KVLSurface* pDst)
{
    KVL_RESULT r = Prepare(pDevice, host, pSrc->GetFormat(), region, pDst->GetFormat(), host.DestinationWidth(),
                           host.DestinationHeight());
    if (r != KVL_OK)
        return r;
    KVLFrameProgramParams& p = m_params;
    // Read on every call, since the surfaces may differ while the rest of m_params stays. It must
    // come before SetArgBlob, which passes the pitches along with the other parameters.
    if ((r = Pitches(pDevice, pSrc, p.srcPitch)) != KVL_OK || (r = Pitches(pDevice, pDst, p.dstPitch)) != KVL_OK)
        return r;
    if (m_nv12)
    {
        KVLKernelCompute* k = m_pNv12;
        // Argument order of this kernel: source planes 0 and 1, destination 2, taps 3, parameters
        // 4.
        if ((r = BindPlanes(k, 0, pSrc, 2)) != KVL_OK || (r = BindPlanes(k, 2, pDst, 1)) != KVL_OK ||
            (r = k->SetArgBuffer(3, m_pTaps)) != KVL_OK || (r = k->SetArgBlob(4, sizeof(p), &p)) != KVL_OK)
            return r;
        // A work item covers 32 by 2 pixels, with partial blocks rounded up: 1920 x 1080 gives 60
        // x 540.
        size_t global[2] = {size_t((p.dstWidth + 31) / 32), size_t((p.dstHeight + 1) / 2)};
        return Launch(k, global);
    }
    KVLKernelCompute* k = m_pGeneric;
    // Three planes are bound on either side whatever the format, which fixes the taps at argument
    // 6 and the parameters at 7.
    if ((r = BindPlanes(k, 0, pSrc, 3)) != KVL_OK || (r = BindPlanes(k, 3, pDst, 3)) != KVL_OK ||
        (r = k->SetArgBuffer(6, m_pTaps)) != KVL_OK || (r = k->SetArgBlob(7, sizeof(p), &p)) != KVL_OK)
        return r;
    // Here a work item covers 2 by 2 pixels, so 1920 x 1080 gives 960 x 540, which Launch extends
    // to 960 x 544.
    size_t global[2] = {size_t((p.dstWidth + 1) / 2), size_t((p.dstHeight + 1) / 2)};
    return Launch(k, global);
}
}
