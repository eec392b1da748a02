// Converts surfaces of a compute device (OpenCL or TVQ memory) with the frame program's
// kernels, which give the host frame converter's bytes: the host converter is set up first,
// and its plan (taps and colour constants) is what the kernels run. The kernels are
// registered once per process; each device builds them once (the disk cache keeps the
// binaries for the next run). One object per component, one thread at a time. Failures come
// back as codes without trace lines: the caller falls back to the host and says so once.
#pragma once

#include "FrameConverter.h"
#include "FrameProgram.h"
#include "core/Core.h"

namespace kvl
{
class KVLComputeFrameConverter
{
public:
    explicit KVLComputeFrameConverter(KVLContext* pContext) : m_pContext(pContext) {}

    // The tables of a new set-up are made on the next Convert.
    void Reset() { m_pTaps.Reset(); }
    // Drops everything the device made (kernels, tables): before the device may go.
    void Release();
    // pSrc's region (in picture pixels, from the plane origin) converted as `host` is set up
    // into pDst's origin; both surfaces in the device's memory.
    KVL_RESULT Convert(KVLDeviceCompute* pDevice, const KVLFrameConverter& host, KVLSurface* pSrc,
                       const KVLPictureRect& region, KVLSurface* pDst);

private:
    KVL_RESULT Prepare(KVLDeviceCompute* pDevice, const KVLFrameConverter& host, KVL_SURFACE_FORMAT srcFormat,
                       const KVLPictureRect& region, KVL_SURFACE_FORMAT dstFormat, kvl_int32 width,
                       kvl_int32 height);
    KVL_RESULT Launch(KVLKernelCompute* pKernel, size_t global[2]);
    KVL_RESULT UploadTaps(const KVLConversionPlan& plan);
    KVL_RESULT Pitches(KVLDeviceCompute* pDevice, KVLSurface* pSurface, int32_t* pPitches);
    KVL_RESULT BindPlanes(KVLKernelCompute* pKernel, kvl_int32 first, KVLSurface* pSurface, kvl_uint32 count);

    KVLContext* m_pContext;  // not counted: the component's context
    KVLDeviceCompute* m_pDevice = nullptr;  // the device the kernels and tables are for
    KVLInterfacePtr<KVLKernelCompute> m_pGeneric;
    KVLInterfacePtr<KVLKernelCompute> m_pNv12;
    KVLInterfacePtr<KVLBuffer> m_pTaps;  // in the device's memory
    KVLFrameProgramParams m_params = {};
    bool m_nv12 = false;  // the NV12 into 32-bit RGB kernel serves the set-up
};
}
