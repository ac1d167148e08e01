/*
 * Runs LuxTTS synthesis over a model store that is loaded once and shared. Text, IPA and token ids
 * are three ways into one path: each is reduced to target and prompt ids plus pause positions,
 * then the prompt clip is resampled and the continuation code calls the synthesizer for its
 * passes. The store and synthesizer appear together after a successful initialize and go together
 * in cleanup; synthesis outside that span throws notInitialized. One mutex guards these members
 * and the G2P, and it is not held during model loading or synthesis.
 */
#include "Dezerezizi/LuxTts/LuxTtsManager.h"

#include <limits>

#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/Foundation/NumberText.h"
#include "Dezerezizi/LuxTts/LuxTtsContinuation.h"
#include "Dezerezizi/LuxTts/LuxTtsError.h"
#include "Dezerezizi/ModelRegistry/ModelNames.h"
#include "platform/foundation/Errors/ExceptionText.h"

namespace dezerezizi {

namespace fs = std::filesystem;
namespace C = LuxTtsConstants;

namespace {

// 32-bit float, 24 kHz, one channel, non-interleaved; balanced quality.
const AudioConverter& promptConverter() {
  // Built on first use and then shared by all managers; the language makes this first construction
  // thread-safe.
  static const AudioConverter converter(
      AudioFormat{AudioCommonFormat::float32, static_cast<double>(C::promptSampleRate), 1, false},
      AudioConverter::ResamplerQuality::balanced, false);
  return converter;
}

}  // namespace

// Only stores the settings; no model is loaded until initialize. An absent variant becomes the
// default one here, so variant_ always holds a name.
LuxTtsManager::LuxTtsManager(std::optional<fs::path> directory, std::optional<std::string> variant,
                             std::optional<ComputeUnits> computeUnitsOverride, LuxTtsModelStore::Loader loader)
    : directory_(std::move(directory)),
      variant_(variant ? std::move(*variant) : ModelNames::LuxTts::defaultVariant()),
      computeUnitsOverride_(computeUnitsOverride),
      loader_(std::move(loader)) {}

// Returns a manager that is already initialized. If loading throws, the unique_ptr destroys the
// half-ready manager and the exception reaches the caller.
std::unique_ptr<LuxTtsManager> LuxTtsManager::make(std::optional<fs::path> directory, std::optional<std::string> variant,
                                                   std::optional<ComputeUnits> computeUnitsOverride,
                                                   LuxTtsModelStore::Loader loader, std::stop_token stop) {
  auto manager =
      std::make_unique<LuxTtsManager>(std::move(directory), std::move(variant), computeUnitsOverride, std::move(loader));
  manager->initialize({}, stop);
  return manager;
}

bool LuxTtsManager::isInitialized() const {
  std::lock_guard lock(mutex_);
  return synthesizer_.has_value();
}

// Does nothing when a synthesizer is already present. Loading runs without the lock, so
// isInitialized and the other accessors do not wait for it. The members are set only after
// loadIfNeeded returns, so a load that throws leaves them as they were and initialize can be
// called again.
void LuxTtsManager::initialize(ProgressHandler progressHandler, std::stop_token stop) {
  {
    std::lock_guard lock(mutex_);
    if (synthesizer_) return;
  }
  auto store = std::make_shared<LuxTtsModelStore>(directory_, variant_, computeUnitsOverride_, loader_);
  store->loadIfNeeded(std::move(progressHandler), stop);
  {
    std::lock_guard lock(mutex_);
    store_ = store;
    synthesizer_.emplace(store);
  }
  logger_.info("LuxTTS ready (variant: " + variant_ + ")");
}

// The returned pointer shares ownership, so the store object outlives a cleanup that runs after
// the lock is released.
std::shared_ptr<LuxTtsModelStore> LuxTtsManager::requireStore() const {
  std::lock_guard lock(mutex_);
  if (!store_) throw LuxTtsError::notInitialized();
  return store_;
}

std::shared_ptr<const LuxTtsTokenizer> LuxTtsManager::requireTokenizer() const { return requireStore()->tokenizer(); }

// The first call loads the bundled resources under the lock, so concurrent callers wait and share
// one load. The returned copy is cheap because it shares the immutable tables. If loading throws,
// g2p_ stays empty and the next call tries again.
LuxTtsG2p LuxTtsManager::loadG2pIfNeeded() {
  std::lock_guard lock(mutex_);
  if (!g2p_) g2p_.emplace(LuxTtsG2p::loadBundled());
  return *g2p_;
}

LuxTtsSynthesisResult LuxTtsManager::synthesize(std::string_view text, const fs::path& promptAudio,
                                                std::string_view promptTranscript, std::uint64_t seed, int maxRedraws,
                                                float speed, std::stop_token stop) {
  // Checked first so that an uninitialized manager fails before the G2P resources are loaded.
  requireStore();
  const LuxTtsG2p g2p = loadG2pIfNeeded();
  const auto tokenizer = requireTokenizer();
  const Ids target = tokenizer->encode(g2p.phonemizeText(text));
  const Ids prompt = tokenizer->encode(g2p.phonemizeText(promptTranscript));
  // Pause positions come from the text as written, not from its phonemes or ids.
  return synthesizeContinuation(target, promptAudio, prompt, seed, maxRedraws,
                                LuxTtsContinuation::extraPausePositions(text), speed, stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeIpa(std::string_view ipa, const fs::path& promptAudio,
                                                   std::string_view promptIpa, std::uint64_t seed, int maxRedraws,
                                                   int extraPauses, float speed, std::stop_token stop) {
  const auto tokenizer = requireTokenizer();
  return synthesizeContinuation(tokenizer->encode(ipa), promptAudio, tokenizer->encode(promptIpa), seed, maxRedraws,
                                evenPausePositions(extraPauses), speed, stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeTokenIds(const Ids& tokenIds, const fs::path& promptAudio,
                                                        const Ids& promptTokenIds, std::uint64_t seed, int maxRedraws,
                                                        int extraPauses, float speed, std::stop_token stop) {
  // Makes a missing model the reported error even when the ids are also out of range.
  requireStore();
  // Ids are held as 64-bit but must fit 32 bits: 2147483647 passes and 2147483648 throws. Prompt
  // ids are checked before target ids.
  for (const Ids* ids : {&promptTokenIds, &tokenIds}) {
    for (const std::int64_t id : *ids) {
      if (id < std::numeric_limits<std::int32_t>::min() || id > std::numeric_limits<std::int32_t>::max()) {
        throw LuxTtsError::tokenizerFailed("token id " + std::to_string(id) + " does not fit a 32-bit integer");
      }
    }
  }
  return synthesizeContinuation(tokenIds, promptAudio, promptTokenIds, seed, maxRedraws,
                                evenPausePositions(extraPauses), speed, stop);
}

LuxTtsSynthesisResult LuxTtsManager::synthesizeContinuation(const Ids& targetTokens, const fs::path& promptAudio,
                                                            const Ids& promptTokens, std::uint64_t seed,
                                                            int maxRedraws,
                                                            const std::vector<double>& extraPausePositions,
                                                            float speed, std::stop_token stop) {
  // A copy taken under the lock lets the long run below go on without holding it, even if cleanup
  // resets the member meanwhile.
  std::optional<LuxTtsSynthesizer> synthesizer;
  {
    std::lock_guard lock(mutex_);
    if (!store_ || !synthesizer_) throw LuxTtsError::notInitialized();
    synthesizer.emplace(*synthesizer_);
  }
  LuxTtsContinuation::Request request;
  // Whatever the converter throws is reported as invalidPromptAudio, with the path and the
  // original message.
  try {
    request.promptSamples = promptConverter().resampleAudioFile(promptAudio);
  } catch (...) {
    throw LuxTtsError::invalidPromptAudio("cannot load " + promptAudio.string() + ": " +
                                          platform::exceptionText(std::current_exception()));
  }
  // Only warns: the samples go into the request at full length.
  if (request.promptSamples.size() > static_cast<std::size_t>(C::maxPromptSamples)) {
    logger_.warning("LuxTTS prompt is " +
                    diarization::fixedText(static_cast<double>(request.promptSamples.size()) / C::promptSampleRate, 1) +
                    " s; only the first " + diarization::fixedText(C::maxPromptSeconds, 1) +
                    " s condition the model while the whole transcript sets the duration ratio \u2014 trim the clip "
                    "and transcript to match");
  }
  const auto tokenizer = synthesizer->store()->tokenizer();
  request.targetTokens = targetTokens;
  request.promptTokens = promptTokens;
  request.seed = seed;
  request.maxRedraws = maxRedraws;
  request.extraPauses = extraPausePositions;
  request.speed = speed;
  // Captures the local synthesizer by reference, so the callable must not be kept beyond this
  // call. The stop token goes to the continuation, not to the single passes.
  const LuxTtsContinuation::Pass pass = [&](const Ids& prompt, const Ids& text, const std::vector<float>& samples,
                                            std::uint64_t passSeed, float passSpeed) {
    return synthesizer->synthesize(prompt, text, samples, passSeed, passSpeed);
  };
  return LuxTtsContinuation::synthesize(request, *tokenizer, pass, promptConverter(), stop);
}

// The unload runs outside the lock, and the members are reset afterwards. The G2P is kept, so a
// later initialize does not need to load it again. Without a store this changes nothing.
void LuxTtsManager::cleanup() {
  std::shared_ptr<LuxTtsModelStore> store;
  {
    std::lock_guard lock(mutex_);
    store = store_;
  }
  if (store) store->unload();
  std::lock_guard lock(mutex_);
  store_.reset();
  synthesizer_.reset();
}

// Splits the range 0 to 1 into count equal parts and returns their midpoints: 2 gives 0.25 and
// 0.75. A zero or negative count skips the loop, and with it the division, and returns an empty
// list.
std::vector<double> LuxTtsManager::evenPausePositions(int count) {
  std::vector<double> positions;
  for (int i = 0; i < count; ++i) positions.push_back((i + 0.5) / count);
  return positions;
}

// Null before initialize has succeeded and after cleanup; unlike requireStore, it does not throw.
std::shared_ptr<LuxTtsModelStore> LuxTtsManager::store() const {
  std::lock_guard lock(mutex_);
  return store_;
}

bool LuxTtsManager::hasG2p() const {
  std::lock_guard lock(mutex_);
  return g2p_.has_value();
}

}  // namespace dezerezizi
