/*
 * Transcribes whole recordings: the samples are cut into overlapping windows, each window runs
 * through feature extraction, encoder and transducer decoder, and the windows' tokens are merged
 * into one list that becomes the text. Every transcribing entry point shares that path and then
 * lets a vocabulary session, if configured, rescore the text. Live use takes it too: appendAudio
 * only collects samples and finish transcribes them in one go. operation_ admits one long
 * operation at a time, while mutex_ guards the fields for short moments. Methods ending in Locked
 * expect operation_ to be held and mutex_ to be free.
 */
#include "Dezerezizi/Unified/UnifiedAsrManager.h"

#include <algorithm>
#include <chrono>
#include <cctype>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Unified/UnifiedFeatureProviders.h"
#include "Dezerezizi/Unified/UnifiedModelOutputs.h"
#include "platform/foundation/Concurrency/Cancellation.h"

namespace dezerezizi {

using platform::ml::Model;
using platform::ml::MultiArray;
using Scope = UnifiedOperationLock::Scope;

// layout_ is built from the member config_, because the parameter has already been moved from at
// that point. This relies on config_ being declared before layout_ in the class.
UnifiedAsrManager::UnifiedAsrManager(std::optional<platform::ml::ModelConfiguration> configuration,
                                     UnifiedConfig config, UnifiedEncoderPrecision encoderPrecision)
    : config_(std::move(config)),
      encoderPrecision_(encoderPrecision),
      layout_{config_},
      mlConfiguration_(configuration.value_or(unified::defaultManagerConfiguration())) {}

UnifiedAsrManager::~UnifiedAsrManager() = default;

// ---- Loading ----

void UnifiedAsrManager::loadModels(const std::filesystem::path& folder) {
  Scope operation(operation_);
  loadLocked(folder);
}

// Needs operation_ but not mutex_: mlConfiguration() takes mutex_ itself, so a caller that already
// held it would deadlock.
void UnifiedAsrManager::loadLocked(const std::filesystem::path& folder) {
  const UnifiedModelFamily& family = config_.family;
  logger_.info("Loading " + family.displayName() + " offline CoreML models from " + folder.string() + "...");
  // The extractor is sized for the padded window, the same length decodeWindowLocked allocates for
  // its buffer; the two must stay equal.
  unified::loadModelsInto(models_, mutex_, logger_, folder, config_,
                          {family.encoderFileName(encoderPrecision_),
                           encoderPrecision_,
                           mlConfiguration(),
                           layout_.paddedWindowSamples(),
                           {}});
  logger_.info(family.displayName() + " offline models loaded (15 s window, 2 s overlap).");
}

void UnifiedAsrManager::downloadAndLoad(std::optional<std::filesystem::path> modelsRoot,
                                        std::optional<platform::ml::ModelConfiguration> configuration,
                                        ProgressHandler progress, std::stop_token stop) {
  Scope operation(operation_);
  // The load step passed in is loadLocked and not loadModels, since this method already holds
  // operation_ and loadModels would try to take it a second time.
  unified::downloadAndLoadModels(
      mutex_, mlConfiguration_, configuration, config_.family, modelsRoot,
      config_.family.encoderFileName(encoderPrecision_),
      encoderPrecision_ == UnifiedEncoderPrecision::fp16 ? "offline-fp16" : "offline", std::move(progress),
      [this](const std::filesystem::path& folder) { loadLocked(folder); }, stop);
}

void UnifiedAsrManager::configureVocabularyBoosting(const CustomVocabularyContext& vocabulary,
                                                    const CtcModels& ctcModels,
                                                    std::optional<VocabularyRescorer::Config> config,
                                                    VocabularyBoostingSession::Thresholds thresholds) {
  // Waits for a running transcription, so one recording is never decoded under one session and
  // rescored under another.
  Scope operation(operation_);
  unified::configureBoosting(vocabularyBoosting_, mutex_, logger_, vocabulary, ctcModels, config, thresholds, [] {});
}

// ---- Windows ----

UnifiedAsrManager::Loaded UnifiedAsrManager::loaded() const {
  // Checks and collects the parts under one lock, so a window loop works with one consistent set.
  // The tokenizer is checked apart, in requireTokenizer, and a missing prompt is no error here: it
  // is handed on as it is.
  std::lock_guard lock(mutex_);
  if (!models_.mel || !models_.encoder || !models_.rnntDecoder) throw ASRError::notInitialized();
  return Loaded{*models_.encoder, models_.rnntDecoder, *models_.mel, models_.promptIdArray};
}

std::shared_ptr<const streaming::Tokenizer> UnifiedAsrManager::requireTokenizer() const {
  std::lock_guard lock(mutex_);
  if (!models_.tokenizer) throw ASRError::notInitialized();
  return models_.tokenizer;
}

std::vector<WindowToken> UnifiedAsrManager::decodeWindow(std::span<const float> samples, std::int64_t start,
                                                         std::int64_t end) {
  Scope operation(operation_);
  return decodeWindowLocked(loaded(), samples, start, end);
}

std::vector<WindowToken> UnifiedAsrManager::decodeWindowLocked(const Loaded& models, std::span<const float> samples,
                                                               std::int64_t start, std::int64_t end) {
  const std::int64_t padded = layout_.paddedWindowSamples();
  // The range is half open and may be empty. It must lie inside the samples and fit the padded
  // length, otherwise the copy below would run past one of the two buffers.
  if (start < 0 || end < start || end > static_cast<std::int64_t>(samples.size()) || end - start > padded)
    throw ASRError::processingFailed("Unified window [" + std::to_string(start) + ", " + std::to_string(end) +
                                     ") outside " + std::to_string(samples.size()) + " samples");
  // The encoder input has a fixed length, so a shorter window is filled up with zeros. The real
  // length, end - start, goes to the extractor separately so that the padding can be told from
  // audio.
  std::vector<float> buffer(static_cast<std::size_t>(padded), 0.0f);
  std::copy(samples.begin() + start, samples.begin() + end, buffer.begin());
  const UnifiedMelExtractor::Inputs features = models.mel.extract(buffer, end - start);
  const UnifiedEncoderFeatureProvider input(features.mel, features.melLength, models.promptId);
  const auto output = models.encoder.prediction(input);
  const UnifiedEncoderOutput encoded = unified::readEncoderOutput(output);
  // Each window is decoded from a fresh state. Nothing is carried over from the window before, so
  // the overlap is decoded twice and the merge has to settle it.
  models.decoder->reset();
  // The length the encoder reports is held between 0 and the frames its array really has, so the
  // decoder cannot read beyond the output.
  const std::int64_t frames = std::clamp<std::int64_t>(encoded.length, 0, encoded.frames());
  // The last argument shifts window frames onto the clock of the whole recording, which merging
  // and sorting depend on. With frames of 1280 samples, a window starting at sample 128000 gets
  // offset 100, so its frame 5 counts as frame 105. The division drops any remainder.
  const auto emissions = models.decoder->decode(encoded.encoder, 0, frames, start / config_.frameSamples);
  std::vector<WindowToken> tokens;
  tokens.reserve(emissions.size());
  for (const auto& e : emissions) tokens.push_back({e.token, e.frame, e.prob, 0});
  return tokens;
}

std::vector<WindowToken> UnifiedAsrManager::decodeAllWindows(std::span<const float> samples,
                                                             const streaming::Tokenizer& tokenizer,
                                                             std::stop_token stop) {
  Scope operation(operation_);
  return decodeAllWindowsLocked(samples, tokenizer, stop);
}

// Decodes the windows in order and folds each into the merged list. If the layout yields no
// window, the result is empty and the models are not even checked.
std::vector<WindowToken> UnifiedAsrManager::decodeAllWindowsLocked(std::span<const float> samples,
                                                                   const streaming::Tokenizer& tokenizer,
                                                                   const std::stop_token& stop) {
  const auto n = static_cast<std::int64_t>(samples.size());
  const std::vector<std::int64_t> starts = layout_.windowStarts(n);
  if (starts.empty()) return {};
  const Loaded models = loaded();
  const ChunkProcessor merger(
      std::make_shared<const ArrayAudioSampleSource>(std::vector<float>(samples.begin(), samples.end())), n,
      AppLogger("ChunkProcessor"), 2.0, 1280, 0);
  // The word-boundary and case-folding tables depend only on the vocabulary, so they are built
  // once here and reused at every seam.
  const Vocabulary& vocabulary = tokenizer.idToToken();
  const auto boundary = ChunkProcessor::wordBoundaryTokenIds(vocabulary);
  const auto caseFold = ChunkProcessor::caseFoldCanonicalIds(vocabulary);
  const std::int64_t f = config_.frameSamples;

  std::vector<WindowToken> merged;
  std::optional<ChunkProcessor::WindowFrames> previous;
  for (const std::int64_t s : starts) {
    // Cancellation is looked at between windows only; a window that has begun runs to its end, and
    // the tokens merged so far are discarded by the exception.
    platform::throwIfCancelled(stop);
    // The last window may be shorter than the others. windowSamples() must not exceed the padded
    // length, or decodeWindowLocked refuses the window.
    const std::int64_t end = std::min(n, s + layout_.windowSamples());
    std::vector<WindowToken> tokens = decodeWindowLocked(models, samples, s, end);
    const ChunkProcessor::WindowFrames frames{s / f, end / f};
    if (!previous) {
      merged = std::move(tokens);
    } else if (merged.empty()) {
      // Silence so far leaves nothing to align with, so this window's tokens are taken unchanged.
      merged = std::move(tokens);
    } else {
      // The merger receives the frame ranges of both neighbouring windows only when the
      // configuration asks for seam realignment; otherwise the seam stays absent.
      std::optional<std::pair<ChunkProcessor::WindowFrames, ChunkProcessor::WindowFrames>> seam;
      if (config_.seamTimingRealignment) seam.emplace(*previous, frames);
      merged = merger.mergeOverlappingTokens(merged, tokens, boundary, caseFold, std::nullopt, seam);
    }
    // Updated even when a window produced no tokens, so the next seam is always described by the
    // window directly before it.
    previous = frames;
  }
  // Merging can leave tokens out of time order. The sort is stable because several tokens may
  // share a frame, and those must keep their order for the text to read correctly. It comes before
  // the duplicate removal, which works on the ordered list.
  std::stable_sort(merged.begin(), merged.end(),
                   [](const WindowToken& a, const WindowToken& b) { return a.timestamp < b.timestamp; });
  return merger.removeSeamDuplicates(merged, vocabulary);
}

// ---- Text, timings, results ----

std::vector<TokenTiming> UnifiedAsrManager::makeTokenTimings(const std::vector<WindowToken>& tokens,
                                                             const Vocabulary& vocabulary,
                                                             std::optional<double> audioDuration,
                                                             double secondsPerFrame) {
  // Every token starts at its frame and lasts one frame at first. Ids the vocabulary does not know
  // are skipped, so the list can be shorter than the tokens.
  std::vector<TokenTiming> timings;
  timings.reserve(tokens.size());
  for (const WindowToken& token : tokens) {
    const auto piece = vocabulary.find(token.token);
    if (piece == vocabulary.end()) continue;
    const double start = secondsPerFrame * static_cast<double>(token.timestamp);
    // Cuts the previous token where this one starts, but never before its own start. At 0.08 s per
    // frame, two tokens on frame 10 become 0.80 to 0.80 and 0.80 to 0.88.
    if (!timings.empty() && timings.back().endTime > start)
      timings.back().endTime = std::max(start, timings.back().startTime);
    timings.push_back({unified::timingText(piece->second), token.token, start, start + secondsPerFrame,
                       token.confidence});
  }
  // The last frame can reach beyond the audio. With a duration of 0.85 s, a final token on frame
  // 10 ends at 0.85 instead of 0.88; with 0.70 s it ends at its start, 0.80.
  if (audioDuration && !timings.empty() && timings.back().endTime > *audioDuration)
    timings.back().endTime = std::max(*audioDuration, timings.back().startTime);
  return timings;
}

namespace {

std::string textOf(const std::vector<WindowToken>& tokens, const streaming::Tokenizer& tokenizer) {
  std::vector<std::int64_t> ids;
  ids.reserve(tokens.size());
  for (const WindowToken& t : tokens) ids.push_back(t.token);
  return tokenizer.decode(ids);
}

// Empty text counts as blank. The bytes are taken as unsigned char because isspace is undefined
// for negative values, which bytes of UTF-8 text can be where char is signed.
bool blankText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

}  // namespace

// Returns nothing when no session is configured, and callers then keep the decoded text. The
// session pointer is copied under mutex_ and used after its release, so the slow rescoring does
// not block appendAudio or the read-outs.
std::optional<VocabularyRescorer::RescoreOutput> UnifiedAsrManager::boostLocked(
    const std::string& text, const std::vector<WindowToken>& tokens, std::span<const float> samples,
    const streaming::Tokenizer& tokenizer) {
  std::shared_ptr<const VocabularyBoostingSession> session;
  {
    std::lock_guard lock(mutex_);
    session = vocabularyBoosting_;
  }
  if (!session) return std::nullopt;
  const double rate = static_cast<double>(config_.sampleRate);
  const auto timings =
      makeTokenTimings(tokens, tokenizer.idToToken(), static_cast<double>(samples.size()) / rate,
                       static_cast<double>(config_.frameSamples) / rate);
  return session->apply(text, timings, samples);
}

std::optional<VocabularyRescorer::RescoreOutput> UnifiedAsrManager::applyVocabularyBoosting(
    const std::string& text, const std::vector<WindowToken>& tokens, std::span<const float> samples) {
  Scope operation(operation_);
  std::shared_ptr<const streaming::Tokenizer> tokenizer;
  {
    std::lock_guard lock(mutex_);
    tokenizer = models_.tokenizer;
  }
  // Without a tokenizer this returns nothing, where the transcribing methods throw notInitialized.
  if (!tokenizer) return std::nullopt;
  return boostLocked(text, tokens, samples, *tokenizer);
}

std::string UnifiedAsrManager::transcribeLocked(std::span<const float> samples, const std::stop_token& stop) {
  const auto tokenizer = requireTokenizer();
  const auto tokens = decodeAllWindowsLocked(samples, *tokenizer, stop);
  const std::string text = textOf(tokens, *tokenizer);
  if (const auto outcome = boostLocked(text, tokens, samples, *tokenizer)) return outcome->text;
  return text;
}

std::string UnifiedAsrManager::transcribe(std::span<const float> samples, std::stop_token stop) {
  Scope operation(operation_);
  return transcribeLocked(samples, stop);
}

std::string UnifiedAsrManager::transcribe(const AudioPCMBuffer& buffer, std::stop_token stop) {
  // Resampling runs before operation_ is taken and uses audioConverter_, not liveConverter_, so a
  // live stream being buffered is not disturbed.
  const std::vector<float> samples = audioConverter_.resampleBuffer(buffer);
  Scope operation(operation_);
  return transcribeLocked(samples, stop);
}

ASRResult UnifiedAsrManager::transcribeWithResult(std::span<const float> samples, std::stop_token stop) {
  Scope operation(operation_);
  // Started after operation_ is acquired, so waiting for another operation does not count as
  // processing time.
  const auto started = std::chrono::steady_clock::now();
  const auto tokenizer = requireTokenizer();
  const auto tokens = decodeAllWindowsLocked(samples, *tokenizer, stop);
  const std::string text = textOf(tokens, *tokenizer);
  const double rate = static_cast<double>(config_.sampleRate);
  const double duration = static_cast<double>(samples.size()) / rate;
  auto timings = makeTokenTimings(tokens, tokenizer->idToToken(), duration,
                                  static_cast<double>(config_.frameSamples) / rate);

  // The confidence is the mean over the tokens, kept between 0.1 and 1, with 0.1 for blank text.
  // Tokens of 0.9 and 0.7 give 0.8, and a mean of 0.05 is raised to 0.1.
  float confidence = 0.1f;
  if (!blankText(text)) {
    float sum = 0;
    for (const WindowToken& t : tokens) sum += t.confidence;
    const float mean = tokens.empty() ? 0.0f : sum / static_cast<float>(tokens.size());
    confidence = std::max(0.1f, std::min(1.0f, mean));
  }
  ASRResult result;
  result.text = text;
  result.confidence = confidence;
  result.duration = duration;
  result.processingTime = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  // Rescoring changes the text and names the terms; the timings, the
  // confidence and the time stay those of the decoded tokens.
  std::shared_ptr<const VocabularyBoostingSession> session;
  {
    std::lock_guard lock(mutex_);
    session = vocabularyBoosting_;
  }
  std::optional<VocabularyRescorer::RescoreOutput> outcome;
  if (session) outcome = session->apply(text, timings, samples);
  // Moved only now, because the session reads the timings in the line above.
  result.tokenTimings = std::move(timings);
  if (outcome) {
    std::vector<VocabularyRescorer::RescoringResult> accepted;
    std::vector<std::string> applied;
    for (const auto& r : outcome->replacements) {
      // Proposals the rescorer turned down are left out. An accepted one may lack a replacement
      // word, so there can be fewer applied terms than replacements.
      if (!r.shouldReplace) continue;
      accepted.push_back(r);
      if (r.replacementWord) applied.push_back(*r.replacementWord);
    }
    result.text = outcome->text;
    result.ctcDetectedTerms = outcome->detectedTerms;
    if (!accepted.empty()) result.ctcReplacements = std::move(accepted);
    if (!applied.empty()) result.ctcAppliedTerms = std::move(applied);
  }
  return result;
}

UnifiedAsrManager::TranscriptionWithTimings UnifiedAsrManager::transcribeWithTimings(std::span<const float> samples,
                                                                                     std::stop_token stop) {
  Scope operation(operation_);
  const auto tokenizer = requireTokenizer();
  const auto tokens = decodeAllWindowsLocked(samples, *tokenizer, stop);
  const std::string text = textOf(tokens, *tokenizer);
  const double rate = static_cast<double>(config_.sampleRate);
  auto timings = makeTokenTimings(tokens, tokenizer->idToToken(), static_cast<double>(samples.size()) / rate,
                                  static_cast<double>(config_.frameSamples) / rate);
  // Only the text is rescored. The timings still describe the decoded tokens, so their pieces need
  // not spell the returned text.
  if (const auto outcome = boostLocked(text, tokens, samples, *tokenizer)) return {outcome->text, std::move(timings)};
  return {text, std::move(timings)};
}

// ---- Lifecycle ----

void UnifiedAsrManager::resetLocked() {
  // The fields are cleared first and the decoder is reset after mutex_ is released. If that reset
  // throws, the buffer and transcript are already empty. Models, callback and vocabulary session
  // stay.
  std::shared_ptr<UnifiedRnntDecoder> decoder;
  {
    std::lock_guard lock(mutex_);
    liveConverter_.reset();
    bufferedSamples_.clear();
    lastTranscript_.clear();
    decoder = models_.rnntDecoder;
  }
  if (decoder) decoder->reset();
}

void UnifiedAsrManager::reset() {
  Scope operation(operation_);
  resetLocked();
}

void UnifiedAsrManager::cleanup() noexcept {
  // Gets resetLocked rather than reset, since operation_ is handed over as well and reset would
  // take it again.
  unified::cleanUp(operation_, mutex_, models_, logger_, "UnifiedAsrManager", [this] { resetLocked(); });
}

// ---- The streaming contract ----

std::string UnifiedAsrManager::displayName() const { return config_.family.displayName() + " (offline 15s batch)"; }

void UnifiedAsrManager::loadModels() { downloadAndLoad(); }

void UnifiedAsrManager::appendAudio(const AudioPCMBuffer& buffer) {
  // Takes only mutex_, so audio can arrive while a transcription runs. Conversion happens under
  // the lock because the resampler keeps state between buffers, and converting and appending must
  // follow the same order. If conversion throws, nothing is appended.
  std::lock_guard lock(mutex_);
  const std::vector<float> samples = liveConverter_.convert(buffer);
  bufferedSamples_.insert(bufferedSamples_.end(), samples.begin(), samples.end());
}

// Does nothing on purpose of the contract: no partial text exists before finish, which decodes the
// whole buffer.
void UnifiedAsrManager::processBufferedAudio(std::stop_token) {}

std::string UnifiedAsrManager::finish(std::stop_token stop) {
  Scope operation(operation_);
  std::vector<float> samples;
  {
    std::lock_guard lock(mutex_);
    // The stream ends here: what the resampler holds joins the buffer.
    const std::vector<float> tail = liveConverter_.finish();
    bufferedSamples_.insert(bufferedSamples_.end(), tail.begin(), tail.end());
    // A copy, not a move: if transcribing throws or is cancelled, the audio is still buffered and
    // finish can be called again.
    samples = bufferedSamples_;
  }
  std::string text = transcribeLocked(samples, stop);
  TextCallback callback;
  {
    std::lock_guard lock(mutex_);
    // What arrived while the buffer was transcribed stays for the next one.
    bufferedSamples_.erase(bufferedSamples_.begin(),
                           bufferedSamples_.begin() + static_cast<std::ptrdiff_t>(
                                                          std::min(samples.size(), bufferedSamples_.size())));
    lastTranscript_ = text;
    callback = partialCallback_;
  }
  // Called with mutex_ released, so the callback may use currentTranscript or appendAudio.
  // operation_ is still held, so it must not start another operation such as reset.
  if (callback) callback(text);
  return text;
}

void UnifiedAsrManager::setPartialTranscriptCallback(TextCallback callback) {
  std::lock_guard lock(mutex_);
  partialCallback_ = std::move(callback);
}

std::string UnifiedAsrManager::currentTranscript() const {
  std::lock_guard lock(mutex_);
  return lastTranscript_;
}

// ---- Read-outs ----

platform::ml::ModelConfiguration UnifiedAsrManager::mlConfiguration() const {
  return unified::lockedCopy(mutex_, mlConfiguration_);
}

bool UnifiedAsrManager::isLoaded() const {
  std::lock_guard lock(mutex_);
  // These are the four parts that loaded and requireTokenizer insist on, so true means
  // transcribing will not fail with notInitialized. The prompt is not among them.
  return models_.encoder && models_.rnntDecoder && models_.mel && models_.tokenizer;
}

std::optional<Model> UnifiedAsrManager::encoder() const { return unified::lockedCopy(mutex_, models_.encoder); }

std::optional<Model> UnifiedAsrManager::decoder() const { return unified::lockedCopy(mutex_, models_.decoder); }

std::optional<Model> UnifiedAsrManager::jointDecision() const {
  return unified::lockedCopy(mutex_, models_.jointDecision);
}

std::optional<MultiArray> UnifiedAsrManager::promptIdArray() const {
  return unified::lockedCopy(mutex_, models_.promptIdArray);
}

bool UnifiedAsrManager::hasVocabularyBoosting() const {
  std::lock_guard lock(mutex_);
  return vocabularyBoosting_ != nullptr;
}

// Returns a copy of what awaits the next finish. Samples still held inside the resampler are not
// included until finish flushes them.
std::vector<float> UnifiedAsrManager::bufferedSamples() const {
  std::lock_guard lock(mutex_);
  return bufferedSamples_;
}

std::int64_t UnifiedAsrManager::bufferedSampleCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<std::int64_t>(bufferedSamples_.size());
}

}  // namespace dezerezizi
