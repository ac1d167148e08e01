/*
 * Builds a token-to-id map from vocabulary text and encodes character lists with it into arrays of
 * one fixed length. Loading goes from fromFile through parse to the constructor, which looks up
 * the four special ids once, so a constructed tokenizer has them all. Encoding is const and shares
 * nothing but that map and those ids.
 */
#include "Dezerezizi/TtsLanguages/Mandarin/MandarinBertTokenizer.h"

#include <limits>
#include <stdexcept>

#include "Dezerezizi/TtsFrontEnd/TtsText.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::missingSpecialToken(std::string token) {
  LoadError error(Kind::missingSpecialToken, "BERT vocab is missing required special token '" + token + "'");
  // The message is built from the token before the token is moved into the error.
  error.token_ = std::move(token);
  return error;
}

MandarinBertTokenizer::LoadError MandarinBertTokenizer::LoadError::emptyVocab(std::filesystem::path file) {
  LoadError error(Kind::emptyVocab, "BERT vocab at " + file.string() + " is empty");
  error.file_ = std::move(file);
  return error;
}

MandarinBertTokenizer::MandarinBertTokenizer(Vocab vocab) : vocab_(std::move(vocab)) {
  const auto idOf = [&](const char* token) {
    const auto found = vocab_.find(std::string_view(token));
    if (found == vocab_.end()) throw LoadError::missingSpecialToken(token);
    return found->second;
  };
  // The order of these lookups decides which token is named when several are missing.
  clsId_ = idOf("[CLS]");
  sepId_ = idOf("[SEP]");
  padId_ = idOf("[PAD]");
  unkId_ = idOf("[UNK]");
}

MandarinBertTokenizer MandarinBertTokenizer::parse(std::string_view text, const std::filesystem::path& file) {
  if (text.empty()) throw LoadError::emptyVocab(file);
  Vocab vocab;
  // A rough guess of four bytes per line, to limit rehashing; the map still grows when lines are
  // shorter.
  vocab.reserve(text.size() / 4);
  std::int64_t number = 0;
  // The id advances for each line, blank ones included, so ids stay equal to zero-based line
  // numbers. For "a\nb\n" the starts are 0, 2 and 4: a gets 0, b gets 1, and at 4, the text's
  // size, the loop breaks. For "a\nb" the start moves past the size and the loop ends by itself.
  for (std::size_t start = 0; start <= text.size(); ++number) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The piece after a final line break is no line of its own.
    if (last && line.empty() && start == text.size() && number > 0) break;
    // The counter is 64 bits wide so that this test can see the overflow before the narrowing
    // cast.
    if (number > std::numeric_limits<std::int32_t>::max()) {
      throw std::runtime_error("BERT vocab at " + file.string() + " has more lines than token ids");
    }
    vocab.insert_or_assign(mandarin::canonicalKey(line), static_cast<std::int32_t>(number));
    start = end + 1;
  }
  return MandarinBertTokenizer(std::move(vocab));
}

MandarinBertTokenizer MandarinBertTokenizer::fromFile(const std::filesystem::path& file) {
  return parse(platform::files::readUtf8TextFile(file), file);
}

// One body serves both public overloads, since string and string_view each convert to a view. With
// maxLength 6, the characters 你, space, 好 give [CLS] 你 好 [SEP] [PAD] [PAD], mask 1 1 1 1 0 0 and
// positions 1, 2, 2.
template <class Character>
MandarinBertTokenizer::Encoded MandarinBertTokenizer::encodeCharacters(std::span<const Character> characters,
                                                                       int maxLength) const {
  if (maxLength < 2) throw std::invalid_argument("BERT sequence length must be at least 2");
  const auto length = static_cast<std::size_t>(maxLength);
  Encoded encoded;
  encoded.inputIds.reserve(length);
  encoded.inputIds.push_back(clsId_);
  encoded.tokenPositionForChar.reserve(characters.size());
  for (const Character& character : characters) {
    const std::string_view text(character);
    // White space takes no id; it records the slot the next token would fill, which is that of
    // [SEP] when no token follows. An empty entry is not white space and does take a slot.
    if (mandarin::isWhiteSpace(ttstext::firstScalar(text)) && !text.empty()) {
      encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
      continue;
    }
    // Keeps the last slot for [SEP]. With maxLength 2 no character gets a token.
    if (encoded.inputIds.size() >= length - 1) break;
    encoded.tokenPositionForChar.push_back(static_cast<int>(encoded.inputIds.size()));
    const std::int32_t* id = mandarin::findCanonical(vocab_, text);
    encoded.inputIds.push_back(id ? *id : unkId_);
  }
  encoded.inputIds.push_back(sepId_);
  // The mask is set while the array holds only real tokens; after the padding below its size would
  // cover [PAD] too. At most maxLength ids exist here, so both resizes only grow.
  encoded.attentionMask.assign(encoded.inputIds.size(), 1);
  encoded.inputIds.resize(length, padId_);
  encoded.attentionMask.resize(length, 0);
  encoded.tokenTypeIds.assign(length, 0);
  return encoded;
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(std::span<const std::string> characters,
                                                             int maxLength) const {
  return encodeCharacters(characters, maxLength);
}

MandarinBertTokenizer::Encoded MandarinBertTokenizer::encode(std::span<const std::string_view> characters,
                                                             int maxLength) const {
  return encodeCharacters(characters, maxLength);
}

}  // namespace dezerezizi
