#include "Dezerezizi/LuxTts/LuxTtsContinuation.h"

#include <algorithm>
#include <cmath>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/LuxTts/LuxTtsConstants.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "platform/dsp/Vector/VectorOps.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Errors/ExceptionText.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

namespace C = LuxTtsConstants;
using Ids = LuxTtsContinuation::Ids;
using IdSet = LuxTtsContinuation::IdSet;

namespace {

// The planning runs as the manager's own work, under its category.
const AppLogger& continuationLogger() {
  static const AppLogger instance("com.zoviva", "LuxTtsManager");
  return instance;
}

constexpr std::string_view kPauseStrings[] = {",", ".", ";", ":", "!", "?", "-"};
// floor(48000 × 0.03): the margin kept around speech at a seam, and the
// crossfade's length.
constexpr std::int64_t kSeamMargin = 1440;

// The span's best pass so far and the speech found in it.
struct SpanPass {
  LuxTtsSynthesisResult result;
  LuxTtsContinuation::SpeechRuns speech;
  int redraws = 0;
  int residualPauses = 0;
};

// Σ x² over a window, in eight running sums the compiler keeps in one
// vector register.
float windowSumOfSquares(const float* samples, std::int64_t count) {
  float lanes[8] = {};
  std::int64_t i = 0;
  for (; i + 8 <= count; i += 8) {
    for (int lane = 0; lane < 8; ++lane) lanes[lane] += samples[i + lane] * samples[i + lane];
  }
  float sum = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  for (; i < count; ++i) sum += samples[i] * samples[i];
  return sum;
}

bool holds(const IdSet& set, std::int64_t id) { return set.count(id) != 0; }

}  // namespace

IdSet LuxTtsContinuation::pauseIds(const LuxTtsTokenizer& tokenizer) {
  IdSet ids;
  for (const std::string_view text : kPauseStrings) {
    if (const auto id = tokenizer.id(text)) ids.insert(*id);
  }
  return ids;
}

IdSet LuxTtsContinuation::breakIds(const LuxTtsTokenizer& tokenizer) {
  IdSet ids = pauseIds(tokenizer);
  if (const auto space = tokenizer.id(" ")) ids.insert(*space);
  return ids;
}

int LuxTtsContinuation::maxSpanTokens(std::int64_t promptFrames, std::int64_t promptTokens, float speed) {
  double c = std::min<double>(static_cast<double>(C::maxTokens - 1) - static_cast<double>(promptTokens),
                              C::maxTargetTokensPerPass);
  if (promptFrames > 0 && promptTokens > 0 && speed > 0) {
    const double framesPerToken = static_cast<double>(promptFrames) / static_cast<double>(promptTokens);
    c = std::min(c, std::floor(static_cast<double>(speed) * C::maxSpanFrames / framesPerToken));
  }
  return c < 2 ? 1 : static_cast<int>(c);
}

std::vector<Ids> LuxTtsContinuation::balancedSpans(std::span<const std::int64_t> tokens, int maxTokens,
                                                   const IdSet& breakIds) {
  const auto n = static_cast<std::int64_t>(tokens.size());
  const std::int64_t a = std::max(maxTokens, 1);
  if (a >= n) {
    if (n == 0) return {};
    return {Ids(tokens.begin(), tokens.end())};
  }
  const std::int64_t d = (n + a - 1) / a;
  std::vector<Ids> spans;
  spans.reserve(static_cast<std::size_t>(d));
  std::int64_t e = 0;
  const std::int64_t m = std::max<std::int64_t>(a, 4) / 4;
  for (std::int64_t i = 0; i + 1 < d; ++i) {
    const std::int64_t r = d - i - 1;
    const auto g = e + static_cast<std::int64_t>(std::round(static_cast<double>(n - e) / static_cast<double>(d - i)));
    const std::int64_t lo = std::max(n - a * r, e + 1);
    const std::int64_t hi = std::min(n - r, e + a);
    std::int64_t cut = -1;
    for (std::int64_t j = std::max(lo, g - m); j <= std::min(g + m, hi); ++j) {
      if (!holds(breakIds, tokens[static_cast<std::size_t>(j - 1)])) continue;
      if (cut < 0 || std::llabs(j - g) < std::llabs(cut - g)) cut = j;
    }
    if (cut < 0) cut = std::min(hi, std::max(lo, g));
    spans.emplace_back(tokens.begin() + e, tokens.begin() + cut);
    e = cut;
  }
  spans.emplace_back(tokens.begin() + e, tokens.end());
  return spans;
}

int LuxTtsContinuation::allowedPauses(std::span<const std::int64_t> span, const IdSet& pauseIds,
                                      const IdSet& breakIds) {
  std::size_t end = span.size();
  while (end > 0 && holds(breakIds, span[end - 1])) --end;
  int count = 0;
  for (std::size_t i = 0; i < end; ++i) count += holds(pauseIds, span[i]) ? 1 : 0;
  return count;
}

std::vector<double> LuxTtsContinuation::extraPausePositions(std::string_view text) {
  std::vector<std::string> characters = platform::unicode::graphemeClusters(text);
  for (std::string& character : characters) character = platform::unicode::normalizeNfc(character);
  static const std::vector<std::string> marks = {"\u2026", "\"", "(", ")", "[", "]", "\u00AB", "\u00BB"};
  const std::size_t n = characters.size();
  std::vector<double> positions;
  for (std::size_t i = 0; i < n;) {
    if (characters[i] == "." && i + 2 < n && characters[i + 1] == "." && characters[i + 2] == ".") {
      positions.push_back(static_cast<double>(i) / static_cast<double>(n));
      i += 3;
      continue;
    }
    if (std::find(marks.begin(), marks.end(), characters[i]) != marks.end()) {
      positions.push_back(static_cast<double>(i) / static_cast<double>(n));
    }
    ++i;
  }
  return positions;
}

std::vector<int> LuxTtsContinuation::distributePauses(std::span<const std::size_t> spanLengths,
                                                      std::span<const double> positions) {
  std::vector<int> counts(spanLengths.size(), 0);
  std::size_t total = 0;
  for (const std::size_t length : spanLengths) total += length;
  if (total == 0 || counts.empty()) return counts;
  for (const double position : positions) {
    const double index = std::trunc(position * static_cast<double>(total));
    std::size_t span = 0;
    double end = static_cast<double>(spanLengths[0]);
    while (span + 1 < spanLengths.size() && !(index < end)) {
      ++span;
      end += static_cast<double>(spanLengths[span]);
    }
    ++counts[span];
  }
  return counts;
}

void LuxTtsContinuation::fitPrompt(std::vector<float>& samples, std::int64_t frames) {
  samples.resize(static_cast<std::size_t>(std::max<std::int64_t>(frames, 0)) * C::hopLength, 0.0f);
}

bool LuxTtsContinuation::endsOnPause(std::span<const std::int64_t> span, const IdSet& pauseIds,
                                     const IdSet& breakIds) {
  for (std::size_t i = span.size(); i > 0; --i) {
    const std::int64_t id = span[i - 1];
    if (holds(breakIds, id) && !holds(pauseIds, id)) continue;
    return holds(pauseIds, id);
  }
  return false;
}

LuxTtsContinuation::SpeechRuns LuxTtsContinuation::speechRuns(std::span<const float> samples, int sampleRate) {
  SpeechRuns out;
  if (sampleRate <= 0 || samples.empty()) return out;
  const std::int64_t window = sampleRate < 100 ? 1 : sampleRate / 100;
  out.windowSize = window;
  const auto count = static_cast<std::int64_t>(samples.size());
  if (count < window) return out;
  const float peak = platform::dsp::maxMagnitude(samples.data(), samples.size());
  if (!(peak > 0)) return out;
  const auto minimumRun = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(sampleRate * C::minSpeechRunSeconds / static_cast<double>(window))));
  // peak² × 10^(−45/10).
  const float threshold = peak * peak * 3.1622778e-5f;
  const std::int64_t windows = count / window;
  std::int64_t open = -1;
  for (std::int64_t i = 0; i <= windows; ++i) {
    const bool speech = i < windows && windowSumOfSquares(samples.data() + i * window, window) /
                                               static_cast<float>(window) >
                                           threshold;
    if (speech) {
      if (open < 0) open = i;
    } else if (open >= 0) {
      if (i - open >= minimumRun) out.runs.push_back({open, i});
      open = -1;
    }
  }
  return out;
}

int LuxTtsContinuation::pauseCount(const SpeechRuns& runs, int sampleRate) {
  if (runs.runs.size() < 2) return 0;
  const auto minimumGap = std::max<std::int64_t>(
      1, static_cast<std::int64_t>(std::ceil(sampleRate * C::minPauseSeconds / static_cast<double>(runs.windowSize))));
  int count = 0;
  for (std::size_t i = 1; i < runs.runs.size(); ++i) {
    if (runs.runs[i].start - runs.runs[i - 1].end >= minimumGap) ++count;
  }
  return count;
}

void LuxTtsContinuation::appendCrossfaded(std::span<const float> slice, std::vector<float>& output,
                                          std::int64_t overlap) {
  if (slice.empty()) return;
  if (output.empty()) {
    output.assign(slice.begin(), slice.end());
    return;
  }
  const std::int64_t n =
      std::min({static_cast<std::int64_t>(slice.size()), static_cast<std::int64_t>(output.size()), overlap});
  std::size_t rest = 0;
  if (n == 1) {
    output.back() = (output.back() + slice[0]) / 2.0f;
    rest = 1;
  } else if (n > 1) {
    const std::size_t base = output.size() - static_cast<std::size_t>(n);
    const auto last = static_cast<float>(n - 1);
    for (std::int64_t i = 0; i < n; ++i) {
      const float share = static_cast<float>(i) / last;
      float& sample = output[base + static_cast<std::size_t>(i)];
      sample = (1.0f - share) * sample + share * slice[static_cast<std::size_t>(i)];
    }
    rest = static_cast<std::size_t>(n);
  }
  output.insert(output.end(), slice.begin() + static_cast<std::ptrdiff_t>(rest), slice.end());
}

LuxTtsSynthesisResult LuxTtsContinuation::synthesize(const Request& request, const LuxTtsTokenizer& tokenizer,
                                                     const Pass& pass, const AudioConverter& converter,
                                                     std::stop_token stop) {
  const Ids& target = request.targetTokens;
  const float speed = request.speed;
  const auto O = static_cast<std::int64_t>(target.size());
  const auto P = static_cast<std::int64_t>(request.promptTokens.size());
  const auto L = static_cast<std::int64_t>(request.promptSamples.size());
  const std::int64_t R = (std::min<std::int64_t>(L, C::maxPromptSamples) + 128) / C::hopLength;
  const IdSet pauses = pauseIds(tokenizer);
  const IdSet breaks = breakIds(tokenizer);

  // Planning: one pass when it holds the target, else balanced spans.
  bool onePass = false;
  if (O <= C::maxTargetTokensPerPass && O + P + 1 <= C::maxTokens) {
    if (L < 128 || P == 0 || speed <= 0) {
      onePass = true;  // the pass reports the problem
    } else {
      const double g = std::ceil(static_cast<double>(R) / static_cast<double>(P) * static_cast<double>(O) /
                                 static_cast<double>(speed));
      onePass = static_cast<double>(R) + g <= C::maxFrames && g <= C::vocoderBuckets.back();
    }
  }
  std::vector<Ids> spans;
  if (onePass) {
    spans.push_back(target);
  } else {
    const int f = maxSpanTokens(R, P, speed);
    const double h = static_cast<double>(R) / static_cast<double>(std::max<std::int64_t>(P, 1));
    if (h > C::maxFramesPerToken || std::isnan(h) || f < C::minSpanTokens) {
      throw LuxTtsError::inputTooLong("prompt yields " + diarization::fixedText(h, 1) + " mel frames per token (plausible \u2264 " +
                                      std::to_string(static_cast<int>(C::maxFramesPerToken)) + ") at speed " +
                                      diarization::decimalText(speed) + ", leaving spans of " + std::to_string(f) +
                                      " tokens (minimum " + std::to_string(C::minSpanTokens) +
                                      "); trim prompt silence or check that the transcript matches the clip");
    }
    spans = balancedSpans(target, f, breaks);
    continuationLogger().info("LuxTTS continuation synthesis: " + std::to_string(O) + " target tokens in " +
                              std::to_string(spans.size()) + " balanced spans (\u2264 " + std::to_string(f) +
                              " tokens each)");
  }
  std::vector<std::size_t> lengths;
  for (const Ids& span : spans) lengths.push_back(span.size());
  const std::vector<int> extra = distributePauses(lengths, request.extraPauses);
  LuxTtsSynthesisResult joined;
  if (spans.empty()) return joined;

  Ids promptTokens = request.promptTokens;
  std::vector<float> promptSamples = request.promptSamples;
  const std::size_t N = spans.size();
  for (std::size_t k = 0; k < N; ++k) {
    const Ids& span = spans[k];
    const int allowed = extra[k] + allowedPauses(span, pauses, breaks);
    const std::string label = "span " + std::to_string(k + 1) + "/" + std::to_string(N);
    const float spanSpeed = k == 0 ? speed : C::defaultSpeed;
    const std::uint64_t spanSeed = request.seed + C::seedStridePerSpan * k;
    const auto run = [&](std::uint64_t seed) {
      platform::throwIfCancelled(stop);
      SpanPass candidate;
      candidate.result = pass(promptTokens, span, promptSamples, seed, spanSpeed);
      candidate.speech = speechRuns(candidate.result.samples, candidate.result.sampleRate);
      candidate.residualPauses =
          std::max(0, pauseCount(candidate.speech, candidate.result.sampleRate) - allowed);
      return candidate;
    };

    SpanPass kept = run(spanSeed);
    if (kept.residualPauses >= 1 && request.maxRedraws > 0) {
      int attempts = 0;
      for (;;) {
        ++attempts;
        continuationLogger().info("LuxTTS " + label + ": " + std::to_string(kept.residualPauses) +
                                  " spurious pause(s) beyond the " + std::to_string(allowed) +
                                  " the text allows; re-drawing (attempt " + std::to_string(attempts) + ")");
        SpanPass candidate = run(spanSeed + static_cast<std::uint64_t>(attempts));
        const int count = candidate.residualPauses;
        if (count < kept.residualPauses) kept = std::move(candidate);
        if (count == 0 || attempts == request.maxRedraws) break;
      }
      if (kept.residualPauses >= 1) {
        continuationLogger().warning("LuxTTS " + label + ": " + std::to_string(kept.residualPauses) +
                                     " spurious pause(s) remain after " + std::to_string(attempts) +
                                     " re-draws; keeping the cleanest pass");
      }
      kept.redraws = attempts;
    }

    if (N == 1) {
      kept.result.redraws = kept.redraws;
      kept.result.residualPauses = kept.residualPauses;
      return std::move(kept.result);
    }

    joined.generatedFrames += kept.result.generatedFrames;
    joined.redraws += kept.redraws;
    joined.residualPauses += kept.residualPauses;
    if (k == 0) joined.promptFrames = kept.result.promptFrames;

    const std::vector<float>& samples = kept.result.samples;
    const auto count = static_cast<std::int64_t>(samples.size());
    std::int64_t from = 0;
    std::int64_t to = count;
    const auto& runs = kept.speech.runs;
    if (!runs.empty()) {
      const std::int64_t window = kept.speech.windowSize;
      if (k > 0) from = std::max<std::int64_t>(0, window * runs.front().start - kSeamMargin);
      if (k + 1 < N && !endsOnPause(span, pauses, breaks)) to = std::min(count, window * runs.back().end + kSeamMargin);
      to = std::max(to, from);
    }
    appendCrossfaded(std::span<const float>(samples).subspan(static_cast<std::size_t>(from),
                                                             static_cast<std::size_t>(to - from)),
                     joined.samples, kSeamMargin);

    if (k + 1 < N) {
      std::vector<float> next;
      if (!samples.empty()) {
        if (kept.result.sampleRate == C::promptSampleRate) {
          next = samples;
        } else {
          try {
            next = converter.resample(samples, static_cast<double>(kept.result.sampleRate),
                                      std::min<std::int64_t>(count, AudioConverter::bufferChunkLimit));
          } catch (...) {
            throw LuxTtsError::inferenceFailed("continuation prompt resample",
                                               platform::exceptionText(std::current_exception()));
          }
        }
      }
      fitPrompt(next, kept.result.generatedFrames);
      promptSamples = std::move(next);
      promptTokens = span;
    }
  }
  joined.sampleRate = C::outputSampleRate;
  joined.featuresLength = joined.promptFrames + joined.generatedFrames;
  return joined;
}

}  // namespace dezerezizi
