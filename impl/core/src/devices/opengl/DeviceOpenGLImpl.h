// The device of OpenGL memory: RGBA and BGRA surfaces as GL_TEXTURE_2D textures (internal
// format GL_RGBA), a reuse list of released textures (capacity 3), attach of the caller's
// textures, region copies between textures on the device and mapping into host memory. Every GL call runs under the context object's Lock
// and is followed by the GL error report.
//
// Transfers use the external format the texture was defined with (GL_BGRA for BGRA, GL_RGBA
// for RGBA): drivers keep the storage in the order of the first definition (llvmpipe does),
// and moving pixels in that order is a plain copy while the other order is converted pixel
// by pixel, five to fifteen times slower.
#pragma once

#include <map>

#include "devices/DeviceImpl.h"
#include "devices/HostRead.h"
#include "devices/StagingBlock.h"
#include "devices/opengl/OpenGLContextImpl.h"
#include "devices/NativeReuseList.h"
#include "core/DeviceOpenGL.h"

namespace kvl
{
struct KVLTextureEntry
{
    kvl_uint32 texture;
    kvl_int32 width;
    kvl_int32 height;
    kvl_int32 externalFormat;
    kvl_int32 internalFormat;
};

class KVLDeviceOpenGLImpl : public KVLDeviceImpl_T<KVLDeviceOpenGL>, public KVLHostRead
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceOpenGLImpl"; }

    explicit KVLDeviceOpenGLImpl(KVLContextEx* pContext);

    // KVLDeviceOpenGL
    KVL_RESULT Init(void* hOpenGLContext, void* hWindow, void* hDC) override;
    KVL_RESULT CreateContext(void* hWindow, void* hDC, KVLOpenGLContext** ppContext) override;
    KVLOpenGLContext* GetContextObject() override { return m_pGLContext.Get(); }
    KVL_RESULT AcquireContextObject(KVLOpenGLContext** ppContext) override;
    KVL_RESULT QueryTexture(kvl_uint32 texture, kvl_int32* pWidth, kvl_int32* pHeight,
                            kvl_int32* pInternalFormat) override;
    virtual KVL_RESULT AttachContext(void* hOpenGLContext, void* hWindow, void* hDC, KVLOpenGLContext** ppContext);

    // KVLDevice
    KVL_RESULT CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                             KVLSurfaceData* pData) override;
    KVL_RESULT AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height, kvl_int32 hPitch,
                             void* pNative, KVLSurfaceData* pData) override;
    KVL_RESULT ReleaseSurface(KVLSurfaceData* pData, bool attached) override;
    KVL_RESULT MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x, kvl_int32 y,
                                kvl_int32 width, kvl_int32 height, bool read, bool write,
                                ResourceHolder** ppHolder) override;
    // A whole texture straight into host memory (glGetTexImage at the host rows' pitch); a
    // part of one is KVL_NOT_SUPPORTED (glGetTexImage reads whole levels): it is mapped.
    KVL_RESULT ReadIntoHost(KVLSurfaceData* pSrc, kvl_int32 x, kvl_int32 y, kvl_int32 width, kvl_int32 height,
                            KVLSurfaceData* pHostDst, kvl_int32 dstX, kvl_int32 dstY) override;
    // Copies between two textures of this device on the device (glCopyImageSubData); where
    // the context lacks it, or the rectangles of one texture overlap, KVL_NOT_SUPPORTED lets
    // the caller copy through host memory.
    KVL_RESULT CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY, KVLSurfaceData* pSrc,
                                 kvl_int32 srcX, kvl_int32 srcY, kvl_int32 width, kvl_int32 height) override;

protected:
    ~KVLDeviceOpenGLImpl() override;

private:
    class ResourceHolderInternal;
    struct TextureReleaser
    {
        KVLDeviceOpenGLImpl* pDevice;
        void operator()(KVLTextureEntry& entry) const { pDevice->DeleteTexture(entry.texture); }
    };

    KVL_RESULT NewTexture(kvl_int32 width, kvl_int32 height, kvl_int32 externalFormat, KVLTextureEntry* pEntry);
    // Refuses a texture whose size is no longer the record's. Rows go rowPixels apart (0: the
    // texture's width).
    KVL_RESULT ReadTexture(kvl_uint32 texture, kvl_int32 externalFormat, kvl_int32 width, kvl_int32 height,
                           void* pBlock, kvl_int32 rowPixels);
    KVL_RESULT WriteTexture(kvl_uint32 texture, kvl_int32 externalFormat, kvl_int32 x, kvl_int32 y, kvl_int32 width,
                            kvl_int32 height, kvl_int32 rowPixels, void* pFirst);
    void DeleteTexture(kvl_uint32 texture);
    void ResolveEntryPoints();  // context locked

    std::map<kvl_uint32, KVLTextureEntry> m_live;  // by texture name; guarded by the device lock
    KVLNativeReuseList<KVLTextureEntry, TextureReleaser> m_released;
    KVLInterfacePtr<KVLOpenGLContextImpl> m_pGLContext;
    // Kept between maps, so large maps do not fault in fresh pages each time.
    KVLStagingBlock m_staging;

    // Guarded by the device lock.
    bool m_resolved;
    void* m_pBindBuffer;  // glBindBuffer of the context, null without pixel buffers
    void* m_pCopyImageSubData;  // glCopyImageSubData, null before OpenGL 4.3
};
}
