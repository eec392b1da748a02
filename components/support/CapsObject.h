// The capability object our component libraries hand out: one class that answers the
// capability interfaces a component chooses, over a fixed description.
#pragma once

#include <vector>

#include "core/Component.h"

namespace kvl
{
// An input or output description built in one go.
class KVLSurfaceIOCaps : public KVLIOCapsImpl
{
public:
    // Native memory types are worked in directly; the others are taken and given through a copy
    // or an interop view.
    KVLSurfaceIOCaps(kvl_int32 minSize, kvl_int32 maxSize, const std::vector<KVL_SURFACE_FORMAT>& formats,
                     const std::vector<KVL_MEMORY_TYPE>& memoryTypes,
                     const std::vector<KVL_MEMORY_TYPE>& otherMemoryTypes = {})
        : KVLIOCapsImpl(minSize, maxSize, minSize, maxSize, 1, false, kvl_int32(formats.size()), formats.data(), 0,
                        nullptr, kvl_int32(memoryTypes.size()), memoryTypes.data(),
                        kvl_int32(otherMemoryTypes.size()), otherMemoryTypes.data())
    {
    }
};

struct KVLCapsDescription
{
    KVL_ACCELERATION_TYPE acceleration = KVL_ACCEL_NOT_PRESENT;
    std::vector<KVLGuid> answers;  // capability interfaces offered, besides KVLCaps
    KVLInterfacePtr<KVLIOCaps> input;   // none when empty
    KVLInterfacePtr<KVLIOCaps> output;  // none when empty
    bool scaling = false;
    std::vector<KVL_COLOR_STANDARD> standards;
    std::vector<KVL_VIDEO_PROCESSOR_OPERATION> operations;
};

class KVLCapsObject : public KVLInterfaceImpl<KVLComponentCaps>,
                      public KVLComponentCapsWithContext,
                      public KVLConverterCaps,
                      public KVLProcessorCaps
{
public:
    static const wchar_t* TraceScope() { return L"KVLCapsObject"; }

    explicit KVLCapsObject(const KVLCapsDescription& description) : m_description(description) {}

    // The description is fixed at construction; Init only keeps the context it is given.
    KVL_RESULT Init() override { return KVL_OK; }
    KVL_RESULT Init(KVLContext* pContext) override
    {
        m_pContext.Attach(pContext);
        return KVL_OK;
    }

    KVL_ACCELERATION_TYPE GetAccelerationType() const override { return m_description.acceleration; }
    kvl_int32 GetNumOfInputs() const override { return m_description.input ? 1 : 0; }
    KVL_RESULT GetInputAt(kvl_int32 index, KVLIOCaps** ppCaps) const override;
    kvl_int32 GetNumOfOutputs() const override { return m_description.output ? 1 : 0; }
    KVL_RESULT GetOutputAt(kvl_int32 index, KVLIOCaps** ppCaps) const override;
    bool IsScalingSupported() const override { return m_description.scaling; }
    bool IsColorStandardSupported(KVL_COLOR_STANDARD standard) const override;
    bool IsOperationSupported(KVL_VIDEO_PROCESSOR_OPERATION operation) const override;

    KVL_RESULT QueryInterface(const KVLGuid& iid, void** ppInterface) override;

    KVLContext* GetContext() const { return m_pContext; }

private:
    KVLCapsDescription m_description;
    KVLInterfacePtr<KVLContext> m_pContext;
};
}
