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
}
