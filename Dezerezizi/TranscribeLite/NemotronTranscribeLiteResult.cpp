/*
 * Turns the flat word list into text, speaker turns and a speed figure, and maps single words to
 * and from JSON. Both text methods share one join, so a turn reads like the whole result.
 */
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteResult.h"

namespace dezerezizi {

namespace {

std::string joinedWords(const std::vector<NemotronTranscribeLiteWord>& words) {
  std::string text;
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i > 0) text += ' ';
    text += words[i].text;
  }
  return text;
}

}  // namespace

platform::json::Value NemotronTranscribeLiteWord::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("text", text)
      .field("start", start)
      .optionalField("speaker", speaker)
      .done();
}

NemotronTranscribeLiteWord NemotronTranscribeLiteWord::fromJson(const platform::json::Decoder& decoder) {
  decoder.expectObject();
  return {decoder.required<std::string>("text"), decoder.required<double>("start"),
          decoder.optional<std::int64_t>("speaker")};
}

std::string NemotronTranscribeLiteResult::Turn::text() const { return joinedWords(words); }

std::string NemotronTranscribeLiteResult::text() const { return joinedWords(words); }

std::vector<NemotronTranscribeLiteResult::Turn> NemotronTranscribeLiteResult::turns() const {
  std::vector<Turn> out;
  for (const auto& word : words) {
    // The empty test must come first, as back() needs an element. Speakers 0, 0, 1, 0 give three
    // turns, since a returning speaker opens a new one; each turn starts at its first word's time.
    if (out.empty() || out.back().speaker != word.speaker) {
      out.push_back({word.speaker, word.start, {}});
    }
    out.back().words.push_back(word);
  }
  return out;
}

double NemotronTranscribeLiteResult::rtfx() const {
  // 60 s of audio handled in 2 s gives 30.
  return timings.totalSeconds > 0 ? durationSeconds / timings.totalSeconds : 0;
}

}  // namespace dezerezizi
