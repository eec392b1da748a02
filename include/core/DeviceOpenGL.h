/// @file
/// OpenGL memory: two-dimensional textures, named by their texture names, holding the packed
/// formats BGRA and RGBA. Every OpenGL call the device makes runs between Lock and Unlock of
/// its OpenGL context object, which hold the device lock and make the context current on the
/// calling thread; Unlock puts back whatever was current before.
///
/// Handles are the platform's: an HGLRC, an HWND and an HDC, passed as untyped pointers.
#pragma once

#include "Device.h"

namespace kvl
{
/// An OpenGL context with the window and device context it draws on, and the device lock
/// that makes it current; owned by the OpenGL device or handed out by it.
class KVLOpenGLContext : public virtual KVLInterface
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x871bffed, 0x7867, 0x4ca2, 0xb2, 0xbd, 0xc3, 0xea, 0x21, 0x91, 0xaf, 0xb4);
    }
    /// Takes the device lock and makes the context current (re-entrant on one thread). On
    /// failure nothing is held and the previous context stays current.
    virtual KVL_RESULT Lock() = 0;
    /// Makes the previous context current again and leaves the device lock.
    virtual KVL_RESULT Unlock() = 0;
    /// Deletes an owned OpenGL context and gives back the device context; a caller's context
    /// is never deleted. Lock fails afterwards.
    virtual KVL_RESULT Terminate() = 0;
    /// The client rectangle of the window (or of the device context's window).
    virtual KVL_RESULT GetDrawableSize(kvl_int32* pWidth, kvl_int32* pHeight) = 0;
    /// Presents the back buffer of the device context.
    virtual KVL_RESULT SwapBuffers() = 0;
    virtual void* GetNativeContext() = 0;  ///< HGLRC
    virtual void* GetNativeDC() = 0;       ///< HDC
    virtual void* GetWindow() = 0;         ///< HWND, null when only a device context was given
};

/// The OpenGL device: two-dimensional RGBA and BGRA textures as surfaces, in one OpenGL
/// context it owns or wraps.
class KVLDeviceOpenGL : public virtual KVLDevice
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x266cf462, 0xab37, 0x4bf5, 0x9a, 0xaf, 0x07, 0xbc, 0xa3, 0xe7, 0x63, 0xa2);
    }
    /// With a null hOpenGLContext the device makes and owns a context on the window, the
    /// device context or, with neither, the desktop (a hidden window of its own when the
    /// desktop refuses a pixel format); otherwise it wraps the caller's context.
    virtual KVL_RESULT Init(void* hOpenGLContext, void* hWindow, void* hDC) = 0;
    /// A new context object owning a new OpenGL context; one reference for the caller.
    virtual KVL_RESULT CreateContext(void* hWindow, void* hDC, KVLOpenGLContext** ppContext) = 0;
    /// The device's context object, not counted; null before Init.
    virtual KVLOpenGLContext* GetContextObject() = 0;
    /// The same with one reference for the caller; KVL_NOT_INITIALIZED before Init.
    virtual KVL_RESULT AcquireContextObject(KVLOpenGLContext** ppContext) = 0;
    /// Level 0 of a texture of the device's context: size and internal format.
    virtual KVL_RESULT QueryTexture(kvl_uint32 texture, kvl_int32* pWidth, kvl_int32* pHeight,
                                    kvl_int32* pInternalFormat) = 0;
};
}
