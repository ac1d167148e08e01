// Custom vocabulary on the multilingual manager: the bias rebuilt whenever
// the terms or the models change, the logits-producing fused network loaded
// on demand, and the biased greedy choice.
#include <emmintrin.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <limits>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ModelRegistry/HubText.h"
#include "Dezerezizi/Nemotron/NemotronEnvironment.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"

namespace dezerezizi {

namespace fs = std::filesystem;

namespace {

// Both names serve the existence check and the load in loadDecoderJointForVocabulary, so the two
// steps look for the same asset.
constexpr std::string_view vocabularyDecoderJointCompiled = "decoder_joint.mlmodelc";
constexpr std::string_view vocabularyDecoderJointPackage = "decoder_joint.mlpackage";

// The first index of the largest value: four running maxima of four lanes
// (SSE, part of every x86-64), then the first block holding that value.
// NaNs never win.
std::int64_t firstLargestIndex(const float* values, std::int64_t count) noexcept {
  if (count <= 0) return 0;
  float best = -std::numeric_limits<float>::infinity();
  std::int64_t i = 0;
  if (count >= 16) {
    __m128 m0 = _mm_set1_ps(best);
    __m128 m1 = m0;
    __m128 m2 = m0;
    __m128 m3 = m0;
    for (; i + 16 <= count; i += 16) {
      // The operand order matters: _mm_max_ps returns its second operand when either one is NaN.
      // With the running maximum second, a NaN in the data leaves it unchanged; swapped, the NaN
      // would get in.
      m0 = _mm_max_ps(_mm_loadu_ps(values + i), m0);
      m1 = _mm_max_ps(_mm_loadu_ps(values + i + 4), m1);
      m2 = _mm_max_ps(_mm_loadu_ps(values + i + 8), m2);
      m3 = _mm_max_ps(_mm_loadu_ps(values + i + 12), m3);
    }
    const __m128 m = _mm_max_ps(_mm_max_ps(m0, m1), _mm_max_ps(m2, m3));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, m);
    for (const float lane : lanes) best = lane > best ? lane : best;
  }
  // Takes the up to 15 values left after the blocks, or all of them when count is below 16.
  for (; i < count; ++i) best = values[i] > best ? values[i] : best;
  // The first pass finds only the value. This second pass finds its lowest index, so a tie goes to
  // the smaller token id.
  const __m128 target = _mm_set1_ps(best);
  std::int64_t j = 0;
  for (; j + 4 <= count; j += 4) {
    // Bit 0 of the mask is the first lane. With j = 8 and lanes 2 and 3 equal to the maximum, the
    // mask is binary 1100, its lowest set bit is 2 and the result is 10.
    if (const int mask = _mm_movemask_ps(_mm_cmpeq_ps(_mm_loadu_ps(values + j), target)); mask != 0)
      return j + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; j < count; ++j) {
    if (values[j] == best) return j;
  }
  // Reached only when all values are NaN, since even a row of nothing but -inf matches at its
  // first element.
  return 0;
}

std::string shortestFloat(float value) {
  std::array<char, 32> text{};
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  return std::string(text.data(), result.ptr);
}

// A constant as a decimal with its point ("6.0", "4.5").
std::string constantWithPoint(float value) {
  std::string text = shortestFloat(value);
  // An integral value prints without a point, so 6 becomes "6.0"; text with a point or an exponent
  // stays as it is.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

}  // namespace

// Replaces the whole list; an empty one turns biasing off.
void StreamingNemotronMultilingualAsrManager::setVocabularyTerms(std::vector<CustomVocabularyTerm> terms) {
  vocabularyTerms_ = std::move(terms);
  rebuildVocabularyBias();
}

// Each way out leaves vocabularyBias_ either newly built or empty, so a bias made from earlier
// terms does not outlive a failed rebuild. Errors are logged, not thrown.
void StreamingNemotronMultilingualAsrManager::rebuildVocabularyBias() noexcept {
  try {
    // The terms are kept when the tokenizer is absent, so a later rebuild can still use them.
    if (vocabularyTerms_.empty() || !tokenizer_) {
      vocabularyBias_.reset();
      return;
    }
    // The fused-argmax network yields a chosen token rather than scores, which leaves nothing to
    // boost. When it is the only decoding path, decoder_joint is loaded as well.
    const bool onlyArgmax = !decoderJointNoEncProj_ && decoderJointArgmax_ && !decoderJoint_ && !(decoder_ && joint_);
    if (onlyArgmax) {
      loadDecoderJointForVocabulary();
      // The loader returns nothing and does not throw; success shows only in decoderJoint_ being
      // set.
      if (!decoderJoint_) {
        vocabularyBias_.reset();
        logger_.error(
            "Custom vocabulary requires a logits-producing step decoder, but only the fused-argmax "
            "(decoder_joint_argmax) asset is loaded. Vocabulary biasing is DISABLED. Ship the "
            "decoder_joint_noencproj or decoder_joint asset to enable it.");
        return;
      }
    }
    const float ceiling = NemotronVocabularyBias::maxPerTokenWeight;
    const float defaultBoost = NemotronVocabularyBias::managerDefaultBoost;
    std::int64_t heavy = 0;
    for (const auto& term : vocabularyTerms_) {
      // Counted for the warning only. The terms themselves are passed on unchanged.
      if (term.weight() && *term.weight() > ceiling) ++heavy;
    }
    if (heavy > 0)
      logger_.warning("Custom vocabulary: " + hubtext::decimal(heavy) + " term(s) with weight > " +
                      constantWithPoint(ceiling) + " use the " + constantWithPoint(defaultBoost) +
                      " default instead (a weight that large is a CTC rescoring value, not a per-token logit bonus)");
    std::unordered_map<std::int64_t, std::string> tokenTexts;
    for (const auto& [id, text] : tokenizer_->base().idToToken()) {
      // Tokenizer entries with ids outside 0 to vocabSize - 1 are left out, so no term is matched
      // against their text.
      if (id >= 0 && id < config_.vocabSize) tokenTexts.emplace(id, text);
    }
    auto bias = NemotronVocabularyBias::make(vocabularyTerms_, tokenTexts, defaultBoost);
    if (!bias) {
      vocabularyBias_.reset();
      logger_.warning("Custom vocabulary: no usable terms after length/weight guards");
      return;
    }
    vocabularyBias_ = std::move(bias);
    if (!decoderJointNoEncProj_ && decoderJointArgmax_)
      logger_.info(
          "Custom vocabulary active: preferring the logits-producing step decoder over the fused-argmax "
          "(decoder_joint_argmax) asset so emissions can be biased");
  } catch (...) {
    vocabularyBias_.reset();
    logger_.error("Custom vocabulary: " + ASRError::describe(std::current_exception()));
  }
}

void StreamingNemotronMultilingualAsrManager::loadDecoderJointForVocabulary() noexcept {
  // Does nothing if the network is already loaded, so repeated rebuilds load it at most once.
  if (decoderJoint_ || !modelDirectory_) return;
  const fs::path directory = *modelDirectory_;
  // The error_code overloads of exists report file system errors without throwing, which matters
  // because these checks stand outside the try block of a noexcept method. If neither form is
  // found, the method returns without a log line and the caller reports it.
  std::error_code error;
  if (!fs::exists(directory / vocabularyDecoderJointCompiled, error) &&
      !fs::exists(directory / vocabularyDecoderJointPackage, error))
    return;
  try {
    decoderJoint_ =
        loadResolvedModel(directory, vocabularyDecoderJointCompiled, vocabularyDecoderJointPackage, mlConfiguration_);
  } catch (...) {
    logger_.warning("Custom vocabulary: failed to load decoder_joint from " + directory.string() + ": " +
                    ASRError::describe(std::current_exception()));
    return;
  }
  logger_.info(
      "Loaded decoder_joint for custom vocabulary \u2014 the fused-argmax (B2) path exposes no logits, so biased "
      "decoding uses B1");
}

// A bias alone is not enough: there must also be a network path that gives scores, either the
// fused decoder_joint or the separate decoder and joint.
bool StreamingNemotronMultilingualAsrManager::canApplyVocabularyBias() const noexcept {
  return vocabularyBias_ && (decoderJoint_ || (decoder_ && joint_));
}

std::int64_t StreamingNemotronMultilingualAsrManager::biasedArgmax(const platform::ml::MultiArray& logits) {
  // Reads count() values in a row, so the array must be dense Float32. Strided or Float16 rows go
  // through chooseRowToken instead.
  return biasedArgmax(std::span<const float>(logits.data<float>(), static_cast<std::size_t>(logits.count())));
}

std::int64_t StreamingNemotronMultilingualAsrManager::biasedArgmax(std::span<const float> logits) {
  const auto n = static_cast<std::int64_t>(logits.size());
  const std::int64_t a0 = firstLargestIndex(logits.data(), n);
  if (!vocabularyBias_) return a0;
  const auto& candidates = vocabularyBias_->candidates();
  if (candidates.empty()) return a0;
  // The unbiased winner sets the score to beat, without a boost. Blank gets no special treatment:
  // if it wins the plain argmax, a boosted candidate can still displace it.
  float best = logits[static_cast<std::size_t>(a0)];
  std::int64_t choice = a0;
  for (const auto& candidate : candidates) {
    // A candidate id beyond this row would read past its end.
    if (candidate.tokenId < 0 || candidate.tokenId >= n) continue;
    const float score = logits[static_cast<std::size_t>(candidate.tokenId)] + candidate.boost;
    // Example: token 7 leads with 5.0, and candidate 12 has 3.5 with a boost of 2.0. Its 5.5 wins,
    // and a later candidate that also reaches 5.5 does not replace it, because the comparison is
    // strict.
    if (best < score) {
      choice = candidate.tokenId;
      best = score;
    }
  }
  if (choice == a0) return a0;
  // The log gets both raw logits without the boost, so the new token normally shows the lower
  // number.
  if (nemotron_environment::biasLogEnabled())
    writeBiasFlip(a0, logits[static_cast<std::size_t>(a0)], choice, logits[static_cast<std::size_t>(choice)]);
  return choice;
}

std::string StreamingNemotronMultilingualAsrManager::tokenLabel(std::int64_t id) const {
  if (!tokenizer_) return "?";
  return tokenizer_->tokenText(id).value_or("?");
}

void StreamingNemotronMultilingualAsrManager::writeBiasFlip(std::int64_t from, float fromLogit, std::int64_t to,
                                                            float toLogit) const {
  // Blank gets a fixed label here instead of going through the tokenizer.
  const std::string fromText = from == config_.blankIdx ? std::string("<blank>") : tokenLabel(from);
  const std::string line = "bias-flip: '" + fromText + "'(" + shortestFloat(fromLogit) + ") -> '" + tokenLabel(to) +
                           "'(" + shortestFloat(toLogit) + ")\n";
  // One write, so lines of several streams never interleave.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

}  // namespace dezerezizi
