// Long LuxTts targets as a chain of passes. When one pass cannot hold the
// target (fixed model shapes), it is cut into balanced spans that end after
// punctuation or a space where one is near, and each span continues from
// the audio of the span before. A pass with more pauses than its text
// allows is drawn again with other seeds, and the cleanest is kept; the
// spans are trimmed at their speech and crossfaded into one 48 kHz result.
//
//   auto result = LuxTtsContinuation::synthesize(request, tokenizer, pass, converter, stop);
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LuxTts/LuxTtsSynthesisResult.h"
#include "Dezerezizi/LuxTts/LuxTtsTokenizer.h"

namespace dezerezizi {

struct LuxTtsContinuation {
  using Ids = std::vector<std::int64_t>;
  using IdSet = std::set<std::int64_t>;

  // Half-open ranges of 10 ms analysis windows that hold speech, ascending
  // and disjoint.
  struct SpeechRuns {
    struct Run {
      std::int64_t start = 0;
      std::int64_t end = 0;
      bool operator==(const Run&) const = default;
    };
    std::vector<Run> runs;
    std::int64_t windowSize = 1;
    bool operator==(const SpeechRuns&) const = default;
  };

  // One pass of LuxTtsSynthesizer::synthesize.
  using Pass = std::function<LuxTtsSynthesisResult(const Ids& promptTokens, const Ids& textTokens,
                                                   const std::vector<float>& promptSamples, std::uint64_t seed,
                                                   float speed)>;

  struct Request {
    Ids targetTokens;
    Ids promptTokens;
    // 24 kHz, as read.
    std::vector<float> promptSamples;
    std::uint64_t seed = 0;
    int maxRedraws = 0;
    // Relative positions in [0, 1), each one more allowed pause.
    std::vector<double> extraPauses;
    float speed = 1.0f;
  };

  // The ids of "," "." ";" ":" "!" "?" "-", and those with " ".
  static IdSet pauseIds(const LuxTtsTokenizer& tokenizer);
  static IdSet breakIds(const LuxTtsTokenizer& tokenizer);

  // min(255 − P, 102), and at most floor(speed × 468 / (R / P)) when R, P
  // and speed are positive; 1 below 2.
  static int maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokens, float speed);
  // ceil(n / maxTokens) spans of at most maxTokens tokens, cut near the
  // even cut and right after a break id where the window holds one.
  static std::vector<Ids> balancedSpans(std::span<const std::int64_t> tokens, int maxTokens, const IdSet& breakIds);
  // The pause ids before the span's trailing breaks.
  static int allowedPauses(std::span<const std::int64_t> span, const IdSet& pauseIds, const IdSet& breakIds);
  // i / n for each run of three dots (at its first) and each of …"()[]«»,
  // over the text's n characters.
  static std::vector<double> extraPausePositions(std::string_view text);
  // Each position's count to the span holding its token index.
  static std::vector<int> distributePauses(std::span<const std::size_t> spanLengths, std::span<const double> positions);
  // Zeros appended or the tail dropped to frames × 256 samples.
  static void fitPrompt(std::vector<float>& samples, std::int64_t frames);
  // Whether the last token before any trailing spaces is a pause id.
  static bool endsOnPause(std::span<const std::int64_t> span, const IdSet& pauseIds, const IdSet& breakIds);
  // Windows of 10 ms whose mean square is within 45 dB of the peak's
  // square, in runs of at least 50 ms.
  static SpeechRuns speechRuns(std::span<const float> samples, int sampleRate);
  // Gaps of at least 80 ms between consecutive runs.
  static int pauseCount(const SpeechRuns& runs, int sampleRate);
  // The slice appended, its first `overlap` samples faded in over the
  // output's last ones.
  static void appendCrossfaded(std::span<const float> slice, std::vector<float>& output, std::int64_t overlap);

  // Plans the request, runs its passes with re-draws and joins the spans.
  // Throws inputTooLong for an implausible prompt before any pass, the
  // passes' errors, inferenceFailed("continuation prompt resample", …) and
  // platform::Cancelled when a stop comes before a pass.
  static LuxTtsSynthesisResult synthesize(const Request& request, const LuxTtsTokenizer& tokenizer, const Pass& pass,
                                          const AudioConverter& converter, std::stop_token stop = {});
};

}  // namespace dezerezizi
