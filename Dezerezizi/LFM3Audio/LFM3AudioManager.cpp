/*
 * Turns speech into text, from whole recordings or live chunks, and text into speech. Offline
 * audio is cut at quiet points, turned into mel frames, encoded to rows and decoded token by
 * token; live audio takes the same path in chunks that share a running context. Synthesis switches
 * between audio frames and text tokens while a second thread decodes the frames to samples. The
 * language model keeps its context between calls, so transcribing, synthesizing, appending and
 * finishing take turns through a ticket gate, while mutex_ is held only briefly for the session
 * and the tickets.
 */
#include "Dezerezizi/LFM3Audio/LFM3AudioManager.h"

#include <algorithm>
#include <cstdio>
#include <random>
#include <thread>
#include <unordered_set>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioError.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPrompts.h"

namespace dezerezizi {
namespace tokens = LFM3AudioTokens;
using Clock = std::chrono::steady_clock;

namespace {

// Half values in one audio row: the encoder's output length divided by this gives the rows, and
// each row takes one placeholder id in the prompt.
constexpr std::int64_t rowWidth = 2048;
// With a hop of 160 samples at 16 kHz, 96 frames advance the audio by 15360 samples, or 0.96 s.
constexpr std::int64_t liveChunkFrames = 96;
constexpr std::int64_t offlineTokenCap = 1024;
// Text tokens are counted over the whole synthesis, not per stretch of text between audio.
constexpr std::int64_t speechTextCap = 256;
// In synthesize this text token switches the loop back to making audio frames.
constexpr std::int32_t audioStartId = 125012;

const AppLogger& speechLogger() {
  static const AppLogger instance("LFM3AudioSpeech");
  return instance;
}

std::unordered_set<std::int32_t> setOf(const tokens::TokenSet& ids) { return {ids.begin(), ids.end()}; }

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string trimmed(const std::string& text) {
  const auto isSpace = [](unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
  };
  // Text made only of blanks ends with from == to and gives an empty string.
  std::size_t from = 0, to = text.size();
  while (from < to && isSpace(static_cast<unsigned char>(text[from]))) ++from;
  while (to > from && isSpace(static_cast<unsigned char>(text[to - 1]))) --to;
  return text.substr(from, to - from);
}

// The first `frames` frames of every band of a bin-major buffer, and the
// buffer keeps the rest.
std::vector<float> takeFrames(LFM3AudioMelBuffer& buffer, std::int64_t frames) {
  // Both slices are taken before the buffer changes. Bands lie one after another, so the first
  // frames are not a plain prefix of the data: from 250 frames, taking 96 copies 96 values of each
  // band and leaves rows of 154.
  auto head = buffer.slice(0, frames);
  auto rest = buffer.slice(frames, buffer.frames);
  buffer.data = std::move(rest.data);
  buffer.frames = rest.frames;
  return std::move(head.data);
}

}  // namespace

// --- Speech runtime -----------------------------------------------------------

LFM3AudioSpeechRuntime::LFM3AudioSpeechRuntime(LFM3AudioSpeechModels speechModels,
                                               std::shared_ptr<LFM3AudioDepthModel> depthModel)
    : models(std::move(speechModels)), coreAIDepth(std::move(depthModel)) {
  // Reads the member, not the parameter, which has already been moved from. The variant may hold
  // another depth kind, and then only the depth model passed in can serve.
  if (const auto* depth = std::get_if<LFM3AudioSpeechModels::CoreMLDepth>(&models.depth)) {
    coreMLDepth.emplace(depth->depthIn, depth->depthPass, LFM3AudioHalfTable::of(depth->tables), sampling);
  }
  if (!coreAIDepth && !coreMLDepth) throw LFM3AudioError::invalidModel("no depth decoder loaded");
  codebook.table = LFM3AudioHalfTable::of(models.codebook);
  codecWorker = std::make_unique<LFM3AudioCodecWorker>(models.codec, models.codecHead);
  history = LFM3AudioPresenceHistory{};
}

// --- Construction -------------------------------------------------------------

namespace {

LFM3AudioManager::Parts partsOf(const LFM3AudioModels& models) {
  LFM3AudioManager::Parts parts;
  parts.backend = models.backend;
  parts.tokenizer = std::make_unique<LFM3AudioTokenizer>(models.tokenizerURL);
  const auto* language = std::get_if<LFM3AudioModels::CoreMLLanguageModel>(&models.languageModel);
  if (!language) throw LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);
  parts.languageModel =
      std::make_unique<LFM3AudioCoreMLBackbone>(models.config, models.embedding, language->stages, language->head);
  parts.encoder = std::make_unique<LFM3AudioCoreMLEncoder>(models.encoder);
  if (models.speech) {
    // Checked before the runtime is built, since this path passes no depth model and the runtime
    // would fail with a less telling error.
    if (std::holds_alternative<LFM3AudioSpeechModels::CoreAIDepth>(models.speech->depth)) {
      throw LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);
    }
    parts.speech = std::make_unique<LFM3AudioSpeechRuntime>(*models.speech);
  }
  parts.keepAlive = models.compiledFolders;
  return parts;
}

}  // namespace

LFM3AudioManager::LFM3AudioManager(const LFM3AudioModels& models) : LFM3AudioManager(partsOf(models)) {}

LFM3AudioManager::LFM3AudioManager(Parts parts)
    : backend_(parts.backend),
      tokenizer_(std::move(parts.tokenizer)),
      languageModel_(std::move(parts.languageModel)),
      encoder_(std::move(parts.encoder)),
      speech_(std::move(parts.speech)),
      keepAlive_(std::move(parts.keepAlive)) {
  // Speech is the one optional part: without it the manager still transcribes, and synthesize
  // fails with speechNotLoaded.
  if (!tokenizer_ || !languageModel_ || !encoder_) throw LFM3AudioError::invalidModel("manager parts");
  livePrompt_ = tokenizer_->encode(LFM3AudioPrompts::livePrompt);
}

std::unique_ptr<LFM3AudioManager> LFM3AudioManager::load(LFM3AudioBackend backend, bool includeSpeech,
                                                         const LFM3AudioComputeUnits& computeUnits,
                                                         ProgressHandler progress) {
  // Refused before the download starts.
  if (backend == LFM3AudioBackend::coreAI) throw LFM3AudioError::unsupportedPlatform(LFM3AudioError::coreAIMessage);
  const auto models = LFM3AudioModels::downloadAndLoad(backend, includeSpeech, computeUnits, std::move(progress));
  return std::make_unique<LFM3AudioManager>(models);
}

// --- Gate ----------------------------------------------------------------------

// Holds the gate for a scope; released on every way out.
class LFM3AudioManager::GateHold {
 public:
  explicit GateHold(LFM3AudioManager& manager) : manager_(manager) { manager_.acquire(); }
  ~GateHold() { manager_.release(); }
  GateHold(const GateHold&) = delete;
  GateHold& operator=(const GateHold&) = delete;

 private:
  LFM3AudioManager& manager_;
};

void LFM3AudioManager::acquire() {
  std::unique_lock lock(mutex_);
  // Tickets make the gate first come, first served. With serving_ at 3 and nextTicket_ at 5,
  // ticket 3 is running and ticket 4 waits; the next caller draws 5 and runs after both.
  const std::uint64_t ticket = nextTicket_++;
  gateTurn_.wait(lock, [&] { return serving_ == ticket; });
}

void LFM3AudioManager::release() {
  {
    std::lock_guard lock(mutex_);
    // serving_ must not pass nextTicket_: the next ticket drawn would then lie behind it and wait
    // forever, and the unsigned difference in waitingCount would wrap.
    if (serving_ < nextTicket_) ++serving_;
  }
  // Wakes every waiter, because a single wake-up could reach a thread whose ticket is not next and
  // leave the right one asleep.
  gateTurn_.notify_all();
}

std::int64_t LFM3AudioManager::waitingCount() const {
  std::lock_guard lock(mutex_);
  const auto held = nextTicket_ - serving_;
  // One of the open tickets belongs to the call now running, so it is not counted as waiting.
  return held > 0 ? static_cast<std::int64_t>(held - 1) : 0;
}

std::string LFM3AudioManager::decodeTokens(const std::vector<std::int32_t>& ids) const {
  // The tokenizer has its own lock because liveTranscript decodes without the gate, possibly while
  // a gated call is encoding or decoding.
  std::lock_guard lock(tokenizerMutex_);
  return tokenizer_->decode(ids, true);
}

std::vector<std::int32_t> LFM3AudioManager::encodeText(std::string_view text) {
  std::lock_guard lock(tokenizerMutex_);
  return tokenizer_->encode(text);
}

// --- Offline transcription ------------------------------------------------------

std::vector<std::pair<std::int64_t, std::int64_t>> LFM3AudioManager::splitAtQuietPoints(std::span<const float> x,
                                                                                        std::int64_t rate,
                                                                                        double target, double maximum,
                                                                                        double search) {
  const auto n = static_cast<std::int64_t>(x.size());
  const auto targetSamples = static_cast<std::int64_t>(target * static_cast<double>(rate));
  const auto maxSamples = static_cast<std::int64_t>(maximum * static_cast<double>(rate));
  const auto searchSamples = static_cast<std::int64_t>(search * static_cast<double>(rate));
  // The quiet window is a fiftieth of a second: 320 samples at 16 kHz.
  const std::int64_t w = rate / 50;
  if (n <= maxSamples) return {{0, n}};
  std::vector<std::pair<std::int64_t, std::int64_t>> pieces;
  std::int64_t p = 0;
  while (true) {
    const std::int64_t t = p + targetSamples;
    // Windows start between first and last, so the search ends at the target length. The search
    // span must be at least one window and shorter than the target, or the indexes would leave the
    // piece.
    const std::int64_t first = t - searchSamples, last = t - w;
    double sum = 0;
    for (std::int64_t i = first; i < first + w; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    double best = sum;
    std::int64_t bestStart = first;
    for (std::int64_t s = first + 1; s <= last; ++s) {
      const double out = x[s - 1], in = x[s + w - 1];
      // The energy slides along by one sample: add the square that enters, subtract the one that
      // leaves. This keeps the search linear instead of summing each window anew.
      sum += in * in - out * out;
      // The strict comparison keeps the earliest of equally quiet windows, as in plain silence.
      if (sum < best) best = sum, bestStart = s;
    }
    // The cut falls in the middle of the quietest window. At 16 kHz with a target of 10 s and a
    // search of 2 s, windows start from 128000 to 159680; if 140000 is quietest, the cut is at
    // 140160.
    const std::int64_t c = bestStart + w / 2;
    pieces.emplace_back(p, c);
    // A rest no longer than the target becomes the last piece. Otherwise more than a target's
    // length remains, so the next search stays inside the samples.
    if (n - c <= targetSamples) {
      pieces.emplace_back(c, n);
      return pieces;
    }
    p = c;
  }
}

LFM3AudioTranscription LFM3AudioManager::transcribe(std::span<const float> samples,
                                                    const std::optional<std::string>& language) {
  refuseBesideLiveSession();
  GateHold gate(*this);
  refuseBesideLiveSession();
  // The clock starts once the gate is held, so time spent waiting for other calls is not in
  // processingTime.
  const auto start = Clock::now();
  std::vector<std::string> texts;
  std::int64_t tokenCount = 0;
  for (const auto& [from, to] : splitAtQuietPoints(samples)) {
    const auto ids = transcribeSegment(
        samples.subspan(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)), language);
    auto text = trimmed(decodeTokens(ids));
    if (!text.empty()) texts.push_back(std::move(text));
    // Counts the tokens of every piece, even one whose text trimmed to nothing and was left out.
    tokenCount += static_cast<std::int64_t>(ids.size());
  }
  LFM3AudioTranscription result;
  for (std::size_t i = 0; i < texts.size(); ++i) result.text += (i ? " " : "") + texts[i];
  // Assumes 16 kHz samples: 40000 of them count as 2.5 s.
  result.audioDuration = static_cast<double>(samples.size()) / 16000.0;
  result.processingTime = secondsSince(start);
  result.tokenCount = tokenCount;
  return result;
}

LFM3AudioTranscription LFM3AudioManager::transcribe(const std::filesystem::path& url,
                                                    const std::optional<std::string>& language) {
  const auto samples = AudioConverter().resampleAudioFile(url);
  return transcribe(std::span<const float>(samples), language);
}

std::vector<std::int32_t> LFM3AudioManager::transcribeSegment(std::span<const float> samples,
                                                              const std::optional<std::string>& language) {
  const auto mel = mel_.compute(samples);
  std::vector<std::uint16_t> rows = encoder_->encode(mel.data, mel.frames);
  // Only whole rows are kept, so that rows and placeholders match one to one. For 25600 halves
  // that is 12 rows, and the last 1024 halves are dropped.
  const auto audioRows = static_cast<std::int64_t>(rows.size()) / rowWidth;
  rows.resize(static_cast<std::size_t>(audioRows * rowWidth));
  const auto [prefix, suffix] = LFM3AudioPrompts::transcriptionPrompt(language);
  auto ids = encodeText(prefix);
  ids.insert(ids.end(), static_cast<std::size_t>(audioRows), tokens::audioPlaceholderId);
  const auto tail = encodeText(suffix);
  ids.insert(ids.end(), tail.begin(), tail.end());
  const auto excluded = setOf(tokens::audioTokenIdsWith(tokens::transcriptionExtraExcludedIds));
  const auto& stops = tokens::transcriptionStopIds();

  // Each piece starts from an empty context, so nothing from the previous piece influences it.
  languageModel_->reset();
  std::int32_t token =
      languageModel_
          ->forward(LFM3AudioFeed::tokensWithAudio(std::move(ids), std::move(rows), tokens::audioPlaceholderId),
                    &excluded)
          .token;
  std::vector<std::int32_t> kept;
  // The first token comes from the prompt call, and each kept token is fed back to get the next.
  // The stop token itself is not kept; without one, decoding ends at the cap.
  while (!stops.contains(token) && static_cast<std::int64_t>(kept.size()) < offlineTokenCap) {
    kept.push_back(token);
    token = languageModel_->forward(LFM3AudioFeed::tokens({token}), &excluded).token;
  }
  return kept;
}

// --- Live transcription -------------------------------------------------------------

// Asked before a call waits for the gate and again once it holds it: a
// session may have started meanwhile, and the call would run the shared
// models between its chunks.
void LFM3AudioManager::refuseBesideLiveSession() const {
  std::lock_guard lock(mutex_);
  if (live_) throw LFM3AudioError::liveSessionActive();
}

bool LFM3AudioManager::hasLiveSession() const {
  std::lock_guard lock(mutex_);
  return live_.has_value();
}

void LFM3AudioManager::startLiveTranscription() {
  {
    std::lock_guard lock(mutex_);
    if (live_) throw LFM3AudioError::liveSessionActive();
    // The session is registered before the models are prepared, so a second start, a transcription
    // or a synthesis is refused from here on.
    live_.emplace(mel_);
    ++session_;
  }
  try {
    // Runs outside mutex_, so that looks at the session are not held up by loading.
    languageModel_->prepare(13);
  } catch (...) {
    std::lock_guard lock(mutex_);
    live_.reset();
    throw;
  }
}

std::string LFM3AudioManager::appendLiveAudio(std::span<const float> samples) {
  GateHold gate(*this);
  std::optional<LiveState> copy;
  std::uint64_t session = 0;
  {
    std::lock_guard lock(mutex_);
    if (!live_) throw LFM3AudioError::noLiveSession();
    // Work happens on a copy, which replaces the session only when every chunk has succeeded. A
    // failure thus leaves the samples, tokens and pending ids as they were before the call.
    copy = *live_;
    session = session_;
  }
  LiveState& state = *copy;
  try {
    const auto frames = state.melStream.push(samples, false);
    state.melBuffer.append(frames.data, frames.frames);
    // Less than a chunk stays in the buffer for the next append: 100 buffered frames give one
    // chunk and leave 4.
    while (state.melBuffer.frames >= liveChunkFrames) {
      const auto block = takeFrames(state.melBuffer, liveChunkFrames);
      decodeLiveChunk(block, liveChunkFrames, false, state);
    }
  } catch (...) {
    // The language model has moved on while the state is rolled back: the
    // next append starts a fresh context so the two agree again.
    std::lock_guard lock(mutex_);
    if (live_ && session_ == session) live_->fresh = true;
    throw;
  }
  std::vector<std::int32_t> all;
  {
    std::lock_guard lock(mutex_);
    // A session cancelled (or replaced) meanwhile is left as it is.
    all = state.tokens;
    if (live_ && session_ == session) *live_ = std::move(state);
  }
  // Returns the text of the whole session so far, not just what this call added.
  return decodeTokens(all);
}

std::string LFM3AudioManager::finishLiveTranscription() {
  GateHold gate(*this);
  std::optional<LiveState> taken;
  {
    std::lock_guard lock(mutex_);
    if (!live_) throw LFM3AudioError::noLiveSession();
    taken = std::move(live_);
    // A moved-from optional still counts as holding a value, so it must be emptied for the session
    // to be over. If a later step throws, the session stays closed.
    live_.reset();
  }
  LiveState& state = *taken;
  const auto frames = state.melStream.push({}, true);
  state.melBuffer.append(frames.data, frames.frames);
  // Strictly more than a chunk, unlike in append: a last full chunk is held back so that it is
  // decoded as the final one.
  while (state.melBuffer.frames > liveChunkFrames) {
    const auto block = takeFrames(state.melBuffer, liveChunkFrames);
    decodeLiveChunk(block, liveChunkFrames, false, state);
  }
  const std::int64_t rest = state.melBuffer.frames;
  const auto block = takeFrames(state.melBuffer, rest);
  // Runs even with no frames left. After 15600 samples in one append, all 96 frames are already
  // decoded and the last push adds none, yet the planner must still see the end and the pending
  // ids still need a final decode.
  decodeLiveChunk(block, rest, true, state);
  return trimmed(decodeTokens(state.tokens));
}

std::string LFM3AudioManager::liveTranscript() const {
  std::vector<std::int32_t> ids;
  {
    std::lock_guard lock(mutex_);
    if (!live_) return "";
    // Copies the last committed tokens and decodes them after unlocking. It does not wait for the
    // gate, so during an append it shows the text from before that append.
    ids = live_->tokens;
  }
  return decodeTokens(ids);
}

void LFM3AudioManager::cancelLiveTranscription() {
  std::lock_guard lock(mutex_);
  // Does not wait for the gate. An append under way finishes on its own copy, then finds the
  // session gone and stores nothing.
  live_.reset();
}

void LFM3AudioManager::decodeLiveChunk(std::span<const float> block, std::int64_t frames, bool final,
                                       LiveState& state) {
  const auto calls = state.planner.push(block, frames, final);
  if (state.resetEncoder) {
    encoder_->reset();
    state.resetEncoder = false;
  }
  std::vector<std::uint16_t> rows;
  encoder_->run(calls, 12, rows);
  const auto audioRows = static_cast<std::int64_t>(rows.size()) / rowWidth;
  rows.resize(static_cast<std::size_t>(audioRows * rowWidth));
  // Besides a fresh start, the context is rebuilt from the prompt whenever 31 more chunks have
  // passed, as at counts 31 and 62, which bounds its growth. Replacing pendingIds drops a waiting
  // segment end, which belonged to the old context.
  if (state.fresh || (state.chunks >= 1 && state.chunks % 31 == 0)) {
    languageModel_->reset();
    state.pendingIds = livePrompt_;
    state.fresh = false;
  }
  state.chunks += 1;
  // Without rows, a chunk that is not final leaves its pending ids for the next one. A final chunk
  // still decodes as long as ids are pending.
  if ((audioRows == 0 && !final) || (audioRows == 0 && state.pendingIds.empty())) return;
  std::vector<std::int32_t> ids = std::move(state.pendingIds);
  // A moved-from vector has no promised content, so it is cleared before anything new is queued.
  state.pendingIds.clear();
  ids.insert(ids.end(), static_cast<std::size_t>(audioRows), tokens::audioPlaceholderId);
  const auto excluded =
      final ? setOf(tokens::audioTokenIds()) : setOf(tokens::audioTokenIdsWith(tokens::liveExcludedIds));
  const auto& finalStops = tokens::liveFinalStopIds;
  const std::int64_t limit = final ? 96 : 48;
  std::int32_t token =
      languageModel_
          ->forward(LFM3AudioFeed::tokensWithAudio(std::move(ids), std::move(rows), tokens::audioPlaceholderId),
                    &excluded)
          .token;
  std::int64_t n = 0;
  while (true) {
    if (token == tokens::segmentEndId) break;
    // Only the final chunk ends on these ids, and it returns at once since no later chunk needs a
    // pending id.
    if (final && std::find(finalStops.begin(), finalStops.end(), token) != finalStops.end()) return;
    state.tokens.push_back(token);
    ++n;
    // Each kept token is fed before the limit is tested, so the context holds every token in
    // state.tokens, even when the 48th ends the loop. The token predicted after the last one is
    // then discarded.
    token = languageModel_->forward(LFM3AudioFeed::tokens({token}), &excluded).token;
    if (n >= limit) break;
  }
  // The segment end has not been fed yet, whether the model picked it or the limit cut the segment
  // short. It therefore leads the next chunk's ids and closes this segment in the context.
  if (!final) state.pendingIds = {tokens::segmentEndId};
}

// --- Speech output ----------------------------------------------------------------------

LFM3AudioSynthesis LFM3AudioManager::synthesize(std::string_view text, LFM3AudioVoice voice, std::string_view language,
                                                std::optional<std::uint64_t> seed, std::int64_t maxFrames,
                                                std::function<void(std::span<const float>)> onAudio) {
  refuseBesideLiveSession();
  if (!speech_) throw LFM3AudioError::speechNotLoaded();
  GateHold gate(*this);
  refuseBesideLiveSession();
  auto& runtime = *speech_;
  const auto start = Clock::now();
  auto ids = encodeText(LFM3AudioPrompts::speechPrompt(text, language, rawValue(voice)));
  runtime.codecWorker->reset();

  // The queue and both results are declared before the thread that refers to them, so they outlive
  // it. The decoder works while frames are still being made, and onAudio is handed over on that
  // thread, not the caller's.
  LFM3AudioFrameQueue queue;
  std::optional<LFM3AudioDecodedAudio> decoded;
  std::exception_ptr decodeError;
  std::jthread decoder([&] {
    try {
      decoded = decodeFrames(queue, *runtime.codecWorker, onAudio);
    } catch (...) {
      // An exception leaving the thread's function would end the process, so it is carried over to
      // the caller.
      decodeError = std::current_exception();
    }
  });
  // Every way out ends the queue and waits for the decoder before the gate
  // is released.
  struct Finish {
    LFM3AudioFrameQueue& queue;
    std::jthread& thread;
    ~Finish() {
      queue.finish();
      if (thread.joinable()) thread.join();
    }
  } finish{queue, decoder};

  // A given seed is used as it stands; otherwise two random draws fill the upper and lower 32
  // bits.
  std::uint64_t rng =
      seed ? *seed : (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
  languageModel_->reset();
  // Presence counts from an earlier synthesis must not steer this one.
  runtime.history = LFM3AudioPresenceHistory{};
  // The prompt call bypasses `step`, so its time is missing from the logged cost per frame. No
  // excluded set is passed because the first depth decode needs the hidden row.
  auto hidden = languageModel_->forward(LFM3AudioFeed::tokens(std::move(ids)), nullptr).hidden;

  const auto audioExcluded = setOf(tokens::audioTokenIds());
  const auto& stops = tokens::transcriptionStopIds();
  std::int64_t frames = 0, textTokens = 0;
  double modelSeconds = 0, depthSeconds = 0;
  bool finished = false;
  const auto step = [&](LFM3AudioFeed feed, const std::unordered_set<std::int32_t>* excluding) {
    const auto before = Clock::now();
    auto result = languageModel_->forward(feed, excluding);
    modelSeconds += secondsSince(before);
    return result;
  };

  // Which value is current depends on the state: audio reads `hidden`, text reads `token`. Each
  // switch must therefore make its forward call with the matching argument, null for a hidden row
  // or the excluded set for a token.
  enum class Next { audio, text, stop } next = Next::audio;
  std::int32_t token = 0;
  while (next != Next::stop) {
    if (next == Next::audio) {
      const auto before = Clock::now();
      const auto draw = drawDepthNoise(rng, runtime.uniforms);
      LFM3AudioFrame frame;
      if (runtime.coreAIDepth) {
        frame = runtime.coreAIDepth->decode(hidden, draw.order, draw.noise, presenceMask(runtime.history.counts));
      } else if (runtime.coreMLDepth) {
        frame = runtime.coreMLDepth->decode(hidden, draw.order, draw.noise, runtime.history.counts);
      } else {
        throw LFM3AudioError::speechNotLoaded();
      }
      depthSeconds += secondsSince(before);
      // A single end code anywhere ends the audio stretch. The model is then fed a frame made up
      // entirely of end codes, and the mixed frame is neither queued nor counted.
      const bool end = std::find(frame.begin(), frame.end(), LFM3AudioDepth::endOfAudio) != frame.end();
      if (end) {
        LFM3AudioFrame endFrame;
        endFrame.fill(LFM3AudioDepth::endOfAudio);
        auto row = runtime.codebook.embed(endFrame);
        if (frames >= maxFrames || textTokens > speechTextCap) {
          next = Next::stop;
          break;
        }
        token = step(LFM3AudioFeed::embeddings(std::move(row)), &audioExcluded).token;
        next = Next::text;
      } else {
        runtime.history.record(frame);
        ++frames;
        queue.push(frame);
        auto row = runtime.codebook.embed(frame);
        // Tested after the frame is queued, so with maxFrames at 100 the 100th frame is still
        // heard and only the forward call after it is saved.
        if (frames >= maxFrames || textTokens > speechTextCap) {
          next = Next::stop;
          break;
        }
        hidden = step(LFM3AudioFeed::embeddings(std::move(row)), nullptr).hidden;
      }
    } else {
      if (stops.contains(token)) {
        // Set only when the model stops by itself; reaching a frame or text limit leaves it false.
        finished = true;
        break;
      }
      ++textTokens;
      // The 257th text token that is not a stop ends the loop before it is fed; audio start tokens
      // count too.
      if (frames >= maxFrames || textTokens >= speechTextCap + 1) break;
      if (token == audioStartId) {
        hidden = step(LFM3AudioFeed::tokens({token}), nullptr).hidden;
        next = Next::audio;
      } else {
        token = step(LFM3AudioFeed::tokens({token}), &audioExcluded).token;
      }
    }
  }

  // Ending the queue lets the decoder run out, and the join makes its results visible here. The
  // guard repeats the finish on leaving but skips the join, as the thread is no longer joinable.
  queue.finish();
  decoder.join();
  // The frame loop does not look at decodeError, so a decoder failure is raised only now.
  if (decodeError) std::rethrow_exception(decodeError);
  // Keeps the averages from dividing by zero when no frame was made.
  const double divisor = frames < 2 ? 1.0 : static_cast<double>(frames);
  char line[160];
  std::snprintf(line, sizeof line, "TTS %lld frames: LM %.2f ms/frame, depth %.2f ms/frame",
                static_cast<long long>(frames), modelSeconds * 1000 / divisor, depthSeconds * 1000 / divisor);
  speechLogger().debug(line);
  LFM3AudioSynthesis result;
  // decoded holds a value here, because its only other outcome is the exception rethrown above.
  result.samples = std::move(decoded->samples);
  result.frames = frames;
  result.finished = finished;
  result.processingTime = secondsSince(start);
  // Stays unset when the decoder reported no first audio; otherwise it counts from the moment
  // after the gate was taken.
  if (decoded->firstAudio)
    result.firstAudioLatency = std::chrono::duration<double>(*decoded->firstAudio - start).count();
  return result;
}

}  // namespace dezerezizi
