#include "Dezerezizi/TtsFrontEnd/SSMLProcessor.h"

#include <algorithm>
#include <numeric>

#include "Dezerezizi/TtsFrontEnd/SSMLTagParser.h"
#include "Dezerezizi/TtsFrontEnd/SayAsInterpreter.h"
#include "Dezerezizi/TtsFrontEnd/SynthesisText.h"
#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace {
namespace tt = ttstext;
namespace unicode = platform::unicode;

const TtsCharacterSet& ssmlApostrophes() {
  static const TtsCharacterSet set{"'", "\u02BC", "\u201B", "\u2035", "\u2032"};
  return set;
}

// Letters, numbers, the five apostrophes and emoji make words.
bool isWordCharacter(std::string_view character) {
  const auto lead = static_cast<unsigned char>(character.front());
  if (lead < 0x80 && character.size() == 1) {
    // ASCII: letters, digits, the apostrophe, and "#" and "*", which are emoji.
    return (lead >= 'a' && lead <= 'z') || (lead >= 'A' && lead <= 'Z') || (lead >= '0' && lead <= '9') ||
           lead == '\'' || lead == '#' || lead == '*';
  }
  const char32_t first = tt::firstScalar(character);
  if (unicode::isAlphabetic(first) || unicode::numericType(first) != unicode::NumericType::none) return true;
  if (ssmlApostrophes().contains(character)) return true;
  for (std::size_t at = 0; at < character.size();) {
    const char32_t scalar = unicode::decodeNextLossy(character, at);
    if (unicode::isEmojiPresentation(scalar) || unicode::isEmoji(scalar)) return true;
  }
  return false;
}

// The word count of the text at each byte position, in one scan: the words
// closed (a run of word characters followed by another character) by the
// characters that begin before the position.
std::vector<std::int64_t> wordCountsAt(std::string_view text, const std::vector<std::size_t>& positions) {
  std::vector<std::size_t> order(positions.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return positions[a] < positions[b]; });
  std::vector<std::int64_t> counts(positions.size(), 0);
  std::size_t next = 0;
  std::int64_t count = 0;
  bool inWord = false;
  for (auto character : tt::characters(text)) {
    const auto start = static_cast<std::size_t>(character.data() - text.data());
    while (next < order.size() && positions[order[next]] <= start) counts[order[next++]] = count;
    if (next == order.size()) break;
    if (isWordCharacter(character)) {
      inWord = true;
    } else if (inWord) {
      ++count;
      inWord = false;
    }
  }
  while (next < order.size()) counts[order[next++]] = count;
  return counts;
}

std::vector<std::string> phTokens(std::string_view ph) {
  const std::string_view trimmed = tt::trimWhitespace(ph);
  if (trimmed.find(' ') == std::string_view::npos) return {std::string(trimmed)};
  std::vector<std::string> tokens;
  for (auto piece : tt::splitAtCharacter(trimmed, ' ')) tokens.emplace_back(piece);
  return tokens;
}

std::vector<std::string> phScalars(std::string_view ph) {
  std::vector<std::string> scalars;
  for (std::size_t at = 0; at < ph.size();) {
    const std::size_t start = at;
    unicode::decodeNextLossy(ph, at);
    scalars.emplace_back(ph.substr(start, at - start));
  }
  return scalars;
}
}  // namespace

SSMLProcessingResult SSMLProcessor::process(std::string_view text) {
  SSMLProcessingResult result;
  if (text.find('<') == std::string_view::npos) {
    result.text = std::string(text);
    return result;
  }
  auto tags = SSMLTagParser::parseTags(text);
  // Tags never overlap, so the text is rebuilt front to back; that equals
  // replacing them from the last to the first.
  std::reverse(tags.begin(), tags.end());
  std::string out;
  out.reserve(text.size());
  std::vector<TtsPhoneticOverride> made;
  std::vector<std::size_t> contentStarts;
  std::size_t copied = 0;
  for (const auto& tag : tags) {
    out.append(text.substr(copied, tag.range.start - copied));
    if (const auto* phoneme = std::get_if<SSMLParsedTag::Phoneme>(&tag.type)) {
      contentStarts.push_back(out.size());
      out += phoneme->content;
      made.push_back({0, phTokens(phoneme->ph), phScalars(phoneme->ph), phoneme->ph,
                      std::string(tt::trimWhitespace(phoneme->content))});
    } else if (const auto* sub = std::get_if<SSMLParsedTag::Sub>(&tag.type)) {
      out += sub->alias;
    } else {
      const auto& sayAs = std::get<SSMLParsedTag::SayAs>(tag.type);
      out += SayAsInterpreter::interpret(sayAs.content, sayAs.interpretAs,
                                         sayAs.format ? std::optional<std::string_view>(*sayAs.format) : std::nullopt);
    }
    copied = tag.range.end;
  }
  out.append(text.substr(copied));
  const auto counts = wordCountsAt(out, contentStarts);
  for (std::size_t i = 0; i < made.size(); ++i) made[i].wordIndex = counts[i];
  // Made from the end of the text towards its start, then ordered by word
  // index; equal indexes keep that order.
  std::reverse(made.begin(), made.end());
  std::stable_sort(made.begin(), made.end(),
                   [](const TtsPhoneticOverride& a, const TtsPhoneticOverride& b) { return a.wordIndex < b.wordIndex; });
  result.text = std::move(out);
  result.phoneticOverrides = std::move(made);
  return result;
}

}  // namespace dezerezizi
