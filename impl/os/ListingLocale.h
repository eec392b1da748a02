// The copy of the program's global locale, taken at load, whose collation orders
// directory listings.
#pragma once

#include <locale>

#include "ProcessObject.h"

namespace kvl
{
class KVLListingLocale
{
public:
    KVLListingLocale() : m_locale() {}
    const std::locale& Get() const { return m_locale; }

    static KVLProcessObject<KVLListingLocale> s_instance;

private:
    std::locale m_locale;
};
}
