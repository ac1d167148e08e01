/*
 * Loads a tokenizer.json file into lookup tables and uses them to turn text into token ids. The
 * public constructor first has parse read and check the whole file, then hands the result to the
 * private constructor, which moves the tables into the members and compiles the split pattern. A
 * problem in the file therefore shows up while the object is being built, not at the first encode.
 * encode passes the finished tables to the shared byte-level BPE routine and changes none of them.
 */
#include "Dezerezizi/NeuTts/NeuTtsBpeTokenizer.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

// The description is put together before detail is moved away; the other order would lose the
// text.
NeuTtsBpeTokenizer::TokenizerError NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson(std::string detail) {
  std::string description = "Malformed tokenizer.json: " + detail;
  return TokenizerError(std::move(detail), std::move(description));
}

namespace {

// The id when the value is a JSON integer; ids the model's Int32
// "input_ids" cannot hold fail the load rather than being cut short.
std::optional<std::int64_t> neuTtsIdOf(const nlohmann::json& value, std::string_view token) {
  // Tells a value of the wrong type, which the callers skip, from an integer out of range, which
  // ends the load.
  if (!value.is_number_integer()) return std::nullopt;
  // Unsigned values are compared as unsigned, because a huge one would turn negative if read as a
  // signed 64-bit number. So 2147483647 passes, while 2147483648 and -1 are refused.
  const bool fits =
      value.is_number_unsigned()
          ? value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())
          : value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= std::numeric_limits<std::int32_t>::max();
  if (!fits) {
    throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson("id " + value.dump() + " for '" +
                                                                     std::string(token) + "' outside the 32-bit range");
  }
  return value.get<std::int64_t>();
}

// The object member, or null when the member is missing.
const nlohmann::json* neuTtsMember(const nlohmann::json& object, std::string_view name) {
  // Giving null for a non-object lets callers test a nested value without checking its type first.
  if (!object.is_object()) return nullptr;
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

}  // namespace

std::string NeuTtsBpeTokenizer::preTokenizerPattern(const nlohmann::json& root) {
  const auto* pre = neuTtsMember(root, "pre_tokenizer");
  if (pre != nullptr && pre->is_object()) {
    // Accepts an entry only if its type is "Split" and its pattern holds a string under "Regex".
    // Any other form gives null, and the search goes on.
    const auto splitRegex = [](const nlohmann::json& entry) -> const std::string* {
      const auto* type = neuTtsMember(entry, "type");
      if (type == nullptr || !type->is_string() || type->get_ref<const std::string&>() != "Split") return nullptr;
      const auto* pattern = neuTtsMember(entry, "pattern");
      const auto* regex = pattern != nullptr ? neuTtsMember(*pattern, "Regex") : nullptr;
      if (regex == nullptr || !regex->is_string()) return nullptr;
      return &regex->get_ref<const std::string&>();
    };
    // The object itself is tried before its list, so a lone Split needs no surrounding sequence.
    if (const auto* found = splitRegex(*pre)) return *found;
    const auto* sequence = neuTtsMember(*pre, "pretokenizers");
    if (sequence != nullptr && sequence->is_array()) {
      for (const auto& entry : *sequence) {
        if (const auto* found = splitRegex(entry)) return *found;
      }
    }
  }
  return std::string(defaultSplitPattern);
}

// Carries everything parse has read to the private constructor, so the file is read once and the
// members can be set in the initializer list.
struct NeuTtsBpeTokenizer::Parts {
  bpe::TokenIds vocab;
  bpe::TokenIds addedTokens;
  bpe::MergeRanks mergeRank;
  std::string pattern;
};

NeuTtsBpeTokenizer::Parts NeuTtsBpeTokenizer::parse(const std::filesystem::path& file) {
  const auto root = nlohmann::json::parse(platform::files::readWholeFile(file));
  if (!root.is_object()) throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson("root is not an object");
  Parts parsed;
  const auto* model = neuTtsMember(root, "model");
  const auto* vocab = model != nullptr ? neuTtsMember(*model, "vocab") : nullptr;
  if (vocab == nullptr || !vocab->is_object())
    throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson("missing model.vocab");
  for (const auto& [key, value] : vocab->items()) {
    // Keys are stored in canonical form, and lookups must use the same form. If two keys share
    // one, the later entry replaces the earlier.
    if (const auto id = neuTtsIdOf(value, key)) parsed.vocab.insert_or_assign(bpe::canonicalToken(key), *id);
  }
  // model cannot be null here, because vocab was found through it.
  const auto* merges = neuTtsMember(*model, "merges");
  if (merges == nullptr || !merges->is_array())
    throw NeuTtsBpeTokenizer::TokenizerError::malformedTokenizerJson("missing model.merges");
  parsed.mergeRank = bpe::mergeRanksFromJson(*merges);
  const auto* added = neuTtsMember(root, "added_tokens");
  // Added tokens are optional: without the array the table stays empty. Entries that lack a string
  // content or an integer id are skipped one by one.
  if (added != nullptr && added->is_array()) {
    for (const auto& entry : *added) {
      const auto* content = neuTtsMember(entry, "content");
      const auto* id = neuTtsMember(entry, "id");
      if (content == nullptr || !content->is_string() || id == nullptr) continue;
      const auto& text = content->get_ref<const std::string&>();
      if (const auto value = neuTtsIdOf(*id, text))
        parsed.addedTokens.insert_or_assign(bpe::canonicalToken(text), *value);
    }
  }
  parsed.pattern = preTokenizerPattern(root);
  return parsed;
}

NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(const std::filesystem::path& file) : NeuTtsBpeTokenizer(parse(file)) {}

// splitRegex_ is compiled from the member splitPattern_, not from parts, whose pattern has been
// moved out by then. This relies on splitPattern_ being declared before splitRegex_ in the class,
// since members are initialized in declaration order.
NeuTtsBpeTokenizer::NeuTtsBpeTokenizer(Parts parts)
    : vocab_(std::move(parts.vocab)),
      addedTokens_(std::move(parts.addedTokens)),
      mergeRank_(std::move(parts.mergeRank)),
      splitPattern_(std::move(parts.pattern)),
      splitRegex_(splitPattern_),
      byteChars_(bpe::makeByteChars()) {}

// The ids are collected in a local vector, so calls share only data that they read.
std::vector<std::int64_t> NeuTtsBpeTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> ids;
  bpe::encodeByteLevel(text, splitRegex_, mergeRank_, vocab_, byteChars_, ids);
  return ids;
}

}  // namespace dezerezizi
