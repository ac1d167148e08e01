// The NeuTts prompt: a speaker reference's transcript and the text to speak
// (with an emotion tag between them unless neutral) framed by the text
// tokens, then the speech-start token and the reference's codes as speech
// tokens, which the language model continues in that voice. Also the
// speaker reference file, the special-token lookup and the way back from
// generated tokens to codec codes.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/NeuTts/NeuTtsBpeTokenizer.h"

namespace dezerezizi::NeuTtsPrompt {

// "samples/<label>.json": one JSON object with "codes" (integers, one per
// 20 ms of the reference recording) and "text" (its transcript); other
// members are ignored.
struct SpeakerReference {
  std::vector<std::int64_t> codes;
  std::string text;
  bool operator==(const SpeakerReference&) const = default;

  // Read and nlohmann's decoding errors pass unchanged.
  static SpeakerReference read(const std::filesystem::path& file);
  static SpeakerReference fromJson(std::string_view json);
};

class PromptError : public std::exception {
 public:
  enum class Kind { unknownSpeaker, unknownEmotion, missingSpecialToken, promptTooLong };

  // "Unknown speaker '<name>'. Available: amber, basil, coral, dune".
  static PromptError unknownSpeaker(std::string name);
  static PromptError unknownEmotion(std::string name);
  // "Special token <token> missing from tokenizer vocabulary".
  static PromptError missingSpecialToken(std::string token);
  // "Prompt is <length> tokens; prefill window is <limit>. Use shorter text."
  static PromptError promptTooLong(std::int64_t length, std::int64_t limit);

  Kind kind() const noexcept { return kind_; }
  // The name or token text of the first three kinds.
  const std::string& text() const noexcept { return text_; }
  std::int64_t length() const noexcept { return length_; }
  std::int64_t limit() const noexcept { return limit_; }
  const std::string& localizedDescription() const noexcept { return description_; }
  const char* what() const noexcept override { return description_.c_str(); }

 private:
  PromptError(Kind kind, std::string text, std::int64_t length, std::int64_t limit, std::string description)
      : kind_(kind), text_(std::move(text)), length_(length), limit_(limit), description_(std::move(description)) {}
  Kind kind_;
  std::string text_;
  std::int64_t length_ = 0;
  std::int64_t limit_ = 0;
  std::string description_;
};

inline constexpr std::string_view textPromptStart = "<|TEXT_PROMPT_START|>";
inline constexpr std::string_view textPromptEnd = "<|TEXT_PROMPT_END|>";
inline constexpr std::string_view speechGenerationStart = "<|SPEECH_GENERATION_START|>";
inline constexpr std::string_view speechGenerationEnd = "<|SPEECH_GENERATION_END|>";
// Code c is this token's id + c.
inline constexpr std::string_view firstSpeechToken = "<|speech_0|>";

// "<|" + the emotion in upper case + "|>".
std::string emotionTag(std::string_view emotion);

// The added token's id, else the vocabulary's; missingSpecialToken.
std::int64_t tokenId(std::string_view token, const NeuTtsBpeTokenizer& tokenizer);

// Curly single and double quotes made straight, then NFKC.
std::string normalizeText(std::string_view text);

// Throws PromptError: unknownEmotion (exact, case-sensitive match),
// missingSpecialToken (emotion tag, "<|speech_0|>", then the three framing
// tokens, in that order), promptTooLong beyond 768 tokens. The split
// pattern's RegexError passes unchanged.
std::vector<std::int64_t> build(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                std::span<const std::int64_t> referenceCodes, std::string_view referenceText,
                                std::string_view emotion);

// The codes of the speech tokens among the generated ones, in order; text
// tokens and the stop token are dropped. missingSpecialToken without
// "<|speech_0|>".
std::vector<std::int64_t> speechCodes(const NeuTtsBpeTokenizer& tokenizer, std::span<const std::int64_t> generated);

}  // namespace dezerezizi::NeuTtsPrompt
