// The description of one input or output of a component.
#include <algorithm>

#include "core/Component.h"

namespace kvl
{
namespace
{
// Appends the values not yet listed, in order, with the flag.
template <class T>
void Populate(std::vector<std::pair<T, bool>>& list, kvl_int32 count, const T* pValues, bool native)
{
    // A null array or a count below 1 adds nothing, so a group without values can be passed as 0
    // and nullptr.
    if (!pValues || count < 1)
        return;
    for (kvl_int32 i = 0; i < count; ++i)
    {
        T value = pValues[i];
        // The first listing wins, flag included. If the list holds (A, true), adding A and B with
        // false leaves (A, true), (B, false). The same scan drops duplicates within one array.
        bool listed = std::any_of(list.begin(), list.end(), [&](const std::pair<T, bool>& e) { return e.first == value; });
        if (!listed)
            list.emplace_back(value, native);
    }
}

// Shared lookup behind GetFormatAt and GetMemoryTypeAt. Both outputs are optional, and neither is
// written when the index is refused.
template <class T>
KVL_RESULT EntryAt(const std::vector<std::pair<T, bool>>& list, kvl_int32 index, T* pValue, bool* pNative)
{
    // The sign is tested before the cast, since a negative index would become a huge size_t. A
    // list of 3 accepts 0 to 2.
    if (index < 0 || size_t(index) >= list.size())
        return KVL_INVALID_ARG;
    if (pValue)
        *pValue = list[size_t(index)].first;
    if (pNative)
        *pNative = list[size_t(index)].second;
    return KVL_OK;
}
}

// The limits and the alignment stay at -1 until SetResolution and SetVertAlign replace them; both
// lists start empty.
KVLIOCapsImpl::KVLIOCapsImpl()
    : m_minWidth(-1), m_maxWidth(-1), m_minHeight(-1), m_maxHeight(-1), m_vertAlign(-1), m_interlaced(false)
{
}

KVLIOCapsImpl::KVLIOCapsImpl(kvl_int32 minWidth, kvl_int32 maxWidth, kvl_int32 minHeight, kvl_int32 maxHeight,
                             kvl_int32 vertAlign, bool interlaced, kvl_int32 numNativeFormats,
                             const KVL_SURFACE_FORMAT* pNativeFormats, kvl_int32 numOtherFormats,
                             const KVL_SURFACE_FORMAT* pOtherFormats, kvl_int32 numNativeMemoryTypes,
                             const KVL_MEMORY_TYPE* pNativeMemoryTypes, kvl_int32 numOtherMemoryTypes,
                             const KVL_MEMORY_TYPE* pOtherMemoryTypes)
    : m_minWidth(minWidth), m_maxWidth(maxWidth), m_minHeight(minHeight), m_maxHeight(maxHeight),
      m_vertAlign(vertAlign), m_interlaced(interlaced)
{
    // Native groups go in before the others: a value present in both keeps its first flag, so it
    // stays native.
    PopulateSurfaceFormats(numNativeFormats, pNativeFormats, true);
    PopulateSurfaceFormats(numOtherFormats, pOtherFormats, false);
    PopulateMemoryTypes(numNativeMemoryTypes, pNativeMemoryTypes, true);
    PopulateMemoryTypes(numOtherMemoryTypes, pOtherMemoryTypes, false);
}

KVLIOCapsImpl::~KVLIOCapsImpl() {}

// Either pointer may be null when the caller wants one limit only.
void KVLIOCapsImpl::GetWidthRange(kvl_int32* pMin, kvl_int32* pMax) const
{
    if (pMin)
        *pMin = m_minWidth;
    if (pMax)
        *pMax = m_maxWidth;
}

void KVLIOCapsImpl::GetHeightRange(kvl_int32* pMin, kvl_int32* pMax) const
{
    if (pMin)
        *pMin = m_minHeight;
    if (pMax)
        *pMax = m_maxHeight;
}

kvl_int32 KVLIOCapsImpl::GetVertAlign() const { return m_vertAlign; }

// Valid indices for GetFormatAt run from 0 to this count minus one.
kvl_int32 KVLIOCapsImpl::GetNumOfFormats() const { return kvl_int32(m_formats.size()); }

KVL_RESULT KVLIOCapsImpl::GetFormatAt(kvl_int32 index, KVL_SURFACE_FORMAT* pFormat, bool* pNative) const
{
    return EntryAt(m_formats, index, pFormat, pNative);
}

kvl_int32 KVLIOCapsImpl::GetNumOfMemoryTypes() const { return kvl_int32(m_memoryTypes.size()); }

KVL_RESULT KVLIOCapsImpl::GetMemoryTypeAt(kvl_int32 index, KVL_MEMORY_TYPE* pType, bool* pNative) const
{
    return EntryAt(m_memoryTypes, index, pType, pNative);
}

bool KVLIOCapsImpl::IsInterlacedSupported() const { return m_interlaced; }

// Replaces all four limits at once and stores them as given; the range getters return these same
// values.
void KVLIOCapsImpl::SetResolution(kvl_int32 minWidth, kvl_int32 maxWidth, kvl_int32 minHeight, kvl_int32 maxHeight)
{
    m_minWidth = minWidth;
    m_maxWidth = maxWidth;
    m_minHeight = minHeight;
    m_maxHeight = maxHeight;
}

void KVLIOCapsImpl::SetVertAlign(kvl_int32 alignment) { m_vertAlign = alignment; }

void KVLIOCapsImpl::SetInterlacedSupport(bool interlaced) { m_interlaced = interlaced; }

// Adds to the formats already listed and does not replace them. Across several calls, the order
// decides which native flag a repeated format keeps.
void KVLIOCapsImpl::PopulateSurfaceFormats(kvl_int32 count, const KVL_SURFACE_FORMAT* pFormats, bool native)
{
    Populate(m_formats, count, pFormats, native);
}

// Accumulates like PopulateSurfaceFormats, on a separate list.
void KVLIOCapsImpl::PopulateMemoryTypes(kvl_int32 count, const KVL_MEMORY_TYPE* pTypes, bool native)
{
    Populate(m_memoryTypes, count, pTypes, native);
}
}
