// The project document's own facts.
#pragma once

#include <string_view>

#include "TirlowEngine/Version.h"

namespace tirlow {

struct TirlowCore {
  // The document reports the engine's version.
  static constexpr std::string_view version = engineVersion;
};

}  // namespace tirlow
