/*
 * Loads a BPE tokenizer.json and converts between text and token ids. encode cuts the text at
 * added tokens and hands the stretches between them to encodeOrdinary, which splits them with the
 * pre-tokenising expression, maps each piece's bytes to printable characters and merges these by
 * rank in bpe. decode reverses the byte mapping. The expression's buffers and the piece cache are
 * shared by the calls on one tokenizer and are not locked here, so such calls must not overlap,
 * not even the const pretokenize.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioTokenizer.h"

#include <unicode/uregex.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <limits>

#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"
#include "platform/foundation/Text/Unicode.h"

namespace fs = std::filesystem;
using Json = platform::json::Value;

namespace dezerezizi {

// The compiled pre-tokenising expression, matched over UTF-8 text so that
// match offsets are byte offsets.
struct LFM3AudioTokenizer::Pattern {
  // Owned by this struct and closed in the destructor; null until the constructor has compiled the
  // expression.
  URegularExpression* regex = nullptr;
  // The text being matched as UTF-16, and each unit's byte offset.
  std::vector<UChar> units;
  // Holds one entry more than units: the last is the text's byte length, so that a match reaching
  // the end has an end offset. For "é a" the units start at bytes 0, 2 and 3, and the list is 0,
  // 2, 3, 4.
  std::vector<std::uint32_t> offsets;
  ~Pattern() {
    if (regex) uregex_close(regex);
  }
};

namespace {

std::size_t lfm3ScalarCount(std::string_view text) {
  std::size_t count = 0, position = 0;
  while (position < text.size()) {
    platform::unicode::decodeNext(text, position);
    ++count;
  }
  return count;
}

// An integer token id that fits 32 bits.
bool lfm3TokenId(const Json& value, std::int32_t& id) {
  // The unsigned case comes first because a number above the signed 64-bit range would turn
  // negative if read as int64. 2147483647 is accepted and 2147483648 is not; fractions fail both
  // tests, and id is left alone on failure.
  if (value.is_number_unsigned()) {
    const auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) return false;
    id = static_cast<std::int32_t>(v);
    return true;
  }
  if (value.is_number_integer()) {
    const auto v = value.get<std::int64_t>();
    if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) return false;
    id = static_cast<std::int32_t>(v);
    return true;
  }
  return false;
}

}  // namespace

// Defined here, where Pattern is a complete type, because the unique_ptr that owns it needs that
// to delete it.
LFM3AudioTokenizer::~LFM3AudioTokenizer() = default;

LFM3AudioTokenizer::LFM3AudioTokenizer(const fs::path& file) {
  const std::string name = file.filename().string();
  const auto notBpe = [&] { return LFM3AudioError::invalidModel(name + " is not a BPE tokenizer.json"); };
  const Json root = platform::json::parse(platform::files::readWholeFile(file));
  if (!root.is_object()) throw notBpe();
  const auto model = root.find("model");
  if (model == root.end() || !model->is_object()) throw notBpe();
  const auto vocab = model->find("vocab");
  if (vocab == model->end() || !vocab->is_object()) throw notBpe();

  vocab_.reserve(vocab->size() + 200);
  idToToken_.reserve(vocab->size() + 200);
  for (const auto& [token, number] : vocab->items()) {
    TokenId id = 0;
    // One unusable id rejects the whole file, whereas a malformed added token further down is
    // mostly just skipped.
    if (!lfm3TokenId(number, id)) throw notBpe();
    vocab_.insert_or_assign(token, id);
    idToToken_.insert_or_assign(id, token);
  }

  ranks_.reserve(300'000);
  if (const auto merges = model->find("merges"); merges != model->end() && merges->is_array() && !merges->empty()) {
    // Merges come in two forms, ["a", "b"] or "a b". Both are stored under the key "a b", the form
    // bpe looks up. A list that mixes the two forms matches neither test and yields no ranks.
    const bool pairs = std::all_of(merges->begin(), merges->end(), [](const Json& m) {
      return m.is_array() && std::all_of(m.begin(), m.end(), [](const Json& s) { return s.is_string(); });
    });
    const bool strings =
        !pairs && std::all_of(merges->begin(), merges->end(), [](const Json& m) { return m.is_string(); });
    std::int64_t j = 0;
    for (const auto& merge : *merges) {
      if (pairs && merge.size() == 2) {
        ranks_.insert_or_assign(merge[0].get_ref<const std::string&>() + " " + merge[1].get_ref<const std::string&>(),
                                j);
      } else if (strings) {
        ranks_.insert_or_assign(merge.get_ref<const std::string&>(), j);
      }
      // Counts skipped entries as well, so a rank is always the merge's position in the file;
      // lower ranks merge first.
      ++j;
    }
  }

  if (const auto added = root.find("added_tokens"); added != root.end() && added->is_array()) {
    for (const auto& entry : *added) {
      if (!entry.is_object() || entry.empty()) continue;
      const auto content = entry.find("content");
      const auto idValue = entry.find("id");
      if (content == entry.end() || !content->is_string() || idValue == entry.end() || !idValue->is_number_integer()) {
        continue;
      }
      TokenId id = 0;
      if (!lfm3TokenId(*idValue, id)) throw notBpe();
      const std::string& text = content->get_ref<const std::string&>();
      added_.emplace_back(text, id);
      // An added token replaces a vocabulary entry with the same text or the same id, which is why
      // this runs after the vocabulary has been read.
      vocab_.insert_or_assign(text, id);
      idToToken_.insert_or_assign(id, text);
      if (const auto special = entry.find("special");
          special != entry.end() && special->is_boolean() && special->get<bool>()) {
        specialIds_.insert(id);
      }
    }
  }

  std::string pattern(defaultPattern);
  if (const auto pre = root.find("pre_tokenizer"); pre != root.end() && pre->is_object()) {
    if (const auto list = pre->find("pretokenizers"); list != pre->end() && list->is_array()) {
      for (const auto& entry : *list) {
        if (!entry.is_object()) continue;
        const auto type = entry.find("type");
        const auto patternObject = entry.find("pattern");
        if (type == entry.end() || !type->is_string() || type->get_ref<const std::string&>() != "Split") continue;
        if (patternObject == entry.end() || !patternObject->is_object()) continue;
        const auto regex = patternObject->find("Regex");
        // No break here: if several Split entries carry an expression, the last one is used.
        if (regex != patternObject->end() && regex->is_string()) pattern = regex->get<std::string>();
      }
    }
  }

  // Bytes that print as themselves keep their code point; the rest take
  // U+0100 onwards in byte order.
  char32_t next = 0x100;
  charToByte_.fill(-1);
  for (int byte = 0; byte < 256; ++byte) {
    const bool printable = (byte >= 33 && byte <= 126) || (byte >= 161 && byte <= 172) || (byte >= 174);
    // Byte 65 stays "A", while byte 10 becomes U+010A and the space, byte 32, becomes U+0120. In
    // all 68 bytes are moved, the last of them, 173, to U+0143, so charToByte_ has to reach at
    // least that far.
    const char32_t c = printable ? static_cast<char32_t>(byte) : next++;
    platform::unicode::appendUtf8(byteToChar_[static_cast<std::size_t>(byte)], c);
    charToByte_[c] = static_cast<std::int16_t>(byte);
  }

  // Longest first, with equal lengths kept in file order. encode takes the first entry among those
  // found at the same position, so this order makes "<|a|>b" win over "<|a|>".
  std::stable_sort(added_.begin(), added_.end(),
                   [](const auto& a, const auto& b) { return lfm3ScalarCount(a.first) > lfm3ScalarCount(b.first); });
  // Lets decode tell added tokens, stored as plain text, from vocabulary tokens, stored in mapped
  // characters.
  for (const auto& [content, id] : added_) addedIds_.insert(id);

  // UTF-16 never needs more units than UTF-8 needs bytes, so this size is enough, including the
  // terminator.
  std::vector<UChar> utf16(pattern.size() + 1);
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strFromUTF8(utf16.data(), static_cast<int32_t>(utf16.size()), &length, pattern.data(),
                static_cast<int32_t>(pattern.size()), &status);
  UParseError where{};
  regex_ = std::make_unique<Pattern>();
  // Skipped if the conversion failed; the check below then reports that status, with offset 0.
  if (U_SUCCESS(status)) regex_->regex = uregex_open(utf16.data(), length, 0, &where, &status);
  if (U_FAILURE(status)) {
    throw LFM3AudioError::invalidModel(name + " pre-tokenizer pattern does not compile: " + u_errorName(status) +
                                       " at offset " + std::to_string(where.offset));
  }

  if (const auto ignore = model->find("ignore_merges"); ignore != model->end() && ignore->is_boolean()) {
    ignoreMerges_ = ignore->get<bool>();
  }
}

LFM3AudioTokenizer::TokenId LFM3AudioTokenizer::idOf(std::string_view token) const {
  // Expects the stored form of a token: for an ordinary one the mapped characters, so a leading
  // space must be given as U+0120. -1 means not found.
  const auto found = vocab_.find(token);
  return found == vocab_.end() ? -1 : found->second;
}

template <class Visit>
void LFM3AudioTokenizer::forEachPiece(std::string_view text, Visit&& visit) const {
  // Also guarantees that units is not empty when its pointer is handed to ICU.
  if (text.empty()) return;
  // The expression runs fastest over UTF-16: the text is converted once,
  // with the byte offset where each unit's scalar starts, so that matches
  // come back as byte ranges (a malformed byte reads as U+FFFD).
  auto& units = regex_->units;
  auto& offsets = regex_->offsets;
  units.clear();
  offsets.clear();
  std::size_t position = 0;
  while (position < text.size()) {
    const auto start = static_cast<std::uint32_t>(position);
    const auto byte = static_cast<unsigned char>(text[position]);
    char32_t c = byte;
    if (byte < 0x80) {
      ++position;
    } else {
      c = platform::unicode::decodeNext(text, position);
    }
    if (c < 0x10000) {
      units.push_back(static_cast<UChar>(c));
      offsets.push_back(start);
    } else {
      // Splits the scalar into a surrogate pair; 0xD7C0 is 0xD800 less the 0x40 that 0x10000
      // contributes after the shift. U+1F600 gives 0xD83D and 0xDE00, and both units get the byte
      // offset of the same scalar.
      units.push_back(static_cast<UChar>(0xD7C0 + (c >> 10)));
      units.push_back(static_cast<UChar>(0xDC00 | (c & 0x3FF)));
      offsets.push_back(start);
      offsets.push_back(start);
    }
  }
  offsets.push_back(static_cast<std::uint32_t>(text.size()));
  UErrorCode status = U_ZERO_ERROR;
  // ICU keeps a pointer to the units instead of copying them, so the vector must not change until
  // the matching is over.
  uregex_setText(regex_->regex, units.data(), static_cast<int32_t>(units.size()), &status);
  while (U_SUCCESS(status) && uregex_findNext(regex_->regex, &status)) {
    const auto start = uregex_start(regex_->regex, 0, &status);
    const auto end = uregex_end(regex_->regex, 0, &status);
    if (U_FAILURE(status)) break;
    const std::uint32_t from = offsets[static_cast<std::size_t>(start)], to = offsets[static_cast<std::size_t>(end)];
    // Empty matches are passed over, and text between matches is not visited, so it produces no
    // tokens.
    if (to > from) visit(text.substr(from, to - from));
  }
  // The expression must not keep pointing at the units.
  UErrorCode reset = U_ZERO_ERROR;
  uregex_setText(regex_->regex, u"", 0, &reset);
}

std::vector<std::string> LFM3AudioTokenizer::pretokenize(std::string_view text) const {
  std::vector<std::string> pieces;
  // Each piece is copied because it is only a view into the caller's text.
  forEachPiece(text, [&](std::string_view piece) { pieces.emplace_back(piece); });
  return pieces;
}

std::string LFM3AudioTokenizer::bytePiece(std::string_view piece) const {
  std::string word;
  word.reserve(piece.size() * 2);
  // The cast matters where char is signed: byte 0xC3 would otherwise be a negative index. Every
  // mapped character takes one or two bytes in UTF-8, which is why twice the piece's size is
  // reserved.
  for (const char c : piece) word += byteToChar_[static_cast<unsigned char>(c)];
  return word;
}

// Starts with one symbol per character and keeps joining the neighbouring pair with the lowest
// rank until no pair has one. With "a b" at rank 0 and "ab ab" at rank 1, a b a b becomes ab ab
// and then abab. Each round removes at least one symbol, so the loop ends.
std::vector<LFM3AudioTokenizer::TokenId> LFM3AudioTokenizer::bpe(std::string_view word) const {
  std::vector<std::string> symbols;
  std::size_t position = 0;
  while (position < word.size()) {
    const std::size_t start = position;
    platform::unicode::decodeNext(word, position);
    symbols.emplace_back(word.substr(start, position - start));
  }
  std::string key;
  while (symbols.size() >= 2) {
    std::int64_t best = std::numeric_limits<std::int64_t>::max();
    std::size_t bestAt = symbols.size();
    for (std::size_t i = 0; i + 1 < symbols.size(); ++i) {
      // The space cannot be confused with part of a symbol, since bytePiece has turned every space
      // into U+0120.
      key.assign(symbols[i]).append(" ").append(symbols[i + 1]);
      const auto found = ranks_.find(std::string_view(key));
      if (found != ranks_.end() && found->second < best) {
        best = found->second;
        bestAt = i;
      }
    }
    if (bestAt == symbols.size()) break;
    // Copies, because the pass below moves strings out of symbols while it still compares against
    // this pair.
    const std::string left = symbols[bestAt], right = symbols[bestAt + 1];
    std::vector<std::string> merged;
    merged.reserve(symbols.size());
    for (std::size_t i = 0; i < symbols.size();) {
      // Joins every occurrence in one pass from the left without overlap: a a a becomes aa a.
      if (i + 1 < symbols.size() && symbols[i] == left && symbols[i + 1] == right) {
        merged.push_back(left + right);
        i += 2;
      } else {
        merged.push_back(std::move(symbols[i]));
        i += 1;
      }
    }
    symbols = std::move(merged);
  }
  std::vector<TokenId> ids;
  ids.reserve(symbols.size());
  for (const auto& symbol : symbols) {
    const auto found = vocab_.find(std::string_view(symbol));
    // A symbol outside the vocabulary becomes id 0, unlike idOf, which reports -1.
    ids.push_back(found == vocab_.end() ? 0 : found->second);
  }
  return ids;
}

void LFM3AudioTokenizer::encodeOrdinary(std::string_view text, std::vector<TokenId>& out) {
  forEachPiece(text, [&](std::string_view piece) {
    if (const auto cached = cache_.find(piece); cached != cache_.end()) {
      out.insert(out.end(), cached->second.begin(), cached->second.end());
      return;
    }
    const std::string word = bytePiece(piece);
    std::vector<TokenId> ids;
    // With ignoreMerges_ set, a piece that is itself a vocabulary entry takes that id directly,
    // even if the merges would not build it.
    const auto whole = ignoreMerges_ ? vocab_.find(std::string_view(word)) : vocab_.end();
    if (whole != vocab_.end()) {
      ids.push_back(whole->second);
    } else {
      ids = bpe(word);
    }
    out.insert(out.end(), ids.begin(), ids.end());
    // The ids are moved away here, so they must already have been appended to out. Once the cache
    // is full nothing is evicted; new pieces are simply worked out each time.
    if (cache_.size() < cacheCapacity) cache_.emplace(std::string(piece), std::move(ids));
  });
}

std::vector<LFM3AudioTokenizer::TokenId> LFM3AudioTokenizer::encode(std::string_view text) {
  std::vector<TokenId> out;
  if (text.empty()) return out;
  // Where each added token next occurs at or after the cursor; an empty
  // content would match everywhere and is never searched for.
  constexpr std::size_t none = std::string_view::npos;
  std::vector<std::size_t> next(added_.size(), none);
  for (std::size_t i = 0; i < added_.size(); ++i) {
    if (!added_[i].first.empty()) next[i] = text.find(added_[i].first);
  }
  std::size_t cursor = 0;
  while (cursor < text.size()) {
    std::size_t best = none, bestAt = none;
    for (std::size_t i = 0; i < added_.size(); ++i) {
      // A token is searched for again only when its last hit lies behind the cursor. One that was
      // not found stays at none, because the rest of the text cannot contain it either.
      if (next[i] != none && next[i] < cursor) next[i] = text.find(added_[i].first, cursor);
      if (next[i] != none && (best == none || next[i] < best)) {
        best = next[i];
        bestAt = i;
      }
    }
    if (bestAt == none) {
      encodeOrdinary(text.substr(cursor), out);
      break;
    }
    // In "hi<|im_end|>" the token is found at 2, so "hi" is encoded first, then the token's id is
    // added and the cursor moves to 12, the end of the text.
    if (best > cursor) encodeOrdinary(text.substr(cursor, best - cursor), out);
    out.push_back(added_[bestAt].second);
    cursor = best + added_[bestAt].first.size();
  }
  return out;
}

std::string LFM3AudioTokenizer::decode(const std::vector<TokenId>& ids, bool skipSpecial) const {
  // Bytes of all tokens are gathered before any UTF-8 is decoded, because one character's bytes
  // may be spread over several tokens.
  std::string bytes;
  for (const TokenId id : ids) {
    if (skipSpecial && specialIds_.count(id)) continue;
    const auto found = idToToken_.find(id);
    // Unknown ids add nothing to the text.
    if (found == idToToken_.end()) continue;
    const std::string& token = found->second;
    if (addedIds_.count(id)) {
      bytes += token;
      continue;
    }
    std::size_t position = 0;
    while (position < token.size()) {
      const char32_t c = platform::unicode::decodeNext(token, position);
      // Characters that stand for no byte are dropped; the size test comes first because a token
      // may hold any code point.
      if (c < charToByte_.size() && charToByte_[c] >= 0) bytes += static_cast<char>(charToByte_[c]);
    }
  }
  // Decoding and writing again turns malformed sequences, such as a character cut off at the end
  // of the ids, into U+FFFD, so the result is valid UTF-8.
  std::string text;
  text.reserve(bytes.size());
  std::size_t position = 0;
  while (position < bytes.size()) platform::unicode::appendUtf8(text, platform::unicode::decodeNext(bytes, position));
  return text;
}

}  // namespace dezerezizi
