/*
 * Keeps BGRA and RGBA surfaces as OpenGL textures whose names are stored in the record's plane 0
 * handle. Textures it creates are listed in m_live, move to m_released on release, and are taken
 * from there again for a surface of the same size and format. GL work runs under ContextLock, with
 * texture binding and pixel-store state put back afterwards, so Init has to provide a context
 * first. A mapping goes through a host staging block, and its holder writes the region back on
 * Commit. Where a direct copy is not possible, the methods answer KVL_NOT_SUPPORTED.
 */
#include "devices/opengl/DeviceOpenGLImpl.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <new>

#include "devices/HolderCommit.h"
#include "devices/host/DeviceHostImpl.h"
#include "devices/opengl/GLErrorReport.h"
#include "core/Check.h"
#include "core/System.h"

namespace kvl
{
namespace
{
const wchar_t kGroup[] = L"KVLDeviceOpenGLImpl";
const KVLReuseEvents kTextureEvents = {L"Texture:Created", L"Texture:Reused", L"Texture:Released"};

// The external format a texture of each surface format is defined with.
struct GLFormat
{
    KVL_SURFACE_FORMAT format;
    GLenum external;
};
// Also the list of formats this device accepts. Another row would not be enough to add one: the
// offsets and sizes below assume 4 bytes a pixel, and MapSurfaceToHost and ReadIntoHost name the
// two formats themselves.
const GLFormat kFormats[] = {{KVL_SURFACE_BGRA, GL_BGRA}, {KVL_SURFACE_RGBA, GL_RGBA}};

GLenum ExternalFormatOf(KVL_SURFACE_FORMAT format)
{
    for (const GLFormat& f : kFormats)
    {
        if (f.format == format)
            return f.external;
    }
    // 0 stands for a format that has no row in the table; callers test for it before they use the
    // value in a GL call.
    return 0;
}

inline GLuint TextureOf(const KVLSurfaceData& data)
{
    // The handle is a GL name stored as a pointer value and must not be dereferenced. A null
    // handle gives 0, which glIsTexture rejects.
    return GLuint(reinterpret_cast<uintptr_t>(data.pPlanesHandle[0]));
}

// The device's context object locked for the span of an operation.
class ContextLock
{
public:
    // Before Init there is no context object and the result is KVL_NOT_INITIALIZED. Callers must
    // look at Result() before any GL call, since construction does not otherwise show that the
    // lock failed.
    explicit ContextLock(KVLOpenGLContextImpl* pContext)
        : m_pContext(pContext), m_result(pContext ? pContext->Lock() : KVL_NOT_INITIALIZED)
    {
        // Errors a caller's own calls left in its context are not ours to report.
        for (int i = 0; m_result == KVL_OK && i < 16 && glGetError() != GL_NO_ERROR; ++i)
        {
        }
    }
    ~ContextLock()
    {
        // Unlocks only what the constructor locked.
        if (m_result == KVL_OK)
            m_pContext->Unlock();
    }
    ContextLock(const ContextLock&) = delete;
    ContextLock& operator=(const ContextLock&) = delete;
    KVL_RESULT Result() const { return m_result; }

private:
    KVLOpenGLContextImpl* m_pContext;
    KVL_RESULT m_result;
};

// The texture binding of the current context, put back at the end of an operation (the
// context may be the caller's).
class TextureBinding
{
public:
    // Construct it after the ContextLock: locals are destroyed in reverse order, so the old
    // binding returns while the context is still locked.
    explicit TextureBinding(GLuint texture)
    {
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &m_previous);
        glBindTexture(GL_TEXTURE_2D, texture);
    }
    ~TextureBinding() { glBindTexture(GL_TEXTURE_2D, GLuint(m_previous)); }
    TextureBinding(const TextureBinding&) = delete;
    TextureBinding& operator=(const TextureBinding&) = delete;

private:
    GLint m_previous = 0;
};

// Pixel-store state for tightly packed 4-byte pixels in client memory, rows of rowLength
// pixels; the caller's values (and pixel buffer) come back at the end.
class PixelStore
{
public:
    // pack true sets up reading from GL into memory, false uploading to GL. A rowLength of 0 makes
    // GL use the width of the transferred image as the row length. Like TextureBinding, it must
    // end before the context is unlocked.
    PixelStore(bool pack, GLint rowLength, PFNGLBINDBUFFERPROC bindBuffer) : m_bindBuffer(bindBuffer)
    {
        m_names[0] = pack ? GL_PACK_ROW_LENGTH : GL_UNPACK_ROW_LENGTH;
        m_names[1] = pack ? GL_PACK_SKIP_PIXELS : GL_UNPACK_SKIP_PIXELS;
        m_names[2] = pack ? GL_PACK_SKIP_ROWS : GL_UNPACK_SKIP_ROWS;
        m_names[3] = pack ? GL_PACK_ALIGNMENT : GL_UNPACK_ALIGNMENT;
        // In the order of m_names: row length, skipped pixels, skipped rows, alignment. Skips are
        // 0 because callers pass the address of the first pixel, and an alignment of 4 adds no
        // padding to rows of 4-byte pixels.
        const GLint ours[4] = {rowLength, 0, 0, 4};
        for (int i = 0; i < 4; ++i)
        {
            glGetIntegerv(m_names[i], &m_saved[i]);
            glPixelStorei(m_names[i], ours[i]);
        }
        m_target = pack ? GL_PIXEL_PACK_BUFFER : GL_PIXEL_UNPACK_BUFFER;
        // While a pixel buffer is bound, GL takes the memory pointer of a transfer as an offset
        // into that buffer, so the caller's buffer has to be unbound first. Without glBindBuffer
        // this step is skipped.
        if (m_bindBuffer)
        {
            glGetIntegerv(pack ? GL_PIXEL_PACK_BUFFER_BINDING : GL_PIXEL_UNPACK_BUFFER_BINDING, &m_buffer);
            if (m_buffer)
                m_bindBuffer(m_target, 0);
        }
    }
    ~PixelStore()
    {
        for (int i = 0; i < 4; ++i)
            glPixelStorei(m_names[i], m_saved[i]);
        // m_buffer is 0 when nothing was bound, and then there is nothing to bind again.
        if (m_bindBuffer && m_buffer)
            m_bindBuffer(m_target, GLuint(m_buffer));
    }
    PixelStore(const PixelStore&) = delete;
    PixelStore& operator=(const PixelStore&) = delete;

private:
    PFNGLBINDBUFFERPROC m_bindBuffer;
    GLenum m_names[4];
    GLint m_saved[4] = {};
    GLenum m_target;
    GLint m_buffer = 0;
};
}

// Keeps a mapped copy of a texture in host memory; with write set, its release writes the
// mapped region back. The region rows are BGRA or RGBA as the surface's format says.
class KVLDeviceOpenGLImpl::ResourceHolderInternal : public KVLInterfaceImpl<KVLDevice::ResourceHolder>,
                                                    public KVLHolderCommit
{
public:
    static const wchar_t* TraceScope() { return L"KVLDeviceOpenGLImpl"; }

    // Takes over pBlock, which Commit returns to the device's staging store. Writing starts
    // disabled, so a holder dropped after a failed read does not upload a block that was never
    // filled.
    ResourceHolderInternal(KVLDeviceOpenGLImpl* pDevice, const KVLSurfaceData& data, kvl_int32 x, kvl_int32 y,
                           kvl_int32 width, kvl_int32 height, void* pBlock, size_t blockSize)
        : m_pDevice(pDevice),
          m_data(data),
          m_x(x),
          m_y(y),
          m_width(width),
          m_height(height),
          m_write(false),
          m_pBlock(pBlock),
          m_blockSize(blockSize)
    {
    }

    void EnableWrite(bool write) { m_write = write; }
    // The first byte of the region in the block.
    unsigned char* First() const
    {
        // The block has the layout of the whole texture, so the region starts inside it: in a
        // 1920-pixel-wide texture, (10, 2) is at (2 * 1920 + 10) * 4 = 15400 bytes.
        return static_cast<unsigned char*>(m_pBlock) + (size_t(m_y) * size_t(m_data.pPlanesWidth[0]) + size_t(m_x)) * 4;
    }

    // Uploads the region if writing was enabled and gives the block back, once. Later calls, the
    // destructor's included, return the first result, so a caller that needs to know whether the
    // write-back worked calls Commit before it releases the holder.
    KVL_RESULT Commit() override
    {
        if (m_committed)
            return m_commitResult;
        m_committed = true;
        if (m_write)
            m_commitResult = m_pDevice->WriteTexture(TextureOf(m_data), kvl_int32(ExternalFormatOf(m_data.format)),
                                                     m_x, m_y, m_width, m_height, m_data.pPlanesWidth[0], First());
        // The block goes back even when the upload failed. From here on the mapped host record
        // points to memory that is no longer the caller's.
        m_pDevice->m_staging.Give(m_pBlock, m_blockSize);
        m_pBlock = nullptr;
        return m_commitResult;
    }

protected:
    // Covers a holder that is released without an explicit Commit; the result is lost then.
    ~ResourceHolderInternal() override { Commit(); }

private:
    KVLDeviceOpenGLImpl* m_pDevice;  // holders end before their device
    // A copy of the record, so the write-back does not depend on the caller keeping its own
    // unchanged.
    KVLSurfaceData m_data;
    kvl_int32 m_x, m_y, m_width, m_height;
    bool m_write;
    void* m_pBlock;
    size_t m_blockSize;
    bool m_committed = false;
    KVL_RESULT m_commitResult = KVL_OK;
};

KVLDeviceOpenGLImpl::KVLDeviceOpenGLImpl(KVLContextEx* pContext)
    : KVLDeviceImpl_T(KVL_MEMORY_OPENGL, 3, pContext),
      m_released(this, kGroup, kTextureEvents, TextureReleaser{this}),
      m_resolved(false),
      m_pBindBuffer(nullptr),
      m_pCopyImageSubData(nullptr)
{
}

// Textures go before the context, because DeleteTexture has to lock it and does nothing once it is
// gone.
KVLDeviceOpenGLImpl::~KVLDeviceOpenGLImpl()
{
    KVLLock lock(GetLock());
    m_released.Clear();
    // Surfaces still alive when their device ends have lost their memory either way; their
    // textures go with the device rather than stay behind in a caller's context.
    for (auto& live : m_live)
        DeleteTexture(live.first);
    m_live.clear();
    // A caller may have its own reference from AcquireContextObject, so dropping ours need not end
    // the object; it is detached from this device first.
    if (m_pGLContext)
        m_pGLContext->Detach();
    m_pGLContext.Reset();
}

// Creates a context of our own when hOpenGLContext is null and wraps the given one otherwise. It
// may be called again: the earlier context is let go first, so if the new one fails the device is
// left without a context and GL operations answer KVL_NOT_INITIALIZED.
KVL_RESULT KVLDeviceOpenGLImpl::Init(void* hOpenGLContext, void* hWindow, void* hDC)
{
    KVLLock lock(GetLock());
    if (m_pGLContext)
        m_pGLContext->Detach();
    m_pGLContext.Reset();
    // Addresses from wglGetProcAddress belong to the context they were asked in, so a new context
    // has them looked up again.
    m_resolved = false;
    KVLOpenGLContext* pContext = nullptr;
    if (!hOpenGLContext)
        KVL_RETURN_IF_FAILED(CreateContext(hWindow, hDC, &pContext));
    else
        KVL_RETURN_IF_FAILED(AttachContext(hOpenGLContext, hWindow, hDC, &pContext));
    // Both make objects of our own class.
    m_pGLContext.Attach(static_cast<KVLOpenGLContextImpl*>(pContext));
    return KVL_OK;
}

KVL_RESULT KVLDeviceOpenGLImpl::CreateContext(void* hWindow, void* hDC, KVLOpenGLContext** ppContext)
{
    return KVLOpenGLContextImpl::Create(this, static_cast<HWND>(hWindow), static_cast<HDC>(hDC), ppContext);
}

KVL_RESULT KVLDeviceOpenGLImpl::AttachContext(void* hOpenGLContext, void* hWindow, void* hDC,
                                              KVLOpenGLContext** ppContext)
{
    return KVLOpenGLContextImpl::Attach(this, static_cast<HGLRC>(hOpenGLContext), static_cast<HWND>(hWindow),
                                        static_cast<HDC>(hDC), ppContext);
}

KVL_RESULT KVLDeviceOpenGLImpl::AcquireContextObject(KVLOpenGLContext** ppContext)
{
    KVL_RETURN_IF_INVALID_POINTER(ppContext);
    KVLLock lock(GetLock());
    KVL_RETURN_IF_FALSE(m_pGLContext.Get() != nullptr, KVL_NOT_INITIALIZED, L"AcquireContextObject() - Init first");
    // This reference belongs to the caller, who releases it; the device keeps its own.
    m_pGLContext->Acquire();
    *ppContext = m_pGLContext.Get();
    return KVL_OK;
}

// Call it with the context locked, as wglGetProcAddress answers only for a current context. The
// lookup happens once per Init, even if a function is absent; its pointer then stays null and
// users of it test for that.
void KVLDeviceOpenGLImpl::ResolveEntryPoints()
{
    if (m_resolved)
        return;
    m_resolved = true;
    // Some implementations answer small numbers instead of null for what they lack.
    auto resolve = [](const char* name) -> void* {
        PROC p = wglGetProcAddress(name);
        uintptr_t value = reinterpret_cast<uintptr_t>(p);
        return value <= 3 || value == uintptr_t(-1) ? nullptr : reinterpret_cast<void*>(p);
    };
    m_pBindBuffer = resolve("glBindBuffer");
    m_pCopyImageSubData = resolve("glCopyImageSubData");
}

// Reads the size and internal format of level 0 from GL. The outputs are written together at the
// end, so a failure partway leaves them as they were.
KVL_RESULT KVLDeviceOpenGLImpl::QueryTexture(kvl_uint32 texture, kvl_int32* pWidth, kvl_int32* pHeight,
                                             kvl_int32* pInternalFormat)
{
    KVL_RETURN_IF_INVALID_POINTER(pWidth);
    KVL_RETURN_IF_INVALID_POINTER(pHeight);
    KVL_RETURN_IF_INVALID_POINTER(pInternalFormat);
    ContextLock glLock(m_pGLContext);
    KVL_RETURN_IF_FAILED(glLock.Result(), L"QueryTexture() - the OpenGL context cannot be locked");
    // Binding a name that is not a texture would make one of it.
    KVL_RETURN_IF_FALSE(texture != 0 && glIsTexture(texture), KVL_INVALID_ARG,
                        L"QueryTexture() - %u is not a texture", texture);
    TextureBinding binding(texture);
    // Errors are checked after each call, since GL does not say which call raised one; a single
    // check at the end could not name the line.
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    GLint width = 0, height = 0, internalFormat = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &internalFormat);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    *pWidth = width;
    *pHeight = height;
    *pInternalFormat = internalFormat;
    return KVL_OK;
}

// The caller holds the ContextLock. On success the new texture and the properties CreateSurface
// matches for reuse are in *pEntry; on failure the texture is deleted and *pEntry is not written.
KVL_RESULT KVLDeviceOpenGLImpl::NewTexture(kvl_int32 width, kvl_int32 height, kvl_int32 externalFormat,
                                           KVLTextureEntry* pEntry)
{
    GLuint texture = 0;
    glGenTextures(1, &texture);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    KVL_RESULT result = KVL_FAIL;
    {
        TextureBinding binding(texture);
        // The checks return from the lambda, not from the method, so every failure passes through
        // the deletion below instead of leaving the texture behind.
        result = [&]() -> KVL_RESULT {
            KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
            // The null pointer allocates storage without filling it, so the texels are undefined
            // until written. The internal format is GL_RGBA for both surface formats, which
            // CopySurfaceRegion relies on; only the external format differs.
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GLenum(externalFormat), GL_UNSIGNED_BYTE,
                         nullptr);
            KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
            // GL's default minifying filter expects mipmaps. With level 0 alone the texture would
            // count as incomplete and could not be sampled.
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
            return KVL_OK;
        }();
    }
    if (result != KVL_OK)
    {
        // The binding's scope has ended, so the caller's texture is bound again before this one is
        // deleted.
        glDeleteTextures(1, &texture);
        ReportGLErrors(__FILE__, __LINE__);
        return result;
    }
    *pEntry = KVLTextureEntry{texture, width, height, externalFormat, GL_RGBA};
    return KVL_OK;
}

// Takes the ContextLock itself, so it can be called without one. If the context cannot be locked,
// the texture is left undeleted and nothing is reported to the caller.
void KVLDeviceOpenGLImpl::DeleteTexture(kvl_uint32 texture)
{
    ContextLock glLock(m_pGLContext);
    if (glLock.Result() != KVL_OK)
        return;
    GLuint name = texture;
    glDeleteTextures(1, &name);
    ReportGLErrors(__FILE__, __LINE__);
}

// Takes a released texture that matches or makes a new one, lists it in m_live and describes it in
// *pData. Neither way clears the texels: a reused texture shows its earlier picture until it is
// written.
KVL_RESULT KVLDeviceOpenGLImpl::CreateSurface(KVL_SURFACE_FORMAT format, kvl_int32 width, kvl_int32 height,
                                              KVLSurfaceData* pData)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    GLenum external = ExternalFormatOf(format);
    KVL_RETURN_IF_FALSE(external != 0, KVL_NOT_SUPPORTED, L"CreateSurface() - %s does not live in OpenGL memory",
                        KVLSurfaceGetFormatName(format));
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG, L"CreateSurface() - size %dx%d", width, height);

    KVLLock lock(GetLock());
    KVLTextureEntry entry = {};
    // A reused texture needs no GL call, so the context is made current only to create one.
    bool reused = m_released.Take(
        [&](const KVLTextureEntry& e) {
            // The match has to be exact, because the surface record takes its size from the
            // request and ReadTexture refuses a texture whose size differs from the record's.
            return e.width == width && e.height == height && e.externalFormat == kvl_int32(external) &&
                   e.internalFormat == GL_RGBA;
        },
        &entry);
    if (!reused)
    {
        ContextLock glLock(m_pGLContext);
        KVL_RETURN_IF_FAILED(glLock.Result(), L"CreateSurface() - the OpenGL context cannot be locked");
        KVL_RETURN_IF_FAILED(NewTexture(width, height, kvl_int32(external), &entry));
        m_released.CountCreated();
    }
    try
    {
        // ReleaseSurface accepts only textures listed here, so the entry must exist before the
        // record is handed out.
        m_live[entry.texture] = entry;
    }
    catch (const std::bad_alloc&)
    {
        // Inserting into the list can throw. The texture goes to the released ones, where a later
        // request can find it, instead of being lost.
        m_released.Put(entry);
        KVL_RETURN_IF_FALSE(false, KVL_OUT_OF_MEMORY, L"CreateSurface() - no memory for the texture list");
    }
    KVLSurfaceData data = {};
    data.pPlanesWidth[0] = KVLSurfaceGetPlaneWidth(format, width, 0);
    data.pPlanesHeight[0] = KVLSurfaceGetPlaneHeight(format, height, 0);
    // The name itself is the handle; TextureOf turns it back.
    data.pPlanesHandle[0] = reinterpret_cast<void*>(uintptr_t(entry.texture));
    data.pDevice = this;
    data.format = format;
    *pData = data;
    return KVL_OK;
}

// pNative is a texture name, not an address. The size arguments are ignored, as GL knows the real
// size. The texture is not entered in m_live and remains the caller's, so the surface is to be
// released with attached true.
KVL_RESULT KVLDeviceOpenGLImpl::AttachSurface(KVL_SURFACE_FORMAT format, kvl_int32, kvl_int32, kvl_int32,
                                              void* pNative, KVLSurfaceData* pData)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVL_RETURN_IF_FALSE(ExternalFormatOf(format) != 0, KVL_NOT_SUPPORTED,
                        L"AttachSurface() - %s does not live in OpenGL memory", KVLSurfaceGetFormatName(format));
    kvl_uint32 texture = kvl_uint32(reinterpret_cast<uintptr_t>(pNative));
    kvl_int32 width = 0, height = 0, internalFormat = 0;
    KVL_RETURN_IF_FAILED(QueryTexture(texture, &width, &height, &internalFormat));
    // CopySurfaceRegion counts on equal internal formats, so a texture that reports anything else,
    // a sized format such as GL_RGBA8 included, is refused.
    KVL_RETURN_IF_FALSE(internalFormat == GL_RGBA, KVL_FAIL,
                        L"AdjustInnerSurfaceParams: could attach only BGRA textures, otherwise not supported");
    // A texture can have a name and still no level 0 image; GL then reports a size of 0.
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG,
                        L"AttachSurface() - texture %u has no image (%dx%d)", texture, width, height);
    KVLSurfaceData data = {};
    data.pPlanesWidth[0] = KVLSurfaceGetPlaneWidth(format, width, 0);
    data.pPlanesHeight[0] = KVLSurfaceGetPlaneHeight(format, height, 0);
    data.pPlanesHandle[0] = pNative;
    data.pDevice = this;
    data.format = format;
    *pData = data;
    return KVL_OK;
}

// Moves a texture from m_live to m_released, where CreateSurface can find it. The caller's record
// is reset first, even if the release then fails; an attached texture is not touched.
KVL_RESULT KVLDeviceOpenGLImpl::ReleaseSurface(KVLSurfaceData* pData, bool attached)
{
    KVL_RETURN_IF_INVALID_POINTER(pData);
    KVLSurfaceData data = *pData;
    *pData = KVLSurfaceData();
    if (attached || data.format == KVL_SURFACE_UNKNOWN)
        return KVL_OK;
    KVLLock lock(GetLock());
    // A texture waiting in m_released is no longer listed, so a second release through a copied
    // record is refused instead of queueing the same texture twice.
    auto it = m_live.find(TextureOf(data));
    KVL_RETURN_IF_FALSE(it != m_live.end(), KVL_INVALID_ARG,
                        L"ReleaseSurface() - texture %u was not made by this device", TextureOf(data));
    KVLTextureEntry entry = it->second;
    m_live.erase(it);
    m_released.Put(entry);
    return KVL_OK;
}

// Reads the complete level 0 image to pBlock, with rows rowPixels apart, or tightly packed for 0.
// The caller holds the ContextLock, has called ResolveEntryPoints and provides memory for height
// rows at that spacing.
KVL_RESULT KVLDeviceOpenGLImpl::ReadTexture(kvl_uint32 texture, kvl_int32 externalFormat, kvl_int32 width,
                                            kvl_int32 height, void* pBlock, kvl_int32 rowPixels)
{
    KVL_RETURN_IF_FALSE(glIsTexture(texture), KVL_INVALID_ARG, L"MapSurfaceToHost() - %u is not a texture", texture);
    TextureBinding binding(texture);
    PixelStore store(true, rowPixels, reinterpret_cast<PFNGLBINDBUFFERPROC>(m_pBindBuffer));
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    // glGetTexImage writes the image at its size now: one redefined since the record was
    // made would overrun the block sized from the record.
    GLint nowWidth = 0, nowHeight = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &nowWidth);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &nowHeight);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    KVL_RETURN_IF_FALSE(nowWidth == width && nowHeight == height, KVL_INVALID_ARG,
                        L"MapSurfaceToHost() - texture %u is %dx%d now, its surface %dx%d", texture, int(nowWidth),
                        int(nowHeight), width, height);
    // Has no parameters for a region or a buffer length, so GL writes width * height pixels at the
    // row spacing set by PixelStore.
    glGetTexImage(GL_TEXTURE_2D, 0, GLenum(externalFormat), GL_UNSIGNED_BYTE, pBlock);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    return KVL_OK;
}

KVL_RESULT KVLDeviceOpenGLImpl::WriteTexture(kvl_uint32 texture, kvl_int32 externalFormat, kvl_int32 x, kvl_int32 y,
                                             kvl_int32 width, kvl_int32 height, kvl_int32 rowPixels, void* pFirst)
{
    // Locks for itself, because the holder may commit long after MapSurfaceToHost has returned and
    // unlocked.
    ContextLock glLock(m_pGLContext);
    KVL_RETURN_IF_FAILED(glLock.Result(), L"MapSurfaceToHost() - the OpenGL context cannot be locked to write back");
    KVL_RETURN_IF_FALSE(glIsTexture(texture), KVL_INVALID_ARG, L"MapSurfaceToHost() - %u is not a texture", texture);
    TextureBinding binding(texture);
    // The entry point is already looked up: holders are made by MapSurfaceToHost, which resolves
    // before it creates one. rowPixels is the texture's width, so GL steps over the rest of each
    // block row beside the region.
    PixelStore store(false, rowPixels, reinterpret_cast<PFNGLBINDBUFFERPROC>(m_pBindBuffer));
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    // Only the mapped region goes back: the rest of the block was never the caller's to fill.
    glTexSubImage2D(GL_TEXTURE_2D, 0, x, y, width, height, GLenum(externalFormat), GL_UNSIGNED_BYTE, pFirst);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    return KVL_OK;
}

namespace
{
// Whether two rectangles of the same texture share a texel.
bool Overlap(kvl_int32 ax, kvl_int32 ay, kvl_int32 bx, kvl_int32 by, kvl_int32 width, kvl_int32 height)
{
    // Ranges that merely touch do not overlap: with width 8, x = 0 and x = 8 give 0 < 16 but not 8
    // < 8. The sums are made in 64 bits so that large coordinates cannot wrap.
    return kvl_int64(ax) < kvl_int64(bx) + width && kvl_int64(bx) < kvl_int64(ax) + width &&
           kvl_int64(ay) < kvl_int64(by) + height && kvl_int64(by) < kvl_int64(ay) + height;
}
}

// Copies texture to texture without passing through host memory. Arguments are checked before the
// context is locked, so a refused request costs no context switch. KVL_NOT_SUPPORTED means that
// this route cannot do the copy, not that the arguments are wrong.
KVL_RESULT KVLDeviceOpenGLImpl::CopySurfaceRegion(KVLSurfaceData* pDst, kvl_int32 dstX, kvl_int32 dstY,
                                                  KVLSurfaceData* pSrc, kvl_int32 srcX, kvl_int32 srcY,
                                                  kvl_int32 width, kvl_int32 height)
{
    KVL_RETURN_IF_INVALID_POINTER(pDst);
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_FALSE(pDst->format == pSrc->format, KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - src and dst should have same format");
    if (ExternalFormatOf(pSrc->format) == 0)
        return KVL_NOT_SUPPORTED;
    KVL_RETURN_IF_FALSE(width > 0 && height > 0, KVL_INVALID_ARG, L"CopySurfaceRegion() - empty region %dx%d",
                        width, height);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pSrc, srcX, srcY, width, height), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - source region (%d, %d) %dx%d outside the surface", srcX, srcY, width,
                        height);
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pDst, dstX, dstY, width, height), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - destination region (%d, %d) %dx%d outside the surface", dstX, dstY,
                        width, height);
    GLuint src = TextureOf(*pSrc), dst = TextureOf(*pDst);
    // An image copy onto itself is undefined where the rectangles meet: the host path copies.
    if (src == dst && Overlap(srcX, srcY, dstX, dstY, width, height))
        return KVL_NOT_SUPPORTED;

    ContextLock glLock(m_pGLContext);
    KVL_RETURN_IF_FAILED(glLock.Result(), L"CopySurfaceRegion() - the OpenGL context cannot be locked");
    // Has to follow the lock, since the lookup needs the context to be current.
    ResolveEntryPoints();
    if (m_pCopyImageSubData == nullptr)
        return KVL_NOT_SUPPORTED;  // before OpenGL 4.3 (and without ARB_copy_image) the host path copies
    KVL_RETURN_IF_FALSE(glIsTexture(src) && glIsTexture(dst), KVL_INVALID_ARG,
                        L"CopySurfaceRegion() - %u or %u is not a texture", src, dst);
    // Both textures have the internal format GL_RGBA (made so, or checked at attach), which
    // the copy needs; it moves texels on the device, in the order of the GL stream.
    reinterpret_cast<PFNGLCOPYIMAGESUBDATAPROC>(m_pCopyImageSubData)(src, GL_TEXTURE_2D, 0, srcX, srcY, 0, dst,
                                                                     GL_TEXTURE_2D, 0, dstX, dstY, 0, width,
                                                                     height, 1);
    KVL_RETURN_IF_FALSE((ReportGLErrors(__FILE__, __LINE__) == false), KVL_FAIL);
    return KVL_OK;
}

// Reads a texture straight into a host surface, which saves the staging block and second copy of a
// mapping. It serves whole surfaces of this device in an unchanged format and answers
// KVL_NOT_SUPPORTED for the rest, so that the caller can take another way.
KVL_RESULT KVLDeviceOpenGLImpl::ReadIntoHost(KVLSurfaceData* pSrc, kvl_int32 x, kvl_int32 y, kvl_int32 width,
                                             kvl_int32 height, KVLSurfaceData* pHostDst, kvl_int32 dstX,
                                             kvl_int32 dstY)
{
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_INVALID_POINTER(pHostDst);
    bool packed = pSrc->format == KVL_SURFACE_BGRA || pSrc->format == KVL_SURFACE_RGBA;
    // glGetTexImage can deliver nothing less than the full image, so a partial region would write
    // beyond the rectangle.
    bool whole = x == 0 && y == 0 && width == pSrc->pPlanesWidth[0] && height == pSrc->pPlanesHeight[0];
    if (!packed || !whole || pHostDst->format != pSrc->format || pSrc->pDevice != this)
        return KVL_NOT_SUPPORTED;
    ContextLock glLock(m_pGLContext);
    KVL_RETURN_IF_FAILED(glLock.Result(), L"ReadIntoHost() - the OpenGL context cannot be locked");
    ResolveEntryPoints();
    // Rows of the texture's width, pHostDst's pitch apart: the caller checked that the
    // rectangle lies inside the host record.
    unsigned char* pFirst = static_cast<unsigned char*>(pHostDst->pPlanesHandle[0]) +
                            (size_t(dstY) * size_t(pHostDst->pPlanesWidth[0]) + size_t(dstX)) * 4;
    // The host record's width serves as row length: a 1920-pixel texture row read into a record
    // 2048 wide is followed by 128 pixels that GL skips and leaves as they are.
    return ReadTexture(TextureOf(*pSrc), kvl_int32(ExternalFormatOf(pSrc->format)), width, height, pFirst,
                       pHostDst->pPlanesWidth[0]);
}

// Reads the texture into a staging block when read is set, and returns a host record for the
// region together with the holder that owns the block. With write but not read the block is not
// loaded, yet the whole region is uploaded on commit, so the caller must then fill every pixel of
// it.
KVL_RESULT KVLDeviceOpenGLImpl::MapSurfaceToHost(KVLSurfaceData* pSrc, KVLSurfaceData* pHost, kvl_int32 x,
                                                 kvl_int32 y, kvl_int32 width, kvl_int32 height, bool read,
                                                 bool write, ResourceHolder** ppHolder)
{
    KVL_RETURN_IF_INVALID_POINTER(pSrc);
    KVL_RETURN_IF_INVALID_POINTER(pHost);
    KVL_RETURN_IF_INVALID_POINTER(ppHolder);
    KVLSurfaceData* pSurfaceData = pSrc;
    KVL_RETURN_IF_FALSE(pSurfaceData->format == KVL_SURFACE_BGRA || pSurfaceData->format == KVL_SURFACE_RGBA,
                        KVL_NOT_SUPPORTED, L"CopySurfaceGLToHost: texture format is not supported");
    KVL_RETURN_IF_FALSE(KVLSurfaceRegionInside(*pSrc, x, y, width, height) && width > 0 && height > 0,
                        KVL_INVALID_ARG, L"MapSurfaceToHost() - region (%d, %d) %dx%d outside the surface", x, y,
                        width, height);
    KVLDevice* pHostDevice = GetContext() ? GetContext()->GetDeviceHost() : nullptr;
    KVL_RETURN_IF_FALSE(pHostDevice != nullptr, KVL_NO_DEVICE, L"MapSurfaceToHost() - no host device");

    ContextLock glLock(m_pGLContext);
    KVL_RETURN_IF_FAILED(glLock.Result(), L"MapSurfaceToHost() - the OpenGL context cannot be locked");
    ResolveEntryPoints();
    // Sized for the whole texture even if the region is small, because the read delivers the full
    // image: 1920x1080 needs 8,294,400 bytes.
    size_t size = size_t(pSrc->pPlanesWidth[0]) * size_t(pSrc->pPlanesHeight[0]) * 4;
    void* pBlock = m_staging.Take(size);
    KVL_RETURN_IF_FALSE(pBlock != nullptr, KVL_OUT_OF_MEMORY, L"MapSurfaceToHost() - no memory for %Iu bytes", size);
    // From here the holder owns the block, and any early return gives it back through the holder's
    // Commit.
    KVLInterfacePtr<ResourceHolderInternal> pHolder(new (std::nothrow) ResourceHolderInternal(
        this, *pSrc, x, y, width, height, pBlock, size));
    if (!pHolder)
    {
        // No holder exists to return the block, so it is given back by hand.
        m_staging.Give(pBlock, size);
        KVL_RETURN_IF_FALSE(false, KVL_OUT_OF_MEMORY);
    }
    // A failed read returns while writing is still disabled, so the holder frees the block without
    // uploading it. The row length of 0 packs the rows at the texture's width, the layout that
    // First() assumes.
    if (read)
        KVL_RETURN_IF_FAILED(ReadTexture(TextureOf(*pSrc), kvl_int32(ExternalFormatOf(pSrc->format)),
                                         pSrc->pPlanesWidth[0], pSrc->pPlanesHeight[0], pBlock, 0));
    // From here on the holder owns the write-back.
    pHolder->EnableWrite(write);

    KVLSurfaceData host = {};
    // The width stays the texture's because it sets the row step: a region 100 pixels wide in a
    // 1920-pixel texture still advances 7680 bytes a row. Only the height is the region's.
    host.pPlanesWidth[0] = pSrc->pPlanesWidth[0];
    host.pPlanesHeight[0] = height;
    host.pPlanesHandle[0] = pHolder->First();
    // The record describes process memory, so it names the host device, not this one.
    host.pDevice = pHostDevice;
    host.format = pSrc->format;
    *pHost = host;
    *ppHolder = pHolder.Detach();
    return KVL_OK;
}
}
