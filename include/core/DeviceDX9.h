/// @file
/// The device of Direct3D 9 memory. It adopts a caller's IDirect3DDevice9 (or 9Ex) or makes
/// its own 9Ex device on the desktop window. Surfaces are offscreen plain surfaces (on a plain
/// Direct3D 9 device, BGRA surfaces are non-lockable render targets); released surfaces are
/// kept for reuse (ten by default); copies use StretchRect; host mapping locks the surface or
/// a system-memory copy of it.
///
/// Thread safety: every operation may be called from any thread; the device lock guards the
/// surface lists. Devices this library creates are multithreaded.
#pragma once

#include "Device.h"

namespace kvl
{
/// The Direct3D 9 device: offscreen plain surfaces and render targets as surfaces, on its own
/// 9Ex device or the caller's.
class KVLDeviceDX9 : public virtual KVLDevice
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x2fe198e8, 0xa014, 0x4582, 0xa4, 0x95, 0xb0, 0xc4, 0x9e, 0xe2, 0x1b, 0xc4);
    }

    /// With a native IDirect3DDevice9 (or 9Ex): keeps it with one added reference. Without:
    /// creates a 9Ex device on the desktop window. KVL_FAIL when no device could be made.
    virtual KVL_RESULT Init(void* pDX9Device) = 0;
    /// 90: the device as IDirect3DDevice9; 91: its IDirect3DDevice9Ex interface (null when it
    /// has none). No reference is added; null for other versions or before Init.
    virtual void* GetDX9Device(kvl_int32 version) = 0;
};
}
