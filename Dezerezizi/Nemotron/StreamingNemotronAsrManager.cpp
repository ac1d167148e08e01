/*
 * Turns streamed audio into text: samples collect in a buffer, each full chunk becomes mel
 * features, the encoder turns these into frames, and a greedy loop over decoder and joint emits
 * tokens for each frame. Caches, recurrent state and the last token carry over from chunk to
 * chunk. Two locks share the work: an `Operation` lets one load, decode, finish or reset run at a
 * time, while `mutex_` guards the fields for short moments and is not held during a prediction.
 * Models are loaded first, audio is then appended and processed, and `finish` returns the
 * transcript; network state and frame base stay until a reset.
 */
#include "Dezerezizi/Nemotron/StreamingNemotronAsrManager.h"

#include <algorithm>
#include <cstring>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/ASR/TdtModelInference.h"
#include "Dezerezizi/Foundation/MLMultiArrayOperations.h"
#include "Dezerezizi/ModelRegistry/DownloadConfig.h"
#include "Dezerezizi/ModelRegistry/MLModelConfigurationUtils.h"
#include "Dezerezizi/ModelRegistry/ModelLoading.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "Dezerezizi/Streaming/EncoderCacheManager.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/ml/Features/DictionaryFeatureProvider.h"

namespace dezerezizi {

using platform::ml::DictionaryFeatureProvider;
using platform::ml::Model;
using platform::ml::MultiArray;
using platform::ml::MultiArrayDataType;
using platform::ml::shapeText;

namespace {

constexpr std::string_view probeFailure =
    "Nemotron int8 encoder returned all-zero output on a load-time probe "
    "\u2014 the ANE program did not instantiate "
    "(see CoreML ANEProgramProcessRequestDirect status=0x12). This is the "
    "iPadOS cold-start failure; re-download or "
    "update the encoder model.";

// Applies when the constructor gets no configuration; `downloadAndLoad` can replace it later.
platform::ml::ModelConfiguration nemotronDefaultConfiguration() {
  platform::ml::ModelConfiguration c;
  c.allowLowPrecisionAccumulationOnGPU = true;
  c.computeUnits = platform::ml::ComputeUnits::cpuAndNeuralEngine;
  return c;
}

MultiArray nemotronInt32Array(platform::ml::Shape shape, std::int32_t value) {
  MultiArray array(std::move(shape), MultiArrayDataType::int32);
  std::fill_n(array.data<std::int32_t>(), array.count(), value);
  return array;
}

// Marked as not returning, so the checks that call it need no branch of their own afterwards.
[[noreturn]] void outputMismatch(std::string_view network, std::string_view output, const std::string& why) {
  throw ASRError::processingFailed("Nemotron " + std::string(network) + " output \"" + std::string(output) + "\" " +
                                   why);
}

// The output as Float32: Float16 converted into a new array, any other
// type refused.
MultiArray floatOutput(const MultiArray& array, std::string_view network, std::string_view output) {
  // A Float32 array is handed back with its own strides, which may include padding. Readers
  // therefore go through `strides` or `storageOffset` unless the array is contiguous.
  if (array.dataType() == MultiArrayDataType::float32) return array;
  if (array.dataType() != MultiArrayDataType::float16)
    outputMismatch(network, output,
                   "has type " + std::string(platform::ml::name(array.dataType())) + ", expected float32");
  MultiArray converted(array.shape(), MultiArrayDataType::float32);
  copyValues(converted, array);
  return converted;
}

// The recurrent state output, exactly [layers, 1, hidden].
MultiArray stateOutput(const MultiArray& array, const platform::ml::Shape& expected, std::string_view network,
                       std::string_view output) {
  // The state is fed back into the next prediction, so a wrong shape is caught here, where the
  // network at fault can still be named.
  if (array.shape() != expected)
    outputMismatch(network, output, "has shape " + shapeText(array.shape()) + ", expected " + shapeText(expected));
  return floatOutput(array, network, output);
}

// Arg-max over every element in index order; ties keep the lowest index.
std::int64_t argmaxLogits(const MultiArray& logits, std::int64_t blank, std::string_view network) {
  const MultiArray values = floatOutput(logits, network, "logits");
  const std::int64_t count = values.count();
  // The blank is itself a class index: blank 1024 needs at least 1025 values. Without the check, a
  // blank could never win and each frame would run to its symbol limit.
  if (count <= blank)
    outputMismatch(network, "logits",
                   "has " + std::to_string(count) + " classes, too few for blank " + std::to_string(blank));
  const float* base = values.data<float>();
  std::int64_t best = 0;
  float bestValue = 0;
  // The fast path reads memory in a straight line; the loop further down gives the same answer for
  // padded arrays by translating each index through `storageOffset`.
  if (values.isContiguous()) {
    bestValue = base[0];
    for (std::int64_t i = 1; i < count; ++i) {
      if (base[i] > bestValue) {
        bestValue = base[i];
        best = i;
      }
    }
    return best;
  }
  bestValue = base[values.storageOffset(0)];
  for (std::int64_t i = 1; i < count; ++i) {
    const float v = base[values.storageOffset(i)];
    if (v > bestValue) {
      bestValue = v;
      best = i;
    }
  }
  return best;
}

}  // namespace

// ---- The operation guard ----

StreamingNemotronAsrManager::Operation::Operation(StreamingNemotronAsrManager& manager) : manager_(manager) {
  {
    // A hook or callback that starts another operation on its own thread would wait for itself
    // forever; this turns the deadlock into an error. The check needs no link to the lock below,
    // because only this thread can have stored its own id.
    std::lock_guard lock(manager_.mutex_);
    if (manager_.operationOwner_ == std::this_thread::get_id())
      throw ASRError::processingFailed(
          "StreamingNemotronAsrManager operation "
          "called from inside a running one");
  }
  // Taken without holding `mutex_`, so a thread waiting here does not block getters or
  // `appendAudio`. The order is the operation lock first, then `mutex_`.
  manager_.operationMutex_.lock();
  std::lock_guard lock(manager_.mutex_);
  manager_.operationOwner_ = std::this_thread::get_id();
}

StreamingNemotronAsrManager::Operation::~Operation() {
  {
    std::lock_guard lock(manager_.mutex_);
    // Cleared before the unlock: afterwards the next operation may already have stored its id, and
    // this would erase it.
    manager_.operationOwner_ = {};
  }
  manager_.operationMutex_.unlock();
}

// ---- Construction and the contract ----

StreamingNemotronAsrManager::StreamingNemotronAsrManager(std::optional<platform::ml::ModelConfiguration> configuration,
                                                         std::optional<NemotronChunkSize> chunkSize)
    : requestedChunkSize_(chunkSize), mlConfiguration_(configuration.value_or(nemotronDefaultConfiguration())) {
  // The blank serves as the decoder's input until a first real token has been emitted.
  state_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
}

StreamingNemotronAsrManager::~StreamingNemotronAsrManager() = default;

std::string StreamingNemotronAsrManager::displayName() const {
  std::lock_guard lock(mutex_);
  return "Nemotron 0.6B (" + std::to_string(config_.chunkMs) + "ms)";
}

// Uses the default models folder, the stored configuration and the chunk size given at
// construction, or 2240 ms if there was none.
void StreamingNemotronAsrManager::loadModels() { downloadAndLoad(); }

// Takes `mutex_` but no `Operation`, so audio can arrive while a chunk is being decoded, even from
// a callback. Converter and buffer change under one lock, which keeps the samples in call order.
void StreamingNemotronAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  std::lock_guard lock(mutex_);
  const std::vector<float> samples = liveConverter_.convert(buffer);
  audioBuffer_.insert(audioBuffer_.end(), samples.begin(), samples.end());
}

// A running chunk reads this callback at its end, so a change can still affect it. Hooks and the
// encoder handler are copied at the chunk's start and change from the next one.
void StreamingNemotronAsrManager::setPartialCallback(TextCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

void StreamingNemotronAsrManager::setEncoderOutputHandler(EncoderOutputHandler handler) {
  std::lock_guard lock(mutex_);
  onEncoderOutput_ = std::move(handler);
}

void StreamingNemotronAsrManager::setHooks(Hooks hooks) {
  std::lock_guard lock(mutex_);
  hooks_ = std::move(hooks);
}

// The caller holds `mutex_`. The whole id list is decoded each time, so the result is the full
// text so far and not just what is new.
std::string StreamingNemotronAsrManager::transcriptLocked() const {
  return tokenizer_ ? tokenizer_->decode(accumulatedTokenIds_) : std::string();
}

std::string StreamingNemotronAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return transcriptLocked();
}

std::string StreamingNemotronAsrManager::getPartialTranscript() const { return currentTranscript(); }

// Empty after a finish, which moves the list to where `lastFinishTokenTimings` reads it.
std::vector<TokenTiming> StreamingNemotronAsrManager::tokenTimings() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenTimings_;
}

NemotronStreamingConfig StreamingNemotronAsrManager::config() const {
  std::lock_guard lock(mutex_);
  return config_;
}

platform::ml::ModelConfiguration StreamingNemotronAsrManager::mlConfiguration() const {
  std::lock_guard lock(mutex_);
  return mlConfiguration_;
}

std::int64_t StreamingNemotronAsrManager::chunkSamples() const {
  std::lock_guard lock(mutex_);
  // Each mel frame advances by 160 samples: 112 frames need 17920. `chunkLoop` and `finishLocked`
  // use the same product and must stay in step with it.
  return config_.chunkMelFrames * 160;
}

std::int64_t StreamingNemotronAsrManager::processedChunks() const {
  std::lock_guard lock(mutex_);
  return processedChunks_;
}

std::int64_t StreamingNemotronAsrManager::absoluteFrameBase() const {
  std::lock_guard lock(mutex_);
  return absoluteFrameBase_;
}

std::int64_t StreamingNemotronAsrManager::bufferedSampleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(audioBuffer_.size());
}

std::vector<float> StreamingNemotronAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return audioBuffer_;
}

std::vector<std::int64_t> StreamingNemotronAsrManager::accumulatedTokenIds() const {
  std::lock_guard lock(mutex_);
  return accumulatedTokenIds_;
}

std::vector<TokenTiming> StreamingNemotronAsrManager::lastFinishTokenTimings() const {
  std::lock_guard lock(mutex_);
  return lastFinishTokenTimings_;
}

StreamingNemotronAsrManager::DecoderState StreamingNemotronAsrManager::decoderState() const {
  std::lock_guard lock(mutex_);
  return state_;
}

// The caller holds `mutex_`. The separate decoder and joint are required even when a fused network
// is loaded; the tokenizer is not part of this test and is checked in `finishLocked`.
bool StreamingNemotronAsrManager::readyLocked() const { return melExtractor_ && encoder_ && decoder_ && joint_; }

bool StreamingNemotronAsrManager::isReady() const {
  std::lock_guard lock(mutex_);
  return readyLocked();
}

bool StreamingNemotronAsrManager::hasEncoder() const {
  std::lock_guard lock(mutex_);
  return encoder_.has_value();
}

bool StreamingNemotronAsrManager::hasFusedDecoder() const {
  std::lock_guard lock(mutex_);
  return decoderJoint_.has_value();
}

bool StreamingNemotronAsrManager::hasTokenizer() const {
  std::lock_guard lock(mutex_);
  return tokenizer_ != nullptr;
}

// ---- Loading ----

void StreamingNemotronAsrManager::loadModelsFrom(const std::filesystem::path& folder) {
  Operation operation(*this);
  loadLocked(folder);
}

// Runs inside an `Operation` but without `mutex_`, which it takes itself several times. Results
// gather in local variables and are installed together at the end.
void StreamingNemotronAsrManager::loadLocked(const std::filesystem::path& folder) {
  logger_.info("Loading Nemotron CoreML models from " + folder.string() + "...");
  // Without a metadata file the current configuration stays in force, including one read by an
  // earlier load.
  NemotronStreamingConfig config = this->config();
  const platform::ml::ModelConfiguration ml = mlConfiguration();
  std::error_code error;
  const std::filesystem::path metadata = folder / metadataFile;
  if (std::filesystem::exists(metadata, error)) {
    NemotronStreamingConfig read = NemotronStreamingConfig::fromMetadata(metadata);
    // Checked before it is stored, so bad metadata throws and leaves the old configuration in
    // place.
    read.validate();
    config = std::move(read);
    {
      std::lock_guard lock(mutex_);
      // Stored before the networks load, because `resetStatesLocked` sizes the caches for the
      // probe from `config_`.
      config_ = config;
    }
    logger_.info("Loaded config: " + std::to_string(config.chunkMs) + "ms chunks, " +
                 std::to_string(config.chunkMelFrames) + " mel frames");
  } else {
    config.validate();
  }

  // What this folder gave so far is kept after a failure, but never its
  // encoder beside an earlier folder's networks.
  std::optional<NemotronMelExtractor> mel;
  std::optional<Model> encoder, decoder, joint, decoderJoint;
  std::shared_ptr<const streaming::Tokenizer> tokenizer;
  const auto keepPartial = [&] {
    std::lock_guard lock(mutex_);
    // With no encoder `readyLocked` is false, so processing is refused until a later load
    // succeeds.
    encoder_.reset();
    if (mel) melExtractor_ = mel;
    if (decoder) decoder_ = decoder;
    if (joint) joint_ = joint;
    // Tied to `decoder` and not to itself: a folder with a new decoder but no fused network must
    // also clear the fused network of the earlier folder.
    if (decoder) decoderJoint_ = decoderJoint;
    if (tokenizer) tokenizer_ = tokenizer;
  };
  try {
    mel.emplace(config.melFeatures);
    encoder = Model::load(folder / encoderFile, ml);
    decoder = Model::load(folder / decoderFile, ml);
    joint = Model::load(folder / jointFile, ml);
    // The fused network is optional; without it each step runs decoder and joint one after the
    // other.
    if (std::filesystem::exists(folder / decoderJointFile, error)) {
      decoderJoint = Model::load(folder / decoderJointFile, ml);
      logger_.info(
          "Loaded fused decoder_joint (B1) \u2014 merged inner-loop "
          "path enabled");
    }
    tokenizer = std::make_shared<const streaming::Tokenizer>(folder / tokenizerFile);
    {
      std::lock_guard lock(mutex_);
      // The probe input below dereferences the three encoder caches, so they have to exist by now.
      resetStatesLocked();
    }

    // The probe: a saw-tooth mel through the fresh caches; all-zero
    // frames mean the encoder does not compute.
    const DecoderState state = decoderState();
    MultiArray probeMel({1, config.melFeatures, config.totalMelFrames}, MultiArrayDataType::float32);
    float* p = probeMel.data<float>();
    // Values climb from 0.10 to 0.26 in steps of 0.01 and start again every 17 elements, so the
    // input is neither zero nor constant.
    for (std::int64_t i = 0; i < probeMel.count(); ++i) p[i] = static_cast<float>(i % 17) * 0.01f + 0.1f;
    const DictionaryFeatureProvider input(
        {{"mel", probeMel},
         {"mel_length", nemotronInt32Array({1}, static_cast<std::int32_t>(config.totalMelFrames))},
         {"cache_channel", *state.cacheChannel},
         {"cache_time", *state.cacheTime},
         {"cache_len", *state.cacheLen}});
    const DictionaryFeatureProvider output = encoder->prediction(input);
    const auto encoded = output.multiArray("encoded");
    if (!encoded) throw ASRError::processingFailed("Encoder probe produced no `encoded` output");
    const MultiArray values = floatOutput(*encoded, "encoder", "encoded");
    const float* e = values.data<float>();
    bool computes = false;
    // Stops at the first value other than zero. An output without elements leaves `computes` false
    // and counts as a failed probe.
    for (std::int64_t i = 0; i < values.count() && !computes; ++i) computes = e[values.storageOffset(i)] != 0.0f;
    if (!computes) throw ASRError::encoderInstantiationFailed(std::string(probeFailure));
  } catch (...) {
    keepPartial();
    throw;
  }
  // Everything is replaced under one lock, so a getter sees either the earlier set or the complete
  // new one.
  std::lock_guard lock(mutex_);
  melExtractor_ = std::move(mel);
  encoder_ = std::move(encoder);
  decoder_ = std::move(decoder);
  joint_ = std::move(joint);
  decoderJoint_ = std::move(decoderJoint);
  tokenizer_ = std::move(tokenizer);
  // Only network state is renewed; buffered audio and collected tokens stay until `reset`.
  resetStatesLocked();
  logger_.info("Nemotron models loaded successfully (" + std::to_string(config_.chunkMs) + "ms chunks).");
}

void StreamingNemotronAsrManager::downloadAndLoad(std::optional<std::filesystem::path> modelsDirectory,
                                                  std::optional<platform::ml::ModelConfiguration> configuration,
                                                  ProgressHandler progress, std::stop_token stop) {
  Operation operation(*this);
  if (configuration) {
    std::lock_guard lock(mutex_);
    // Kept in the manager, so later loads use it as well.
    mlConfiguration_ = *configuration;
  }
  const std::filesystem::path root = modelsDirectory.value_or(MLModelConfigurationUtils::defaultModelsDirectory());
  const Repo repo = requestedChunkSize_.value_or(NemotronChunkSize::ms2240).repo();
  // Just the files a load cannot do without. Metadata and the fused network are missing from the
  // list because `loadLocked` copes without them.
  const NameSet required{std::string(encoderFile), std::string(decoderFile), std::string(jointFile),
                         std::string(tokenizerFile)};
  DownloadConfig download;
  download.timeout = 1800;
  download.minStallBytes = 1048576;
  download.stallWindow = 120;
  download.maxConcurrentFiles = 4;
  // The callback must be `loadLocked`: `loadModelsFrom` would ask for a second `Operation` while
  // this one is still held.
  ModelHub::loadOrDownload(
      repo, root, required, std::nullopt, download, std::move(progress),
      [this](const std::filesystem::path& folder) { loadLocked(folder); }, stop);
}

// The caller holds `mutex_`. All new arrays are created before the first assignment to `state_`,
// so an exception leaves the old state whole.
void StreamingNemotronAsrManager::resetStatesLocked() {
  config_.validate();
  EncoderCacheManager::InitialCache caches =
      EncoderCacheManager::createInitialCache({config_.cacheChannelShape, config_.cacheTimeShape, {1}});
  caches.cacheLastChannelLen.data<std::int32_t>()[0] = 1;
  const platform::ml::Shape stateShape{config_.decoderLayers, 1, config_.decoderHidden};
  MultiArray h = EncoderCacheManager::createZeroArray(stateShape, MultiArrayDataType::float32);
  MultiArray c = EncoderCacheManager::createZeroArray(stateShape, MultiArrayDataType::float32);
  state_.cacheChannel = std::move(caches.cacheLastChannel);
  state_.cacheTime = std::move(caches.cacheLastTime);
  state_.cacheLen = std::move(caches.cacheLastChannelLen);
  // The mel frames belong to the previous audio and must not lead into a new stream.
  state_.melCache.reset();
  state_.hState = std::move(h);
  state_.cState = std::move(c);
  state_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
}

void StreamingNemotronAsrManager::resetStates() {
  Operation operation(*this);
  std::lock_guard lock(mutex_);
  resetStatesLocked();
}

// Takes `mutex_` itself, so it must not be called with it held. Stream data is cleared first; if
// new network state cannot be built, the error is logged and that clearing stands.
void StreamingNemotronAsrManager::resetLocked() noexcept {
  std::lock_guard lock(mutex_);
  liveConverter_.reset();
  audioBuffer_.clear();
  accumulatedTokenIds_.clear();
  processedChunks_ = 0;
  accumulatedTokenTimings_.clear();
  absoluteFrameBase_ = 0;
  lastFinishTokenTimings_.clear();
  try {
    resetStatesLocked();
  } catch (const std::exception& e) {
    logger_.error(std::string("Failed to reset states: ") + e.what());
  }
}

void StreamingNemotronAsrManager::reset() {
  Operation operation(*this);
  resetLocked();
}

void StreamingNemotronAsrManager::cleanup() noexcept {
  try {
    // Throws when called from a hook or callback; the handler below then logs the refusal and
    // nothing is released.
    Operation operation(*this);
    // Has to come before the lock on the next line, since `resetLocked` locks `mutex_` as well.
    resetLocked();
    std::lock_guard lock(mutex_);
    melExtractor_.reset();
    encoder_.reset();
    decoder_.reset();
    joint_.reset();
    decoderJoint_.reset();
    tokenizer_.reset();
    // Empty caches are a second barrier: `processChunkLocked` refuses to run without them.
    state_ = DecoderState{};
    state_.lastToken = static_cast<std::int32_t>(config_.blankIdx);
    logger_.info("StreamingNemotronAsrManager resources cleaned up");
  } catch (const std::exception& e) {
    logger_.error(std::string("Cleanup refused: ") + e.what());
  }
}

// ---- Streaming ----

std::string StreamingNemotronAsrManager::processBuffer(const AudioPCMBuffer& buffer, std::stop_token stop) {
  Operation operation(*this);
  // Checked before the audio is appended, so a refused buffer is not left in the queue.
  if (!isReady()) throw ASRError::notInitialized();
  appendAudio(buffer);
  chunkLoop(stop);
  // The text does not come back here; it goes to the partial callback and to `finish`.
  return "";
}

void StreamingNemotronAsrManager::processBufferedAudio(std::stop_token stop) {
  Operation operation(*this);
  if (!isReady()) throw ASRError::notInitialized();
  chunkLoop(stop);
}

// Runs inside an `Operation`. It consumes full chunks and leaves the remainder: 40000 samples at
// 17920 a chunk give two chunks and leave 4160.
void StreamingNemotronAsrManager::chunkLoop(const std::stop_token& stop) {
  while (true) {
    std::vector<float> chunk;
    {
      std::lock_guard lock(mutex_);
      const auto samples = static_cast<std::size_t>(config_.chunkMelFrames * 160);
      if (audioBuffer_.size() < samples) return;
      chunk.assign(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(samples));
    }
    // Cancellation takes effect between chunks; the chunk just copied is still in the buffer at
    // this point.
    platform::throwIfCancelled(stop);
    processChunkLocked(chunk);
    std::lock_guard lock(mutex_);
    // Removed only after decoding, so a chunk whose prediction failed can be tried again. Audio
    // that arrived meanwhile was added at the end, so the front still holds exactly these samples.
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(chunk.size()));
  }
}

// Decodes the given samples directly; the audio buffer is neither read nor changed.
void StreamingNemotronAsrManager::processChunk(std::span<const float> samples) {
  Operation operation(*this);
  processChunkLocked(samples);
}

// Runs inside an `Operation` but without `mutex_`, which it holds just for the copy at the start
// and the commit at the end.
void StreamingNemotronAsrManager::processChunkLocked(std::span<const float> samples) {
  // Everything the chunk reads, taken at once; stored back only when the
  // whole chunk has succeeded.
  NemotronStreamingConfig config;
  std::optional<NemotronMelExtractor> mel;
  std::optional<Model> encoder, decoder, joint, decoderJoint;
  std::shared_ptr<const streaming::Tokenizer> tokenizer;
  DecoderState state;
  std::int64_t frameBase = 0;
  Hooks hooks;
  EncoderOutputHandler onEncoderOutput;
  {
    std::lock_guard lock(mutex_);
    // Covers the optional state arrays too, because they are dereferenced without further checks
    // below.
    if (!melExtractor_ || !encoder_ || !decoder_ || !joint_ || !state_.cacheChannel || !state_.cacheTime ||
        !state_.cacheLen || !state_.hState || !state_.cState)
      throw ASRError::notInitialized();
    config = config_;
    mel = melExtractor_;
    encoder = encoder_;
    decoder = decoder_;
    joint = joint_;
    decoderJoint = decoderJoint_;
    tokenizer = tokenizer_;
    state = state_;
    frameBase = absoluteFrameBase_;
    hooks = hooks_;
    onEncoderOutput = onEncoderOutput_;
  }
  // All predictions of a chunk pass through here. The hooks run without `mutex_`, so they may call
  // the getters.
  const auto predict = [&](const Model& model, std::string_view name, const DictionaryFeatureProvider& input) {
    if (hooks.beforePrediction) hooks.beforePrediction(name, input);
    DictionaryFeatureProvider output = model.prediction(input);
    if (hooks.afterPrediction) hooks.afterPrediction(name);
    return output;
  };

  // The encoder input: the mel cache, then the chunk's first frames.
  const MultiArray chunkMel = mel->extract(samples);
  const std::int64_t bands = config.melFeatures;
  const std::int64_t frames = chunkMel.shape()[2];
  const std::int64_t total = config.totalMelFrames;
  const std::int64_t pre = config.preEncodeCache;
  MultiArray melInput({1, bands, total}, MultiArrayDataType::float32);
  float* in = melInput.data<float>();
  const float* source = chunkMel.data<float>();
  if (state.melCache) {
    const MultiArray& cache = *state.melCache;
    // The row step of the cache comes from its strides, while the destination rows are exactly
    // `total` values long.
    const std::int64_t cached = std::min(cache.shape()[2], pre);
    const float* c = cache.data<float>();
    for (std::int64_t m = 0; m < bands; ++m) {
      std::memcpy(in + m * total, c + m * cache.strides()[1], static_cast<std::size_t>(cached) * sizeof(float));
    }
  }
  // Drops frames beyond the input's width. For example, with `total` 121 and `pre` 9, 112 of 113
  // extracted frames fit.
  const std::int64_t taken = std::min(frames, total - pre);
  for (std::int64_t m = 0; m < bands; ++m) {
    std::memcpy(in + m * total + pre, source + m * frames, static_cast<std::size_t>(taken) * sizeof(float));
  }
  const DictionaryFeatureProvider encoderInput(
      {{"mel", melInput},
       {"mel_length", nemotronInt32Array({1}, static_cast<std::int32_t>(total))},
       {"cache_channel", *state.cacheChannel},
       {"cache_time", *state.cacheTime},
       {"cache_len", *state.cacheLen}});
  const DictionaryFeatureProvider encoderOutput = predict(*encoder, "encoder", encoderInput);
  // Changes the local copy of the state. An output the encoder does not deliver leaves the
  // previous cache in use.
  if (auto v = encoderOutput.multiArray("cache_channel_out")) state.cacheChannel = std::move(*v);
  if (auto v = encoderOutput.multiArray("cache_time_out")) state.cacheTime = std::move(*v);
  if (auto v = encoderOutput.multiArray("cache_len_out")) state.cacheLen = std::move(*v);
  const auto encodedOutput = encoderOutput.multiArray("encoded");
  if (!encodedOutput) throw ASRError::processingFailed("Encoder failed to produce output");

  // The next chunk's mel cache: the last frames, the extra one among them.
  const std::int64_t kept = std::min(pre, frames);
  MultiArray nextMelCache({1, bands, kept}, MultiArrayDataType::float32);
  float* next = nextMelCache.data<float>();
  for (std::int64_t m = 0; m < bands; ++m) {
    std::memcpy(next + m * kept, source + m * frames + (frames - kept), static_cast<std::size_t>(kept) * sizeof(float));
  }
  state.melCache = std::move(nextMelCache);

  const auto& encodedShape = encodedOutput->shape();
  // The frame count may be zero, but batch and feature sizes are fixed here because the frame view
  // relies on this layout.
  if (encodedShape.size() != 3 || encodedShape[0] != 1 || encodedShape[1] < 1)
    outputMismatch("encoder", "encoded", "has shape " + shapeText(encodedShape) + ", expected [1, D, T]");
  const MultiArray encoded = floatOutput(*encodedOutput, "encoder", "encoded");
  const std::int64_t dim = encodedShape[1];
  const std::int64_t count = encodedShape[2];

  // The observer gets the outputs other than the caches, before decoding and without `mutex_`. An
  // exception from it abandons the chunk with nothing stored.
  if (onEncoderOutput) {
    std::map<std::string, MultiArray> observed;
    for (const auto& [name, value] : encoderOutput.dictionary()) {
      if (name == "cache_channel_out" || name == "cache_time_out" || name == "cache_len_out") continue;
      if (auto array = encoderOutput.multiArray(name)) observed.emplace(name, *array);
    }
    onEncoderOutput(observed, FrameRange{0, count}, frameBase);
  }

  std::vector<std::int64_t> ids;
  std::vector<TokenTiming> timings;
  if (count > 0) {
    const EncoderFrameView view(encoded, count, dim);
    const platform::ml::Shape stateShape{config.decoderLayers, 1, config.decoderHidden};
    // One array is refilled for each frame, and both decode paths read it.
    MultiArray step({1, dim, 1}, MultiArrayDataType::float32);
    const MultiArray tokenLength = nemotronInt32Array({1}, 1);
    for (std::int64_t t = 0; t < count; ++t) {
      view.copyFrame(t, step.data<float>(), step.strides()[1]);
      // Greedy decoding: the same frame is asked again after each token until the blank wins. The
      // limit guarantees an end if it never does.
      for (int symbols = 0; symbols < maxSymbolsPerFrame;) {
        // On a chunk's first step this is the last token of the chunk before, so words continue
        // across the border.
        const MultiArray token = nemotronInt32Array({1, 1}, state.lastToken);
        std::int64_t k = 0;
        std::optional<MultiArray> hOut, cOut;
        if (decoderJoint) {
          const DictionaryFeatureProvider out = predict(*decoderJoint, "decoder_joint",
                                                        DictionaryFeatureProvider({{"token", token},
                                                                                   {"token_length", tokenLength},
                                                                                   {"h_in", *state.hState},
                                                                                   {"c_in", *state.cState},
                                                                                   {"encoder", step}}));
          const auto logits = out.multiArray("logits");
          const auto h = out.multiArray("h_out");
          const auto c = out.multiArray("c_out");
          if (!logits || !h || !c) throw ASRError::processingFailed("Fused decoder_joint failed");
          k = argmaxLogits(*logits, config.blankIdx, "decoder_joint");
          // On a blank the new state is discarded. The next frame then starts from the same token
          // and state, as if this step had not happened.
          if (k != config.blankIdx) {
            hOut = stateOutput(*h, stateShape, "decoder_joint", "h_out");
            cOut = stateOutput(*c, stateShape, "decoder_joint", "c_out");
          }
        } else {
          const DictionaryFeatureProvider out = predict(
              *decoder, "decoder",
              DictionaryFeatureProvider(
                  {{"token", token}, {"token_length", tokenLength}, {"h_in", *state.hState}, {"c_in", *state.cState}}));
          const auto projection = out.multiArray("decoder_out");
          const auto h = out.multiArray("h_out");
          const auto c = out.multiArray("c_out");
          if (!projection || !h || !c) throw ASRError::processingFailed("Decoder failed");
          const auto& shape = projection->shape();
          if (shape.size() != 3 || shape[0] != 1 || shape[1] < 1 || shape[2] < 1)
            outputMismatch("decoder", "decoder_out", "has shape " + shapeText(shape) + ", expected [1, H, U]");
          const MultiArray values = floatOutput(*projection, "decoder", "decoder_out");
          MultiArray column({1, shape[1], 1}, MultiArrayDataType::float32);
          float* g = column.data<float>();
          const float* d = values.data<float>();
          const std::int64_t stride = values.strides()[1];
          // Copies the first step of the last axis for each of the H rows, giving the joint a [1,
          // H, 1] column even if the decoder returned more steps.
          for (std::int64_t j = 0; j < shape[1]; ++j) g[j] = d[j * stride];
          const DictionaryFeatureProvider jointOut =
              predict(*joint, "joint", DictionaryFeatureProvider({{"encoder", step}, {"decoder", column}}));
          const auto logits = jointOut.multiArray("logits");
          if (!logits) throw ASRError::processingFailed("Joint failed");
          k = argmaxLogits(*logits, config.blankIdx, "joint");
          if (k != config.blankIdx) {
            hOut = stateOutput(*h, stateShape, "decoder", "h_out");
            cOut = stateOutput(*c, stateShape, "decoder", "c_out");
          }
        }
        if (k == config.blankIdx) break;
        ids.push_back(k);
        // Frames count from the start of the stream: with 14 frames decoded before this chunk, its
        // frame 3 is frame 17 and starts at 17 times the frame length.
        const double start = static_cast<double>(frameBase + t) * secondsPerEncoderFrame;
        // An id without text yields an empty string but still gets a timing, which keeps timings
        // and ids paired. The confidence is a constant 1.0, not derived from the logits.
        timings.push_back(TokenTiming{tokenizer ? tokenizer->tokenText(k).value_or("") : std::string(), k, start,
                                      start + secondsPerEncoderFrame, 1.0f});
        state.lastToken = static_cast<std::int32_t>(k);
        // Both are set here, as the blank case has already left the loop.
        state.hState = std::move(hOut);
        state.cState = std::move(cOut);
        ++symbols;
      }
    }
  }

  TextCallback partial;
  std::string text;
  {
    // The commit: state, frame base, ids and timings change together, so a failure further up
    // leaves the stream as it was before the chunk.
    std::lock_guard lock(mutex_);
    state_ = std::move(state);
    // Advances by all frames, also those without a token, so later timings stay aligned with the
    // audio.
    absoluteFrameBase_ = frameBase + count;
    accumulatedTokenIds_.insert(accumulatedTokenIds_.end(), ids.begin(), ids.end());
    accumulatedTokenTimings_.insert(accumulatedTokenTimings_.end(), timings.begin(), timings.end());
    processedChunks_ += 1;
    if (!ids.empty() && partialCallback_ && tokenizer_) {
      // Callback and text are copied under the lock but used after it is released, so the callback
      // may call getters such as `currentTranscript`. A chunk without new tokens reports nothing.
      partial = partialCallback_;
      text = transcriptLocked();
    }
  }
  if (partial) partial(text);
}

std::string StreamingNemotronAsrManager::finish(std::stop_token stop) {
  Operation operation(*this);
  return finishLocked(stop);
}

std::pair<std::string, std::vector<TokenTiming>> StreamingNemotronAsrManager::finishWithTimings(std::stop_token stop) {
  Operation operation(*this);
  std::string text = finishLocked(stop);
  // Read while the same `Operation` is held, so no other finish can replace the timings in
  // between.
  return {std::move(text), lastFinishTokenTimings()};
}

std::string StreamingNemotronAsrManager::finishLocked(const std::stop_token& stop) {
  // Comes before the resampler is drained, so a finish cancelled this early has changed nothing.
  platform::throwIfCancelled(stop);
  {
    std::lock_guard lock(mutex_);
    // The stream ends here: what the resampler holds joins the buffer.
    const std::vector<float> tail = liveConverter_.finish();
    audioBuffer_.insert(audioBuffer_.end(), tail.begin(), tail.end());
    // A tokenizer is required here, unlike in `processBuffer`, because the result is text.
    if (!tokenizer_ || !readyLocked()) throw ASRError::notInitialized();
  }
  // Uses up the full chunks first, so what usually remains is less than one.
  chunkLoop(stop);
  // The rest, zero-padded in a copy; only what was decoded leaves the
  // buffer (audio appended meanwhile stays for the next stream).
  std::vector<float> rest;
  std::size_t taken = 0;
  {
    std::lock_guard lock(mutex_);
    const auto samples = static_cast<std::size_t>(config_.chunkMelFrames * 160);
    // The limit matters when audio is appended after the loop ended: at most one chunk is taken,
    // and anything beyond it stays.
    taken = std::min(audioBuffer_.size(), samples);
    rest.assign(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(taken));
    // The networks expect a full chunk: 4160 remaining samples get 13760 zeros behind them.
    rest.resize(samples, 0.0f);
  }
  // With nothing left over, no chunk of pure silence is decoded.
  if (taken > 0) {
    processChunkLocked(rest);
    std::lock_guard lock(mutex_);
    audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  std::lock_guard lock(mutex_);
  // Decoded before the ids are cleared below, since the transcript is built from them.
  std::string text = transcriptLocked();
  lastFinishTokenTimings_ = std::move(accumulatedTokenTimings_);
  // A moved-from vector has no guaranteed content, so it is emptied explicitly for the next
  // stream.
  accumulatedTokenTimings_.clear();
  accumulatedTokenIds_.clear();
  return text;
}

}  // namespace dezerezizi
