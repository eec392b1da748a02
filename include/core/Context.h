/// @file
/// The context: the object a caller creates first. It owns at most one device per memory
/// type (the host device always, created on first use), creates every data object, and hands
/// out the native objects behind its devices. Data objects hold the context as a plain
/// pointer: release them before Terminate. Every operation may be called from any thread,
/// also while the caller holds a device lock (LockDX11, LockOpenGL, ...): the context lock
/// guards only the device pointers and is the innermost lock, never held while a device is
/// initialised, called or ended, so it cannot close a cycle with a device lock.
#pragma once

#include "AudioBuffer.h"
#include "Data.h"
#include "Device.h"
#include "Surface.h"

namespace kvl
{
/// The context: at most one device per memory kind, the factories of data objects, and the
/// native objects and locks of its devices. Made by KVLCreateContext with one reference; its own
/// property bag is the caller's to use.
class KVLContext : public virtual KVLPropertyStorage
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0xa76a13f0, 0xd80e, 0x4fcc, 0xb5, 0x08, 0x65, 0xd0, 0xb5, 0x2e, 0xd9, 0xee);
    }
    /// Releases the devices (DX9, DX11, OpenCL, TVQ, OpenGL, host); the context stays usable.
    virtual KVL_RESULT Terminate() = 0;

    /// Adds the Direct3D 9 device: the caller's IDirect3DDevice9(Ex) (kept with a reference), or
    /// with null a 9Ex device of its own. KVL_ALREADY_INITIALIZED when there is one already;
    /// otherwise the device's result (nothing is kept on failure).
    virtual KVL_RESULT InitDX9(void* pDX9Device) = 0;
    virtual void* GetDX9Device(kvl_int32 version) = 0;  ///< 90: IDirect3DDevice9, 91: IDirect3DDevice9Ex
    /// Takes the Direct3D 9 device's lock (re-entrant); KVL_NOT_INITIALIZED without the device.
    /// Holding it, call no other device.
    virtual KVL_RESULT LockDX9() = 0;
    /// Gives the Direct3D 9 device's lock back once.
    virtual KVL_RESULT UnlockDX9() = 0;

    /// Adds the Direct3D 11 device: the caller's ID3D11Device (kept with a reference), or with null
    /// one of its own at the feature level asked (11.1 falls back to 11.0). KVL_ALREADY_INITIALIZED
    /// when there is one already; otherwise the device's result.
    virtual KVL_RESULT InitDX11(void* pDX11Device, KVL_DX_VERSION dxVersionRequired) = 0;
    /// The ID3D11Device (KVL_DX11_0) or ID3D11Device1 (KVL_DX11_1), not counted; null when absent.
    virtual void* GetDX11Device(KVL_DX_VERSION version) = 0;
    /// Takes the Direct3D 11 device's lock (re-entrant); KVL_NOT_INITIALIZED without the device.
    virtual KVL_RESULT LockDX11() = 0;
    /// Gives the Direct3D 11 device's lock back once.
    virtual KVL_RESULT UnlockDX11() = 0;

    /// With a null queue the device makes its own context and queue.
    virtual KVL_RESULT InitOpenCL(void* pCommandQueue) = 0;
    /// The compute device's cl_context, not counted; null without the device.
    virtual void* GetOpenCLContext() = 0;
    /// The compute device's cl_command_queue, not counted; null without the device.
    virtual void* GetOpenCLCommandQueue() = 0;
    /// The compute device's cl_device_id; null without the device.
    virtual void* GetOpenCLDeviceID() = 0;
    /// Takes the compute device's lock (re-entrant); KVL_NOT_INITIALIZED without the device.
    virtual KVL_RESULT LockOpenCL() = 0;
    /// Gives the compute device's lock back once.
    virtual KVL_RESULT UnlockOpenCL() = 0;

    /// Adds the OpenGL device over the caller's HGLRC, window and HDC, or with three nulls over a
    /// context of its own. KVL_ALREADY_INITIALIZED when there is one already.
    virtual KVL_RESULT InitOpenGL(void* hOpenGLContext, void* hWindow, void* hDC) = 0;
    /// The OpenGL device's HGLRC; null without the device.
    virtual void* GetOpenGLContext() = 0;
    /// The HDC the OpenGL device makes its context current on; null without the device.
    virtual void* GetOpenGLDrawable() = 0;
    /// Takes the OpenGL device lock and makes its context current on this thread (re-entrant).
    virtual KVL_RESULT LockOpenGL() = 0;
    /// Makes the previous OpenGL context current again and gives the device lock back once.
    virtual KVL_RESULT UnlockOpenGL() = 0;

    /// XV and Gralloc have no device on this platform: KVL_NOT_SUPPORTED, null.
    virtual KVL_RESULT InitXV(void* pXVDevice) = 0;
    /// Null.
    virtual void* GetXVDevice() = 0;
    /// KVL_NOT_SUPPORTED.
    virtual KVL_RESULT LockXV() = 0;
    /// KVL_NOT_SUPPORTED.
    virtual KVL_RESULT UnlockXV() = 0;
    /// KVL_NOT_SUPPORTED.
    virtual KVL_RESULT InitGralloc(void* pGrallocDevice) = 0;
    /// Null.
    virtual void* GetGrallocDevice() = 0;
    /// KVL_NOT_SUPPORTED.
    virtual KVL_RESULT LockGralloc() = 0;
    /// KVL_NOT_SUPPORTED.
    virtual KVL_RESULT UnlockGralloc() = 0;

    /// Factories hand out the new object with one reference; on failure *pp is untouched.
    virtual KVL_RESULT AllocBuffer(KVL_MEMORY_TYPE type, size_t size, KVLBuffer** ppBuffer) = 0;
    /// Wraps caller memory, which the library never frees.
    virtual KVL_RESULT CreateBufferFromHostNative(void* pHostBuffer, size_t size, KVLBuffer** ppBuffer,
                                                  KVLBufferObserver* pObserver) = 0;
    /// A new surface of that format and picture size in the memory kind; the kind's device must be
    /// initialised (host always is). KVL_NOT_INITIALIZED, KVL_INVALID_ARG or the device's failure.
    virtual KVL_RESULT AllocSurface(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 width,
                                    kvl_int32 height, KVLSurface** ppSurface) = 0;
    /// A host surface over caller memory (rows hPitch bytes apart, vPitch rows per plane); the
    /// observer (may be null) is told before the surface lets the memory go.
    virtual KVL_RESULT CreateSurfaceFromHostNative(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                                   kvl_int32 hPitch, kvl_int32 vPitch, void* pData,
                                                   KVLSurface** ppSurface, KVLSurfaceObserver* pObserver) = 0;
    /// A DX9 surface over the caller's IDirect3DSurface9 (kept with a reference).
    virtual KVL_RESULT CreateSurfaceFromDX9Native(void* pDX9Surface, KVLSurface** ppSurface,
                                                  KVLSurfaceObserver* pObserver) = 0;
    /// A DX11 surface over the caller's ID3D11Texture2D (kept with a reference).
    virtual KVL_RESULT CreateSurfaceFromDX11Native(void* pDX11Surface, KVLSurface** ppSurface,
                                                   KVLSurfaceObserver* pObserver) = 0;
    /// An OpenGL surface over the caller's texture name (never deleted by the library).
    virtual KVL_RESULT CreateSurfaceFromOpenGLNative(KVL_SURFACE_FORMAT format, kvl_uint32 hGLTextureID,
                                                     KVLSurface** ppSurface, KVLSurfaceObserver* pObserver) = 0;
    /// KVL_NOT_SUPPORTED: no Gralloc on this platform.
    virtual KVL_RESULT CreateSurfaceFromGrallocNative(void* hGrallocSurface, KVLSurface** ppSurface,
                                                      KVLSurfaceObserver* pObserver) = 0;
    /// pClPlanes: one OpenCL image object per plane.
    virtual KVL_RESULT CreateSurfaceFromOpenCLNative(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                                     void** pClPlanes, KVLSurface** ppSurface,
                                                     KVLSurfaceObserver* pObserver) = 0;
};

/// The context's further operations: its devices, the media-compute kind, audio buffers and
/// surfaces with a chosen layout. Every context answers it.
class KVLContextEx : public KVLContext
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x3bc312de, 0xc9b4, 0x48ed, 0x92, 0xe8, 0xd2, 0x42, 0xe6, 0x2d, 0xa8, 0xfa);
    }
    /// Not counted: the context keeps its devices until Terminate. Null when absent.
    virtual KVLDevice* GetDevice(KVL_MEMORY_TYPE type) = 0;
    /// The host device, created on first use; not counted.
    virtual KVLDevice* GetDeviceHost() = 0;
    /// Adds the vendor's media-compute device (its OpenCL library beside the core);
    /// KVL_ALREADY_INITIALIZED when there is one already; otherwise the device's result.
    virtual KVL_RESULT InitTVQ() = 0;
    /// The media-compute device's cl_context, not counted; null without the device.
    virtual void* GetTVQContext() = 0;
    /// The media-compute device's cl_command_queue, not counted; null without the device.
    virtual void* GetTVQCommandQueue() = 0;
    /// The media-compute device's cl_device_id; null without the device.
    virtual void* GetTVQDeviceID() = 0;
    /// Takes the media-compute device's lock (re-entrant); KVL_NOT_INITIALIZED without it.
    virtual KVL_RESULT LockTVQ() = 0;
    /// Gives the media-compute device's lock back once.
    virtual KVL_RESULT UnlockTVQ() = 0;
    /// A new audio buffer of that many samples per channel, with one reference.
    virtual KVL_RESULT AllocAudioBuffer(KVL_MEMORY_TYPE type, KVL_AUDIO_FORMAT format, kvl_int32 samples,
                                        kvl_int32 sampleRate, kvl_int32 channels, KVLAudioBuffer** ppAudioBuffer) = 0;
    /// A surface holding width x height at (x, y) in rows of at least hPitch bytes and at
    /// least vPitch rows, cropped to that picture.
    virtual KVL_RESULT AllocSurfaceEx(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 x, kvl_int32 y,
                                      kvl_int32 width, kvl_int32 height, kvl_int32 hPitch, kvl_int32 vPitch,
                                      KVLSurface** ppSurface) = 0;
    /// The same over memory the caller owns.
    virtual KVL_RESULT CreateAttachedSurface(KVL_MEMORY_TYPE type, KVL_SURFACE_FORMAT format, kvl_int32 x,
                                             kvl_int32 y, kvl_int32 width, kvl_int32 height, kvl_int32 hPitch,
                                             kvl_int32 vPitch, void* pData, KVLSurface** ppSurface) = 0;
};

/// Codec identifiers: values only; their names come from KVLGetCodecIDName.
enum KVL_CODEC_ID : int32_t
{
    KVL_CODEC_ID_UNKNOWN = 0,
    KVL_CODEC_ID_MPEG2 = 1,
    KVL_CODEC_ID_MPEG4 = 2,
    KVL_CODEC_ID_WMV3 = 3,
    KVL_CODEC_ID_VC1 = 4,
    KVL_CODEC_ID_H264 = 5,
    KVL_CODEC_ID_H264MVC = 6,
    KVL_CODEC_ID_MJPEG = 7,
    KVL_CODEC_ID_RAWVIDEO = 1000,
    KVL_CODEC_ID_RAWVIDEO_STEREO = 1001,
    KVL_CODEC_ID_MPEG1VIDEO = 2000,  ///< 2000..2144: further video codecs, in table order
    KVL_CODEC_ID_VP8 = 2134,
    KVL_CODEC_ID_DFA = 2144,
    KVL_CODEC_ID_PCM_S16LE = 3000,
    KVL_CODEC_ID_PCM_U8 = 3005,
    KVL_CODEC_ID_PCM_S32LE = 3008,
    KVL_CODEC_ID_PCM_F32LE = 3021,
    KVL_CODEC_ID_PCM_F64LE = 3023,
    KVL_CODEC_ID_MP3 = 3067,
    KVL_CODEC_ID_AAC = 3068,
    KVL_CODEC_ID_8SVX_EXP = 3121,
    KVL_CODEC_ID_8SVX_FIB = 3122,
};

extern "C" {
/// Hands out a context without devices, with one reference.
KVL_CORE_LINK KVL_RESULT KVLCreateContext(KVLContext** ppContext);
/// "UNKNOWN" for a value not in the table.
KVL_CORE_LINK const wchar_t* KVLGetCodecIDName(KVL_CODEC_ID codec);
}
}
