/*
 * Turns text into token ids by byte-pair merging, using the rules and vocabulary of a
 * `tokenizer.json`. `load` checks the document, fills the three tables of an `Impl` with NFC text
 * and then calls `index`, which numbers the symbols and precomputes their ids. `encode` only reads
 * that `Impl`: it cuts the text into characters, maps them to symbol numbers, applies the
 * best-ranked merge until none fits and looks up the ids. Since the tables are keyed in NFC, text
 * must be brought to the same form before it is looked up.
 */
#include "Dezerezizi/Vocabulary/BpeTokenizer.h"

#include <limits>
#include <system_error>
#include <unordered_map>

#include "Dezerezizi/Vocabulary/VocabularyFiles.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace unicode = platform::unicode;

namespace {

// Stands in for each space, so that word starts survive as ordinary symbols that merge rules can
// name.
constexpr std::string_view bpeWordMark = "\u2581";

bool bpeIsAscii(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// ASCII text is already in NFC, so the common case skips the normalizer.
std::string bpeNfc(std::string_view text) { return bpeIsAscii(text) ? std::string(text) : unicode::normalizeNfc(text); }

// Fractional numbers, non-numbers and unsigned values above the signed 64-bit maximum give nullopt
// instead of being rounded or wrapped.
std::optional<std::int64_t> bpeIntegerValue(const platform::json::Value& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

// The characters of the lower-cased, compatibility-composed text, each
// space already the word mark. Spaces and the mark break clusters alike,
// so cutting first and replacing within the clusters is the same.
std::vector<std::string> bpeSymbolsOf(std::string_view input, bool withLeadingSpace) {
  std::vector<std::string> clusters;
  // CR LF is a single grapheme cluster, so text holding it must take the general path even when it
  // is all ASCII. "Hi you" with a leading space gives the mark, h, i, the mark, y, o, u.
  if (bpeIsAscii(input) && input.find("\r\n") == std::string_view::npos) {
    // ASCII: lower-casing and NFKC leave it ASCII, one character a byte.
    if (withLeadingSpace) clusters.emplace_back(bpeWordMark);
    for (const char c : input) {
      if (c == ' ') {
        clusters.emplace_back(bpeWordMark);
      } else {
        clusters.emplace_back(1, (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c);
      }
    }
    return clusters;
  }
  // The leading mark goes in before the text is cut: a combining mark at
  // the start joins it.
  const std::string text = (withLeadingSpace ? " " : "") + unicode::normalizeNfkc(unicode::toLower(input));
  // NFKC has already turned compatibility spaces such as the no-break space into plain ones, so
  // they become marks here too.
  for (std::string& cluster : unicode::graphemeClusters(text)) {
    std::string marked;
    for (const char c : cluster) {
      if (c == ' ') {
        marked += bpeWordMark;
      } else {
        marked += c;
      }
    }
    clusters.push_back(std::move(marked));
  }
  return clusters;
}

}  // namespace

// --- Errors ------------------------------------------------------------------

BpeTokenizer::Error::Error(Kind kind, std::string message, std::string payload, fs::path url)
    : std::runtime_error(std::move(message)), kind_(kind), payload_(std::move(payload)), url_(std::move(url)) {}

BpeTokenizer::Error BpeTokenizer::Error::fileNotFound(fs::path url) {
  return Error(Kind::fileNotFound, "tokenizer.json not found at " + url.string(), url.string(), url);
}
BpeTokenizer::Error BpeTokenizer::Error::invalidJSON(std::string text) {
  return Error(Kind::invalidJSON, "Invalid JSON: " + text, text);
}
// Also raised when the field is present but has the wrong type.
BpeTokenizer::Error BpeTokenizer::Error::missingField(std::string keyPath) {
  return Error(Kind::missingField, "Missing required field: " + keyPath, keyPath);
}
BpeTokenizer::Error BpeTokenizer::Error::unsupportedTokenizerType(std::string type) {
  return Error(Kind::unsupportedTokenizerType, "Unsupported tokenizer type: " + type + ". Only 'BPE' is supported.",
               type);
}

// --- The loaded tokenizer -------------------------------------------------------

struct BpeTokenizer::Impl {
  std::map<std::string, std::int64_t> vocab;
  // Order matters: a rule's position is its rank, and a lower rank merges first.
  std::vector<std::pair<std::string, std::string>> merges;
  std::map<std::string, std::int64_t> addedTokens;

  // Every text that takes part in a rule, in NFC, by a small number; the
  // pair of two numbers gives the first rule's rank and the merged text.
  struct Merge {
    std::int32_t rank;
    std::int32_t merged;
  };
  std::unordered_map<std::string, std::int32_t> symbolIndex;
  // Indexed by symbol number, which is why the numbers must run from 0 without gaps.
  std::vector<std::int64_t> symbolTokenIds;
  std::unordered_map<std::uint64_t, Merge> pairs;
  // Stays 0 when neither table has an `<unk>` entry.
  std::int64_t unknownId = 0;

  // Left fills the high 32 bits and right the low, so order counts: (1, 2) gives 4294967298 and
  // (2, 1) gives 8589934593. The casts through unsigned keep a sign bit from spreading into the
  // other half.
  static std::uint64_t key(std::int32_t left, std::int32_t right) {
    return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(left)) << 32) | static_cast<std::uint32_t>(right);
  }

  // A new text gets the current map size as its number; a known one keeps the number it has.
  std::int32_t intern(std::string text) {
    const auto [found, inserted] = symbolIndex.try_emplace(std::move(text), static_cast<std::int32_t>(symbolIndex.size()));
    return found->second;
  }

  // The id of one final piece (in NFC).
  std::int64_t tokenId(const std::string& piece) const {
    // Added tokens take precedence over a vocabulary entry with the same text.
    if (const auto added = addedTokens.find(piece); added != addedTokens.end()) return added->second;
    if (const auto found = vocab.find(piece); found != vocab.end()) return found->second;
    return unknownId;
  }

  // Must run after all three tables are filled, as the precomputed ids are not refreshed later.
  void index() {
    for (std::size_t rank = 0; rank < merges.size(); ++rank) {
      const auto& [left, right] = merges[rank];
      const std::int32_t l = intern(left);
      const std::int32_t r = intern(right);
      // Joining two NFC texts may not give NFC: "e" plus a combining acute composes to one
      // character. Normalizing again gives the result the same number as that character.
      const std::int32_t m = intern(bpeNfc(left + right));
      // A repeated pair keeps its first, lowest rank.
      pairs.try_emplace(key(l, r), Merge{static_cast<std::int32_t>(rank), m});
    }
    // Has to be settled before the ids are filled in below, because `tokenId` falls back to it.
    if (const auto added = addedTokens.find("<unk>"); added != addedTokens.end()) {
      unknownId = added->second;
    } else if (const auto found = vocab.find("<unk>"); found != vocab.end()) {
      unknownId = found->second;
    }
    symbolTokenIds.assign(symbolIndex.size(), 0);
    for (const auto& [text, symbol] : symbolIndex) symbolTokenIds[static_cast<std::size_t>(symbol)] = tokenId(text);
  }
};

// Skips leading spaces and splits at the first space after them: "a b" gives "a" and "b", "a b c"
// gives "a" and "b c". A rule with nothing after that space, such as "a" or "a ", gives nullopt.
std::optional<std::pair<std::string, std::string>> BpeTokenizer::parseMergeRule(std::string_view rule) {
  const std::size_t begin = rule.find_first_not_of(' ');
  if (begin == std::string_view::npos) return std::nullopt;
  const std::size_t space = rule.find(' ', begin);
  if (space == std::string_view::npos || space + 1 >= rule.size()) return std::nullopt;
  return std::make_pair(std::string(rule.substr(begin, space - begin)), std::string(rule.substr(space + 1)));
}

BpeTokenizer BpeTokenizer::load(const fs::path& folder) {
  const fs::path file = folder / "tokenizer.json";
  std::error_code error;
  // With the error code passed in, a failed check does not throw from the library but is reported
  // as a missing file too.
  if (!fs::exists(file, error)) throw Error::fileNotFound(file);
  const std::string bytes = vocabularyfiles::readWholeFile(file);
  const platform::json::Value document = platform::json::parse(vocabularyfiles::withoutByteOrderMark(bytes));
  if (!document.is_object()) throw Error::invalidJSON("Root is not a dictionary");
  const auto model = document.find("model");
  if (model == document.end() || !model->is_object()) throw Error::missingField("model");
  const auto type = model->find("type");
  if (type == model->end() || !type->is_string()) throw Error::missingField("model.type");
  if (type->get<std::string>() != "BPE") throw Error::unsupportedTokenizerType(type->get<std::string>());

  auto impl = std::make_shared<Impl>();
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw Error::missingField("model.vocab");
  for (const auto& [piece, id] : vocab->items()) {
    const auto value = bpeIntegerValue(id);
    // One bad id rejects the whole file, unlike the added tokens below, where a bad entry is just
    // skipped.
    if (!value) throw Error::missingField("model.vocab");
    // Keys that become equal in NFC collapse into one entry, and the last one visited wins.
    impl->vocab.insert_or_assign(bpeNfc(piece), *value);
  }
  const auto merges = model->find("merges");
  if (merges == model->end() || !merges->is_array()) throw Error::missingField("model.merges");
  for (const auto& rule : *merges) {
    if (!rule.is_string()) throw Error::missingField("model.merges");
  }
  for (const auto& rule : *merges) {
    // A string that does not split is dropped and takes up no rank; the remaining rules keep their
    // relative order.
    if (auto parts = parseMergeRule(rule.get<std::string>())) {
      impl->merges.emplace_back(bpeNfc(parts->first), bpeNfc(parts->second));
    }
  }
  if (const auto added = document.find("added_tokens"); added != document.end() && added->is_array()) {
    for (const auto& entry : *added) {
      if (!entry.is_object()) continue;
      const auto content = entry.find("content");
      const auto id = entry.find("id");
      if (content == entry.end() || !content->is_string() || id == entry.end()) continue;
      if (const auto value = bpeIntegerValue(*id)) impl->addedTokens.insert_or_assign(bpeNfc(content->get<std::string>()), *value);
    }
  }
  impl->index();
  return BpeTokenizer(std::move(impl));
}

// With rules "l o" and then "lo w", the text "low" goes from l, o, w to lo, w and then to low,
// which yields one id.
std::vector<std::int64_t> BpeTokenizer::encode(std::string_view text, bool withLeadingSpace) const {
  const Impl& impl = *impl_;
  const std::vector<std::string> characters = bpeSymbolsOf(text, withLeadingSpace);
  // Symbols by number; a character no rule names gets -(k + 1), k its place
  // among those strangers, and never merges.
  std::vector<std::int32_t> symbols;
  std::vector<std::string> strangers;
  symbols.reserve(characters.size());
  for (const std::string& character : characters) {
    auto found = impl.symbolIndex.find(character);
    if (found == impl.symbolIndex.end() && !bpeIsAscii(character)) found = impl.symbolIndex.find(unicode::normalizeNfc(character));
    if (found != impl.symbolIndex.end()) {
      symbols.push_back(found->second);
    } else {
      strangers.push_back(bpeNfc(character));
      // The size is taken after the push, so the first stranger is -1 and cannot be confused with
      // symbol 0.
      symbols.push_back(-static_cast<std::int32_t>(strangers.size()));
    }
  }
  std::vector<std::int32_t> next;
  next.reserve(symbols.size());
  // Each pass picks the lowest-ranked adjacent pair and replaces it throughout; this shortens the
  // list by at least one, so the loop ends.
  while (symbols.size() >= 2) {
    std::int32_t bestRank = std::numeric_limits<std::int32_t>::max();
    std::int32_t left = -1, right = -1, merged = -1;
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      if (symbols[i] < 0 || symbols[i + 1] < 0) continue;
      const auto found = impl.pairs.find(Impl::key(symbols[i], symbols[i + 1]));
      if (found != impl.pairs.end() && found->second.rank < bestRank) {
        bestRank = found->second.rank;
        left = symbols[i];
        right = symbols[i + 1];
        merged = found->second.merged;
      }
    }
    if (merged < 0) break;
    next.clear();
    for (std::size_t i = 0; i < symbols.size();) {
      // Matches are taken left to right without overlap: for the pair (a, a), the run a a a
      // becomes aa a.
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        next.push_back(merged);
        i += 2;
      } else {
        next.push_back(symbols[i]);
        i += 1;
      }
    }
    symbols.swap(next);
  }
  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  for (const std::int32_t symbol : symbols) {
    // Symbol -1 maps back to stranger 0. A stranger may still have an id of its own, since a piece
    // can be in the vocabulary without appearing in a merge rule.
    ids.push_back(symbol >= 0 ? impl.symbolTokenIds[static_cast<std::size_t>(symbol)]
                              : impl.tokenId(strangers[static_cast<std::size_t>(-symbol - 1)]));
  }
  return ids;
}

const std::map<std::string, std::int64_t>& BpeTokenizer::vocab() const noexcept { return impl_->vocab; }
// Holds the usable rules in NFC and in rank order, so it can be shorter than the file's list.
const std::vector<std::pair<std::string, std::string>>& BpeTokenizer::merges() const noexcept {
  return impl_->merges;
}
const std::map<std::string, std::int64_t>& BpeTokenizer::addedTokens() const noexcept { return impl_->addedTokens; }

}  // namespace dezerezizi
