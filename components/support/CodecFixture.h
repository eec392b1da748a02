// The encoder, decoder and stream parser of a machine without a hardware codec: they load,
// describe themselves truthfully (nothing present, no inputs or outputs) and refuse media.
#pragma once

#include "ComponentBase.h"

namespace kvl
{
class KVLCodecFixture : public KVLComponentBase
{
public:
    static const wchar_t* TraceScope() { return L"KVLCodecFixture"; }

    // notPresent: the code Init answers (KVL_ENCODER_NOT_PRESENT, KVL_DECODER_NOT_PRESENT).
    KVLCodecFixture(KVLContext* pContext, const wchar_t* type, kvl_int32 codec, KVL_RESULT notPresent)
        : KVLComponentBase(pContext, type, codec), m_notPresent(notPresent)
    {
    }

    KVL_RESULT Init(KVL_SURFACE_FORMAT, kvl_int32, kvl_int32) override
    {
        KVL_RETURN_IF_FALSE(false, m_notPresent, L"Init: no hardware codec on this machine");
    }
    KVL_RESULT Terminate() override { return KVL_NOT_INITIALIZED; }
    KVL_RESULT SubmitInput(KVLData*) override { return KVL_NOT_SUPPORTED; }
    KVL_RESULT QueryOutput(KVLData**) override { return KVL_NOT_SUPPORTED; }

protected:
    KVLCapsDescription Describe() override
    {
        KVLCapsDescription d;
        d.acceleration = KVL_ACCEL_NOT_PRESENT;
        d.answers = {KVLComponentCaps::IID(), KVLComponentCapsWithContext::IID()};
        return d;
    }

private:
    KVL_RESULT m_notPresent;
};

// A fixture of one kind, built by an entry point.
template <const wchar_t* const* Type, KVL_RESULT NotPresent>
class KVLCodecFixtureOf : public KVLCodecFixture
{
public:
    KVLCodecFixtureOf(KVLContext* pContext, kvl_int32 codec) : KVLCodecFixture(pContext, *Type, codec, NotPresent) {}
};
}
