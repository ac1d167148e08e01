// The one spelling of a host name that allow-lists compare: lower case,
// without one trailing dot. The network policy and the application's list of
// network uses both go through it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tirlow {

// Nothing when there is no host or nothing is left of it.
std::optional<std::string> normalizedHost(const std::optional<std::string>& host);

}  // namespace tirlow
