/*
 * Scores audio chunk by chunk with a recurrent model and turns the probabilities into speech
 * segments of a whole recording, or into start and end events of a stream. processChunkLocked pads
 * a chunk and hands it to runModelLocked with the hidden state, cell state and context left by the
 * chunk before, so the chunks of one recording must be scored in order. Recordings then pass
 * through segmentResults and speechSpans; processStreamingChunk keeps its progress in a state that
 * the caller hands back. Methods named Locked expect mutex_ to be held, which also guards the
 * pooled inputs.
 */
#include "Dezerezizi/Vad/VadManager.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

namespace fs = std::filesystem;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::ModelConfiguration;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using Clock = std::chrono::steady_clock;

namespace {

// Keys of the input pool, not names of model inputs. initialise and runModelLocked must ask with
// the same key, shape and type for the arrays made at construction to serve the later calls.
constexpr std::string_view audioKey = "vad_audio_input";
constexpr std::string_view hiddenKey = "vad_hidden_state";
constexpr std::string_view cellKey = "vad_cell_state";

std::string modelFileName() {
  std::string name(ModelNames::VAD::model);
  name.append(".mlmodelc");
  return name;
}

// Seconds to samples, truncated toward zero; saturated far beyond any
// recording so that the sums below cannot overflow.
std::int64_t samplesOf(double seconds) {
  // Infinity and NaN fail the `<` test and so saturate too, while negative durations give 0. The
  // limit lies far below the 64-bit maximum of about 9.2e18, which leaves room for sums such as
  // twice the padding.
  constexpr double limit = 1e15;
  const double samples = seconds * VadManager::sampleRate;
  if (!(samples < limit)) return static_cast<std::int64_t>(limit);
  if (!(samples > 0)) return 0;
  return static_cast<std::int64_t>(samples);
}

std::string fixedText(double value, int digits) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, digits);
  // to_chars writes no terminating zero, so the text's length comes from result.ptr.
  return std::string(buffer, result.ptr);
}

std::string lowercase(std::string_view text) {
  std::string lowered(text);
  // The unsigned char parameter matters: tolower is undefined for the negative values a plain char
  // may hold.
  std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The output under a candidate name, else the first output (in description
// order) whose lower-cased name holds a candidate, candidates in order.
std::optional<std::pair<std::string, MultiArray>> findOutput(const DictionaryFeatureProvider& outputs,
                                                             const Model& model,
                                                             std::initializer_list<std::string_view> candidates) {
  // Exact names are tried for every candidate before any partial match, so a longer name that
  // merely contains a candidate cannot win over the real one.
  for (const auto candidate : candidates) {
    if (auto array = outputs.multiArray(candidate)) return std::pair{std::string(candidate), *array};
  }
  const auto& described = model.modelDescription().outputDescriptionsByName;
  for (const auto candidate : candidates) {
    const std::string wanted = lowercase(candidate);
    for (const auto& [name, description] : described) {
      if (lowercase(name).find(wanted) == std::string::npos) continue;
      // A described output that carries no array is passed over and the search goes on.
      if (auto array = outputs.multiArray(name)) return std::pair{name, *array};
    }
  }
  return std::nullopt;
}

// The first `count` values of an output as floats, through its strides and
// converted from any floating type; never past its end.
void readValues(const std::string& name, const MultiArray& array, std::span<float> into) {
  if (!platform::ml::isFloating(array.dataType())) {
    throw VadError::modelProcessingFailed("Output " + name + " has element type " +
                                          std::string(platform::ml::name(array.dataType())) +
                                          "; a floating type is needed");
  }
  const auto needed = static_cast<std::int64_t>(into.size());
  // Checked ahead of the copy because memcpy has no bound of its own. Extra values are accepted
  // and ignored.
  if (array.count() < needed) {
    throw VadError::modelProcessingFailed("Output " + name + " has " + std::to_string(array.count()) + " values; " +
                                          std::to_string(needed) + " are needed");
  }
  if (array.dataType() == MultiArrayDataType::float32 && array.isContiguous()) {
    std::memcpy(into.data(), array.data<float>(), into.size() * sizeof(float));
    return;
  }
  for (std::int64_t i = 0; i < needed; ++i) into[static_cast<std::size_t>(i)] = static_cast<float>(array.value(i));
}

// Zeroes a pooled float32 input and copies values in from `offset`, as
// many as fit; other element types are left zero.
void fill(const MultiArray& array, std::int64_t offset, std::span<const float> values) {
  if (array.dataType() != MultiArrayDataType::float32) return;
  float* data = array.data<float>();
  const std::int64_t count = array.count();
  // The pooled array still holds the values of the preceding call; without this, a short state or
  // context would be completed with old data.
  std::fill(data, data + count, 0.0f);
  if (offset >= count) return;
  const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(values.size()), count - offset);
  std::copy_n(values.data(), n, data + offset);
}

struct SampleSpan {
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Picks the pause at which over-long speech is cut: the longest one that is quiet enough, else the
// last or the longest of all as the config says, and none when there are no candidates. With a
// limit of 0.3, a pause of 1500 samples and minimum 0.1 wins over one of 2000 samples and minimum
// 0.5. On equal length the earlier pause stays, since the comparison is strict.
std::optional<VadManager::CandidateSilence> splitCandidate(const std::vector<VadManager::CandidateSilence>& candidates,
                                                           const VadSegmentationConfig& config) {
  const VadManager::CandidateSilence* best = nullptr;
  for (const auto& candidate : candidates) {
    if (candidate.minProbability > config.silenceThresholdForSplit) continue;
    if (!best || candidate.duration > best->duration) best = &candidate;
  }
  if (best) return *best;
  if (candidates.empty()) return std::nullopt;
  if (!config.useMaxPossibleSilenceAtMaxSpeech) return candidates.back();
  for (const auto& candidate : candidates) {
    if (!best || candidate.duration > best->duration) best = &candidate;
  }
  return *best;
}

// Speech spans of per-chunk probabilities, thresholds with hysteresis,
// over-long speech split at its best pause, then padded.
std::vector<SampleSpan> speechSpans(std::span<const float> probabilities, std::int64_t total,
                                    const VadSegmentationConfig& config, float threshold) {
  const std::int64_t minSpeech = samplesOf(config.minSpeechDuration);
  const std::int64_t pad = samplesOf(config.speechPadding);
  const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
  const std::int64_t candidateSilence = samplesOf(config.minSilenceAtMaxSpeech);
  const bool limited = std::isfinite(config.maxSpeechDuration);
  // Room is taken off for one chunk, as the limit is tested only at chunk starts, and for the
  // padding added later on both sides. At 16,000 samples a second, 10 s with chunks of 4096 and
  // padding of 1600 leaves 160,000 - 4096 - 3200 = 152,704. A limit that is not finite switches
  // splitting off.
  const std::int64_t maxSpeech =
      limited ? std::max<std::int64_t>(samplesOf(config.maxSpeechDuration) - VadManager::chunkSize - 2 * pad, 0) : 0;
  const float negative = config.effectiveNegativeThreshold(threshold);

  // A pause is open while pauseStart >= 0; its minimum is known once a
  // probability below the negative threshold has been seen in it.
  constexpr std::int64_t noPause = -1;
  bool triggered = false;
  std::int64_t speechStart = 0;
  std::int64_t pauseStart = noPause;
  bool hasPauseMinimum = false;
  float pauseMinimum = 1.0f;
  std::vector<VadManager::CandidateSilence> candidates;
  std::vector<SampleSpan> spans;
  const auto endPause = [&] {
    pauseStart = noPause;
    hasPauseMinimum = false;
    pauseMinimum = 1.0f;
  };
  // Reads speechStart by reference, so it has to be called before speechStart moves on. Spans
  // shorter than minSpeech are dropped, and the end is held to `total` because the last chunk may
  // reach past the real audio.
  const auto emit = [&](std::int64_t end) {
    if (end > speechStart && end - speechStart >= minSpeech) spans.push_back({speechStart, std::min(end, total)});
  };

  for (std::size_t i = 0; i < probabilities.size(); ++i) {
    const std::int64_t position = static_cast<std::int64_t>(i) * VadManager::chunkSize;
    const float p = probabilities[i];
    const bool speech = p >= threshold;
    // Speech has resumed, so the pause's length is known. It is remembered as a possible cut only
    // when longer than candidateSilence; this has to happen before endPause below forgets where
    // the pause began.
    if (speech && pauseStart != noPause) {
      const std::int64_t length = position - pauseStart;
      if (length > candidateSilence) {
        candidates.push_back({pauseStart, length, hasPauseMinimum ? pauseMinimum : 1.0f});
      }
    }
    if (speech && !triggered) {
      triggered = true;
      speechStart = position;
      endPause();
      continue;
    }
    if (!triggered) continue;
    if (speech) endPause();

    // With a pause that began at 40,960 and lasted 8192 samples, the span ends at 40,960 and
    // speech goes on from 49,152, leaving the pause out. With no candidate the span ends at this
    // chunk and a later speech chunk opens the next. The candidates are cleared either way, as
    // they belong to the speech before the cut.
    if (limited && position - speechStart > maxSpeech) {
      const auto candidate = splitCandidate(candidates, config);
      emit(candidate ? candidate->start : position);
      candidates.clear();
      if (!candidate || candidate->start + candidate->duration >= position) {
        triggered = false;
        endPause();
        continue;
      }
      speechStart = candidate->start + candidate->duration;
      endPause();
    }

    // A probability between the two thresholds neither opens a pause nor ends one, so small dips
    // around the speech threshold do not break up a span.
    if (p >= negative) continue;
    if (pauseStart == noPause) pauseStart = position;
    pauseMinimum = hasPauseMinimum ? std::min(pauseMinimum, p) : p;
    hasPauseMinimum = true;
    // Measured between chunk starts, so the chunk that opens a pause counts as length 0. With
    // chunks of 4096 and a minimum of 12,000, a pause opened at 20,480 reaches 8192 two chunks
    // later and 12,288 after three; only then is the span ended, back at 20,480.
    if (position - pauseStart < minSilence) continue;
    emit(pauseStart);
    triggered = false;
    endPause();
    candidates.clear();
  }
  // Speech still running when the probabilities end is closed at `total`, with any pause not yet
  // long enough left inside the span.
  if (triggered && total > speechStart && total - speechStart >= minSpeech) spans.push_back({speechStart, total});

  for (std::size_t k = 0; k < spans.size(); ++k) {
    auto& span = spans[k];
    // Only the first span pads its own start; every later start is moved by the span before it,
    // which knows the gap between them.
    if (k == 0) span.start = std::max<std::int64_t>(span.start - pad, 0);
    if (k + 1 < spans.size()) {
      auto& next = spans[k + 1];
      const std::int64_t gap = next.start - span.end;
      // A gap too small for both paddings is halved, so neighbours may touch but not overlap: with
      // a padding of 1600, a gap of 3000 gives 1500 to each side, and a gap of 8000 gives 1600.
      const std::int64_t shift = gap < 2 * pad ? gap / 2 : pad;
      span.end = std::min(span.end + shift, total);
      next.start = std::max<std::int64_t>(next.start - shift, 0);
    } else {
      span.end = std::min(span.end + pad, total);
    }
  }
  std::vector<SampleSpan> kept;
  for (auto span : spans) {
    // Probabilities may cover more samples than `total`, so a span can begin beyond it. Clamping
    // the end from the clamped start keeps the pair ordered, and a span left empty is dropped.
    span.start = std::clamp<std::int64_t>(span.start, 0, total);
    span.end = std::clamp<std::int64_t>(span.end, span.start, total);
    if (span.start < span.end) kept.push_back(span);
  }
  return kept;
}

}  // namespace

// ---------------------------------------------------------------- lifecycle

VadManager::VadManager(VadConfig config, ProgressHandler progress, std::stop_token stop) : config_(config) {
  const auto started = Clock::now();
  // No directory given means the default base. The model is loaded before the inputs are pooled,
  // so a failed load leaves the constructor at once.
  loadModel(std::nullopt, std::move(progress), stop);
  initialise();
  logger_.info("VAD system initialized in " +
               fixedText(std::chrono::duration<double>(Clock::now() - started).count(), 2) + "s");
}

VadManager::VadManager(VadConfig config, const fs::path& baseDirectory, ProgressHandler progress, std::stop_token stop)
    : config_(config) {
  const auto started = Clock::now();
  loadModel(baseDirectory, std::move(progress), stop);
  initialise();
  logger_.info("VAD system initialized in " +
               fixedText(std::chrono::duration<double>(Clock::now() - started).count(), 2) + "s");
}

VadManager::VadManager(VadConfig config, Model model) : config_(config), vadModel_(std::move(model)) {
  initialise();
  logger_.info("VAD initialized with provided model");
}

void VadManager::initialise() {
  // The pooled inputs are made once here, so that a call never allocates
  // them.
  memoryOptimizer_.getPooledBuffer(std::string(audioKey), {1, modelInputLength}, MultiArrayDataType::float32);
  memoryOptimizer_.getPooledBuffer(std::string(hiddenKey), {1, stateSize}, MultiArrayDataType::float32);
  memoryOptimizer_.getPooledBuffer(std::string(cellKey), {1, stateSize}, MultiArrayDataType::float32);
}

bool VadManager::isAvailable() const {
  const std::lock_guard lock(mutex_);
  return vadModel_.has_value();
}

// The parent is taken because loadModelLocked appends "Models" to whatever base it gets, whether
// this one or the caller's.
fs::path VadManager::defaultBaseDirectory() { return MLModelConfigurationUtils::defaultModelsDirectory().parent_path(); }

void VadManager::loadModel(const std::optional<fs::path>& baseDirectory, ProgressHandler progress,
                           std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  loadModelLocked(baseDirectory, progress, stop);
}

void VadManager::loadModelLocked(const std::optional<fs::path>& baseDirectory, const ProgressHandler& progress,
                                 std::stop_token stop) {
  // An explicit directory is the base: the models root is its "Models".
  const fs::path root = baseDirectory.value_or(defaultBaseDirectory()) / "Models";
  const NameSet& required = ModelNames::VAD::requiredModels();
  std::vector<std::string> names(required.begin(), required.end());
  // Gives the loader the names in a fixed order, whatever order the set iterates in.
  std::sort(names.begin(), names.end());
  auto models = ModelHub::loadModelsWithRetry<Model>(
      Repo::vad, names, root, config_.computeUnits, std::nullopt, DownloadConfig::defaults(), progress,
      [](const fs::path& folder, const ModelConfiguration& configuration) { return Model::load(folder, configuration); },
      stop);
  // A load can succeed and still lack this model's entry, which counts as a failure of its own.
  // vadModel_ is assigned only after this check.
  const auto found = models.find(modelFileName());
  if (found == models.end()) {
    logger_.error("Failed to load VAD model from downloaded models");
    throw VadError::modelLoadingFailed();
  }
  vadModel_ = found->second;
  logger_.info("VAD model loaded successfully");
}

// ---------------------------------------------------------------- chunks

std::vector<VadResult> VadManager::processFile(const fs::path& file, std::stop_token stop) {
  // The lock is taken before the conversion, so use of the shared converter is serialised along
  // with the model calls.
  const std::lock_guard lock(mutex_);
  const std::vector<float> samples = audioConverter_.resampleAudioFile(file);
  return processAllChunksLocked(samples, stop);
}

std::vector<VadResult> VadManager::processBuffer(const AudioPCMBuffer& buffer, std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  return processAllChunksLocked(samples, stop);
}

std::vector<VadResult> VadManager::processSamples(std::span<const float> samples, std::stop_token stop) {
  return processAllChunks(samples, stop);
}

std::vector<VadResult> VadManager::processAllChunks(std::span<const float> samples, std::stop_token stop) {
  const std::lock_guard lock(mutex_);
  return processAllChunksLocked(samples, stop);
}

std::vector<VadResult> VadManager::processAllChunksLocked(std::span<const float> samples, std::stop_token stop) {
  std::vector<VadResult> results;
  if (samples.empty()) return results;
  // Rounded up, because a partial last chunk gets a result too: 10,000 samples in chunks of 4096
  // give 14,095 / 4096 = 3 results, the last from 1808 samples.
  results.reserve((samples.size() + chunkSize - 1) / chunkSize);
  // Each recording begins from a fresh state, and each result's state feeds the next chunk. The
  // chunks therefore cannot be scored in parallel or out of order.
  VadState state;
  for (std::size_t start = 0; start < samples.size(); start += chunkSize) {
    platform::throwIfCancelled(stop);
    const std::size_t length = std::min<std::size_t>(chunkSize, samples.size() - start);
    results.push_back(processChunkLocked(samples.subspan(start, length), state));
    state = results.back().outputState;
  }
  return results;
}

VadResult VadManager::processChunk(std::span<const float> chunk, const std::optional<VadState>& state) {
  const std::lock_guard lock(mutex_);
  return processChunkLocked(chunk, state);
}

VadResult VadManager::processChunkLocked(std::span<const float> chunk, const std::optional<VadState>& state) {
  if (!vadModel_) throw VadError::notInitialized();
  const auto started = Clock::now();
  // Without a state the chunk is scored as the first of a recording. The reference keeps the
  // temporary alive until the method returns.
  const VadState& input = state ? *state : VadState{};

  std::array<float, chunkSize> padded;
  const std::size_t taken = std::min<std::size_t>(chunk.size(), chunkSize);
  std::copy_n(chunk.data(), taken, padded.begin());
  // A short chunk is filled up with its last sample, which avoids a sudden step to zero; an empty
  // one becomes all zeros. Samples beyond chunkSize are not used.
  std::fill(padded.begin() + static_cast<std::ptrdiff_t>(taken), padded.end(), taken ? chunk[taken - 1] : 0.0f);

  VadResult result;
  // The tail of this chunk is saved as context for the next one, while the model call below still
  // gets the context that came in. After a short chunk the saved tail includes the repeated
  // sample.
  std::copy(padded.end() - contextSize, padded.end(), result.outputState.context.begin());
  const ModelOutput output = runModelLocked(padded, input.hiddenState, input.cellState, input.context, *vadModel_);
  result.probability = output.probability;
  result.isVoiceActive = output.probability >= config_.defaultThreshold;
  result.outputState.hiddenState = output.hiddenState;
  result.outputState.cellState = output.cellState;
  result.processingTime = std::chrono::duration<double>(Clock::now() - started).count();
  return result;
}

VadManager::ModelOutput VadManager::runModel(std::span<const float> chunk, std::span<const float> hiddenState,
                                             std::span<const float> cellState, std::span<const float> context,
                                             const Model& model) {
  const std::lock_guard lock(mutex_);
  return runModelLocked(chunk, hiddenState, cellState, context, model);
}

VadManager::ModelOutput VadManager::runModelLocked(std::span<const float> chunk, std::span<const float> hiddenState,
                                                   std::span<const float> cellState, std::span<const float> context,
                                                   const Model& model) {
  // The VadError handler has to come before the std::exception one, which would catch it as well
  // and wrap an already finished message a second time.
  try {
    const MultiArray audio =
        memoryOptimizer_.getPooledBuffer(std::string(audioKey), {1, modelInputLength}, MultiArrayDataType::float32);
    const MultiArray hidden =
        memoryOptimizer_.getPooledBuffer(std::string(hiddenKey), {1, stateSize}, MultiArrayDataType::float32);
    const MultiArray cell =
        memoryOptimizer_.getPooledBuffer(std::string(cellKey), {1, stateSize}, MultiArrayDataType::float32);
    // The audio input is the context followed by the chunk. This call also zeroes the whole array,
    // so it has to run before the chunk is copied in behind the context.
    fill(audio, 0, context.first(std::min<std::size_t>(context.size(), contextSize)));
    if (audio.dataType() == MultiArrayDataType::float32 && audio.count() > contextSize) {
      // Bounded by the chunk given, the chunk size and the room left in the array, so neither side
      // of the copy is overrun.
      const auto n = std::min<std::int64_t>({static_cast<std::int64_t>(chunk.size()), chunkSize,
                                              audio.count() - contextSize});
      std::copy_n(chunk.data(), n, audio.data<float>() + contextSize);
    }
    fill(hidden, 0, hiddenState.first(std::min<std::size_t>(hiddenState.size(), stateSize)));
    fill(cell, 0, cellState.first(std::min<std::size_t>(cellState.size(), stateSize)));

    const DictionaryFeatureProvider inputs({{"audio_input", audio}, {"hidden_state", hidden}, {"cell_state", cell}});
    const DictionaryFeatureProvider outputs = model.prediction(inputs);

    const auto probability = findOutput(outputs, model, {"vad_output"});
    if (!probability) {
      logger_.error("No vad output found");
      throw VadError::modelProcessingFailed("No VAD output");
    }
    const auto newHidden = findOutput(outputs, model, {"new_hidden_state"});
    if (!newHidden) {
      logger_.error("No new hidden state output found");
      throw VadError::modelProcessingFailed("No new hidden state output");
    }
    const auto newCell = findOutput(outputs, model, {"new_cell_state"});
    if (!newCell) {
      logger_.error("No new cell state output found");
      throw VadError::modelProcessingFailed("No new cell state output");
    }
    ModelOutput output;
    // A span of length one takes just the first value of the output, whatever its shape.
    readValues(probability->first, probability->second, std::span(&output.probability, 1));
    readValues(newHidden->first, newHidden->second, output.hiddenState);
    readValues(newCell->first, newCell->second, output.cellState);
    return output;
  } catch (const VadError& error) {
    // Already the detector's own error: logged once, passed on as it is.
    logger_.error(error.description());
    throw;
  } catch (const std::exception& error) {
    logger_.error(std::string("Model processing failed: ") + error.what());
    // Failures from the pool or the prediction reach the caller as the detector's own error type,
    // with their text kept.
    throw VadError::modelProcessingFailed(error.what());
  }
}

// ---------------------------------------------------------------- segments

std::vector<VadSegment> VadManager::segmentSpeech(std::span<const float> samples, const VadSegmentationConfig& config,
                                                  std::stop_token stop) {
  // Runs before the lock is taken and before any audio is scored.
  config.validate();
  const std::lock_guard lock(mutex_);
  const auto results = processAllChunksLocked(samples, stop);
  return segmentResults(results, static_cast<std::int64_t>(samples.size()), config);
}

std::vector<VadSegment> VadManager::segmentSpeech(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                  const VadSegmentationConfig& config) const {
  config.validate();
  // Works from finished results alone, so it needs neither a loaded model nor the lock.
  return segmentResults(results, totalSamples, config);
}

std::vector<VadSegment> VadManager::segmentResults(const std::vector<VadResult>& results, std::int64_t totalSamples,
                                                   const VadSegmentationConfig& config) const {
  std::vector<VadSegment> segments;
  if (results.empty() || totalSamples <= 0) return segments;
  std::vector<float> probabilities;
  probabilities.reserve(results.size());
  // Position in this list stands for time: entry i is taken as the chunk at i * chunkSize, so the
  // results have to be in order, from the first chunk on, with none left out.
  for (const auto& result : results) probabilities.push_back(result.probability);
  const float threshold = config.speechThreshold(config_.defaultThreshold);
  for (const auto& span : speechSpans(probabilities, totalSamples, config, threshold)) {
    segments.push_back({static_cast<double>(span.start) / sampleRate, static_cast<double>(span.end) / sampleRate});
  }
  return segments;
}

std::vector<std::vector<float>> VadManager::segmentSpeechAudio(std::span<const float> samples,
                                                               const VadSegmentationConfig& config,
                                                               std::stop_token stop) {
  // Takes no lock itself, as segmentSpeech does; the cutting below touches only the caller's
  // samples and local values.
  const auto segments = segmentSpeech(samples, config, stop);
  const auto count = static_cast<std::int64_t>(samples.size());
  std::vector<std::vector<float>> audio;
  audio.reserve(segments.size());
  for (const auto& segment : segments) {
    // Segments come back in seconds, so the sample positions are worked out again and held to the
    // input. Clamping the end from `start` upward keeps the iterator pair in order.
    const std::int64_t start = std::clamp<std::int64_t>(segment.startSample(sampleRate), 0, count);
    const std::int64_t end = std::clamp<std::int64_t>(segment.endSample(sampleRate), start, count);
    audio.emplace_back(samples.begin() + start, samples.begin() + end);
  }
  return audio;
}

// ---------------------------------------------------------------- streaming

VadStreamResult VadManager::processStreamingChunk(std::span<const float> chunk, const VadStreamState& state,
                                                  const VadSegmentationConfig& config, bool returnSeconds,
                                                  int timeResolution) {
  config.validate();
  const std::lock_guard lock(mutex_);
  const VadResult chunkResult = processChunkLocked(chunk, state.modelState);
  const float p = chunkResult.probability;
  // The length as given, without padding, so processedSamples follows the real stream even when a
  // chunk is short.
  const auto length = static_cast<std::int64_t>(chunk.size());
  const std::int64_t processed = state.processedSamples + length;
  const std::int64_t pad = samplesOf(config.speechPadding);
  const std::int64_t minSilence = samplesOf(config.minSilenceDuration);
  const float threshold = config.speechThreshold(config_.defaultThreshold);
  const float negative = config.effectiveNegativeThreshold(threshold);

  VadStreamResult result;
  result.probability = p;
  // The caller's state is copied and left untouched; the next chunk must be given result.state, or
  // the model memory and the sample count would not move on.
  result.state = state;
  result.state.modelState = chunkResult.outputState;
  result.state.processedSamples = processed;
  auto& next = result.state;
  const auto event = [&](VadStreamEvent::Kind kind, std::int64_t sample) {
    VadStreamEvent made{kind, sample, std::nullopt};
    if (returnSeconds) {
      const double scale = std::pow(10.0, timeResolution);
      // Rounds to timeResolution decimals: sample 20,000 at 16,000 a second is 1.25 s, which with
      // one decimal becomes round(12.5) / 10 = 1.3.
      made.time = std::round(static_cast<double>(sample) / sampleRate * scale) / scale;
    }
    result.event = made;
  };

  if (p >= threshold) {
    if (!next.triggered) {
      // state.processedSamples is where this chunk begins, so the start is reported from there
      // less the padding, not below 0: 40,960 with a padding of 1600 gives 39,360.
      event(VadStreamEvent::Kind::speechStart, std::max<std::int64_t>(state.processedSamples - pad, 0));
      next.triggered = true;
    }
    // Speech cancels a pending end, so a short pause gives no event. A probability between the
    // thresholds enters neither branch and leaves the pending end standing.
    next.tempEndSample.reset();
  } else if (p < negative && next.triggered) {
    // Holds the end of the first quiet chunk, so that chunk itself counts as 0 samples of silence.
    // With chunks of 4096 and a minimum of 12,000, the end is reported at the fourth quiet chunk,
    // when 12,288 have passed.
    if (!next.tempEndSample) next.tempEndSample = processed;
    if (processed - *next.tempEndSample >= minSilence) {
      // Taking off one chunk length turns the end of the first quiet chunk into its start, given
      // chunks of equal length: 20,480 + 1600 - 4096 = 17,984.
      event(VadStreamEvent::Kind::speechEnd, std::max<std::int64_t>(*next.tempEndSample + pad - length, 0));
      next.triggered = false;
      next.tempEndSample.reset();
    }
  }
  return result;
}

}  // namespace dezerezizi
