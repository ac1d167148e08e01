/*
 * Converts transcription results to and from JSON and joins token pieces into timed words. The
 * field names written by each toJson are the ones its fromJson reads, so a renamed key has to
 * change on both sides. Required fields are read with required, while the optional ones of
 * ASRResult stay unset when absent.
 */
#include "Dezerezizi/ASR/ASRResult.h"

namespace dezerezizi {

platform::json::Value TokenTiming::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("token", token)
      .field("tokenId", tokenId)
      .field("startTime", startTime)
      .field("endTime", endTime)
      .field("confidence", confidence)
      .done();
}

TokenTiming TokenTiming::fromJson(const platform::json::Decoder& decoder) {
  TokenTiming timing;
  timing.token = decoder.required<std::string>("token");
  timing.tokenId = decoder.required<std::int64_t>("tokenId");
  timing.startTime = decoder.required<double>("startTime");
  timing.endTime = decoder.required<double>("endTime");
  timing.confidence = decoder.required<float>("confidence");
  return timing;
}

platform::json::Value WordTiming::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("word", word)
      .field("startTime", startTime)
      .field("endTime", endTime)
      .done();
}

WordTiming WordTiming::fromJson(const platform::json::Decoder& decoder) {
  WordTiming timing;
  timing.word = decoder.required<std::string>("word");
  timing.startTime = decoder.required<double>("startTime");
  timing.endTime = decoder.required<double>("endTime");
  return timing;
}

namespace {
constexpr std::string_view wordMark = "\u2581";

std::string trimSpacesAndTabs(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  // Text made of nothing but spaces and tabs gives an empty string. Other white space, such as a
  // newline, is kept.
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}
}  // namespace

std::vector<WordTiming> WordTiming::fromTokenTimings(const std::vector<TokenTiming>& tokens) {
  std::vector<WordTiming> words;
  std::string current;
  double start = 0;
  double end = 0;
  // Finishes the word being built, with the start and end held at that moment. Blank text is
  // dropped instead of becoming an empty word, which makes it harmless to call before the first
  // word.
  auto close = [&] {
    std::string trimmed = trimSpacesAndTabs(current);
    if (!trimmed.empty()) words.push_back({std::move(trimmed), start, end});
    current.clear();
  };
  for (const TokenTiming& token : tokens) {
    const std::string& text = token.token;
    // A skipped piece neither ends the current word nor moves its end time, so "he", "<blank>",
    // "llo" still gives one word.
    if (text.empty() || text == "<blank>" || text == "<pad>" || text == "<unk>") continue;
    const bool marked = text.starts_with(wordMark);
    if (marked || text.front() == ' ') {
      close();
      // The mark takes several bytes and the space one, hence the two lengths. For example "▁he"
      // at 0.00 to 0.08, "llo" at 0.08 to 0.16 and "▁a" at 0.16 to 0.24 give "hello" from 0.00 to
      // 0.16 and "a" from 0.16 to 0.24.
      current = text.substr(marked ? wordMark.size() : 1);
      start = token.startTime;
      end = token.endTime;
    } else if (!current.empty()) {
      current += text;
      end = token.endTime;
    } else {
      // Reached by a first piece without a mark, and by the piece after a lone mark, which left
      // the text empty. The start time is then taken from this piece, not from the mark.
      current = text;
      start = token.startTime;
      end = token.endTime;
    }
  }
  // No later piece closes the last word, so it would be lost without this call.
  close();
  return words;
}

ASRResult ASRResult::withRescoring(std::string newText, std::optional<std::vector<std::string>> detectedTerms,
                                   std::optional<std::vector<std::string>> appliedTerms,
                                   std::optional<std::vector<RescoringResult>> replacements) const {
  // Everything not replaced below is carried over, so the confidence and token timings still
  // describe the text before rescoring.
  ASRResult result = *this;
  result.text = std::move(newText);
  result.ctcDetectedTerms = std::move(detectedTerms);
  result.ctcAppliedTerms = std::move(appliedTerms);
  result.ctcReplacements = std::move(replacements);
  return result;
}

platform::json::Value ASRResult::toJson(const platform::json::Encoder& encoder) const {
  return platform::json::ObjectWriter(encoder)
      .field("text", text)
      .field("confidence", confidence)
      .field("duration", duration)
      .field("processingTime", processingTime)
      .optionalField("tokenTimings", tokenTimings)
      .optionalField("performanceMetrics", performanceMetrics)
      .optionalField("ctcDetectedTerms", ctcDetectedTerms)
      .optionalField("ctcAppliedTerms", ctcAppliedTerms)
      .optionalField("ctcReplacements", ctcReplacements)
      .done();
}

ASRResult ASRResult::fromJson(const platform::json::Decoder& decoder) {
  ASRResult result;
  result.text = decoder.required<std::string>("text");
  result.confidence = decoder.required<float>("confidence");
  result.duration = decoder.required<double>("duration");
  result.processingTime = decoder.required<double>("processingTime");
  result.tokenTimings = decoder.optional<std::vector<TokenTiming>>("tokenTimings");
  result.performanceMetrics = decoder.optional<ASRPerformanceMetrics>("performanceMetrics");
  result.ctcDetectedTerms = decoder.optional<std::vector<std::string>>("ctcDetectedTerms");
  result.ctcAppliedTerms = decoder.optional<std::vector<std::string>>("ctcAppliedTerms");
  result.ctcReplacements = decoder.optional<std::vector<RescoringResult>>("ctcReplacements");
  return result;
}

}  // namespace dezerezizi
