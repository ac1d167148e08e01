/*
 * Assembles prompt strings by joining the header's fixed markers with the caller's text, which
 * goes in unchanged, and supplies the token id sets.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioPrompts.h"

namespace dezerezizi::LFM3AudioPrompts {

std::pair<std::string, std::string> transcriptionPrompt(const std::optional<std::string>& language) {
  // A language of "French" gives "Perform ASR in French."
  const std::string system = language ? "Perform ASR in " + *language + "." : std::string("Perform ASR.");
  std::string prefix(promptStart);
  prefix += system;
  prefix += systemEndUserStart;
  return {std::move(prefix), std::string(userEndAssistantStart)};
}

std::string speechPrompt(std::string_view text, std::string_view language, std::string_view voice) {
  std::string prompt(speechPromptStart);
  prompt += language;
  // With "English" and "female" the system text reads "Perform TTS in English using a female
  // voice."
  prompt += " using a ";
  prompt += voice;
  prompt += speechSystemEnd;
  prompt += speechUserStart;
  prompt += text;
  prompt += speechPromptEnd;
  return prompt;
}

}  // namespace dezerezizi::LFM3AudioPrompts

namespace dezerezizi::LFM3AudioTokens {

const TokenSet& audioTokenIds() {
  static const TokenSet set{audioPlaceholderId, 125032};
  return set;
}

const TokenSet& transcriptionStopIds() {
  static const TokenSet set{124900, segmentEndId};
  return set;
}

TokenSet audioTokenIdsWith(std::span<const TokenId> extra) {
  TokenSet set = audioTokenIds();
  // Ids already present are ignored, and the shared set stays untouched because set is a copy.
  set.insert(extra.begin(), extra.end());
  return set;
}

}  // namespace dezerezizi::LFM3AudioTokens
