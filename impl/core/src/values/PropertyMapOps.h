// Walks shared by both property bags (their checks stay in each class, with its scope).
#pragma once

#include "core/PropertyStorage.h"

namespace kvl
{
// The index-th entry (a negative index gives the first); KVL_INVALID_ARG past the end.
KVL_RESULT KVLPropertyMapAt(const KVLPropertyMap& map, kvl_int32 index, wchar_t* name, kvl_uint32 nameSize,
                            KVLVariantStruct* pValue);
void KVLPropertyMapClear(KVLPropertyMap& map);
// Stores a copy of value under name, clearing any old value; KVL_OUT_OF_MEMORY when the
// entry cannot be made.
KVL_RESULT KVLPropertyMapSet(KVLPropertyMap& map, const wchar_t* name, const KVLVariantStruct& value);

// Sets a value on pDest for AddTo, duplicating a duplicable interface when deep. Returns the
// destination's SetProperty result, or the duplication's failure with *pDuplicateFailed set;
// *pDuplicated (optional) tells whether a duplicate was set.
KVL_RESULT KVLPropertyCopyValue(const wchar_t* name, const KVLVariantStruct& value, KVLPropertyStorage* pDest,
                                bool deep, bool* pDuplicateFailed, bool* pDuplicated);

// CopyTo of both bags once the destination is checked: nothing for the bag itself,
// otherwise the destination is cleared and everything added with overwrite.
KVL_RESULT KVLPropertyCopyTo(KVLPropertyStorage* pSelf, KVLPropertyStorage* pDest, bool deep);
}
