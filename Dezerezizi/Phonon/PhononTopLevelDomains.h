// The top-level domains, upper-case ASCII (internationalised ones in their
// "XN--" form), sorted. The list is generated at build time from the
// installed public suffix list.
#pragma once

#include <cstddef>
#include <string_view>

namespace dezerezizi::phonon {

extern const std::string_view topLevelDomainList[];
extern const std::size_t topLevelDomainCount;

}  // namespace dezerezizi::phonon
