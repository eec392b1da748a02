/*
 * Answers questions about a component's capabilities from the description copied in at
 * construction, which nothing here changes. A caller obtains an interface through QueryInterface,
 * then fetches the input or output description, or asks whether a colour standard or an operation
 * is listed.
 */
#include "CapsObject.h"

#include <algorithm>

#include "core/Check.h"

namespace kvl
{
namespace
{
// There is at most one description per direction, so 0 is the sole valid index, and it fails too
// when the description is empty. On success the caller owns one reference and must release it.
KVL_RESULT HandOut(const KVLInterfacePtr<KVLIOCaps>& caps, kvl_int32 index, KVLIOCaps** ppCaps)
{
    if (!ppCaps)
        return KVL_INVALID_POINTER;
    if (!caps || index != 0)
        return KVL_INVALID_ARG;
    *ppCaps = caps.Get();
    caps->Acquire();
    return KVL_OK;
}
}

KVL_RESULT KVLCapsObject::GetInputAt(kvl_int32 index, KVLIOCaps** ppCaps) const
{
    return HandOut(m_description.input, index, ppCaps);
}

KVL_RESULT KVLCapsObject::GetOutputAt(kvl_int32 index, KVLIOCaps** ppCaps) const
{
    return HandOut(m_description.output, index, ppCaps);
}

bool KVLCapsObject::IsColorStandardSupported(KVL_COLOR_STANDARD standard) const
{
    const auto& list = m_description.standards;
    return std::find(list.begin(), list.end(), standard) != list.end();
}

bool KVLCapsObject::IsOperationSupported(KVL_VIDEO_PROCESSOR_OPERATION operation) const
{
    const auto& list = m_description.operations;
    return std::find(list.begin(), list.end(), operation) != list.end();
}

KVL_RESULT KVLCapsObject::QueryInterface(const KVLGuid& iid, void** ppInterface)
{
    KVL_RETURN_IF_INVALID_POINTER(ppInterface);
    KVLComponentCaps* pSelf = this;
    if (iid == KVLInterface::IID())
        return Answer(static_cast<KVLInterface*>(pSelf), ppInterface);
    if (iid == KVLCaps::IID())
        return Answer(static_cast<KVLCaps*>(pSelf), ppInterface);
    // The two base interfaces above are answered regardless; the ones below need to be listed in
    // the description, even though this class implements them all.
    const auto& answers = m_description.answers;
    if (std::find(answers.begin(), answers.end(), iid) == answers.end())
        return KVL_NO_INTERFACE;
    if (iid == KVLComponentCaps::IID())
        return Answer(static_cast<KVLComponentCaps*>(this), ppInterface);
    if (iid == KVLComponentCapsWithContext::IID())
        return Answer(static_cast<KVLComponentCapsWithContext*>(this), ppInterface);
    if (iid == KVLConverterCaps::IID())
        return Answer(static_cast<KVLConverterCaps*>(this), ppInterface);
    if (iid == KVLProcessorCaps::IID())
        return Answer(static_cast<KVLProcessorCaps*>(this), ppInterface);
    return KVL_NO_INTERFACE;
}
}
