/*
 * Three files are read into a vocabulary, ranked merges and a list of added tokens, and text is
 * then encoded against them. Encoding first splits out the added tokens, which map straight to
 * their ids, and sends the stretches between them through byte-level BPE. prepareText is a
 * separate static step that encode does not run, so callers apply it first, and validateIds must
 * be called once the embedding table size is known.
 */
#include "Dezerezizi/Chatterbox/ChatterboxNanoTokenizer.h"

#include <map>
#include <nlohmann/json.hpp>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {

namespace {

// A JSON object of token text to integer id, in key order.
std::vector<bpe::AddedToken> nanoReadIdObject(const std::filesystem::path& file) {
  const auto json = nlohmann::json::parse(platform::files::readWholeFile(file));
  const std::string name = file.filename().string();
  if (!json.is_object()) throw ChatterboxError::malformedAsset(name + ": not an object");
  std::vector<bpe::AddedToken> entries;
  entries.reserve(json.size());
  for (const auto& [key, value] : json.items()) {
    const auto id = bpe::jsonInteger(value);
    if (!id) throw ChatterboxError::malformedAsset(name + ": non-integer id for '" + key + "'");
    // Keys pass through canonicalToken before they are stored, so lookups work on that form and
    // not on the raw JSON key.
    entries.push_back({bpe::canonicalToken(key), *id});
  }
  return entries;
}

// The check of validateIds over a vocabulary: the offender first in key
// order, so every run reports the same one.
const std::pair<const std::string, std::int64_t>* nanoFirstIdOutside(const bpe::TokenIds& vocab, std::int64_t limit) {
  const std::pair<const std::string, std::int64_t>* first = nullptr;
  for (const auto& entry : vocab) {
    if (entry.second >= 0 && entry.second < limit) continue;
    if (first == nullptr || entry.first < first->first) first = &entry;
  }
  return first;
}

}  // namespace

ChatterboxNanoTokenizer::ChatterboxNanoTokenizer(const std::filesystem::path& vocabFile,
                                                 const std::filesystem::path& mergesFile,
                                                 const std::filesystem::path& addedTokensFile)
    : splitRegex_(splitPattern), byteChars_(bpe::makeByteChars()) {
  // If two keys reach the same canonical form, the later one in key order replaces the earlier.
  for (auto& entry : nanoReadIdObject(vocabFile)) vocab_.insert_or_assign(std::move(entry.content), entry.id);
  mergeRank_ = bpe::mergeRanksFromText(platform::files::readUtf8TextFile(mergesFile));
  addedTokens_ = nanoReadIdObject(addedTokensFile);
  // Sorting comes before the splitter is built, so the splitter receives the tokens longest first.
  bpe::sortAddedTokensByLength(addedTokens_);
  splitter_ = bpe::AddedTokenSplitter(addedTokens_);
}

// The range is half-open: with a limit of 100, id 99 passes while 100 and -1 throw. The limit is
// the row count of the text embedding table, which the ids index directly.
void ChatterboxNanoTokenizer::validateIds(std::int64_t limit) const {
  if (const auto* entry = nanoFirstIdOutside(vocab_, limit)) {
    throw ChatterboxError::malformedAsset("vocab id " + std::to_string(entry->second) + " for '" + entry->first +
                                          "' outside 0..<" + std::to_string(limit));
  }
  for (const auto& token : addedTokens_) {
    if (token.id >= 0 && token.id < limit) continue;
    throw ChatterboxError::malformedAsset("added-token id " + std::to_string(token.id) + " for '" + token.content +
                                          "' outside 0..<" + std::to_string(limit));
  }
}

std::vector<ChatterboxNanoTokenizer::Segment> ChatterboxNanoTokenizer::splitAddedTokens(std::string_view text) const {
  return splitter_.split(text, false);
}

// Ids are appended in text order, so an added token between two ordinary stretches keeps its
// place. BPE runs within one stretch at a time and cannot merge across an added token.
std::vector<std::int64_t> ChatterboxNanoTokenizer::encode(std::string_view text) const {
  std::vector<std::int64_t> ids;
  for (const auto& segment : splitAddedTokens(text)) {
    if (segment.kind == Segment::Kind::added) {
      ids.push_back(segment.id);
    } else {
      bpe::encodeByteLevel(segment.text, splitRegex_, mergeRank_, vocab_, byteChars_, ids);
    }
  }
  return ids;
}

std::string ChatterboxNanoTokenizer::prepareText(std::string_view text) {
  return chatterboxtext::prepare(text, chatterboxtext::Variant::nano);
}

}  // namespace dezerezizi
