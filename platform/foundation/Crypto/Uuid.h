// Random (version 4) UUIDs in their standard 36-character text form.
#pragma once

#include <string>

namespace platform {

// Upper-case hexadecimal digits in groups of 8-4-4-4-12, as the desktop
// platform spells them.
std::string randomUuidText();

}  // namespace platform
