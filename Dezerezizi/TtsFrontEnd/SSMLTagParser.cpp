/*
 * Finds phoneme, sub and say-as tags with one regex pass per kind over the whole text. Each match
 * hands its attributes and content to a maker, which builds the tag or rejects it, and the results
 * are then sorted into one list. SSMLProcessor reverses that list to rebuild the text front to
 * back, so it depends on the order returned here.
 */
#include "Dezerezizi/TtsFrontEnd/SSMLTagParser.h"

#include <algorithm>

namespace dezerezizi {

namespace {
using platform::regex::Regex;

// Compiled once, attribute patterns included: they depend on nothing in a tag.
struct SSMLPatterns {
  static constexpr platform::regex::Options caseless{.caseInsensitive = true};
  Regex phoneme{"<phoneme\\s+([^>]+)>([^<]*)</phoneme>", caseless};
  Regex sub{"<sub\\s+([^>]+)>([^<]*)</sub>", caseless};
  Regex sayAs{"<say-as\\s+([^>]+)>([^<]*)</say-as>", caseless};
  Regex ph{"\\bph\\s*=\\s*[\"']([^\"']*)[\"']", caseless};
  Regex alphabet{"\\balphabet\\s*=\\s*[\"']([^\"']*)[\"']", caseless};
  Regex alias{"\\balias\\s*=\\s*[\"']([^\"']*)[\"']", caseless};
  Regex interpretAs{"\\binterpret-as\\s*=\\s*[\"']([^\"']*)[\"']", caseless};
  Regex format{"\\bformat\\s*=\\s*[\"']([^\"']*)[\"']", caseless};
};

const SSMLPatterns& ssmlPatterns() {
  static const SSMLPatterns shared;
  return shared;
}

// An empty value such as alias="" still matches and gives an empty string, which callers keep
// apart from none, the sign that the attribute was not found.
std::optional<std::string> attributeValue(const Regex& regex, std::string_view attributes) {
  const auto match = regex.firstMatch(attributes);
  if (!match) return std::nullopt;
  return std::string(match->groupText(attributes, 1));
}

template <class Make>
void collectTags(const Regex& tag, std::string_view text, std::vector<SSMLParsedTag>& out, Make make) {
  for (const auto& match : tag.allMatches(text)) {
    // Both views point into text, so the makers copy what they keep and the finished tags can
    // outlive the input.
    const std::string_view attributes = match.groupText(text, 1);
    const std::string_view content = match.groupText(text, 2);
    if (auto type = make(attributes, content)) out.push_back({std::move(*type), match.range()});
  }
}
}  // namespace

std::vector<SSMLParsedTag> SSMLTagParser::parseTags(std::string_view text) {
  const auto& p = ssmlPatterns();
  std::vector<SSMLParsedTag> tags;
  using Type = std::optional<SSMLParsedTag::TagType>;
  collectTags(p.phoneme, text, tags, [&](std::string_view attributes, std::string_view content) -> Type {
    auto ph = attributeValue(p.ph, attributes);
    if (!ph) return std::nullopt;
    return SSMLParsedTag::Phoneme{attributeValue(p.alphabet, attributes).value_or("ipa"), std::move(*ph),
                                  std::string(content)};
  });
  collectTags(p.sub, text, tags, [&](std::string_view attributes, std::string_view content) -> Type {
    auto alias = attributeValue(p.alias, attributes);
    if (!alias) return std::nullopt;
    return SSMLParsedTag::Sub{std::move(*alias), std::string(content)};
  });
  collectTags(p.sayAs, text, tags, [&](std::string_view attributes, std::string_view content) -> Type {
    auto interpretAs = attributeValue(p.interpretAs, attributes);
    if (!interpretAs) return std::nullopt;
    return SSMLParsedTag::SayAs{std::move(*interpretAs), attributeValue(p.format, attributes), std::string(content)};
  });
  // Tags were gathered kind by kind, so a sub that stands before a phoneme in the text sits after
  // it here until this sort by start.
  std::stable_sort(tags.begin(), tags.end(),
                   [](const SSMLParsedTag& a, const SSMLParsedTag& b) { return a.range.start > b.range.start; });
  return tags;
}

}  // namespace dezerezizi
