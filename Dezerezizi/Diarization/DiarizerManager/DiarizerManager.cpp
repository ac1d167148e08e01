/*
 * Cuts a recording into chunks, runs them in order and gathers their segments, embeddings and
 * timings into one result. initialize() has to come first, since diarization and single-clip
 * embedding both throw notInitialized without the models. The chunk plan is worked out once per
 * call, and the loop then hands windows of the caller's samples to processChunk. speakerManager
 * lives as long as the object and is not reset between calls or by cleanup().
 */
#include "Dezerezizi/Diarization/DiarizerManager/DiarizerManager.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "Dezerezizi/Diarization/DiarizerManager/DiarizerError.h"

namespace dezerezizi {

namespace {

using Clock = std::chrono::steady_clock;
double runSecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Casting a double outside the 64-bit range to an integer is undefined, so values from 9.2e18 up,
// infinities and NaN are printed by snprintf instead.
std::string samplesText(double value) {
  if (std::isfinite(value) && std::fabs(value) < 9.2e18) return std::to_string(static_cast<std::int64_t>(value));
  char text[64];
  std::snprintf(text, sizeof text, "%.0f", value);
  return text;
}

struct ChunkPlan {
  std::int64_t chunkSize = 0;
  std::int64_t step = 0;
};

// Whole seconds (halves away from zero) times the rate, refused when the
// chunk or the step is not positive or a size does not fit.
ChunkPlan planChunks(const DiarizerConfig& config, int sampleRate) {
  const double rate = static_cast<double>(sampleRate);
  // At 16000 Hz a chunk of 10 s and an overlap of 2.5 s give 160000 and 3 * 16000 = 48000 samples,
  // hence a step of 112000.
  const double chunk = std::round(static_cast<double>(config.chunkDuration)) * rate;
  const double overlap = std::round(static_cast<double>(config.chunkOverlap)) * rate;
  const double step = chunk - overlap;
  constexpr double limit = 9.0e18;  // below the 64-bit maximum, exact in double
  // NaN and infinity fail here, which keeps the integer casts in the return statement defined.
  const bool fits = std::isfinite(chunk) && std::isfinite(overlap) && std::fabs(chunk) < limit &&
                    std::fabs(overlap) < limit && std::fabs(step) < limit;
  // A step of zero or less would keep the chunk loop of performCompleteDiarization from ever
  // reaching the end of the audio.
  if (sampleRate <= 0 || !fits || chunk <= 0 || step <= 0)
    throw DiarizerError::processingFailed("Invalid chunk configuration: chunk " + samplesText(chunk) + " samples, overlap " +
                                          samplesText(overlap) + " samples");
  return {static_cast<std::int64_t>(chunk), static_cast<std::int64_t>(step)};
}

}  // namespace

// Both speaker thresholds scale with clusteringThreshold: 0.5 gives 0.6 and 0.4. They are derived
// once here, and config is const, so the two cannot drift apart.
DiarizerManager::DiarizerManager(DiarizerConfig configuration)
    : config(configuration),
      speakerManager(1.2f * configuration.clusteringThreshold, 0.8f * configuration.clusteringThreshold,
                     configuration.minSpeechDuration, configuration.minEmbeddingUpdateDuration) {}

void DiarizerManager::initialize(DiarizerModels loaded) {
  logger.info("Initializing diarization system");
  // Has to run before loaded is moved from below. If building the extractor throws, the models
  // member keeps its earlier value.
  embeddingExtractor = std::make_shared<EmbeddingExtractor>(loaded.embeddingModel);
  logger.info("EmbeddingExtractor initialized with embedding model");
  models = std::move(loaded);
}

void DiarizerManager::cleanup() {
  // This alone makes isAvailable() false and later calls throw notInitialized, because they test
  // models as well as or instead of the extractor. Registered speakers are kept.
  models.reset();
  logger.info("Diarization resources cleaned up");
}

AudioValidationResult DiarizerManager::validateAudio(std::span<const float> samples) const {
  return AudioValidation::validateAudio(samples);
}

bool DiarizerManager::validateEmbedding(const std::vector<float>& embedding) const {
  return AudioValidation::validateEmbedding(embedding);
}

void DiarizerManager::initializeKnownSpeakers(const std::vector<Speaker>& speakers) {
  speakerManager.initializeKnownSpeakers(speakers, SpeakerInitializationMode::skip, true);
}

// Embeds the clip as if one voice spoke throughout, by passing a single mask of ones. The mask
// needs the segmentation model's frame count, which is read from dimension 1 of its declared
// "segments" output without running that model.
std::vector<float> DiarizerManager::extractSpeakerEmbedding(std::span<const float> samples) {
  if (!embeddingExtractor || !models) throw DiarizerError::notInitialized();
  const auto& outputs = models->segmentationModel.modelDescription().outputDescriptionsByName;
  const auto segments = outputs.find("segments");
  std::optional<std::int64_t> frames;
  if (segments != outputs.end() && segments->second.type == platform::ml::FeatureType::multiArray)
    frames = segments->second.multiArrayConstraint.pinnedExtent(1);
  if (!frames || *frames < 0)
    throw DiarizerError::processingFailed("Cannot determine segmentation frame count from model output shape");
  const std::vector<std::vector<float>> masks{std::vector<float>(static_cast<std::size_t>(*frames), 1.0f)};
  // The activity of a mask of ones equals its frame count, so a model with fewer than 10 frames
  // would give 256 zeros here, not an error.
  auto embeddings = embeddingExtractor->getEmbeddings(samples, masks, 10.0f);
  if (embeddings.empty()) throw DiarizerError::embeddingExtractionFailed();
  return std::move(embeddings.front());
}

// An error from any chunk drops the segments gathered so far, but changes that earlier chunks made
// to speakerManager remain.
DiarizationResult DiarizerManager::performCompleteDiarization(std::span<const float> samples, int sampleRate,
                                                              double timeOffset, const ProgressCallback& progress) {
  if (!models) throw DiarizerError::notInitialized();
  // Planned before the samples are looked at, so a bad configuration throws even for empty audio.
  const ChunkPlan plan = planChunks(config, sampleRate);
  // One chunk-sized buffer is lent to the processChunk calls by reference, which saves allocating
  // it per chunk.
  std::vector<float> buffer(static_cast<std::size_t>(std::max<std::int64_t>(plan.chunkSize, 1)), 0.0f);
  const auto n = static_cast<std::int64_t>(samples.size());
  std::vector<TimedSpeakerSegment> segments;
  std::vector<ChunkEmbedding> chunkEmbeddings;
  double segmentationSeconds = 0, embeddingSeconds = 0, clusteringSeconds = 0;
  std::int64_t index = 0;
  // With 400000 samples and chunk and step both 160000, c takes 0, 160000 and 320000, and the last
  // chunk holds 80000 samples. Empty audio skips the loop, and with it the division by n.
  for (std::int64_t c = 0; c < n; ++index) {
    const std::int64_t length = std::min(n - c, plan.chunkSize);
    auto chunk = processChunk(samples.subspan(static_cast<std::size_t>(c), static_cast<std::size_t>(length)), index,
                              models->segmentationModel, plan.chunkSize, buffer,
                              timeOffset + static_cast<double>(c) / static_cast<double>(sampleRate));
    for (auto& s : chunk.segments) segments.push_back(std::move(s));
    for (auto& e : chunk.chunkEmbeddings) chunkEmbeddings.push_back(std::move(e));
    segmentationSeconds += chunk.segmentationSeconds;
    embeddingSeconds += chunk.embeddingSeconds;
    clusteringSeconds += chunk.clusteringSeconds;
    // Comparing against n - step avoids overflow in c + step, and clamping to n makes the last
    // report exactly 1. The example above reports 0.4, 0.8 and 1.0.
    const std::int64_t next = c > n - plan.step ? n : c + plan.step;
    if (progress) progress(static_cast<double>(next) / static_cast<double>(n));
    c = next;
  }
  const auto postStart = Clock::now();
  // For empty audio this is the only report; otherwise it repeats the 1.0 of the last chunk.
  if (progress) progress(1.0);
  DiarizationResult result;
  result.segments = std::move(segments);
  const double postSeconds = runSecondsSince(postStart);
  if (config.exposeChunkEmbeddings) result.chunkEmbeddings = std::move(chunkEmbeddings);
  if (config.debugMode) {
    std::map<std::string, std::vector<float>> database;
    // Read after the loop, so the copy reflects the registry once all chunks are labelled,
    // including speakers known from earlier calls.
    for (const auto& [id, speaker] : speakerManager.speakerDatabase()) database[id] = speaker.currentEmbedding;
    result.speakerDatabase = std::move(database);
    result.timings = PipelineTimings(models->compilationDuration, 0, segmentationSeconds, embeddingSeconds,
                                     clusteringSeconds, postSeconds);
  }
  return result;
}

}  // namespace dezerezizi
