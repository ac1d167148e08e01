/*
 * Builds the token prompt for the language model and turns its generated tokens back into codec
 * codes. SpeakerReference supplies the voice's codes and transcript, checked while decoding, and
 * build joins them with the normalized text and the framing tokens. The speech token for code 0 is
 * the shared base: build adds it to each code and speechCodes subtracts it, so both depend on
 * speech tokens having consecutive ids. Bad input is reported through PromptError or the JSON
 * library's own exceptions.
 */
#include "Dezerezizi/NeuTts/NeuTtsPrompt.h"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>

#include "Dezerezizi/NeuTts/NeuTtsConstants.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi::NeuTtsPrompt {

namespace {

template <std::size_t N>
std::string neuTtsJoinedLabels(const std::array<std::string_view, N>& labels) {
  std::string out;
  for (const std::string_view label : labels) {
    if (!out.empty()) out += ", ";
    out += label;
  }
  return out;
}

// A reference code as JSON decoding reads an integer: any other number,
// or one past 64 bits, is a decoding error rather than a rounded code.
std::int64_t neuTtsReferenceCode(const nlohmann::json& value) {
  // Rejects 3.0 and also an integer too large for unsigned 64 bits, which the parser stores as a
  // floating-point number.
  if (!value.is_number_integer()) {
    throw nlohmann::json::type_error::create(302, "type must be an integer, but is " + std::string(value.type_name()),
                                             &value);
  }
  // The parser keeps non-negative integers as unsigned. Without this check 9223372036854775808
  // would turn negative in the conversion below, and the range error would name the wrong code.
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw nlohmann::json::out_of_range::create(406, "code " + value.dump() + " does not fit 64 bits", &value);
  }
  const auto code = value.get<std::int64_t>();
  // The prompt turns a code into the speech token at that offset: one
  // outside the codebook would name another token, or none.
  if (code < 0 || code >= NeuTtsConstants::codebookSize) {
    throw nlohmann::json::out_of_range::create(
        406, "code " + std::to_string(code) + " is outside 0 to " + std::to_string(NeuTtsConstants::codebookSize - 1),
        &value);
  }
  return code;
}

// Curly quotes to straight ones; the four are three bytes each in UTF-8.
std::string neuTtsStraightQuotes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    const std::string_view rest = text.substr(at);
    // A match cannot begin inside another character, since the first byte of these quotes is a
    // UTF-8 lead byte. Other characters are copied byte by byte and stay intact.
    if (rest.starts_with("\u2018") || rest.starts_with("\u2019")) {
      out += '\'';
      at += 3;
    } else if (rest.starts_with("\u201C") || rest.starts_with("\u201D")) {
      out += '"';
      at += 3;
    } else {
      out += text[at++];
    }
  }
  return out;
}

}  // namespace

SpeakerReference SpeakerReference::fromJson(std::string_view json) {
  const nlohmann::json root = nlohmann::json::parse(json);
  SpeakerReference reference;
  // Throws when the root is not an object or has no such member.
  const nlohmann::json& codes = root.at("codes");
  // Needed because the loop below would also accept an object and walk over its values. An empty
  // array passes and gives a reference without codes.
  if (!codes.is_array()) {
    throw nlohmann::json::type_error::create(302, "type must be array, but is " + std::string(codes.type_name()),
                                             &codes);
  }
  reference.codes.reserve(codes.size());
  for (const nlohmann::json& code : codes) reference.codes.push_back(neuTtsReferenceCode(code));
  reference.text = root.at("text").get<std::string>();
  return reference;
}

SpeakerReference SpeakerReference::read(const std::filesystem::path& file) {
  return fromJson(platform::files::readWholeFile(file));
}

PromptError PromptError::unknownSpeaker(std::string name) {
  // The description is put together before name is moved into the error; the other factories keep
  // this order too.
  std::string description =
      "Unknown speaker '" + name + "'. Available: " + neuTtsJoinedLabels(NeuTtsConstants::speakers);
  return PromptError(Kind::unknownSpeaker, std::move(name), 0, 0, std::move(description));
}

PromptError PromptError::unknownEmotion(std::string name) {
  std::string description =
      "Unknown emotion '" + name + "'. Available: " + neuTtsJoinedLabels(NeuTtsConstants::emotions);
  return PromptError(Kind::unknownEmotion, std::move(name), 0, 0, std::move(description));
}

PromptError PromptError::missingSpecialToken(std::string token) {
  std::string description = "Special token " + token + " missing from tokenizer vocabulary";
  return PromptError(Kind::missingSpecialToken, std::move(token), 0, 0, std::move(description));
}

PromptError PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
  return PromptError(Kind::promptTooLong, {}, length, limit,
                     "Prompt is " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) +
                         ". Use shorter text.");
}

std::string emotionTag(std::string_view emotion) {
  std::string tag = "<|";
  // Changes ASCII letters only, independent of the locale: "happy" becomes "<|HAPPY|>".
  for (const char c : emotion) tag += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  return tag + "|>";
}

std::int64_t tokenId(std::string_view token, const NeuTtsBpeTokenizer& tokenizer) {
  if (const auto added = tokenizer.addedTokens().find(token); added != tokenizer.addedTokens().end()) {
    return added->second;
  }
  if (const auto entry = tokenizer.vocab().find(token); entry != tokenizer.vocab().end()) return entry->second;
  throw PromptError::missingSpecialToken(std::string(token));
}

std::string normalizeText(std::string_view text) {
  // NFKC has no mapping for the four curly quotes, so it would leave them as they are; the
  // replacement has to be its own step.
  return platform::unicode::normalizeNfkc(neuTtsStraightQuotes(text));
}

std::vector<std::int64_t> build(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                std::span<const std::int64_t> referenceCodes, std::string_view referenceText,
                                std::string_view emotion) {
  const auto& emotions = NeuTtsConstants::emotions;
  if (std::find(emotions.begin(), emotions.end(), emotion) == emotions.end()) {
    throw PromptError::unknownEmotion(std::string(emotion));
  }
  const std::string reference = normalizeText(referenceText);
  const std::string spoken = normalizeText(text);

  std::vector<std::int64_t> textTokens;
  // Neutral has no tag: transcript and text are encoded as one string, joined by a space. With a
  // tag the two sides are encoded separately, without that space, so no token spans the tag.
  if (emotion == NeuTtsConstants::defaultEmotion) {
    textTokens = tokenizer.encode(reference + " " + spoken);
  } else {
    const std::int64_t tag = tokenId(emotionTag(emotion), tokenizer);
    textTokens = tokenizer.encode(reference);
    textTokens.push_back(tag);
    const std::vector<std::int64_t> rest = tokenizer.encode(spoken);
    textTokens.insert(textTokens.end(), rest.begin(), rest.end());
  }

  const std::int64_t speech0 = tokenId(firstSpeechToken, tokenizer);
  const std::int64_t start = tokenId(textPromptStart, tokenizer);
  const std::int64_t end = tokenId(textPromptEnd, tokenizer);
  const std::int64_t generationStart = tokenId(speechGenerationStart, tokenizer);

  std::vector<std::int64_t> prompt;
  // The 3 counts start, end and generationStart.
  prompt.reserve(textTokens.size() + referenceCodes.size() + 3);
  prompt.push_back(start);
  prompt.insert(prompt.end(), textTokens.begin(), textTokens.end());
  prompt.push_back(end);
  prompt.push_back(generationStart);
  // With speech0 at 1000, code 7 becomes 1007. The codes are not checked again here; fromJson has
  // already limited them to the codebook.
  for (const std::int64_t code : referenceCodes) prompt.push_back(speech0 + code);
  const auto length = static_cast<std::int64_t>(prompt.size());
  // Exactly 768 tokens pass. The framing takes 3, so a 10 second reference of 500 codes leaves 265
  // tokens for transcript, tag and text together.
  if (length > NeuTtsConstants::prefillWindow) throw PromptError::promptTooLong(length, NeuTtsConstants::prefillWindow);
  return prompt;
}

std::vector<std::int64_t> speechCodes(const NeuTtsBpeTokenizer& tokenizer, std::span<const std::int64_t> generated) {
  const std::int64_t speech0 = tokenId(firstSpeechToken, tokenizer);
  std::vector<std::int64_t> codes;
  codes.reserve(generated.size());
  for (const std::int64_t token : generated) {
    const std::int64_t code = token - speech0;
    // With speech0 at 1000, token 1007 gives code 7, while 999 (code -1) and 66536 (code 65536)
    // are dropped. The result may be empty, which the synthesizer reports as an error.
    if (code >= 0 && code < NeuTtsConstants::codebookSize) codes.push_back(code);
  }
  return codes;
}

}  // namespace dezerezizi::NeuTtsPrompt
