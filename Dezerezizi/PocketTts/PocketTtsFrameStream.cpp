/*
 * Prepares the inputs of a generation run and starts it on a thread of its own. Token ids become
 * embedding rows, the text gives a frame limit, and small builders make the arrays that the flow
 * LM step takes. makeGenerator gathers a request into the generator's fields, and makeFrameStream
 * joins the generator to a channel whose reader gets the frames. Ending the channel asks the run
 * to stop through a shared stop source.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/PocketTts/PocketTTSError.h"
#include "Dezerezizi/PocketTts/PocketTtsConstants.h"
#include "Dezerezizi/PocketTts/PocketTtsSynthesizer.h"
#include "Dezerezizi/PocketTts/StreamingGenerator.h"
#include "platform/foundation/Concurrency/DetachedThreads.h"

namespace dezerezizi {

namespace {

using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using S = PocketTtsSynthesizer;

constexpr int latentDim = PocketTtsConstants::latentDim;

// Longer input is cut to its first 32 values and shorter input is refused, so the copy never reads
// past the source.
MultiArray first32(std::span<const float> source, platform::ml::Shape shape, std::string_view name) {
  if (source.size() < latentDim)
    throw PocketTTSError::processingFailed(std::string(name) + " has " + std::to_string(source.size()) +
                                           " values, expected " + std::to_string(latentDim));
  MultiArray array(std::move(shape), MultiArrayDataType::float32);
  std::memcpy(array.data<float>(), source.data(), latentDim * sizeof(float));
  return array;
}

}  // namespace

std::vector<std::vector<float>> S::embedTokens(const std::vector<std::int64_t>& ids,
                                               const PocketTtsConstantsBundle& constants) {
  constexpr std::int64_t width = PocketTtsConstants::embeddingDim;
  const auto rows = static_cast<std::int64_t>(constants.textEmbedTable.size()) / width;
  std::vector<std::vector<float>> out;
  if (ids.empty()) return out;
  if (rows == 0) throw PocketTTSError::processingFailed("PocketTTS text embedding table is empty");
  out.reserve(ids.size());
  for (auto id : ids) {
    // With 4001 rows, id 5000 takes row 4000 and id -3 takes row 0. The empty table was refused
    // above because rows - 1 would then be -1.
    if (id < 0 || id >= rows) {
      logger().warning("Token ID " + std::to_string(id) + " out of range [0, " + std::to_string(rows) + "), clamping");
      id = std::min(rows - 1, std::max<std::int64_t>(id, 0));
    }
    const auto begin = constants.textEmbedTable.begin() + id * width;
    out.emplace_back(begin, begin + width);
  }
  return out;
}

// Two words are added before scaling, so short text still gets room: "Hello there" gives (2 + 2) *
// 12.5 = 50 frames, 4 seconds at 80 ms each, and empty text gives 25. Only the space character
// separates words, and the fraction is cut: 3 words give 62.
std::int64_t S::maxGenerationFrames(std::string_view text) {
  std::int64_t words = 0;
  bool inWord = false;
  for (const char c : text) {
    if (c != ' ' && !inWord) ++words;
    inWord = c != ' ';
  }
  return static_cast<std::int64_t>((static_cast<double>(words) + 2.0) * 12.5);
}

MultiArray S::makeSequence(std::span<const float> values) {
  return first32(values, {1, 1, latentDim}, "PocketTTS latent");
}

MultiArray S::makeNaNSequence() {
  MultiArray array({1, 1, latentDim}, MultiArrayDataType::float32);
  // The bit pattern of a quiet NaN, copied in so that the array holds exactly these bits.
  std::uint32_t bits = 0x7FC00000u;
  float nan;
  std::memcpy(&nan, &bits, sizeof nan);
  std::fill_n(array.data<float>(), latentDim, nan);
  return array;
}

MultiArray S::makeBosEmbedding(std::span<const float> values) {
  return first32(values, {latentDim}, "PocketTTS bos embedding");
}

S::FrameStream S::makeFrameStream(std::shared_ptr<StreamingGenerator> generator) {
  auto channel = platform::Channel<AudioFrame>::make();
  auto stop = std::make_shared<std::stop_source>();
  // Registered before the thread starts. The callback and the thread share the stop source, which
  // therefore outlives whichever of them finishes first.
  channel->onTermination([stop](platform::ChannelTermination) { stop->request_stop(); });
  platform::detachedThreads::start(
      [generator = std::move(generator), channel, stop]() mutable { generator->run(*channel, stop->get_token()); });
  return FrameStream(std::move(channel));
}

S::FrameStream S::makeGenerator(const GeneratorRequest& request) {
  const auto& cond = request.condLayerKeys;
  const auto& flow = request.flowlmLayerKeys;
  // Otherwise the cache record would silently drop value caches.
  if (cond.vCacheKeys.has_value() != flow.vCacheKeys.has_value() || cond.cacheKeys.size() != flow.cacheKeys.size())
    throw PocketTTSError::processingFailed("PocketTTS cond_step and flowlm_step keys disagree on the cache layout");
  // The entries are matched by position and must keep the order of the Fields declaration. The
  // Mimi state and the bos array are built here, on the caller's thread, so their errors are
  // thrown from makeGenerator and not met during the run.
  StreamingGenerator::Fields fields{
      request.constants,
      request.voiceData,
      request.chunks,
      request.condStepModel,
      request.condPrefillModel,
      request.useCondPrefill,
      request.flowLMStepModel,
      request.flowDecoderModel,
      request.mimiDecoderModel,
      request.condLayerKeys,
      request.condPrefillLayerKeys,
      request.flowlmLayerKeys,
      request.mimiKeys,
      MimiState{makeInitialMimiState(request.languageRoot, request.mimiKeys.stateShapes)},
      makeBosEmbedding(request.constants.bosEmbedding),
      SeededRNG(request.seed ? *request.seed : SeededRNG::systemSeed()),
      request.temperature ? *request.temperature : defaultTemperature(request.language),
      request.language,
  };
  return makeFrameStream(std::make_shared<StreamingGenerator>(std::move(fields)));
}

}  // namespace dezerezizi
