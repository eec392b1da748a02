/// @file
/// The device of Direct3D 11 memory: surfaces are 2D textures of one native device, either
/// the caller's (adopted through KVLContext::InitDX11) or one the device creates itself.
/// Every operation takes the device lock, which callers share through LockDX11/UnlockDX11.
#pragma once

#include "Device.h"

struct ID3D11Device;

namespace kvl
{
/// The Direct3D 11 device: two-dimensional textures (and texture-array slices) as surfaces,
/// on its own device or the caller's.
class KVLDeviceDX11 : public virtual KVLDevice
{
public:
    /// The identifier QueryInterface answers for this interface.
    static KVLGuid IID()
    {
        return KVLMakeGuid(0x1c42d9e6, 0x7edb, 0x4e7b, 0xa4, 0xba, 0x78, 0x9d, 0x5b, 0x5b, 0xb8, 0xeb);
    }

    /// Adopts pDevice (one reference added) when the platform offers at least the required
    /// version (KVL_NOT_SUPPORTED otherwise), or creates a device when pDevice is null.
    virtual KVL_RESULT Init(ID3D11Device* pDevice, KVL_DX_VERSION dxVersionRequired) = 0;
    /// The native device when the asked version is not above the device's; no reference
    /// added. Null for a higher version, an unknown one, or before Init.
    virtual ID3D11Device* GetDX11Device(KVL_DX_VERSION dxVersionRequired) = 0;
};
}
