/*
 * Turns the encoder frames of one window into tokens with frames, durations and confidences.
 * decode picks a start frame, then alternates between the joint network, which proposes a token
 * and a skip, and the prediction network, which advances only when a token is recorded. The static
 * filters may swap a proposed token before it is recorded. An optional second pass works on the
 * last frames, and what the next window needs is written back into the caller's state at the end.
 */
#include "Dezerezizi/ASR/TdtDecoderV3.h"

#include <algorithm>
#include <cmath>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

using platform::ml::MultiArray;

namespace {

// The finite check comes first because std::clamp would let a NaN through.
float clampedConfidence(float probability) {
  if (!std::isfinite(probability)) return 0;
  return std::clamp(probability, 0.0f, 1.0f);
}

// The pointer refers into the vocabulary itself, so it holds only while that entry exists; null
// means no vocabulary or an unknown id.
const std::string* textOf(const Vocabulary* vocabulary, std::int64_t token) {
  if (!vocabulary) return nullptr;
  auto found = vocabulary->find(token);
  return found == vocabulary->end() ? nullptr : &found->second;
}

// Drops the marker wherever it occurs, so that it cannot sway the character check in
// applyFrenchTokenFilter.
std::string withoutWordMarks(const std::string& text) {
  std::string out;
  const std::string_view mark = ASRConstants::wordBoundaryMarker;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, mark.size(), mark) == 0) {
      i += mark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

const std::set<std::int64_t>& TdtDecoderV3::defaultPunctuationTokenIds() {
  static const std::set<std::int64_t> ids{7883, 7956, 8020};
  return ids;
}

const std::set<std::int64_t>& TdtDecoderV3::frenchSuppressedTokenIds() {
  static const std::set<std::int64_t> ids{506,  1502, 575,  1976, 2530, 1180, 3247, 1868, 1050, 7603, 1974,
                                          5831, 1647, 3109, 924,  4020, 4250, 1714, 4908, 4223, 6167, 2783,
                                          4396, 3357, 4611, 3470, 6843, 4333, 4980, 1491, 3592, 2681, 1960,
                                          547,  2336, 750,  1842, 3285, 3629, 1103, 4384, 1535, 4421, 5726};
  return ids;
}

std::int64_t TdtDecoderV3::durationForBin(std::int64_t binIndex, const std::vector<std::int64_t>& durationBins) {
  // Tested while still signed, so a negative index is refused instead of becoming a huge offset.
  // With the default bins, index 3 gives a skip of 3 frames.
  if (binIndex < 0 || binIndex >= static_cast<std::int64_t>(durationBins.size()))
    throw ASRError::processingFailed("Duration bin index out of range: " + std::to_string(binIndex));
  return durationBins[static_cast<std::size_t>(binIndex)];
}

// Token and confidence change together or not at all: if an input is missing, the text is unknown
// or no candidate fits, both stay as they were. The duration predicted with the first choice
// remains in force either way.
void TdtDecoderV3::applyLanguageFilter(std::int64_t& token, float& confidence,
                                       const std::optional<std::vector<std::int64_t>>& topKIds,
                                       const std::optional<std::vector<float>>& topKLogits,
                                       std::optional<Language> language, const Vocabulary* vocabulary,
                                       std::int64_t blankId) {
  if (token == blankId || !language || !vocabulary || vocabulary->empty()) return;
  if (!topKIds || !topKLogits || topKIds->empty() || topKLogits->empty()) return;
  const std::string* text = textOf(vocabulary, token);
  if (!text) return;
  const Script wanted = script(*language);
  if (TokenLanguageFilter::isCompatible(*text, wanted)) return;
  std::vector<int> ids(topKIds->begin(), topKIds->end());
  auto choice = TokenLanguageFilter::filterTopK(ids, *topKLogits, *vocabulary, wanted);
  if (!choice) return;
  token = choice->tokenId;
  confidence = clampedConfidence(choice->probability);
}

void TdtDecoderV3::applyFrenchTokenFilter(std::int64_t& token, float& confidence,
                                          const std::optional<std::vector<std::int64_t>>& topKIds,
                                          const std::optional<std::vector<float>>& topKLogits,
                                          const Vocabulary* vocabulary, std::int64_t blankId) {
  if (!vocabulary || !topKIds || !topKLogits || token == blankId) return;
  const auto& suppressed = frenchSuppressedTokenIds();
  if (!suppressed.contains(token)) return;
  const std::size_t n = std::min(topKIds->size(), topKLogits->size());
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t candidate = (*topKIds)[i];
    // Leaving out the blank means a suppressed token is replaced by another token or kept, but
    // never turned into silence.
    if (candidate == blankId || suppressed.contains(candidate)) continue;
    const std::string* text = textOf(vocabulary, candidate);
    if (!text) continue;
    const std::string bare = withoutWordMarks(*text);
    if (!bare.empty() && TokenLanguageFilter::hasNonLatinCharacter(bare)) continue;
    // The strict comparison lets the earlier candidate win a tie.
    if (!best || (*topKLogits)[i] > (*topKLogits)[*best]) best = i;
  }
  if (!best) return;
  const auto& logits = *topKLogits;
  // Softmax over the top candidates only, so the confidence is relative to them. Subtracting the
  // maximum keeps exp from overflowing: logits 2, 1, 0 become 1, 0.368, 0.135 with sum 1.503, and
  // choosing the second gives about 0.245.
  const float m = *std::max_element(logits.begin(), logits.end());
  float sum = 0;
  for (float l : logits) sum += std::exp(l - m);
  token = (*topKIds)[*best];
  confidence = sum > 0 ? std::exp(logits[*best] - m) / sum : 0.0f;
}

// Punctuation ids are checked first, so they count even without a vocabulary. A token whose text
// is unknown is not a continuation, which ends the end-of-input pass of a window that is not the
// last.
bool TdtDecoderV3::isContinuationToken(std::int64_t token, const Vocabulary* vocabulary,
                                       const std::optional<std::set<std::int64_t>>& punctuationTokenIds) {
  if (punctuationTokenIds && punctuationTokenIds->contains(token)) return true;
  if (!vocabulary || vocabulary->empty()) return false;
  const std::string* text = textOf(vocabulary, token);
  if (!text) return false;
  return !text->starts_with(ASRConstants::wordBoundaryMarker) && !text->starts_with(' ');
}

TdtHypothesis TdtDecoderV3::decode(const TdtDecodeArguments& a, const platform::ml::Model& decoderModel,
                                   const platform::ml::Model& jointModel, TdtDecoderState& state,
                                   std::stop_token stop) {
  const TdtConfig& tdt = config.tdtConfig();
  const std::int64_t blankId = tdt.blankId;

  TdtHypothesis hypothesis;
  hypothesis.decState = state;
  if (a.encoderSequenceLength < 2) return hypothesis;

  const EncoderFrameView view(a.encoderOutput, a.encoderSequenceLength, config.encoderHiddenSize());
  hypothesis.lastToken = state.lastToken;

  std::int64_t t = 0;
  if (a.startFrame) {
    t = *a.startFrame;
  } else if (!state.timeJump) {
    t = a.contextFrames;
  } else if (*state.timeJump == 0 && a.contextFrames == 0) {
    t = 25;
  } else {
    // A carried jump counts from the end of the previous window: 2 with 10 context frames starts
    // at 12. It is negative when the token limit ended that window early, hence the floor at 0.
    t = std::max<std::int64_t>(0, *state.timeJump + a.contextFrames);
  }
  const std::int64_t effectiveLength = std::min(a.actualFrames, a.encoderSequenceLength);
  // Nothing in state has changed yet, so the caller keeps the carried values it passed in.
  if (t >= effectiveLength) {
    hypothesis.lastToken.reset();
    return hypothesis;
  }
  const std::int64_t lastFrame = effectiveLength - 1;

  TdtModelInference::Buffers buffers(config.encoderHiddenSize());
  // Kept because state.predictorOutput is overwritten with every recorded token, while the end of
  // the method needs the values the window began with.
  const std::optional<std::int64_t> initialLastToken = state.lastToken;
  const std::optional<MultiArray> initialPredictor = state.predictorOutput;
  const std::optional<std::int64_t> initialTimeJump = state.timeJump;

  // Only a state with neither a token nor a projection is primed. One that has a last token but no
  // projection keeps its arrays, and projection() runs the network on that token instead.
  if (!state.lastToken && !state.predictorOutput) {
    fill(state.hiddenState, 0);
    fill(state.cellState, 0);
    state.predictorOutput = modelInference.runDecoder(blankId, state, decoderModel, buffers).projection;
  }

  std::optional<std::int64_t> currentLast = state.lastToken;
  const bool includeTopK = a.language.has_value();

  auto projection = [&]() -> MultiArray {
    if (!state.predictorOutput)
      state.predictorOutput = modelInference.runDecoder(currentLast.value_or(blankId), state, decoderModel, buffers)
                                  .projection;
    return *state.predictorOutput;
  };
  // Returns the skip and sets token and confidence. The language filter runs first, so the French
  // filter judges the token it may have put in.
  auto joint = [&](std::int64_t frame, std::int64_t& token, float& confidence, bool filters) {
    auto decision = modelInference.runJointDecision(view, frame, jointModel, buffers, includeTopK);
    token = decision.token;
    confidence = clampedConfidence(decision.probability);
    if (filters) {
      applyLanguageFilter(token, confidence, decision.topKIds, decision.topKLogits, a.language, a.vocabulary, blankId);
      if (a.language == Language::french)
        applyFrenchTokenFilter(token, confidence, decision.topKIds, decision.topKLogits, a.vocabulary, blankId);
    }
    return durationForBin(decision.durationBinIndex, tdt.durationBins);
  };
  auto record = [&](std::int64_t token, float confidence, std::int64_t frame, std::int64_t duration) {
    // keepFromFrame is compared in global frames: frame 5 with offset 100 gives 105, which is
    // suppressed when the limit is 110.
    const std::int64_t g = frame + a.globalFrameOffset;
    if (a.keepFromFrame && g < *a.keepFromFrame) {
      hypothesis.suppressedTokens.push_back(token);
      hypothesis.suppressedTimestamps.push_back(g);
    } else {
      hypothesis.ySequence.push_back(token);
      hypothesis.score += confidence;
      hypothesis.timestamps.push_back(g);
      hypothesis.tokenConfidences.push_back(confidence);
      hypothesis.tokenDurations.push_back(duration);
    }
    // Done for suppressed tokens too, so that they still serve as context for the tokens after
    // them.
    hypothesis.lastToken = token;
    currentLast = token;
    state.predictorOutput = modelInference.runDecoder(token, state, decoderModel, buffers).projection;
  };

  std::int64_t lastEmissionFrame = -1;
  std::int64_t symbolsAtFrame = 0;
  std::int64_t tokenCount = 0;
  while (t < effectiveLength) {
    platform::throwIfCancelled(stop);
    TdtModelInference::prepareDecoderStep(projection(), buffers.decoderStep);
    std::int64_t token = 0;
    float confidence = 0;
    std::int64_t d = joint(std::min(t, lastFrame), token, confidence, true);
    std::int64_t skip = 0;
    if (token == blankId) {
      // A blank must move at least one frame; with a skip of 0 the same frame and the same
      // projection would be tried again.
      skip = std::max<std::int64_t>(d, 1);
    } else {
      // The first token at a frame may have duration 0 and leave t in place for a second one. If
      // that also has duration 0, it is given a skip of 1 so that the frame is left.
      skip = (d == 0 && t == lastEmissionFrame && symbolsAtFrame > 0) ? 1 : d;
    }
    std::int64_t labelFrame = t;
    std::int64_t next = t + skip;
    // Blanks do not advance the prediction network, so the prepared decoder step stays valid
    // through this loop. labelFrame follows the visited frame: a blank at 4 with duration 2, then
    // a token at 6 with duration 3, gives label 6 and next 9.
    while (token == blankId && next < effectiveLength) {
      platform::throwIfCancelled(stop);
      labelFrame = next;
      d = joint(next, token, confidence, true);
      skip = token == blankId ? std::max<std::int64_t>(d, 1) : d;
      next = labelFrame + skip;
    }
    // A skip that reaches the end leaves before record, for a token as for a blank. t keeps the
    // overshoot for timeJump: with effectiveLength 125, a token at 123 with duration 4 gives t 127
    // and a jump of 2.
    if (next >= effectiveLength) {
      t = next;
      break;
    }
    // Counts suppressed tokens as well. The token over the limit is not recorded, and t stays
    // inside the window.
    if (++tokenCount > tdt.maxTokensPerChunk) break;
    record(token, confidence, labelFrame, skip);

    // Goes one frame beyond the predicted skip, at most to lastFrame, and clears the per-frame
    // count so that the next token starts a new one.
    auto force = [&] {
      t = std::min(lastFrame, next + 1);
      symbolsAtFrame = 0;
      lastEmissionFrame = -1;
    };
    if (labelFrame == lastEmissionFrame) {
      ++symbolsAtFrame;
      if (symbolsAtFrame < tdt.maxSymbolsPerStep) {
        t = next;
      } else {
        force();
      }
    } else if (tdt.maxSymbolsPerStep > 1) {
      symbolsAtFrame = 1;
      lastEmissionFrame = labelFrame;
      t = next;
    } else {
      force();
    }
  }
  const std::int64_t mainPassEnd = t;

  if (a.finalize.value_or(a.isLastChunk) && tdt.maxSymbolsPerStep >= 1) {
    // tf moves on its own, because timeJump must come from where the main pass ended.
    std::int64_t tf = mainPassEnd;
    const std::int64_t c = view.count;
    std::int64_t blanks = 0;
    for (std::int64_t j = 0; j < tdt.maxSymbolsPerStep && blanks < tdt.consecutiveBlankLimit; ++j) {
      platform::throwIfCancelled(stop);
      TdtModelInference::prepareDecoderStep(projection(), buffers.decoderStep);
      // Successive steps rotate through the moving position, the last frame and the one before it,
      // each capped below view.count. With c and effectiveLength both 125 and tf 127, these are
      // 124, 124 and 123.
      const std::int64_t frames[3] = {std::min(c - 1, tf), std::min(c - 1, lastFrame),
                                      std::min(c - 1, std::max<std::int64_t>(0, effectiveLength - 2))};
      std::int64_t token = 0;
      float confidence = 0;
      const std::int64_t d = joint(frames[j % 3], token, confidence, false);
      if (token == blankId) {
        ++blanks;
      } else {
        // A window that is not the last may only finish a word already begun; the first token that
        // opens a new word ends the pass unrecorded.
        if (!a.isLastChunk && !isContinuationToken(token, a.vocabulary, a.punctuationTokenIds)) break;
        record(token, confidence, std::min(lastFrame, tf), d);
        blanks = 0;
      }
      // tf may reach effectiveLength, one past the last frame, which is why the recorded frame is
      // capped at lastFrame.
      tf = std::min(effectiveLength, tf + std::max<std::int64_t>(d, 1));
    }
  }

  state.predictorOutput = initialPredictor;
  state.lastToken = hypothesis.lastToken;
  const auto& punctuation = a.punctuationTokenIds ? *a.punctuationTokenIds : defaultPunctuationTokenIds();
  // After punctuation the next window has to run the prediction network on that token before its
  // first joint step.
  if (state.lastToken && punctuation.contains(*state.lastToken)) state.predictorOutput.reset();
  if (a.isLastChunk) {
    state.timeJump.reset();
  } else {
    state.timeJump = mainPassEnd - effectiveLength;
  }
  // The hypothesis shares the arrays state holds now, but its last token, projection and time jump
  // are those from before the window.
  hypothesis.decState = state;
  hypothesis.decState->lastToken = initialLastToken;
  hypothesis.decState->predictorOutput = initialPredictor;
  hypothesis.decState->timeJump = initialTimeJump;
  return hypothesis;
}

}  // namespace dezerezizi
