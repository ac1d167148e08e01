/*
 * Cleans up text for speech and turns it into token ids. The preparation half is free functions
 * that work on whole user-perceived characters, so a mark joined to a letter or sign is never
 * split from it. The constructor fills the tables from JSON and builds the splitter last;
 * validateIds is a separate check that the constructor does not run. encode tags and normalises
 * text, cuts it at added tokens, splits the rest with the regex and passes each piece to
 * encodeWord. It does not call prepareText, so callers that want prepared text run that first.
 */
#include "Dezerezizi/Chatterbox/ChatterboxTokenizer.h"

#include <array>
#include <nlohmann/json.hpp>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace unicode = platform::unicode;

namespace chatterboxtext {

namespace {

bool isAsciiText(std::string_view text) noexcept {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Byte offsets where the characters begin, then the text's size.
std::vector<std::size_t> characterBounds(std::string_view text) {
  if (isAsciiText(text) && text.find('\r') == std::string_view::npos) {
    // One character per byte: only CR LF joins ASCII bytes into one.
    std::vector<std::size_t> bounds(text.size() + 1);
    for (std::size_t i = 0; i <= text.size(); ++i) bounds[i] = i;
    return bounds;
  }
  return unicode::graphemeClusterBoundaries(text);
}

std::string_view lastCharacter(std::string_view text) {
  if (text.empty()) return {};
  if (static_cast<unsigned char>(text.back()) < 0x80 && text.back() != '\n') {
    // An ASCII byte other than LF (which may close CR LF) ends a character
    // of its own unless a prepended or extending scalar joins it; those are
    // all non-ASCII, so look at the byte before.
    if (text.size() == 1 || static_cast<unsigned char>(text[text.size() - 2]) < 0x80)
      return text.substr(text.size() - 1);
  }
  const auto bounds = unicode::graphemeClusterBoundaries(text);
  // The last bound is the text's size, so the one before it starts the final character. Non-empty
  // text has at least two bounds.
  const std::size_t start = bounds[bounds.size() - 2];
  return text.substr(start);
}

// The first scalar decides for the whole character, so CR LF counts as whitespace through its CR.
bool isWhitespaceCharacter(std::string_view character) {
  std::size_t at = 0;
  return unicode::isWhiteSpace(unicode::decodeNextLossy(character, at));
}

// Runs of non-whitespace characters joined by one space each.
std::string collapseWhitespace(std::string_view text) {
  const auto bounds = characterBounds(text);
  std::string out;
  out.reserve(text.size());
  bool pendingSpace = false;
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    const auto character = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
    if (isWhitespaceCharacter(character)) {
      // The space is only noted here and written before the next visible character, so leading and
      // trailing whitespace leave nothing: "  a \n b " becomes "a b".
      pendingSpace = !out.empty();
      continue;
    }
    if (pendingSpace) out += ' ';
    pendingSpace = false;
    out += character;
  }
  return out;
}

// Every occurrence of `from` that begins and ends on character boundaries,
// left to right. The sources have no other canonically equivalent spelling,
// so character equality is byte equality here.
std::string replaceCharacters(std::string text, std::string_view from, std::string_view to) {
  std::size_t found = text.find(from);
  if (found == std::string::npos) return text;
  const auto bounds = characterBounds(text);
  std::vector<bool> isBound(text.size() + 1, false);
  for (const auto b : bounds) isBound[b] = true;
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t copied = 0;
  while (found != std::string::npos) {
    // A comma followed by a combining mark is one character, so " ," matches its bytes there but
    // ends inside it and is left alone. The search then resumes one byte later, so an overlapping
    // match is still found.
    if (isBound[found] && isBound[found + from.size()]) {
      out.append(text, copied, found - copied);
      out += to;
      copied = found + from.size();
      // The search goes on in the source text, so what a row inserts is not matched again by the
      // same row.
      found = text.find(from, copied);
    } else {
      found = text.find(from, found + 1);
    }
  }
  out.append(text, copied, std::string::npos);
  return out;
}

struct Replacement {
  std::string_view from, to;
  bool nano;
};
// Order matters, since each row works on the result of those before it. "Wait … what" first
// becomes "Wait ,  what", and the later " ," row makes it "Wait,  what"; whitespace is not
// collapsed again. The dash rows come after " - ", so "a — b" ends as "a - b" and not as "a, b".
constexpr std::array<Replacement, 12> replacements = {{
    {"...", ", ", false},
    {"\u2026", ", ", true},
    {":", ",", true},
    {" - ", ", ", false},
    {";", ", ", false},
    {"\u2014", "-", true},
    {"\u2013", "-", true},
    {" ,", ",", true},
    {"\u201C", "\"", true},
    {"\u201D", "\"", true},
    {"\u2018", "'", true},
    {"\u2019", "'", true},
}};

constexpr std::array<std::string_view, 5> nanoEnders = {".", "!", "?", "-", ","};
constexpr std::array<std::string_view, 5> wideEnders = {"\u3001", "\uFF0C", "\u3002", "\uFF1F", "\uFF01"};

bool endsSentence(std::string_view character, Variant variant) {
  for (const auto ender : nanoEnders) {
    if (character == ender) return true;
  }
  if (variant == Variant::multilingual) {
    for (const auto ender : wideEnders) {
      if (character == ender) return true;
    }
  }
  return false;
}

}  // namespace

std::string prepare(std::string_view text, Variant variant) {
  // Only text of zero length gets this sentence; text of whitespace alone goes on and ends at the
  // blank result below.
  if (text.empty()) return "You need to add some text for me to talk.";
  std::string prepared(text);
  const auto bounds = unicode::graphemeClusterBoundaries(prepared);
  const auto first = std::string_view(prepared).substr(0, bounds[1]);
  // `first` views `prepared`, so the new string is built in full before the assignment replaces
  // it. Afterwards `first` and `bounds` are stale. This runs before whitespace is collapsed, so "
  // hello" starts with a space and keeps its small h.
  if (unicode::isLowercaseCharacter(first)) prepared = unicode::toUpper(first) + prepared.substr(bounds[1]);
  prepared = collapseWhitespace(prepared);
  for (const auto& row : replacements) {
    if (variant == Variant::nano && !row.nano) continue;
    prepared = replaceCharacters(std::move(prepared), row.from, row.to);
  }
  while (lastCharacter(prepared) == " ") prepared.pop_back();
  // In the multilingual variant "Wait..." has become "Wait, " and is trimmed to "Wait,"; the comma
  // counts as an ender, so no full stop is added.
  if (!prepared.empty() && !endsSentence(lastCharacter(prepared), variant)) prepared += '.';
  if (prepared.empty()) return variant == Variant::nano ? "" : ".";
  return prepared;
}

}  // namespace chatterboxtext

namespace {
std::string graphemeIdOutside(std::string_view what, std::int64_t id, std::string_view token, std::int64_t limit) {
  return "tokenizer " + std::string(what) + " id " + std::to_string(id) + " for '" + std::string(token) +
         "' outside 0..<" + std::to_string(limit);
}
}  // namespace

ChatterboxTokenizer::ChatterboxTokenizer(const std::filesystem::path& file) : splitRegex_(splitPattern) {
  const auto json = nlohmann::json::parse(platform::files::readWholeFile(file));
  const auto missingVocab = [] { return ChatterboxError::malformedAsset("tokenizer json missing model.vocab"); };
  if (!json.is_object()) throw missingVocab();
  const auto model = json.find("model");
  if (model == json.end() || !model->is_object()) throw missingVocab();
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw missingVocab();
  for (const auto& [key, value] : vocab->items()) {
    const auto id = bpe::jsonInteger(value);
    if (!id) throw ChatterboxError::malformedAsset("tokenizer json: non-integer id for vocab entry '" + key + "'");
    // Keys that become equal in canonical form share one entry, and the last one visited sets its
    // id.
    vocab_.insert_or_assign(bpe::canonicalToken(key), *id);
  }
  const auto added = json.find("added_tokens");
  if (added != json.end() && added->is_array()) {
    bool allObjects = true;
    for (const auto& entry : *added) allObjects = allObjects && entry.is_object();
    // One entry that is not an object makes the whole list be ignored, while an object with a bad
    // "content" or "id" throws.
    if (allObjects) {
      for (const auto& entry : *added) {
        const auto content = entry.find("content");
        const auto idValue = entry.find("id");
        const auto id = idValue == entry.end() ? std::nullopt : bpe::jsonInteger(*idValue);
        if (content == entry.end() || !content->is_string() || !id) {
          throw ChatterboxError::malformedAsset("tokenizer json: malformed added_tokens entry");
        }
        addedTokens_.push_back({bpe::canonicalToken(content->get_ref<const std::string&>()), *id});
      }
      bpe::sortAddedTokensByLength(addedTokens_);
    }
  }
  const auto merges = model->find("merges");
  if (merges != model->end() && merges->is_array()) mergeRank_ = bpe::mergeRanksFromJson(*merges);
  const auto unk = vocab_.find(std::string_view("[UNK]"));
  unkId_ = unk == vocab_.end() ? 1 : unk->second;
  // Must follow the filling and sorting of addedTokens_, from which the splitter is built.
  splitter_ = bpe::AddedTokenSplitter(addedTokens_);
}

void ChatterboxTokenizer::validateIds(std::int64_t limit) const {
  const std::pair<const std::string, std::int64_t>* first = nullptr;
  for (const auto& entry : vocab_) {
    if (entry.second >= 0 && entry.second < limit) continue;
    // Keeps the smallest failing key, so the error does not depend on the map's iteration order.
    // With limit 10, "b" at 12 and "a" at -1, it names "a".
    if (first == nullptr || entry.first < first->first) first = &entry;
  }
  if (first != nullptr)
    throw ChatterboxError::malformedAsset(graphemeIdOutside("vocab", first->second, first->first, limit));
  for (const auto& token : addedTokens_) {
    if (token.id < 0 || token.id >= limit) {
      throw ChatterboxError::malformedAsset(graphemeIdOutside("added-token", token.id, token.content, limit));
    }
  }
  // An "[UNK]" from the vocabulary was already checked above, so this catches the fallback id 1
  // when the limit is 1 or less.
  if (unkId_ < 0 || unkId_ >= limit) {
    throw ChatterboxError::malformedAsset("tokenizer [UNK] id " + std::to_string(unkId_) + " out of range");
  }
}

std::vector<ChatterboxTokenizer::Segment> ChatterboxTokenizer::splitAddedTokens(std::string_view text) const {
  return splitter_.split(text, true);
}

std::vector<std::int64_t> ChatterboxTokenizer::encodeWord(std::string_view piece) const {
  std::vector<std::string> symbols;
  // decodeNextLossy moves `at` forward, which is why the loop has no step of its own.
  for (std::size_t at = 0; at < piece.size();) {
    std::string symbol;
    unicode::appendUtf8(symbol, unicode::decodeNextLossy(piece, at));
    symbols.push_back(std::move(symbol));
  }
  std::vector<std::int64_t> ids;
  ids.reserve(symbols.size());
  for (const auto& symbol : bpe::applyMerges(std::move(symbols), mergeRank_)) {
    // encode passes decomposed text, so merges join pieces such as "e" and U+0301, and the merged
    // symbol is looked up in its composed form "é". Left unmerged, the two are looked up
    // separately and give two ids.
    const auto found = unicode::isQuickNfc(symbol) ? vocab_.find(std::string_view(symbol))
                                                   : vocab_.find(unicode::normalizeNfc(symbol));
    ids.push_back(found == vocab_.end() ? unkId_ : found->second);
  }
  return ids;
}

std::vector<std::int64_t> ChatterboxTokenizer::encode(std::string_view text, std::string_view language) const {
  // NFKD also turns compatibility spaces such as U+00A0 into plain ones, which the loop below then
  // tags.
  const std::string joined = "[" + unicode::toLower(language) + "]" + unicode::normalizeNfkd(unicode::toLower(text));
  std::string tagged;
  tagged.reserve(joined.size() + joined.size() / 2);
  // Runs after lower-casing so that "[SPACE]" keeps its capitals: "Hi you" with "EN" gives
  // "[en]hi[SPACE]you". Going byte by byte is sound because 0x20 never occurs inside a multi-byte
  // UTF-8 sequence.
  for (const char c : joined) {
    if (c == ' ') {
      tagged += "[SPACE]";
    } else {
      tagged += c;
    }
  }
  std::vector<std::int64_t> ids;
  for (const auto& segment : splitAddedTokens(tagged)) {
    if (segment.kind == Segment::Kind::added) {
      ids.push_back(segment.id);
      continue;
    }
    // Word runs and punctuation runs are encoded apart, so no merge crosses between them: "hi!?"
    // gives "hi" and "!?". Tabs and line breaks match neither alternative and yield no id.
    for (const auto& match : splitRegex_.allMatches(segment.text)) {
      const auto range = match.range();
      const auto word = encodeWord(std::string_view(segment.text).substr(range.start, range.size()));
      ids.insert(ids.end(), word.begin(), word.end());
    }
  }
  return ids;
}

std::string ChatterboxTokenizer::prepareText(std::string_view text) {
  return chatterboxtext::prepare(text, chatterboxtext::Variant::multilingual);
}

}  // namespace dezerezizi
