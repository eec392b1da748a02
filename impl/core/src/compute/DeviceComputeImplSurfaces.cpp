// The compute device's surfaces: one OpenCL 2D image per plane, released plane images kept
// for reuse, region copies and image transfers (host mapping: DeviceComputeHostMap.cpp).
// The plane lists are touched only under the device lock; OpenCL calls run outside it.
#include <stdint.h>
#include <string.h>

#include <new>

#include "compute/CLCheck.h"
#include "compute/DeviceComputeImpl.h"
#include "devices/host/DeviceHostImpl.h"
#include "core/System.h"

namespace kvl
{
namespace
{
// Works out the image behind a surface plane from the surface's format and size, and creates,
// adopts, frees and copies such images. PlaneLayout is the common source of sizes and formats:
// CreateSurface allocates by it, AttachSurface checks the caller's images against it, and
// CopySurfaceRegion takes from it the factor between pixels and image columns. CreatePlane enters
// an image in m_acquiredPlanes and ReleasePlane must find it there, so ReleaseSurface has to be
// told whether a surface was created or attached. The transfer methods at the end work on raw
// image handles and need a command queue.
const kvl_int32 kMaxSide = 1 << 16;

// Equals the bytes per image pixel for the CL_UNSIGNED_INT8 images PlaneLayout asks for. Orders
// outside the switch count as one channel, so a new multi-channel order in TableOrder must be
// added here too, or the widths and the buffer size come out wrong.
cl_uint ChannelsOf(cl_channel_order order)
{
    switch (order)
    {
    case CL_RG:
    case CL_RA:
        return 2;
    case CL_RGB:
        return 3;
    case CL_RGBA:
    case CL_BGRA:
    case CL_ARGB:
        return 4;
    default:
        return 1;
    }
}

// Sizes one channel for the buffer in CreatePlane. Types not listed, CL_UNSIGNED_INT8 among them,
// count as one byte: a 2048x1080 CL_RG image of that type needs 2048 * 1080 * 2 * 1 = 4423680
// bytes.
cl_uint BytesPerChannel(cl_channel_type type)
{
    switch (type)
    {
    case CL_SNORM_INT16:
    case CL_UNORM_INT16:
    case CL_SIGNED_INT16:
    case CL_UNSIGNED_INT16:
    case CL_HALF_FLOAT:
        return 2;
    case CL_SIGNED_INT32:
    case CL_UNSIGNED_INT32:
    case CL_FLOAT:
        return 4;
    default:
        return 1;
    }
}

// The channel order of a plane image by format and plane (CL_R outside the table).
cl_channel_order TableOrder(KVL_SURFACE_FORMAT format, kvl_uint32 plane)
{
    // NV12 is the one format here whose order depends on the plane. A format that falls to CL_R
    // may still have pixels of several bytes; PlaneLayout then spreads a pixel over several image
    // columns and says so in scale.
    switch (format)
    {
    case KVL_SURFACE_NV12:
        return plane == 1 ? CL_RG : CL_R;
    case KVL_SURFACE_BGRA:
        return CL_BGRA;
    case KVL_SURFACE_ARGB:
        return CL_ARGB;
    case KVL_SURFACE_RGBA:
        return CL_RGBA;
    case KVL_SURFACE_U8V8:
        return CL_RG;
    default:
        return CL_R;
    }
}

// The division drops the remainder, so exact multiples stay as they are: with 256, 1920 becomes
// 2175 / 256 * 256 = 2048, and 2048 stays 2048. The multiple must not be 0.
inline kvl_uint64 RoundUp(kvl_uint64 value, kvl_uint64 multiple) { return (value + multiple - 1) / multiple * multiple; }
}

// Computes the padded row in bytes first and derives both widths from it: imageWidth counts image
// pixels, recordWidth counts surface pixels. When it returns false, pLayout has not been written
// and must not be read.
bool KVLDeviceComputeImpl::PlaneLayout(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                       kvl_uint32 plane, KVLComputePlaneLayout* pLayout) const
{
    if (plane >= KVLSurfaceGetNumberOfPlanes(format))
        return false;
    kvl_int32 pixel = KVLSurfaceGetPlanePixelSizeInBytes(format, plane);
    if (pixel <= 0)
        return false;
    cl_image_format imageFormat = {TableOrder(format, plane), CL_UNSIGNED_INT8};
    // Without two-channel images the plane becomes a CL_R image with two columns per pixel: a
    // two-byte pixel gets scale 2 / 1 = 2 instead of 2 / 2 = 1. AttachSurface and
    // AdoptImageFormats compare against the order chosen here, so they follow the switch.
    if (imageFormat.image_channel_order == CL_RG && !m_bTwoChannelImages)
        imageFormat.image_channel_order = CL_R;
    cl_uint imagePixel = ChannelsOf(imageFormat.image_channel_order);
    // The padding becomes part of the image width. For example, 960 two-byte pixels at an
    // alignment of 256 make 1920 bytes, rounded up to 2048: 1024 columns as CL_RG or 2048 as CL_R,
    // with recordWidth 1024 in both cases.
    kvl_uint64 rowPitch =
        RoundUp(kvl_uint64(KVLSurfaceGetPlaneWidth(format, width, plane)) * kvl_uint64(pixel), m_imagePitchAlignment);
    pLayout->format = imageFormat;
    pLayout->rowPitch = size_t(rowPitch);
    pLayout->imageWidth = kvl_uint32(rowPitch / imagePixel);
    // Rows are padded to a multiple of 4, so a plane of 541 rows gets an image of 544. The surface
    // records store this padded height, not the requested one.
    pLayout->imageHeight = kvl_uint32(RoundUp(kvl_uint64(KVLSurfaceGetPlaneHeight(format, height, plane)), 4));
    pLayout->recordWidth = kvl_int32(rowPitch / kvl_uint64(pixel));
    pLayout->scale = kvl_uint32(pixel) / imagePixel;
    return true;
}

// A 1x1 layout is enough, because scale depends on the format, the plane and the channel support
// but not on the size. A pixel narrower than the image pixel would divide to 0; 1 is returned
// then, so that copy regions do not shrink to nothing.
kvl_uint32 KVLDeviceComputeImpl::PlaneImageScale(KVL_SURFACE_FORMAT format, kvl_uint32 plane) const
{
    KVLComputePlaneLayout layout;
    if (!PlaneLayout(format, 1, 1, plane, &layout) || layout.scale == 0)
        return 1;
    return layout.scale;
}

// Counts the images handed out by CreatePlane and not yet given back. Attached images and released
// ones kept for reuse are not in this list.
size_t KVLDeviceComputeImpl::GetAcquiredPlaneCount()
{
    KVLLock lock(GetLock());
    return m_acquiredPlanes.size();
}

// Tries a released image first and creates one only when none fits. In both cases the image is
// returned only once it is tracked, because ReleasePlane ignores images it does not find. Null
// means failure, with nothing left allocated. desc is a copy, so setting its buffer does not reach
// the caller.
cl_mem KVLDeviceComputeImpl::CreatePlane(const cl_image_format& format, cl_image_desc desc)
{
    KVLComputePlane plane = {};
    // Reuse needs the exact order, type and size, since the caller has already derived its pitch
    // and widths from the layout. Nothing here clears a reused image, so a caller must not expect
    // blank contents.
    auto same = [&](const KVLComputePlane& p) {
        return p.order == format.image_channel_order && p.type == format.image_channel_data_type &&
               p.width == desc.image_width && p.height == desc.image_height;
    };
    if (m_releasedPlanes.Take(same, &plane))
    {
        // The plane taken for reuse belongs to this method until it is tracked. If that fails, no
        // list would hold it any more, so it is released at once instead of leaking.
        if (TrackAcquired(plane))
            return plane.image;
        m_pCLFunctions->clReleaseMemObject(plane.image);
        return nullptr;
    }
    const CLFunctionTable& cl = *m_pCLFunctions;
    cl_int clStatus = CL_SUCCESS;
    cl_mem buffer = nullptr;
    // Only OpenCL memory on a device that can build images over buffers gets a buffer as storage.
    // Otherwise desc goes on as the caller filled it and clCreateImage allocates the storage
    // itself.
    if (GetType() == KVL_MEMORY_OPENCL && IsImageFromBufferSupported())
    {
        kvl_uint64 size = kvl_uint64(desc.image_width) * desc.image_height * ChannelsOf(format.image_channel_order) *
                          BytesPerChannel(format.image_channel_data_type);
        // This can be true only where size_t is narrower than 64 bits. Without the check the cast
        // below would cut the size and the buffer would be smaller than the image laid over it.
        if (size > kvl_uint64(SIZE_MAX))
        {
            KVL_REPORT_IF_FALSE(size <= kvl_uint64(SIZE_MAX), L"CreatePlane() - %I64u bytes do not fit the address space",
                                size);
            return nullptr;
        }
        buffer = cl.clCreateBuffer(m_clContext, CL_MEM_READ_WRITE, size_t(size), nullptr, &clStatus);
        if (clStatus != CL_SUCCESS)
        {
            KVL_REPORT_IF_FALSE(clStatus == CL_SUCCESS, L"CreatePlane() failed on clCreateBuffer: err=%d", clStatus);
            return nullptr;
        }
        desc.buffer = buffer;
    }
    cl_mem image = cl.clCreateImage(m_clContext, CL_MEM_READ_WRITE, &format, &desc, nullptr, &clStatus);
    if (buffer)
        cl.clReleaseMemObject(buffer);  // the image keeps its storage alive
    // The buffer reference is already dropped here, on success and on failure alike, so this path
    // has nothing to free.
    if (clStatus != CL_SUCCESS)
    {
        KVL_REPORT_IF_FALSE(clStatus == CL_SUCCESS, L"CreatePlane() failed on clCreateImage: err=%d", clStatus);
        return nullptr;
    }
    plane = {kvl_uint32(desc.image_width), kvl_uint32(desc.image_height), image, format.image_channel_order,
             format.image_channel_data_type};
    if (!TrackAcquired(plane))
    {
        cl.clReleaseMemObject(image);
        return nullptr;
    }
    m_releasedPlanes.CountCreated();
    return image;
}

// push_back can throw when memory runs out. The exception ends here as false, which lets
// CreatePlane release the image before it returns.
bool KVLDeviceComputeImpl::TrackAcquired(const KVLComputePlane& plane)
{
    KVLLock lock(GetLock());
    try
    {
        m_acquiredPlanes.push_back(plane);
        return true;
    }
    catch (...)
    {
        return false;
    }
}

// Takes the image off the acquired list and offers it for reuse; if it is not kept, it is released
// for good. The entry is copied before the erase, which invalidates the iterator. An image that is
// not in the list, such as an attached one, is left alone without a report.
void KVLDeviceComputeImpl::ReleasePlane(cl_mem image)
{
    KVLComputePlane plane = {};
    {
        KVLLock lock(GetLock());
        auto it = m_acquiredPlanes.begin();
        while (it != m_acquiredPlanes.end() && it->image != image)
            ++it;
        if (it == m_acquiredPlanes.end())
            return;
        plane = *it;
        m_acquiredPlanes.erase(it);
    }
    // The list is changed under the device lock, the images are released after it.
    if (!m_releasedPlanes.Keep(plane))
        m_releasedPlanes.Release(plane);
    TrimReleasedPlanes(~size_t(0));
}

// Takes out one plane at a time and releases it before asking for the next, so the OpenCL release
// happens between the list operations and not inside them.
void KVLDeviceComputeImpl::TrimReleasedPlanes(size_t keep)
{
    KVLComputePlane oldest = {};
    while (m_releasedPlanes.TakeOldest(&oldest, keep))
        m_releasedPlanes.Release(oldest);
}

// Fills a local record and copies it to pData only after the last plane, so a failure leaves pData
// unchanged. The format is set before the loop because ReleaseSurface derives from it how many
// planes to give back.
KVL_RESULT KVLDeviceComputeImpl::CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                               KVLSurfaceData* pData)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVL_RETURN_IF_FALSE(m_clContext != NULL, KVL_NOT_INITIALIZED, L"CreateSurface() - the device is not initialized");
    KVL_RETURN_IF_FALSE(m_pCLFunctions->clCreateImage != NULL, KVL_NOT_SUPPORTED,
                        L"CreateSurface() - the OpenCL library has no clCreateImage");
    // The limit of 65536 per side keeps the pitch and the widths derived from it well inside 32
    // bits: a row of 65536 four-byte pixels is 262144 bytes before padding.
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide, KVL_INVALID_ARG,
                        L"CreateSurface() - size %dx%d", width, height);
    KVLSurfaceData data = {};
    data.format = format;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        KVLComputePlaneLayout layout;
        if (!PlaneLayout(format, width, height, i, &layout))
            break;
        // The zeroed descriptor leaves image_row_pitch at 0; the padding is already contained in
        // imageWidth. The pitch OpenCL really chose is read back below.
        cl_image_desc desc = {};
        desc.image_type = CL_MEM_OBJECT_IMAGE2D;
        desc.image_width = layout.imageWidth;
        desc.image_height = layout.imageHeight;
        cl_mem pPlaneData = CreatePlane(layout.format, desc);
        if (pPlaneData == NULL)
            ReleaseSurface(&data, false);  // the planes made so far go back for reuse
        KVL_RETURN_IF_FALSE(pPlaneData != NULL, KVL_FAIL, L"CreateSurface() failed. CL iamge was not created.");
        // Stored before the pitch query, so that the release after a failed query covers this
        // plane as well as the earlier ones.
        data.pPlanesHandle[i] = pPlaneData;
        data.pPlanesWidth[i] = layout.recordWidth;
        data.pPlanesHeight[i] = kvl_int32(layout.imageHeight);
        size_t rowPitch = 0;
        cl_int clStatus =
            m_pCLFunctions->clGetImageInfo(pPlaneData, CL_IMAGE_ROW_PITCH, sizeof(rowPitch), &rowPitch, nullptr);
        if (clStatus != CL_SUCCESS)
            ReleaseSurface(&data, false);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"CreateSurface() failed on clGetImageInfo: err=%d", clStatus);
        // A pitch that differs from the calculated one is reported but does not fail the call.
        KVL_REPORT_IF_FALSE(rowPitch == layout.rowPitch, L"allocated hPitch is not matched to calculated");
    }
    data.pDevice = this;
    *pData = data;
    return KVL_OK;
}

// pNative is an array of cl_mem with one entry per plane, not a single handle. The surface takes
// its own reference on each image and does not enter it in m_acquiredPlanes, so it must be
// released with attached set to true. The unnamed parameter is ignored.
KVL_RESULT KVLDeviceComputeImpl::AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                               kvl_int32, void* pNative, KVLSurfaceData* pData)
{
    KVL_RETURN_IF_INVALID_POINTER(pNative);
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVL_RETURN_IF_FALSE(m_clContext != NULL, KVL_NOT_INITIALIZED, L"AttachSurface() - the device is not initialized");
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide, KVL_INVALID_ARG,
                        L"AttachSurface() - size %dx%d", width, height);
    const CLFunctionTable& cl = *m_pCLFunctions;
    cl_mem* pImages = static_cast<cl_mem*>(pNative);
    KVLSurfaceData data = {};
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    // Every plane is checked before any is retained, so a refused attach holds nothing.
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        KVLComputePlaneLayout layout;
        if (!PlaneLayout(format, width, height, i, &layout))
            break;
        cl_image_format imageFormat = layout.format;
        cl_image_desc desc = {};
        desc.image_width = layout.imageWidth;
        desc.image_height = layout.imageHeight;
        cl_mem pPlaneData = pImages[i];
        KVL_RETURN_IF_FALSE(pPlaneData != NULL, KVL_INVALID_POINTER, L"AdjustInnerSurfaceParams() failed. Plane %d.",
                            kvl_int32(i));
        // An image of another context cannot be used with this device's queue, so the context is
        // checked before size and format.
        cl_context detectedContext = nullptr;
        cl_int clStatus =
            cl.clGetMemObjectInfo(pPlaneData, CL_MEM_CONTEXT, sizeof(detectedContext), &detectedContext, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"AdjustInnerSurfaceParams() failed on clGetMemObjectInfo: err=%d", clStatus);
        KVL_RETURN_IF_FALSE(detectedContext == m_clContext, KVL_OPENCL_FAILED,
                            L"AdjustInnerSurfaceParams() failed: invalid plane context");
        size_t detectedWidth = 0, detectedHeight = 0;
        cl_image_format detectedImageFormat = {};
        clStatus = cl.clGetImageInfo(pPlaneData, CL_IMAGE_WIDTH, sizeof(detectedWidth), &detectedWidth, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"AdjustInnerSurfaceParams() failed on clGetImageInfo: err=%d", clStatus);
        clStatus = cl.clGetImageInfo(pPlaneData, CL_IMAGE_HEIGHT, sizeof(detectedHeight), &detectedHeight, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"AdjustInnerSurfaceParams() failed on clGetImageInfo: err=%d", clStatus);
        clStatus = cl.clGetImageInfo(pPlaneData, CL_IMAGE_FORMAT, sizeof(detectedImageFormat), &detectedImageFormat,
                                     nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"AdjustInnerSurfaceParams() failed on clGetImageInfo: err=%d", clStatus);
        // Larger images pass, but the surface still records the layout's padded size. Smaller ones
        // do not: a one-channel plane of 1920 bytes at an alignment of 256 needs an image 2048
        // columns wide.
        KVL_RETURN_IF_FALSE(detectedWidth >= desc.image_width && detectedHeight >= desc.image_height,
                            KVL_OPENCL_FAILED,
                            L"AdjustInnerSurfaceParams() failed: invalid plane %d image size. expected width >= %d, "
                            L"height >= %d, detected width = %d, height = %d",
                            kvl_int32(i), kvl_int32(desc.image_width), kvl_int32(desc.image_height),
                            kvl_int32(detectedWidth), kvl_int32(detectedHeight));
        // Type and order must match exactly. An image with CL_UNORM_INT8 data is refused here,
        // whereas the interop path converts it in AdoptImageFormats.
        KVL_RETURN_IF_FALSE(imageFormat.image_channel_data_type == detectedImageFormat.image_channel_data_type &&
                                imageFormat.image_channel_order == detectedImageFormat.image_channel_order,
                            KVL_OPENCL_FAILED,
                            L"AdjustInnerSurfaceParams() failed: invalid plane %d image format. expected "
                            L"image_channel_data_type = %u, image_channel_order = %u",
                            kvl_int32(i), kvl_uint32(imageFormat.image_channel_data_type),
                            kvl_uint32(imageFormat.image_channel_order));
        data.pPlanesHandle[i] = pPlaneData;
        data.pPlanesWidth[i] = layout.recordWidth;
        data.pPlanesHeight[i] = kvl_int32(layout.imageHeight);
    }
    // If a retain fails, the references taken so far are given back: with plane 2 failing, planes
    // 0 and 1 are released and plane 2 has none to return.
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        cl_int clStatus = data.pPlanesHandle[i] ? cl.clRetainMemObject(cl_mem(data.pPlanesHandle[i])) : CL_SUCCESS;
        if (clStatus != CL_SUCCESS)
            for (kvl_uint32 k = 0; k < i; ++k)
                cl.clReleaseMemObject(cl_mem(data.pPlanesHandle[k]));
        KVL_RETURN_IF_CL_FAILED(clStatus, L"AdjustInnerSurfaceParams() failed on clRetainMemObject: err=%d", clStatus);
    }
    data.pDevice = this;
    data.format = format;
    *pData = data;
    return KVL_OK;
}

// attached must say how the surface was made. With true the reference is dropped directly; with
// false the image goes through ReleasePlane, which does nothing for an image CreatePlane did not
// hand out, so an attached reference would stay. Empty planes are skipped, and the record is reset
// even when there is no function table.
KVL_RESULT KVLDeviceComputeImpl::ReleaseSurface(KVLSurfaceData* pData, bool attached)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(pData->format);
    for (kvl_uint32 i = 0; i < planes && i < 4 && m_pCLFunctions; ++i)
    {
        cl_mem image = cl_mem(pData->pPlanesHandle[i]);
        if (image == nullptr)
            continue;
        if (attached)
            m_pCLFunctions->clReleaseMemObject(image);
        else
            ReleasePlane(image);
    }
    *pData = KVLSurfaceData();
    return KVL_OK;
}

// Both rectangles are checked before the first copy is queued, so a bad region changes no plane. A
// copy that fails later returns at once, with the planes before it already copied.
KVL_RESULT KVLDeviceComputeImpl::CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                                   KVLSurfaceData* pSrc, kvl_int32 srcX, kvl_int32 srcY,
                                                   kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_FALSE(m_clCommandQueue != NULL, KVL_NOT_INITIALIZED, L"CopySurfaceRegion() - no queue");
    KVL_RETURN_IF_FALSE(pDst->format == pSrc->format, KVL_INVALID_ARG);
    KVL_RETURN_IF_FALSE(width > 0 && height > 0 && KVLSurfaceRegionInside(*pSrc, srcX, srcY, width, height),
                        KVL_INVALID_ARG, L"CopySurfaceRegion() - source region (%d, %d) %dx%d outside the surface",
                        srcX, srcY, width, height);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pDst, dstX, dstY, width, height), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - destination region (%d, %d) %dx%d outside the surface", dstX, dstY,
                        width, height);
    KVL_SURFACE_FORMAT format = pDst->format;
    kvl_uint32 planes = KVLSurfaceGetNumberOfPlanes(format);
    for (kvl_uint32 i = 0; i < planes; ++i)
    {
        // Columns count image pixels and rows do not change, so scale applies to x and width only.
        // In a CL_R image over a two-byte plane, plane column 8 and width 16 become 16 and 32.
        size_t scale = PlaneImageScale(format, i);
        size_t srcOrigin[3] = {size_t(KVLSurfaceGetPlaneWidth(format, srcX, i)) * scale,
                               size_t(KVLSurfaceGetPlaneHeight(format, srcY, i)), 0};
        size_t dstOrigin[3] = {size_t(KVLSurfaceGetPlaneWidth(format, dstX, i)) * scale,
                               size_t(KVLSurfaceGetPlaneHeight(format, dstY, i)), 0};
        size_t region[3] = {size_t(KVLSurfaceGetPlaneWidth(format, width, i)) * scale,
                            size_t(KVLSurfaceGetPlaneHeight(format, height, i)), 1};
        cl_int clStatus =
            m_pCLFunctions->clEnqueueCopyImage(m_clCommandQueue, cl_mem(pSrc->pPlanesHandle[i]),
                                               cl_mem(pDst->pPlanesHandle[i]), srcOrigin, dstOrigin, region, 0,
                                               nullptr, nullptr);
        KVL_RETURN_IF_CL_FAILED(clStatus, L"EnqueueCopyImage() failed");
        // Waits for this plane's copy, so the destination is complete on return and the caller
        // needs no event.
        m_pCLFunctions->clFinish(m_clCommandQueue);
    }
    return KVL_OK;
}

// With blocking false the read is only queued, and pDestHost must stay valid until it has run.
// origin and region count image pixels, while pitch counts the bytes of a host row.
KVL_RESULT KVLDeviceComputeImpl::CopyImageToHost(void* pDestHost, void* pSrcHandle, const size_t* origin,
                                                 const size_t* region, size_t pitch, bool blocking)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    // The host rows' pitch is the caller's: 0 would let OpenCL assume rows of its own.
    KVL_RETURN_IF_FALSE(pitch != 0, KVL_INVALID_ARG, L"CopyImageToHost() - the host pitch is 0");
    cl_int clStatus = m_pCLFunctions->clEnqueueReadImage(m_clCommandQueue, cl_mem(pSrcHandle),
                                                         blocking ? CL_TRUE : CL_FALSE, origin, region, pitch, 0,
                                                         pDestHost, 0, nullptr, nullptr);
    return clStatus == CL_SUCCESS ? KVL_OK : KVL_OPENCL_FAILED;
}

// With blocking false the source memory must stay valid and unchanged until the queued write has
// run. The coordinates are image pixels, without the scaling CopySurfaceRegion does.
KVL_RESULT KVLDeviceComputeImpl::CopyImageFromHost(void* pDestHandle, const size_t* origin, const void* pSrc,
                                                   const size_t* region, size_t pitch, bool blocking)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    KVL_RETURN_IF_FALSE(pitch != 0, KVL_INVALID_ARG, L"CopyImageFromHost() - the host pitch is 0");
    cl_int clStatus = m_pCLFunctions->clEnqueueWriteImage(m_clCommandQueue, cl_mem(pDestHandle),
                                                          blocking ? CL_TRUE : CL_FALSE, origin, region, pitch, 0,
                                                          pSrc, 0, NULL, NULL);
    KVL_RETURN_IF_FALSE(clStatus == 0, KVL_OPENCL_FAILED,
                        L"clEnqueueWriteImage( m_clCommandQueue, (cl_mem)pDestHandle, blocking ? CL_TRUE : CL_FALSE, "
                        L"origin, region, pitch, 0, pSrc, 0, NULL, NULL) == 0");
    return KVL_OK;
}

// Queues the copy without waiting, unlike CopySurfaceRegion, so a caller that needs the result
// must synchronise on the queue. Regions are not checked here beyond what OpenCL itself reports.
KVL_RESULT KVLDeviceComputeImpl::CopyImage(void* pDestHandle, const size_t* dstOrigin, void* pSrcHandle,
                                           const size_t* srcOrigin, const size_t* region)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    cl_int clStatus = m_pCLFunctions->clEnqueueCopyImage(m_clCommandQueue, cl_mem(pSrcHandle), cl_mem(pDestHandle),
                                                         srcOrigin, dstOrigin, region, 0, nullptr, nullptr);
    return clStatus == CL_SUCCESS ? KVL_OK : KVL_OPENCL_FAILED;
}

// pColor points to four components in the form clEnqueueFillImage expects: for CL_UNSIGNED_INT8
// images these are four 32-bit unsigned values, not four bytes. The fill is queued, not waited
// for.
KVL_RESULT KVLDeviceComputeImpl::FillImage(void* pDestHandle, const size_t* origin, const size_t* region,
                                           const void* pColor)
{
    if (!m_clCommandQueue)
        return KVL_NOT_INITIALIZED;
    KVL_RETURN_IF_FALSE(m_pCLFunctions->clEnqueueFillImage != NULL, KVL_NOT_SUPPORTED,
                        L"FillImage() the OpenCL library has no clEnqueueFillImage");
    cl_int clStatus = m_pCLFunctions->clEnqueueFillImage(m_clCommandQueue, cl_mem(pDestHandle), pColor, origin,
                                                         region, 0, nullptr, nullptr);
    return clStatus == CL_SUCCESS ? KVL_OK : KVL_OPENCL_FAILED;
}
}
