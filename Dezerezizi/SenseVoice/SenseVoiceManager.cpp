/*
 * Turns a whole recording into text and tags in one pass. Samples go through computeFeatures to
 * feature frames, through runEncoder to per-frame logits, through greedyDecode to a raw string
 * with inline tags, and through splitTags to clean text and tag names. The tag probabilities take
 * a second path, straight from the logits. transcribeDetailed joins these steps under the mutex,
 * and both transcribe overloads go through it and keep just the text. The tag candidates and the
 * encoder's input lengths are worked out once, in the constructor.
 */
#include "Dezerezizi/SenseVoice/SenseVoiceManager.h"

#include <algorithm>
#include <cstring>
#include <set>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/StringUtils.h"
#include "Dezerezizi/Paraformer/LogitsReaders.h"
#include "Dezerezizi/Vocabulary/CtcBeamSearch.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureValue;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::ShapeConstraintType;

namespace {

const AppLogger& senseVoiceManagerLogger() {
  static const AppLogger instance("SenseVoiceManager");
  return instance;
}

// Reads the input lengths from the encoder's own description of `speech`, falling back to the
// default buckets when that input is absent, is not a multi-array, or has neither a fixed nor an
// enumerated shape. The set drops duplicates and sorts ascending, which runEncoder depends on:
// shapes [1, 512, 560] and [1, 128, 560] give 128, 512.
std::vector<std::int64_t> readFrameCounts(const platform::ml::Model& encoder) {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  const auto speech = inputs.find("speech");
  if (speech == inputs.end() || speech->second.type != platform::ml::FeatureType::multiArray) {
    return SenseVoiceConfig::encoderFrameBuckets();
  }
  const auto& constraint = speech->second.multiArrayConstraint;
  std::vector<platform::ml::Shape> shapes;
  if (constraint.shapeConstraint.type == ShapeConstraintType::fixed) {
    shapes.push_back(constraint.shape);
  } else if (constraint.shapeConstraint.type == ShapeConstraintType::enumerated) {
    shapes = constraint.shapeConstraint.enumeratedShapes;
  } else {
    return SenseVoiceConfig::encoderFrameBuckets();
  }
  std::set<std::int64_t> counts;
  for (const auto& shape : shapes) {
    if (shape.size() == 3) counts.insert(shape[1]);
  }
  if (counts.empty()) return SenseVoiceConfig::encoderFrameBuckets();
  return {counts.begin(), counts.end()};
}

}  // namespace

std::optional<SenseVoiceTagScore> SenseVoiceTranscription::topEmotion() const {
  // The scores are sorted best first, so the front entry is the most probable one. An empty list
  // means that no candidate could be scored.
  if (scores.emotion.empty()) return std::nullopt;
  return scores.emotion.front();
}

std::optional<SenseVoiceTagScore> SenseVoiceTranscription::topEvent() const {
  if (scores.event.empty()) return std::nullopt;
  return scores.event.front();
}

const std::vector<std::string>& SenseVoiceManager::knownLanguageTags() {
  static const std::vector<std::string> tags{"zh", "en", "yue", "ja", "ko", "nospeech"};
  return tags;
}

// The last two initialisers read models_, not the parameter, which has been moved from by then.
// This works because models_ is declared before tagCandidates_ and encoderFrameCounts_; keep that
// order in the class.
SenseVoiceManager::SenseVoiceManager(SenseVoiceModels models, std::int32_t language, std::int32_t textNorm)
    : models_(std::move(models)),
      language_(language),
      textNorm_(textNorm),
      tagCandidates_(SenseVoiceTagScoring::makeCandidates(models_.vocabulary)),
      encoderFrameCounts_(readFrameCounts(models_.encoder)) {}

SenseVoiceManager SenseVoiceManager::load(SenseVoiceEncoderPrecision precision, ProgressHandler progress,
                                          std::optional<std::filesystem::path> modelsRoot) {
  // Has to be returned as a temporary built in place: the mutex member makes the class neither
  // copyable nor movable, so a named local could not be returned.
  return SenseVoiceManager(SenseVoiceModels::downloadAndLoad(precision, std::move(progress), std::move(modelsRoot)),
                           SenseVoiceConfig::defaultLanguage, SenseVoiceConfig::defaultTextNorm);
}

std::string SenseVoiceManager::transcribe(const std::filesystem::path& audioFile) {
  const std::vector<float> samples = AudioConverter().resampleAudioFile(audioFile);
  return transcribeDetailed(samples).text;
}

std::string SenseVoiceManager::transcribe(std::span<const float> samples) { return transcribeDetailed(samples).text; }

SenseVoiceTranscription SenseVoiceManager::transcribeDetailed(std::span<const float> samples) {
  // The mutex is not recursive, so the steps called below must not lock it themselves. Called
  // directly, they run without it.
  std::lock_guard lock(mutex_);
  const MultiArray features = computeFeatures(samples);
  const auto [logits, valid] = runEncoder(features);
  SenseVoiceTranscription result = splitTags(greedyDecode(logits, valid));
  // Scored from the logits and not from the decoded tags, so the two can differ: a frame whose
  // best id is the blank adds no tag to the text, yet still gets probabilities over its
  // candidates.
  result.scores = SenseVoiceTagScoring::scorePrompt(logits, tagCandidates_);
  return result;
}

MultiArray SenseVoiceManager::computeFeatures(std::span<const float> samples) const {
  MultiArray waveform({1, static_cast<std::int64_t>(samples.size())}, MultiArrayDataType::float32);
  float* out = waveform.data<float>();
  // Brings samples from the -1 to 1 range to 16-bit amplitude, so 0.5 becomes 16384.
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = samples[i] * SenseVoiceConfig::waveformScale;
  const DictionaryFeatureProvider input({{"waveform", FeatureValue(waveform)}});
  const auto features = models_.preprocessor.prediction(input).multiArray("features");
  if (!features) throw ASRError::processingFailed("SenseVoice preprocessor produced no `features`");
  requireRows(*features, 0, SenseVoiceConfig::featureDim, false, "SenseVoice preprocessor", "features", "[1, T, 560]");
  return *features;
}

std::pair<MultiArray, std::int64_t> SenseVoiceManager::runEncoder(const MultiArray& features) const {
  // Checked again because this method is public and may get features that did not come from
  // computeFeatures; the shape is indexed right after.
  requireRows(features, 0, SenseVoiceConfig::featureDim, false, "SenseVoice preprocessor", "features", "[1, T, 560]");
  std::int64_t frames = features.shape()[1];
  const std::int64_t largest = encoderFrameCounts_.empty() ? 1800 : encoderFrameCounts_.back();
  if (frames > largest) {
    senseVoiceManagerLogger().warning("Audio exceeds max length; truncating " + std::to_string(frames) + " \u2192 " +
                                      std::to_string(largest) + " frames");
    frames = largest;
  }
  // Picks the smallest input length that holds all frames. With lengths 128, 256, 512, 1024 and
  // 1800, 300 frames take 512; rows 300 to 511 are then zero padding, and `speech_lengths` still
  // says 300.
  std::int64_t bucket = largest;
  for (const std::int64_t count : encoderFrameCounts_) {
    if (count >= frames) {
      bucket = count;
      break;
    }
  }
  constexpr std::int64_t width = SenseVoiceConfig::featureDim;
  MultiArray speech({1, bucket, width}, MultiArrayDataType::float32);
  float* out = speech.data<float>();
  std::fill(out, out + bucket * width, 0.0f);
  copyLeadingRows(features, frames, width, out);
  const DictionaryFeatureProvider input(
      {{"speech", FeatureValue(speech)},
       {"speech_lengths", FeatureValue(int32Scalar(static_cast<std::int32_t>(frames)))},
       {"language", FeatureValue(int32Scalar(language_))},
       {"textnorm", FeatureValue(int32Scalar(textNorm_))}});
  const auto logits = models_.encoder.prediction(input).multiArray("ctc_logits");
  if (!logits) throw ASRError::processingFailed("SenseVoice encoder produced no `ctc_logits`");
  // The encoder puts its prompt frames before the speech frames, so 300 input frames give 304
  // valid output frames. Output past that belongs to the padding and must not be decoded.
  const std::int64_t valid = frames + SenseVoiceConfig::promptFrames;
  requireRows(*logits, valid, 1, true, "SenseVoice encoder", "ctc_logits",
              "[1, at least " + std::to_string(valid) + ", V]");
  return {*logits, valid};
}

std::vector<std::int64_t> SenseVoiceManager::collapse(const std::vector<std::int64_t>& ids) {
  std::vector<std::int64_t> kept;
  // No id in use is negative, so the first frame can never count as a repeat.
  std::int64_t previous = -1;
  for (const std::int64_t id : ids) {
    if (id != SenseVoiceConfig::blankId && id != previous) kept.push_back(id);
    // Updated on blanks too, so that a blank separates two equal tokens: 5 5 0 5 7 becomes 5 5 7,
    // where skipping the blank here would give 5 7.
    previous = id;
  }
  return kept;
}

std::string SenseVoiceManager::greedyDecode(const MultiArray& logits, std::int64_t validFrames) const {
  // Limits the count to the rows that exist, since a caller may pass any validFrames. Logits of
  // lower rank count as no frames and decode to an empty string.
  const std::int64_t frames = logits.rank() >= 3 ? std::min(logits.shape()[1], validFrames) : 0;
  if (frames <= 0) return "";
  return decodePieces(collapse(ctcGreedyArgmax(logits, frames)), models_.vocabulary);
}

SenseVoiceTranscription SenseVoiceManager::splitTags(const std::string& raw) {
  SenseVoiceTranscription result;
  std::string text;
  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw.compare(i, 2, "<|") == 0) {
      const std::size_t bar = raw.find('|', i + 2);
      // A tag counts only if the first bar after the opening is directly followed by '>'. In
      // "<|en|>hi" the bar is at 4, the tag is the two characters from 2, and reading goes on at
      // 6. Anything else, such as an unclosed "<|en", is kept as text one character at a time.
      if (bar != std::string::npos && bar + 1 < raw.size() && raw[bar + 1] == '>') {
        result.tags.push_back(raw.substr(i + 2, bar - i - 2));
        i = bar + 2;
        continue;
      }
    }
    text.push_back(raw[i]);
    ++i;
  }
  result.text = std::string(StringUtils::trimmingHorizontalSpace(text));
  const auto& known = knownLanguageTags();
  for (const std::string& tag : result.tags) {
    if (std::find(known.begin(), known.end(), tag) != known.end()) {
      result.language = tag;
      break;
    }
  }
  // With no known language among the tags, the first tag of whatever kind stands in, so language
  // is unset only when there are no tags.
  if (!result.language && !result.tags.empty()) result.language = result.tags.front();
  return result;
}

}  // namespace dezerezizi
