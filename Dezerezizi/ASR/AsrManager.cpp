/*
 * Turns samples, audio buffers or files into text with timings by running a preprocessor, a
 * separate encoder where there is one, and a decoder with its joint model. Audio that fits one
 * window goes through transcribeOneWindow, decodeWithEmptyRecovery and encodeAndDecodeWindow;
 * longer audio, and files above the streaming threshold when streaming is on, go to a
 * ChunkProcessor that is handed this manager. Models, tables and handlers are guarded by mutex_,
 * held for short lookups and copies, while transcriptionMutex_ is held through a whole
 * transcription. Models have to be stored, by the constructor or initialize, before transcribing,
 * which otherwise throws notInitialized.
 */
#include "Dezerezizi/ASR/AsrManager.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/ChunkProcessor.h"
#include "Dezerezizi/Foundation/AudioSourceFactory.h"
#include "platform/audio/File/AudioFileReader.h"
#include "Dezerezizi/Foundation/ASRConstants.h"
#include "Dezerezizi/Foundation/MLArrayCache.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Text/Unicode.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;

namespace {

// One count for the whole process, shared by every manager. Relaxed ordering is enough because no
// other data is published through it.
std::atomic<std::int64_t> completedEncoderPasses{0};

constexpr std::string_view wordMark = "\u2581";
constexpr std::int64_t trimmedTailSamples = 3200;
constexpr std::int64_t framesBelowWhichToPad = 188;

std::string replaceWordMarks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i, wordMark.size()) == wordMark) {
      out += ' ';
      i += wordMark.size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

std::string trim(std::string_view text, std::string_view characters) {
  const auto first = text.find_first_not_of(characters);
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(characters);
  return std::string(text.substr(first, last - first + 1));
}

// Rounds up for a non-negative a and a positive b: 1280 over 1280 gives 1, 1281 over 1280 gives 2,
// and 0 gives 0.
std::int64_t ceilDiv(std::int64_t a, std::int64_t b) { return (a + b - 1) / b; }

// The emission delay in frames: the environment's integer, else 1.
std::int64_t emissionDelayFrames() {
  const char* value = std::getenv("TDT_EMISSION_DELAY_FRAMES");
  if (!value || !*value) return 1;
  std::string_view text(value);
  std::size_t start = 0;
  if (text[0] == '+' || text[0] == '-') start = 1;
  if (start == text.size()) return 1;
  for (std::size_t i = start; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return 1;
  // std::from_chars accepts a minus sign but no plus sign, so the plus is removed first. "+2"
  // gives 2 and "-2" gives -2, while a number too large for 64 bits falls back to 1.
  std::string_view digits = text[0] == '+' ? text.substr(1) : text;
  std::int64_t delay = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), delay);
  if (error != std::errc() || end != digits.data() + digits.size()) return 1;
  return delay;
}

// Gives the pooled audio array back on every way out of the pass.
struct PooledArray {
  // The destructor hands the array back, so a copy of this struct would return the same array
  // twice. Keep one per pass.
  MultiArray array;
  ~PooledArray() { MLArrayCache::shared().returnArray(array); }
};

}  // namespace

bool hasNonPunctuationCharacter(std::string_view text) {
  std::size_t position = 0;
  while (position < text.size()) {
    // decodeNext moves position forward, which is what ends the loop. Empty text never enters it
    // and counts as having no such character.
    const char32_t scalar = platform::unicode::decodeNext(text, position);
    if (!platform::unicode::isPunctuation(scalar)) return true;
  }
  return false;
}

std::string AsrManager::InferenceLengthPolicy::description() const {
  std::string text;
  auto add = [&](std::int64_t option, std::string_view name) {
    if (!contains(option)) return;
    if (!text.empty()) text += '+';
    text += name;
  };
  add(encoderFull, "encoderFull");
  add(preprocessorFull, "preprocessorFull");
  add(trimmedTail, "trimmedTail");
  return text.empty() ? "actual" : text;
}

// The converter reads config_ and not the parameter, which has already been moved from. This
// relies on config_ being declared before audioConverter_ in the class, since members are
// initialised in declaration order.
AsrManager::AsrManager(ASRConfig config, std::optional<AsrModels> models)
    : config_(std::move(config)), audioConverter_(std::nullopt, config_.resamplerQuality(), false) {
  if (models) store(std::move(*models));
  // Arrays for the padded window, its length and a two-layer decoder state,
  // so that the first transcription does not wait for allocation.
  MLArrayCache::shared().prewarm({{{1, windowSamples}, MultiArrayDataType::float32},
                                  {{1}, MultiArrayDataType::int32},
                                  {{2, 1, 640}, MultiArrayDataType::float32}});
  progressEmitter_.ensureSession();
}

void AsrManager::store(AsrModels models) {
  // One lock covers the whole exchange, so a reader sees either the old set of models and tables
  // or the new one, never a mixture.
  std::lock_guard lock(mutex_);
  preprocessorModel_ = models.preprocessor;
  encoderModel_ = models.encoder;
  encoderLadder_ = models.encoderLadder;
  decoderModel_ = models.decoder;
  jointModel_ = models.joint;
  // A new table is allocated instead of changing the old one, so a decode that still holds the
  // previous pointer keeps a consistent vocabulary.
  vocabulary_ = std::make_shared<const Vocabulary>(models.vocabulary);
  // The id sets belong to one vocabulary and are emptied first; otherwise ids of an earlier model
  // would go on being treated as unknown or punctuation.
  unknownTokenIds_.clear();
  for (const auto& [id, text] : models.vocabulary)
    if (text == ASRConstants::unknownToken) unknownTokenIds_.insert(id);
  punctuationTokenIds_.clear();
  for (std::int64_t id : ASRConstants::punctuationTokenIds(models.vocabulary)) punctuationTokenIds_.insert(id);
  // The move comes last because the lines above still read from models.
  asrModels_ = std::move(models);
}

std::int64_t AsrManager::decoderLayerCount() const {
  std::lock_guard lock(mutex_);
  return asrModels_ ? decoderLayers(asrModels_->version) : 2;
}

std::int64_t AsrManager::encoderPasses() noexcept { return completedEncoderPasses.load(std::memory_order_relaxed); }

std::vector<double> AsrManager::encoderLadderSeconds() const {
  std::lock_guard lock(mutex_);
  std::vector<double> seconds;
  for (const auto& rung : encoderLadder_) seconds.push_back(rung.seconds);
  return seconds;
}

bool AsrManager::usesMelChunkContext() const {
  // An explicit setting wins over the model. Without one, the answer is true while no models are
  // stored, and after that depends on the version.
  if (config_.melChunkContextOverride()) return *config_.melChunkContextOverride();
  std::lock_guard lock(mutex_);
  if (!asrModels_) return true;
  return asrModels_->version == AsrModelVersion::v2 || asrModels_->version == AsrModelVersion::tdtCtc110m;
}

const platform::ml::PredictionOptions& AsrManager::predictionOptions() {
  std::lock_guard lock(mutex_);
  // Built on first use and then kept. The reference is used after the lock is released, so
  // resetting or replacing the object later would pull it away from a running pass.
  if (!predictionOptions_) predictionOptions_.emplace();
  return *predictionOptions_;
}

void AsrManager::setWindowHandler(std::optional<WindowHandler> handler) {
  std::lock_guard lock(mutex_);
  windowHandler_ = std::move(handler);
}

std::optional<AsrManager::WindowHandler> AsrManager::windowHandler() const {
  // The handler is copied out under the lock, so the caller can run it without holding mutex_. The
  // other handler getters follow the same pattern.
  std::lock_guard lock(mutex_);
  return windowHandler_;
}

void AsrManager::setSeamProbeHandler(std::optional<SeamProbeHandler> handler) {
  std::lock_guard lock(mutex_);
  seamProbeHandler_ = std::move(handler);
}

std::optional<AsrManager::SeamProbeHandler> AsrManager::seamProbeHandler() const {
  std::lock_guard lock(mutex_);
  return seamProbeHandler_;
}

void AsrManager::setSeamProbeStretchesHandler(std::optional<SeamProbeStretchesHandler> handler) {
  std::lock_guard lock(mutex_);
  seamProbeStretchesHandler_ = std::move(handler);
}

std::optional<AsrManager::SeamProbeStretchesHandler> AsrManager::seamProbeStretchesHandler() const {
  std::lock_guard lock(mutex_);
  return seamProbeStretchesHandler_;
}

void AsrManager::setSeamProbeEventHandler(std::optional<SeamProbeEventHandler> handler) {
  std::lock_guard lock(mutex_);
  seamProbeEventHandler_ = std::move(handler);
}

std::optional<AsrManager::SeamProbeEventHandler> AsrManager::seamProbeEventHandler() const {
  std::lock_guard lock(mutex_);
  return seamProbeEventHandler_;
}

ProgressEmitter::Stream AsrManager::transcriptionProgressStream() { return progressEmitter_.ensureSession(); }

bool AsrManager::isAvailableLocked() const {
  // The caller must already hold mutex_, since this reads the model fields without locking. The
  // tdtCtc110m version needs no separate encoder, because its preprocessor model does that work
  // too; the other versions need both.
  if (!decoderModel_ || !jointModel_) return false;
  if (!asrModels_ || asrModels_->version == AsrModelVersion::tdtCtc110m) return preprocessorModel_.has_value();
  return preprocessorModel_.has_value() && encoderModel_.has_value();
}

bool AsrManager::isAvailable() const {
  std::lock_guard lock(mutex_);
  return isAvailableLocked();
}

void AsrManager::initialize(AsrModels models) {
  logger_.info("Loading AsrManager with provided models");
  store(std::move(models));
  logger_.info("AsrManager loaded successfully with provided models");
}

DictionaryFeatureProvider AsrManager::preparePreprocessorInput(std::span<const float> samples,
                                                               std::optional<std::int64_t> actualLength) {
  // The audio array comes from the shared cache and the caller has to give it back;
  // encodeAndDecodeWindow does so through PooledArray. The length array is a plain allocation.
  MultiArray audio = MLArrayCache::shared().getArray({1, static_cast<std::int64_t>(samples.size())},
                                                     MultiArrayDataType::float32);
  // A sample that is not finite is heard as silence: one bad value would
  // otherwise spread through the window's normalised features and empty
  // its whole transcript.
  float* out = audio.data<float>();
  for (std::size_t i = 0; i < samples.size(); ++i) out[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
  MultiArray length({1}, MultiArrayDataType::int32);
  // The stated length may be smaller than the array, which is how padding at the end of a window
  // is told apart from real audio.
  length.data<std::int32_t>()[0] =
      static_cast<std::int32_t>(actualLength.value_or(static_cast<std::int64_t>(samples.size())));
  return DictionaryFeatureProvider({{"audio_signal", audio}, {"audio_length", length}});
}

void AsrManager::clearCachedArrays() { MLArrayCache::shared().clear(); }

void AsrManager::cleanup() {
  {
    std::lock_guard lock(mutex_);
    // The vocabulary and the token id sets are not reset, so ids can still be turned into text
    // after a cleanup, while isAvailable turns false.
    asrModels_.reset();
    preprocessorModel_.reset();
    encoderModel_.reset();
    decoderModel_.reset();
    jointModel_.reset();
    encoderLadder_.clear();
  }
  MLArrayCache::shared().clear();
  logger_.info("AsrManager resources cleaned up");
}

std::string AsrManager::convertTokenIdsToText(const std::vector<std::int64_t>& ids) const {
  if (ids.empty()) return {};
  std::string joined;
  {
    std::lock_guard lock(mutex_);
    for (std::int64_t id : ids) {
      auto found = vocabulary_->find(id);
      // Ids missing from the table, empty pieces and the unknown token add nothing to the text.
      if (found == vocabulary_->end() || found->second.empty() || found->second == ASRConstants::unknownToken) continue;
      joined += found->second;
    }
  }
  // Marks are replaced after joining and the ends trimmed last, so the mark of the first word
  // leaves no leading space: "▁he", "llo", "▁a" become "▁hello▁a", then " hello a", then "hello
  // a".
  return trim(replaceWordMarks(joined), " \t");
}

std::string AsrManager::vocabularyText(std::int64_t id) const {
  std::lock_guard lock(mutex_);
  auto found = vocabulary_->find(id);
  return found == vocabulary_->end() ? std::string() : found->second;
}

// ---- The window pass ----

DictionaryFeatureProvider AsrManager::buildEncoderInput(const Model& encoder, const DictionaryFeatureProvider& output,
                                                        const DictionaryFeatureProvider& input) {
  const auto& inputs = encoder.modelDescription().inputDescriptionsByName;
  bool allPresent = true;
  for (const auto& entry : inputs) allPresent = allPresent && output.featureValue(entry.first).has_value();
  // When the preprocessor produced everything the encoder asks for, its output is passed on whole.
  // Otherwise a new set is put together by name, taking the preprocessor's output first and its
  // input second, and a name found in neither is an error that lists what was available.
  if (allPresent) return output;
  DictionaryFeatureProvider::Dictionary values;
  for (const auto& entry : inputs) {
    if (auto value = output.featureValue(entry.first)) {
      values.emplace(entry.first, *value);
    } else if (auto fallback = input.featureValue(entry.first)) {
      values.emplace(entry.first, *fallback);
    } else {
      auto joinNames = [](const std::set<std::string>& names) {
        std::string text;
        for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
        return text;
      };
      throw ASRError::processingFailed("Missing required encoder input: " + entry.first + ". Available inputs: " +
                                       joinNames(output.featureNames()) + ", " + "fallback inputs: " +
                                       joinNames(input.featureNames()));
    }
  }
  return DictionaryFeatureProvider(std::move(values));
}

DictionaryFeatureProvider AsrManager::sliceMel(const DictionaryFeatureProvider& provider, std::int64_t frames) {
  auto mel = provider.multiArray("mel");
  // Nothing is cut when there is no mel array, when it is not three-dimensional, or when it
  // already has the wanted number of frames.
  if (!mel || mel->rank() != 3 || mel->shape()[2] == frames) return provider;
  const auto& shape = mel->shape();
  // Only a batch of one in float32 with enough frames can be cut. Too few frames ends in the error
  // below and is not padded.
  if (shape[0] == 1 && shape[2] >= frames && mel->dataType() == MultiArrayDataType::float32) {
    const std::int64_t bands = shape[1];
    MultiArray cut({1, bands, frames}, MultiArrayDataType::float32);
    const float* source = mel->data<float>();
    float* destination = cut.data<float>();
    const auto& strides = mel->strides();
    for (std::int64_t c = 0; c < bands; ++c) {
      // The source may have gaps between rows, so its position comes from the strides, while the
      // new array is written without gaps. With 100 frames, band 2 starts at element 200 of the
      // destination, wherever it lies in the source.
      const float* band = source + c * strides[1];
      // Neighbouring frames can be copied as one block; with any other stride they are gathered
      // one at a time.
      if (strides[2] == 1) {
        std::memcpy(destination + c * frames, band, static_cast<std::size_t>(frames) * sizeof(float));
      } else {
        for (std::int64_t t = 0; t < frames; ++t) destination[c * frames + t] = band[t * strides[2]];
      }
    }
    // The copy keeps the remaining features, including mel_length, which still holds the count
    // from before the cut.
    DictionaryFeatureProvider sliced = provider;
    sliced.set("mel", cut);
    return sliced;
  }
  throw ASRError::processingFailed("Cannot slice mel " + platform::ml::shapeText(shape) + " of type " +
                                   std::to_string(platform::ml::code(mel->dataType())) + " to " +
                                   std::to_string(frames) + " frames");
}

DictionaryFeatureProvider AsrManager::markMelFullLength(const DictionaryFeatureProvider& provider) {
  auto mel = provider.multiArray("mel");
  auto length = provider.multiArray("mel_length");
  if (!mel || mel->rank() != 3 || !length) return provider;
  // The length goes into a new array, so the one held by the provider passed in is not
  // overwritten.
  MultiArray full(length->shape(), length->dataType());
  full.setValue(0, static_cast<double>(mel->shape()[2]));
  DictionaryFeatureProvider marked = provider;
  marked.set("mel_length", full);
  return marked;
}

AsrManager::WindowResult AsrManager::encodeAndDecodeWindow(const std::vector<float>& samples,
                                                           std::optional<std::int64_t> actualLength,
                                                           std::optional<std::int64_t> actualFrames,
                                                           InferenceLengthPolicy policy, TdtDecoderState& state,
                                                           const WindowDecodeOptions& options, std::stop_token stop) {
  const auto n = static_cast<std::int64_t>(samples.size());
  // From here on, length is the number of samples treated as audio, which may be less than the
  // buffer size n because windows are padded.
  std::int64_t length = actualLength.value_or(n);
  std::vector<float> trimmed;
  const std::vector<float>* audio = &samples;
  std::optional<std::int64_t> cut;
  if (policy.contains(InferenceLengthPolicy::trimmedTail)) {
    // Takes the trimmed tail off the length, keeps at least the energy minimum, and rounds down to
    // a whole encoder frame by integer division. If a frame were 1280 samples, a length of 100,000
    // would go to 96,800 and then to 75 frames, which is 96,000.
    cut = std::max<std::int64_t>(length - trimmedTailSamples, speechEnergyMinimumSamples) / samplesPerEncoderFrame *
          samplesPerEncoderFrame;
    // Under 32,000 real samples the cut lies past the real audio: nothing
    // to silence.
    const std::int64_t end = std::min(length, n);
    if (*cut < end) {
      // The caller's samples are const and are needed unchanged for further attempts, so the
      // silencing is done on a copy, made only when there is something to silence.
      trimmed = samples;
      std::fill(trimmed.begin() + *cut, trimmed.begin() + end, 0.0f);
      audio = &trimmed;
    }
    length = *cut;
  }
  DictionaryFeatureProvider input =
      preparePreprocessorInput(*audio, policy.contains(InferenceLengthPolicy::preprocessorFull) ? n : length);
  // Takes charge of the cached array straight after it is obtained, so a cancellation or a failed
  // prediction further down still returns it.
  PooledArray pooled{*input.multiArray("audio_signal")};

  // The model handle is copied under the lock and used outside it, so a long prediction does not
  // block other users of mutex_ and a cleanup in between does not empty this local handle. The
  // encoder is fetched in the same way.
  std::optional<Model> preprocessor;
  {
    std::lock_guard lock(mutex_);
    preprocessor = preprocessorModel_;
  }
  if (!preprocessor) throw ASRError::notInitialized();
  const platform::ml::PredictionOptions& prediction = predictionOptions();
  platform::throwIfCancelled(stop);
  DictionaryFeatureProvider output = preprocessor->prediction(input, prediction);

  std::optional<Model> encoder;
  std::vector<EncoderLadderFunction> ladder;
  {
    std::lock_guard lock(mutex_);
    encoder = encoderModel_;
    ladder = encoderLadder_;
  }
  if (encoder) {
    const auto melLength = output.multiArray("mel_length");
    // Without a stated mel length the count is set to the largest integer, so in practice no rung
    // is large enough and the full encoder runs.
    const std::int64_t melFrames =
        melLength ? static_cast<std::int64_t>(melLength->value(0)) : std::numeric_limits<std::int64_t>::max();
    std::optional<std::int64_t> target;
    Model chosen = *encoder;
    // Takes the first rung that holds all the mel frames, so the ladder has to be in ascending
    // order for this to be the smallest one. With rungs of 500 and 1000, 620 frames pick 1000;
    // 1200 frames pick none, leaving target unset and the input uncut.
    for (const auto& rung : ladder) {
      if (rung.melFrames >= melFrames) {
        chosen = rung.model;
        target = rung.melFrames;
        break;
      }
    }
    DictionaryFeatureProvider encoderInput = buildEncoderInput(chosen, output, input);
    if (target) encoderInput = sliceMel(encoderInput, *target);
    // This has to follow the cut: it reads the frame count from the mel array, and before the cut
    // it would record a length beyond what the chosen rung receives.
    if (policy.contains(InferenceLengthPolicy::encoderFull)) encoderInput = markMelFullLength(encoderInput);
    platform::throwIfCancelled(stop);
    output = chosen.prediction(encoderInput, prediction);
  }
  // Without an encoder of its own the preprocessor ran the fused encoder.
  completedEncoderPasses.fetch_add(1, std::memory_order_relaxed);
  const auto frames = output.multiArray("encoder");
  if (!frames) throw ASRError::processingFailed("Invalid encoder output");
  const auto encoderLengthArray = output.multiArray("encoder_length");
  if (!encoderLengthArray) throw ASRError::processingFailed("Invalid encoder output length");
  const auto encoderLength = static_cast<std::int64_t>(encoderLengthArray->value(0));

  std::int64_t realFrames = 0;
  // A trimmed tail overrides the caller's frame count, because frames after the cut now hold
  // silence. After that the caller's count applies, and last the length rounded up to whole
  // frames.
  if (cut) {
    realFrames = ceilDiv(*cut, samplesPerEncoderFrame);
  } else if (actualFrames) {
    realFrames = *actualFrames;
  } else {
    realFrames = ceilDiv(length, samplesPerEncoderFrame);
  }

  // Everything the decoder needs is copied under one lock, so the models, version and vocabulary
  // come from the same store call. This local must outlive the decode, since the arguments receive
  // a bare pointer to its vocabulary.
  Snapshot models;
  {
    std::lock_guard lock(mutex_);
    if (!asrModels_ || !decoderModel_ || !jointModel_) throw ASRError::notInitialized();
    models.decoder = decoderModel_;
    models.joint = jointModel_;
    models.version = asrModels_->version;
    models.vocabulary = vocabulary_;
    models.punctuation = punctuationTokenIds_;
  }
  const AsrModelVersion version = *models.version;
  // Works on a copy, so config_ keeps what the caller chose. The blank id and encoder width follow
  // the loaded version, because a decoder set up for another version would misread the model's
  // output.
  ASRConfig adapted = config_;
  if (adapted.tdtConfig().blankId != blankId(version)) {
    TdtConfig tdt = adapted.tdtConfig();
    tdt.blankId = blankId(version);
    adapted = adapted.withTdtConfig(std::move(tdt));
  }
  if (adapted.encoderHiddenSize() != encoderHiddenSize(version))
    adapted = adapted.withEncoderHiddenSize(encoderHiddenSize(version));
  if (version == AsrModelVersion::v2 || version == AsrModelVersion::tdtCtc110m)
    adapted = ASRConfig::forV2Vocabulary(adapted);

  TdtDecoderV3 decoder{AppLogger("TDT"), adapted, TdtModelInference{}};
  TdtDecodeArguments arguments;
  arguments.encoderOutput = *frames;
  arguments.encoderSequenceLength = encoderLength;
  arguments.actualFrames = realFrames;
  arguments.contextFrames = options.startFrameOffset;
  arguments.isLastChunk = options.isLastChunk;
  arguments.finalize = options.lastChunkOverride;
  arguments.globalFrameOffset = options.globalFrameOffset;
  arguments.punctuationTokenIds = models.punctuation;
  arguments.keepFromFrame = options.keepFromFrame;
  arguments.startFrame = options.startFrame;
  // Only the v3 family receives the language and the vocabulary. For other versions a language
  // hint is logged and otherwise ignored, so it is not an error to pass one.
  if (isV3Family(version)) {
    arguments.language = options.language;
    arguments.vocabulary = models.vocabulary.get();
  } else if (options.language) {
    if (version == AsrModelVersion::tdtJa) {
      logger_.debug(
          "Ignoring `language` hint for tdtJa: TokenLanguageFilter currently supports Latin/Cyrillic only; Japanese "
          "output is always kept.");
    } else {
      logger_.debug("Ignoring `language` hint: script filtering requires the v3 joint decoder; loaded model is " +
                    std::string(caseName(version)) + ".");
    }
  }
  TdtHypothesis hypothesis = decoder.decode(arguments, *models.decoder, *models.joint, state, stop);
  return {std::move(hypothesis), encoderLength};
}

// ---- Recovery ----

bool AsrManager::hasSpeechEnergy(std::span<const float> samples, std::int64_t count) {
  const std::int64_t n = std::min<std::int64_t>(count, static_cast<std::int64_t>(samples.size()));
  // Audio shorter than the minimum counts as having no speech energy, whatever its loudness. The
  // check also keeps the division below away from zero.
  if (n < speechEnergyMinimumSamples) return false;
  double sum = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    const float v = samples[static_cast<std::size_t>(i)];
    // A sample that is not finite adds nothing to the sum but still counts in n, matching the
    // silence that preparePreprocessorInput puts in its place.
    if (std::isfinite(v)) sum += static_cast<double>(v * v);
  }
  // Compares the root mean square with 0.003. A steady level of 0.004 passes; the same level over
  // half the samples with silence in the rest gives about 0.0028 and does not.
  return std::sqrt(sum / static_cast<double>(n)) >= static_cast<double>(0.003f);
}

bool AsrManager::isConfidentDecode(const TdtHypothesis& hypothesis) {
  // A single token is not enough evidence to accept a retry, however confident it is. With two
  // tokens, 0.9 and 0.6 average 0.75 and pass, while 0.8 and 0.5 average 0.65 and fail.
  if (hypothesis.ySequence.size() <= 1 || hypothesis.tokenConfidences.empty()) return false;
  float sum = 0;
  for (float c : hypothesis.tokenConfidences) sum += c;
  return sum / static_cast<float>(hypothesis.tokenConfidences.size()) >= 0.7f;
}

AsrManager::WindowResult AsrManager::decodeWithEmptyRecovery(const std::vector<float>& samples,
                                                             std::optional<std::int64_t> actualLength,
                                                             std::optional<std::int64_t> actualFrames,
                                                             TdtDecoderState& state,
                                                             const WindowDecodeOptions& options, std::stop_token stop,
                                                             const std::function<void(std::int64_t)>& decodingAgain) {
  const std::int64_t length = actualLength.value_or(static_cast<std::int64_t>(samples.size()));
  bool family = false;
  {
    std::lock_guard lock(mutex_);
    family = asrModels_ && isV3Family(asrModels_->version);
  }
  std::optional<TdtDecoderState> snapshot;
  // The snapshot has to be taken before the first pass, which changes state. It also serves as the
  // permission to retry: without a v3 family model or without speech energy it stays unset, and an
  // empty result is returned as it is.
  if (family && hasSpeechEnergy(samples, length)) snapshot = state.deepCopy();
  WindowResult first = encodeAndDecodeWindow(samples, actualLength, actualFrames, {}, state, options, stop);
  // A decode whose tokens were all suppressed did hear something, so it does not count as empty.
  const bool empty = first.hypothesis.ySequence.empty() && first.hypothesis.suppressedTokens.empty();
  if (!empty || !snapshot) return first;
  constexpr std::array<std::int64_t, 5> policies{1, 2, 4, 5, 6};
  for (std::size_t i = 0; i < policies.size(); ++i) {
    const std::int64_t raw = policies[i];
    // Reports how many attempts could still follow this one: 4 on the first retry, down to 0 on
    // the last.
    if (decodingAgain) decodingAgain(static_cast<std::int64_t>(policies.size() - i - 1));
    // Each attempt starts from the state as it was before the first pass, so a rejected attempt
    // leaves nothing behind for the next.
    TdtDecoderState copy = snapshot->deepCopy();
    const InferenceLengthPolicy policy{raw};
    WindowResult retry = encodeAndDecodeWindow(samples, actualLength, actualFrames, policy, copy, options, stop);
    if (!isConfidentDecode(retry.hypothesis)) continue;
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f", static_cast<double>(length) / 16000.0);
    logger_.info("Empty decode of " + std::string(seconds) + " s of speech recovered with the " +
                 policy.description() + " length policy: " + std::to_string(retry.hypothesis.ySequence.size()) +
                 " tokens");
    // The caller's state must match the result being returned. If no attempt is accepted, it keeps
    // what the first pass left, in step with returning first.
    state = std::move(copy);
    return retry;
  }
  return first;
}

std::pair<std::vector<float>, std::int64_t> AsrManager::padToEncoderFrame(std::vector<float> samples, bool pad) {
  const auto n = static_cast<std::int64_t>(samples.size());
  if (pad && n % samplesPerEncoderFrame != 0) {
    const std::int64_t k = ceilDiv(n, samplesPerEncoderFrame);
    // Padding is added only to a partial last frame and only when the rounded count stays under
    // 188 frames. The second value is the length after padding, or the original length when
    // nothing was added.
    if (k < framesBelowWhichToPad) {
      samples.resize(static_cast<std::size_t>(k * samplesPerEncoderFrame), 0.0f);
      return {std::move(samples), k * samplesPerEncoderFrame};
    }
  }
  return {std::move(samples), n};
}

std::pair<std::vector<std::int64_t>, std::size_t> AsrManager::dropSeamOverlap(
    const std::vector<std::int64_t>& previous, const std::vector<std::int64_t>& next, std::size_t longestOverlap,
    const std::optional<std::vector<std::int64_t>>& previousFrames,
    const std::optional<std::vector<std::int64_t>>& nextFrames, std::int64_t tolerance,
    const std::optional<std::set<std::int64_t>>& punctuationTokenIds) const {
  // Removes from the start of next whatever repeats the end of previous. Three steps run in order:
  // one repeated punctuation token, then an overlap at the very edge, then a matching run near it.
  // The second value returned counts the tokens taken off the front, so lists parallel to next can
  // be cut by the same amount.
  const std::set<std::int64_t> punctuation = punctuationTokenIds.value_or(std::set<std::int64_t>{7883, 7956, 8020});
  std::vector<std::int64_t> ids = next;
  std::optional<std::vector<std::int64_t>> frames = nextFrames;
  std::size_t removed = 0;
  if (!previous.empty() && !ids.empty() && previous.back() == ids.front() && punctuation.contains(ids.front())) {
    ids.erase(ids.begin());
    // The frame list shrinks together with the ids; if the sizes differed, timed would discard all
    // frame positions of this side.
    if (frames && !frames->empty()) frames->erase(frames->begin());
    removed = 1;
  }
  auto timed = [](const std::vector<std::int64_t>& list, const std::optional<std::vector<std::int64_t>>& f) {
    std::vector<TimedToken> out;
    // Frames are used only when there is one for each id. Otherwise every token of that list gets
    // -1.
    const bool known = f && f->size() == list.size();
    for (std::size_t i = 0; i < list.size(); ++i) out.push_back({list[i], known ? (*f)[i] : -1});
    return out;
  };
  const auto before = timed(previous, previousFrames);
  const auto after = timed(ids, frames);
  if (auto match = SequenceMatch::findSuffixPrefixOverlap(before, after, longestOverlap, tolerance)) {
    logger_.debug("Found exact suffix-prefix overlap of length " + std::to_string(match->length));
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(match->length));
    // With next as 6, 7, 8 and a match of length 2, the result is 8 alone with a count of 2, or 3
    // if a punctuation token was dropped first.
    return {std::move(ids), match->length + removed};
  }
  const auto boundary = static_cast<std::size_t>(std::max<std::int64_t>(0, config_.tdtConfig().boundarySearchFrames));
  if (auto match = SequenceMatch::findLongestContiguousMatch(before, after, std::min<std::size_t>(previous.size(), 15),
                                                             boundary, tolerance)) {
    logger_.debug("Found duplicate sequence length=" + std::to_string(match->length) +
                  " at currStart=" + std::to_string(match->newStart) + " (boundarySearch=" + std::to_string(boundary) +
                  ")");
    // Tokens ahead of the match go as well, since they lie before text that previous already
    // holds. A match at position 1 with length 3 removes four tokens.
    const std::size_t drop = match->newStart + match->length;
    ids.erase(ids.begin(), ids.begin() + static_cast<std::ptrdiff_t>(drop));
    return {std::move(ids), drop + removed};
  }
  return {std::move(ids), removed};
}

std::size_t AsrManager::wordBoundaryIndex(const std::vector<std::string>& texts, const std::vector<std::int64_t>& frames,
                                          std::optional<AsrModelVersion> version) {
  // For the tdtJa version the boundary is found by time and not by word marks: it is the first
  // token no more than 12 frames before the latest one. Frames 3, 20, 25, 30 give a limit of 18,
  // hence index 1.
  if (version == AsrModelVersion::tdtJa) {
    if (texts.empty() || texts.size() != frames.size()) return 0;
    const std::int64_t last = *std::max_element(frames.begin(), frames.end());
    for (std::size_t i = 0; i < frames.size(); ++i)
      if (frames[i] >= last - 12) return i;
    return 0;
  }
  // Walks back from the last token to index 1 and returns the latest piece that opens a word.
  // Index 0 is left out because it is the answer anyway when nothing is found; lists of no or one
  // token skip the loop and give 0 too.
  for (std::size_t i = texts.size(); i-- > 1;)
    if (texts[i].starts_with(wordMark) || texts[i].starts_with(' ')) return i;
  return 0;
}

std::size_t AsrManager::lastWordBoundaryIndex(const std::vector<std::int64_t>& ids,
                                              const std::vector<std::int64_t>& frames) const {
  std::vector<std::string> texts;
  // vocabularyText takes mutex_ itself, so it has to be called before the lock below and not
  // inside it.
  for (std::int64_t id : ids) texts.push_back(vocabularyText(id));
  std::optional<AsrModelVersion> version;
  {
    std::lock_guard lock(mutex_);
    if (asrModels_) version = asrModels_->version;
  }
  return wordBoundaryIndex(texts, frames, version);
}

// ---- Token timings and confidence ----

AsrManager::TokenLists AsrManager::removeUnknownTokens(TokenLists lists) const {
  std::set<std::int64_t> unknown;
  {
    std::lock_guard lock(mutex_);
    unknown = unknownTokenIds_;
  }
  if (unknown.empty()) return lists;
  std::vector<std::size_t> kept;
  for (std::size_t i = 0; i < lists.tokenIds.size(); ++i)
    if (!unknown.contains(lists.tokenIds[i])) kept.push_back(i);
  if (kept.size() == lists.tokenIds.size()) return lists;
  const std::size_t count = lists.tokenIds.size();
  auto filter = [&](auto& list) {
    // A list that does not run parallel to the ids, such as an empty duration list, is left alone,
    // since the kept positions would not fit it. The count was fixed beforehand, so shrinking one
    // list does not affect the test for the next.
    if (list.size() != count) return;
    std::remove_reference_t<decltype(list)> out;
    for (std::size_t i : kept) out.push_back(list[i]);
    list = std::move(out);
  };
  filter(lists.frames);
  filter(lists.confidences);
  filter(lists.durations);
  filter(lists.tokenIds);
  return lists;
}

std::vector<TokenTiming> AsrManager::createTokenTimings(const TokenLists& lists) const {
  const std::size_t count = lists.tokenIds.size();
  // Ids, frames and confidences must line up one to one; otherwise no timings are returned, rather
  // than wrongly paired ones.
  if (count == 0 || lists.frames.size() != count || lists.confidences.size() != count) return {};
  const bool haveDurations = !lists.durations.empty();
  struct Entry {
    std::int64_t id, frame;
    float confidence;
    std::int64_t duration;
  };
  std::vector<Entry> entries;
  // Durations are optional, but when they are present and fewer than the tokens, the tokens beyond
  // them get no timing.
  const std::size_t n = haveDurations ? std::min(count, lists.durations.size()) : count;
  for (std::size_t i = 0; i < n; ++i)
    entries.push_back({lists.tokenIds[i], lists.frames[i], lists.confidences[i], haveDurations ? lists.durations[i] : 0});
  // The end of a token may come from the frame of the next one, so the entries must be in time
  // order. The stable sort keeps tokens of the same frame in the order they were decoded.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.frame < b.frame; });
  const std::int64_t delay = emissionDelayFrames();
  constexpr double frameSeconds = 0.08;
  std::vector<TokenTiming> timings;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    // Moves the token earlier by the delay, but not before the start of the audio. With a delay of
    // 1, frame 10 starts at 9 × 0.08 = 0.72 s, and frames 0 and 1 both start at 0.
    const double start = static_cast<double>(std::max<std::int64_t>(0, e.frame - delay)) * frameSeconds;
    double end = 0;
    // A positive duration decides the end. Without one the token lasts until the next token
    // starts, and the last token lasts one frame. In each case it gets at least 0.08 s, so tokens
    // sharing a frame do not end up with zero length.
    if (haveDurations && e.duration > 0) {
      end = start + std::max(static_cast<double>(e.duration) * frameSeconds, frameSeconds);
    } else if (i + 1 < entries.size()) {
      end = std::max(static_cast<double>(std::max<std::int64_t>(0, entries[i + 1].frame - delay)) * frameSeconds,
                     start + frameSeconds);
    } else {
      end = start + frameSeconds;
    }
    end = std::max(end, start + 0.001);
    std::string text = vocabularyText(e.id);
    {
      std::lock_guard lock(mutex_);
      // An id missing from the table gets a made-up name such as "token_123", so it can still be
      // traced. The lock is taken after vocabularyText has returned, because that call locks
      // mutex_ too.
      if (!vocabulary_->contains(e.id)) text = "token_" + std::to_string(e.id);
    }
    timings.push_back({replaceWordMarks(text), e.id, start, end, e.confidence});
  }
  return timings;
}

float AsrManager::calculateConfidence(std::size_t tokenCount, bool textIsEmpty,
                                      const std::vector<float>& confidences) const {
  // Empty text gets the lowest score, and confidences that do not match the token count give 0.5.
  // Otherwise the mean is kept within 0.1 and 1.0, so callers do not see 0.
  if (textIsEmpty) return 0.1f;
  if (confidences.empty() || confidences.size() != tokenCount) {
    logger_.warning("Expected token confidences but got none - this should not happen");
    return 0.5f;
  }
  float sum = 0;
  for (float c : confidences) sum += c;
  const float mean = sum / static_cast<float>(confidences.size());
  return std::max(std::min(mean, 1.0f), 0.1f);
}

// ---- Transcription ----

namespace {

// The caller's samples as a source, not copied.
struct CallerSamples final : AudioSampleSource {
  // Holds a view and owns nothing, so the samples must stay alive and unchanged for as long as the
  // source is used.
  explicit CallerSamples(std::span<const float> values) : samples(values) {}
  std::span<const float> samples;
  std::int64_t sampleCount() const override { return static_cast<std::int64_t>(samples.size()); }
  void copySamples(float* destination, std::int64_t offset, std::int64_t count) const override {
    // A negative offset is moved to 0 without shortening count, and a request past the end copies
    // less. From 100 samples, offset 90 with count 20 copies 10 and leaves the rest of the
    // destination untouched.
    const std::int64_t first = std::max<std::int64_t>(offset, 0);
    if (count < 1 || first >= sampleCount()) return;
    const std::int64_t n = std::min(count, sampleCount() - first);
    std::memcpy(destination, samples.data() + first, static_cast<std::size_t>(n) * sizeof(float));
  }
};

}  // namespace

ASRResult AsrManager::transcribe(const std::vector<float>& samples, TdtDecoderState& state,
                                 std::optional<Language> language, std::stop_token stop) {
  // Held until the call returns, so transcriptions on one manager run one after another. The
  // overloads for buffers and files convert their audio first and must not hold this lock when
  // they call here.
  std::lock_guard transcription(transcriptionMutex_);
  // Only audio longer than one window is split up and reports progress. That path does not use the
  // caller's decoder state; the state is read and updated only by the single-window path.
  const bool long_ = static_cast<std::int64_t>(samples.size()) > windowSamples;
  // The session is opened before the checks below, so that a missing model is also reported to
  // those following the progress.
  if (long_) progressEmitter_.ensureSession();
  try {
    if (!isAvailable()) throw ASRError::notInitialized();
    // At a sample rate of 16,000 this is 4800 samples. It is measured on the real audio, before
    // any padding.
    const auto minimum = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate()) * 0.3);
    if (static_cast<std::int64_t>(samples.size()) < minimum) throw ASRError::invalidAudioData();
    if (long_) {
      // Read in place: the samples outlive the call, and a copy of an hour
      // is 230 MB.
      const ChunkProcessor processor(std::make_shared<const CallerSamples>(samples),
                                     static_cast<std::int64_t>(samples.size()), AppLogger("ChunkProcessor"), 2.0, 1280,
                                     0);
      ASRResult result =
          processor.process(*this, std::chrono::steady_clock::now(), chunkProgressHandler(), language, stop);
      progressEmitter_.finishSession();
      return result;
    }
    return transcribeOneWindow(samples, state, language, stop);
  } catch (...) {
    if (long_) progressEmitter_.failSession(std::current_exception());
    throw;
  }
}

ASRResult AsrManager::transcribe(const AudioPCMBuffer& buffer, TdtDecoderState& state,
                                 std::optional<Language> language, std::stop_token stop) {
  const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  return transcribe(samples, state, language, stop);
}

ASRResult AsrManager::transcribe(const std::filesystem::path& file, TdtDecoderState& state,
                                 std::optional<Language> language, std::stop_token stop) {
  if (config_.streamingEnabled()) {
    std::int64_t estimate = 0;
    {
      // The reader sits in its own block, so it is released before the file is opened again for
      // conversion.
      auto reader = platform::audio::AudioFileReader::open(file);
      // Estimates the sample count after resampling from the header alone, without decoding the
      // file. At 32,000 Hz, 960,000 frames give 480,000 samples at 16,000 Hz; that does not exceed
      // the default threshold of 480,000, so the file is read into memory.
      estimate = static_cast<std::int64_t>(std::ceil(static_cast<double>(config_.sampleRate()) / reader->sampleRate() *
                                                     static_cast<double>(reader->length())));
    }
    if (estimate > config_.streamingThreshold()) return transcribeDiskBacked(file, language, stop);
  }
  const std::vector<float> samples = audioConverter_.resampleAudioFile(file);
  return transcribe(samples, state, language, stop);
}

ASRResult AsrManager::transcribeDiskBacked(const std::filesystem::path& file, std::optional<Language> language,
                                           std::stop_token stop) {
  std::lock_guard transcription(transcriptionMutex_);
  if (!isAvailable()) throw ASRError::notInitialized();
  // The clock starts before the conversion, so the processing time handed on includes preparing
  // the disk-backed audio.
  const auto start = std::chrono::steady_clock::now();
  const AudioSourceFactory factory;
  auto made = factory.makeDiskBackedSource(file, static_cast<int>(config_.sampleRate()), config_.resamplerQuality());
  auto source = std::make_shared<DiskBackedAudioSampleSource>(std::move(made.first));
  const std::int64_t count = source->sampleCount();
  const auto minimum = static_cast<std::int64_t>(static_cast<double>(config_.sampleRate()) * 0.3);
  if (count < minimum) {
    // This lies ahead of the try block below, so the source has to be cleaned up here before
    // throwing.
    source->cleanup();
    throw ASRError::invalidAudioData();
  }
  // Short audio goes through the chunk processor here as well, but it opens no progress session,
  // so the calls that finish or fail one depend on this flag.
  const bool long_ = count > windowSamples;
  if (long_) progressEmitter_.ensureSession();
  try {
    const ChunkProcessor processor(source, count, AppLogger("ChunkProcessor"), 2.0, 1280, 0);
    ASRResult result = processor.process(*this, start, chunkProgressHandler(), language, stop);
    source->cleanup();
    if (long_) progressEmitter_.finishSession();
    return result;
  } catch (...) {
    source->cleanup();
    if (long_) progressEmitter_.failSession(std::current_exception());
    throw;
  }
}

std::function<void(double)> AsrManager::chunkProgressHandler() {
  // The handler lives only inside a transcription call of this manager.
  return [this](double fraction) {
    // Clamping with std::max and std::min would let a value that is not a number through, because
    // every comparison with it is false. It is replaced by 0 first.
    if (std::isnan(fraction)) fraction = 0;
    progressEmitter_.report(std::min(std::max(fraction, 0.0), 1.0));
  };
}

std::optional<AsrModels> AsrManager::asrModels() const {
  std::lock_guard lock(mutex_);
  return asrModels_;
}

std::optional<AsrModelVersion> AsrManager::modelVersion() const {
  std::lock_guard lock(mutex_);
  if (!asrModels_) return std::nullopt;
  return asrModels_->version;
}

std::shared_ptr<const Vocabulary> AsrManager::vocabulary() const {
  std::lock_guard lock(mutex_);
  return vocabulary_;
}

ASRResult AsrManager::transcribeOneWindow(const std::vector<float>& samples, TdtDecoderState& state,
                                          std::optional<Language> language, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  const auto n = static_cast<std::int64_t>(samples.size());
  std::vector<float> window = samples;
  std::int64_t validLength = n;
  // Two lengths are prepared. The valid length is rounded up to a whole encoder frame, unless that
  // would pass the window, and the buffer is then filled with zeros to the full window. The decode
  // receives both, so the remaining zeros are not counted as audio.
  const std::int64_t rounded = ceilDiv(n, samplesPerEncoderFrame) * samplesPerEncoderFrame;
  if (rounded > n && rounded <= windowSamples) {
    window.resize(static_cast<std::size_t>(rounded), 0.0f);
    validLength = rounded;
  }
  if (static_cast<std::int64_t>(window.size()) < windowSamples) window.resize(windowSamples, 0.0f);

  WindowDecodeOptions options;
  // The only window is also the last one, so the decoder is told to finish here.
  options.isLastChunk = true;
  options.language = language;
  const WindowResult decoded = decodeWithEmptyRecovery(window, validLength, std::nullopt, state, options, stop);

  ASRResult result;
  // Taken right after decoding, so building the text and timings below is not included.
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const TdtHypothesis& h = decoded.hypothesis;
  // Unknown tokens are removed once, ahead of everything else, so that the text, the timings and
  // the confidence all describe the same tokens.
  const TokenLists kept = removeUnknownTokens({h.ySequence, h.timestamps, h.tokenConfidences, h.tokenDurations});
  result.text = convertTokenIdsToText(kept.tokenIds);
  result.tokenTimings = createTokenTimings(kept);
  result.confidence = calculateConfidence(kept.tokenIds.size(), trim(result.text, " \t\n\r\v\f").empty(),
                                          kept.confidences);
  // Uses the original sample count, so the padding does not lengthen the reported duration.
  result.duration = static_cast<double>(n) / static_cast<double>(config_.sampleRate());
  return result;
}

}  // namespace dezerezizi
