// The process-wide list of spoken-to-written pairs a caller adds.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace textnorm::custom_rules {

// Every operation on a list that an earlier failure left unusable.
class unusable_rules : public std::runtime_error {
 public:
  unusable_rules() : std::runtime_error("custom rule list is unusable") {}
};

// Spoken forms are stored lower-cased and never trimmed; an existing
// spoken form keeps its place and takes the new written form.
void add_rule(std::string_view spoken, std::string_view written);
bool remove_rule(std::string_view spoken);
void clear_rules();
std::size_t rule_count();
// The text lower-cased, then trimmed; exact match on the stored form.
std::optional<std::string> lookup(std::string_view text);

}  // namespace textnorm::custom_rules
