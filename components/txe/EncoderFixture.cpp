// kvl-component-txe: the video encoders (AVC, SVC, the hardware encoder), none present here.
#include "support/CodecFixture.h"

namespace
{
const wchar_t* const kEncoder = L"VideoEncoder";
typedef kvl::KVLCodecFixtureOf<&kEncoder, KVL_ENCODER_NOT_PRESENT> Encoder;
}

KVL_COMPONENT_EXPORT KVL_RESULT KVLCreateComponentInt(kvl::KVLContext* pContext, kvl::kvl_int32 codec,
                                                      kvl::KVLComponent** ppComponent)
{
    return kvl::KVLCreateComponentOf<Encoder>(pContext, codec, ppComponent);
}
