// The three SSML tags the synthesis front end understands, found in a text:
// phoneme (pronounce the content with these phonemes), sub (say the alias
// instead) and say-as (read the content as a number, date and so on). Tag
// and attribute names match in any letter case; a tag whose content holds
// another tag, a self-closing tag and a tag without its required attribute
// are not recognised.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/foundation/Text/Regex.h"

namespace dezerezizi {

struct SSMLParsedTag {
  struct Phoneme {
    std::string alphabet;  // "ipa" when the tag names none; carried, not used
    std::string ph;
    std::string content;
    bool operator==(const Phoneme&) const = default;
  };
  struct Sub {
    std::string alias;
    std::string content;
    bool operator==(const Sub&) const = default;
  };
  struct SayAs {
    std::string interpretAs;
    std::optional<std::string> format;  // none when the tag has no format attribute
    std::string content;
    bool operator==(const SayAs&) const = default;
  };
  using TagType = std::variant<Phoneme, Sub, SayAs>;

  TagType type;
  // The whole tag, opening bracket to the end of its closing tag, as UTF-8
  // bytes of the input.
  platform::regex::Range range;

  bool operator==(const SSMLParsedTag&) const = default;
};

struct SSMLTagParser {
  // Every recognised tag, the one that starts last first.
  static std::vector<SSMLParsedTag> parseTags(std::string_view text);
};

}  // namespace dezerezizi
