// kvl-component-rxd: the video decoders and the stream parser, none present here. The
// parser has an entry point of its own.
#include "support/CodecFixture.h"

namespace
{
const wchar_t* const kDecoder = L"VideoDecoder";
const wchar_t* const kParser = L"StreamParser";
typedef kvl::KVLCodecFixtureOf<&kDecoder, KVL_DECODER_NOT_PRESENT> Decoder;
typedef kvl::KVLCodecFixtureOf<&kParser, KVL_NOT_SUPPORTED> Parser;
}

KVL_COMPONENT_EXPORT KVL_RESULT KVLCreateComponentInt(kvl::KVLContext* pContext, kvl::kvl_int32 codec,
                                                      kvl::KVLComponent** ppComponent)
{
    return kvl::KVLCreateComponentOf<Decoder>(pContext, codec, ppComponent);
}

KVL_COMPONENT_EXPORT KVL_RESULT KVLCreateComponentVSP(kvl::KVLContext* pContext, kvl::kvl_int32 codec,
                                                      kvl::KVLComponent** ppComponent)
{
    return kvl::KVLCreateComponentOf<Parser>(pContext, codec, ppComponent);
}
