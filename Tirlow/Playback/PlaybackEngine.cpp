/*
 * Keeps playback in step with the edit: it builds graphs for the wanted plan, fills banks from
 * them and hands those to the render core by mail. Builds and level measurement run on detached
 * threads and post their results to the main executor, where the engine's own state is changed.
 * While playing, a ticker copies the core's position and end flag into the observable fields,
 * retries missed handovers and drops old banks. `seekGeneration_` tells whether the core has
 * caught up with the latest seek; `tickerGeneration_` makes stale ticks harmless.
 */
#include "Tirlow/Playback/PlaybackEngine.h"
#include "platform/foundation/Errors/ErrorReason.h"
#include "platform/foundation/Errors/ExceptionText.h"

#include <algorithm>
#include <cmath>

#include "Tirlow/Playback/PlaybackThreads.h"
#include "TirlowEngine/Audio/AudioError.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Logging/Log.h"

namespace tirlow {

namespace {

const platform::log::Logger& playbackLogger() {
  static const platform::log::Logger log("com.tirlow.tirlow", "Playback");
  return log;
}

std::int64_t rounded(double x) { return std::int64_t(std::llround(x)); }

// An output's own failure names the device or the audio library's words,
// never a path: it is the reason. Anything else gives its kind only. Called
// in the handler of `error`.
std::string outputReason(const std::exception& error) {
  if (dynamic_cast<const platform::audio::AudioOutputError*>(&error)) return error.what();
  return platform::errorReason(std::current_exception());  // called inside its handler
}

// Recognises both cancellation types, so that a producer or build that was merely stopped is not
// shown as an error. A null pointer gives false.
bool isCancellation(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const platform::Cancelled&) {
    return true;
  } catch (const AudioError& e) {
    return e.kind() == AudioError::Kind::cancelled;
  } catch (...) {
  }
  return false;
}

}  // namespace

PlaybackEngine::Output PlaybackEngine::Output::device(platform::audio::DeviceAudioOutput::Options options) {
  Output out;
  out.kind = Kind::device;
  out.maximumFrames = 0;
  out.makeBackEnd = [options] { return std::make_unique<platform::audio::DeviceAudioOutput>(options); };
  return out;
}

PlaybackEngine::Output PlaybackEngine::Output::virtualClock() {
  Output out;
  out.kind = Kind::virtualClock;
  out.makeBackEnd = [] { return std::make_unique<platform::audio::VirtualAudioOutput>(); };
  return out;
}

PlaybackEngine::Output PlaybackEngine::Output::manual(std::size_t maximumFrames) {
  Output out;
  out.kind = Kind::manual;
  out.maximumFrames = maximumFrames;
  out.makeBackEnd = [maximumFrames] { return std::make_unique<platform::audio::OfflineAudioOutput>(maximumFrames); };
  return out;
}

std::shared_ptr<PlaybackEngine> PlaybackEngine::make(std::shared_ptr<PlaybackGraphBuilding> builder, EditPlan plan,
                                                     RenderSettings settings, Output output, double startSeconds,
                                                     Environment environment) {
  auto engine = std::make_shared<PlaybackEngine>(Passkey{}, std::move(builder), std::move(plan), settings,
                                                 std::move(output), startSeconds, std::move(environment));
  // Both calls come after `make_shared`, because the build takes a weak pointer to the engine and
  // `weak_from_this` is empty inside the constructor.
  engine->setUp();
  engine->scheduleBuild();
  return engine;
}

PlaybackEngine::PlaybackEngine(Passkey, std::shared_ptr<PlaybackGraphBuilding> builder, EditPlan plan,
                               RenderSettings settings, Output output, double startSeconds, Environment environment)
    : builder_(std::move(builder)),
      output_(std::move(output)),
      environment_(std::move(environment)),
      wantedPlan_(std::move(plan)),
      wantedSettings_(settings) {
  sampleRate_ = builder_->sampleRate();
  duration_ = wantedPlan_.duration();
  // A negative, infinite or NaN start becomes 0. A start of 2.5 s at 48000 Hz makes the seek
  // target frame 120000.
  position_ = std::isfinite(startSeconds) && startSeconds > 0 ? startSeconds : 0;
  seekTarget_ = rounded(position_ * sampleRate_);
  auto core = std::make_unique<PlaybackCore>(builder_->channelCount(), rounded(sampleRate_ * fadeSeconds));
  // The core has no bank yet, so the start frame is stored by hand; otherwise position readers
  // would see 0 until the first build is installed.
  core->position.store(seekTarget_, std::memory_order_release);
  teardown_ = std::make_unique<PlaybackTeardown>(output_.makeBackEnd ? output_.makeBackEnd() : nullptr,
                                                 std::move(core));
}

PlaybackEngine::~PlaybackEngine() {
  closed_ = true;
  ++tickerGeneration_;
  // The teardown stops the output before the banks and the core go.
}

// The new engine shares the builder, settings and environment but makes its own output and core.
// Level measuring is switched off before the build starts, since `install` would otherwise trigger
// it.
std::shared_ptr<PlaybackEngine> PlaybackEngine::momentEngine(EditPlan plan) {
  auto engine = std::make_shared<PlaybackEngine>(Passkey{}, builder_, std::move(plan), wantedSettings_, output_, 0.0,
                                                 environment_);
  engine->measuresLevels_ = false;
  engine->setMode(RenderMode::cleaned);
  engine->setUp();
  engine->scheduleBuild();
  return engine;
}

// MARK: output

void PlaybackEngine::setUp() {
  // The output gets at least two channels even for a mono builder; the core copies its last
  // channel to the additional ones.
  const int channels = std::max(2, builder_->channelCount());
  // Written as a negated comparison so that a NaN sample rate is refused along with zero and
  // negative ones.
  if (!(sampleRate_ > 0) || !std::isfinite(sampleRate_) || teardown_->output() == nullptr) return;
  auto* output = teardown_->output();
  if (!isDevice()) {
    try {
      output->open({sampleRate_, channels}, &teardown_->core());
      // At most one of the two casts is expected to match the output's kind. The null pointers
      // then turn `renderManual` or `pullVirtual` into a no-op for the others.
      offline_ = dynamic_cast<platform::audio::OfflineAudioOutput*>(output);
      virtual_ = dynamic_cast<platform::audio::VirtualAudioOutput*>(output);
    } catch (const std::exception& e) {
      playbackLogger().error("Manual rendering could not start: {}", platform::log::pub(outputReason(e)));
    }
  }
  // The device stream opens when playback first starts: opening it is
  // what fails when no device is there.
  teardown_->setSourceAttached(true);
}

void PlaybackEngine::startEngine() {
  auto* output = teardown_->output();
  try {
    if (output == nullptr) throw platform::audio::AudioOutputError("no output");
    if (isDevice() && !deviceOpen_) {
      output->open({sampleRate_, std::max(2, builder_->channelCount())}, &teardown_->core());
      // Set only after `open` has returned, so a failed attempt is repeated at the next start.
      deviceOpen_ = true;
    }
    // A configuration change also leads here during playback, when the output may already be
    // running.
    if (!output->isRunning()) output->start();
  } catch (const std::exception& e) {
    playbackLogger().error("The audio engine could not start: {}", platform::log::pub(outputReason(e)));
    teardown_->core().playing.store(false, std::memory_order_release);
    set(isPlayingProperty, isPlaying_, false);
    set(errorProperty, error_, std::optional<std::string>(stoppedText(std::current_exception())));
    tellPosition();
  }
}

void PlaybackEngine::configurationChanged() {
  if (closed_ || !isPlaying_) return;
  startEngine();
}

// MARK: transport

void PlaybackEngine::play() {
  if (closed_) return;
  set(errorProperty, error_, std::optional<std::string>());
  // The last frame counts as the end: at 48000 Hz a 10 s edit restarts from 0 when the position is
  // about 9.99998 s or later. The seek runs before `isPlaying_` is set, so from a pause its bank
  // replaces the old one without a cross-fade.
  if (duration_ > 0 && position_ >= duration_ - 1 / sampleRate_) seek(0);
  auto& core = teardown_->core();
  core.ended.store(false, std::memory_order_relaxed);
  // Starting from a pause takes the chosen sound at once; pressing play during playback must not
  // cut short a fade between the two sounds.
  if (!isPlaying_) core.snapsMode.store(true, std::memory_order_release);
  set(isPlayingProperty, isPlaying_, true);
  if (virtual_ != nullptr) virtual_->resetClock(environment_.clock->now());
  // Set before the output starts, so its first callback already finds playback on. `startEngine`
  // clears it again if the start fails.
  core.playing.store(true, std::memory_order_release);
  startEngine();
  // Started even after a failed start: the first tick then finds `isPlaying_` false and ends the
  // ticker.
  startTicker();
}

void PlaybackEngine::pause() {
  if (closed_ || !isPlaying_) return;
  auto& core = teardown_->core();
  core.playing.store(false, std::memory_order_release);
  tick();
  // `install` starts a paused bank at `seekTarget_`, so the paused frame has to be kept there.
  seekTarget_ = core.position.load(std::memory_order_acquire);
  set(isPlayingProperty, isPlaying_, false);
  if (isDevice() && teardown_->output() != nullptr) teardown_->output()->pause();
}

void PlaybackEngine::seek(double seconds) {
  if (closed_ || !std::isfinite(seconds)) return;
  auto& core = teardown_->core();
  // Playing past the end: stop there first, so the seek lands as paused
  // instead of leaving a playing window over silence.
  if (isPlaying_ && core.ended.load(std::memory_order_acquire)) stopAtEnd(false);
  const std::int64_t f = frame(seconds);
  set(errorProperty, error_, std::optional<std::string>());
  // From here until the core applies this generation, `tick` ignores the core's position;
  // otherwise the display would jump back to the old place for a moment.
  ++seekGeneration_;
  seekTarget_ = f;
  setPosition(double(f) / sampleRate_);
  tellPosition();
  // While playing, the render thread writes `position` itself, so it is set here only when paused.
  if (!isPlaying_) core.position.store(f, std::memory_order_release);
  core.ended.store(false, std::memory_order_relaxed);
  // Before the first build there is nothing to play from; `install` later picks up `seekTarget_`.
  if (graphs_) {
    PlaybackBank* bank = makeBank(*graphs_, f);
    // The new bank comes from the newest graphs, so a handover still being watched no longer
    // matters.
    handedOver_.reset();
    // While playing, the core cross-fades to this bank as soon as it has enough frames; while
    // paused it replaces the active one at once.
    postMail({bank, bank->id(), std::nullopt, !isPlaying_, seekGeneration_, false});
  }
}

std::int64_t PlaybackEngine::frame(double seconds) const {
  // The built graphs give the exact length in frames; until they exist the plan's duration stands
  // in for it. Seeking to 12 s in a 10 s edit at 48000 Hz gives frame 480000.
  const std::int64_t total = graphs_ ? graphs_->original->totalFrames() : rounded(duration_ * sampleRate_);
  return std::clamp(rounded(seconds * sampleRate_), std::int64_t(0), std::max<std::int64_t>(0, total));
}

void PlaybackEngine::close() {
  if (closed_) return;
  closed_ = true;
  ++tickerGeneration_;
  tickerRunning_ = false;
  teardown_->run();
  // The core holds plain pointers to the banks, so they are freed only after the teardown has run.
  teardown_->banks().clear();
  set(isPlayingProperty, isPlaying_, false);
}

// MARK: ticker

void PlaybackEngine::startTicker() {
  // Raising the generation ends any earlier chain of ticks, so calling play twice still leaves a
  // single ticker.
  const int generation = ++tickerGeneration_;
  tickerRunning_ = true;
  scheduleTick(generation);
}

void PlaybackEngine::scheduleTick(int generation) {
  // The clock calls back on a thread of its own, so the tick is posted to the main executor. The
  // weak pointer lets the engine go away in between, while the executor is held by a plain pointer
  // and has to outlive the waiting timers.
  std::weak_ptr<PlaybackEngine> weak = weak_from_this();
  platform::Executor* main = environment_.main;
  environment_.clock->at(environment_.clock->now() + tickInterval, [weak, main, generation] {
    main->post([weak, generation] {
      if (auto engine = weak.lock()) engine->tickerFired(generation);
    });
  });
}

void PlaybackEngine::tickerFired(int generation) {
  if (generation != tickerGeneration_) return;  // a cancelled ticker
  if (closed_ || !isPlaying_) {
    tickerRunning_ = false;
    return;
  }
  pullVirtual();
  tick();
  // The tick may have closed the engine or started a newer ticker, so both are checked again
  // before the next one is scheduled.
  if (generation == tickerGeneration_ && !closed_) scheduleTick(generation);
}

void PlaybackEngine::pullVirtual() {
  if (virtual_ != nullptr) virtual_->pullUntil(environment_.clock->now());
}

// `tell` is false when the caller reports the position itself, as `seek` does, or has already done
// so in the same tick.
void PlaybackEngine::stopAtEnd(bool tell) {
  auto& core = teardown_->core();
  core.ended.store(false, std::memory_order_relaxed);
  set(isPlayingProperty, isPlaying_, false);
  seekTarget_ = core.position.load(std::memory_order_acquire);
  setPosition(double(seekTarget_) / sampleRate_);
  if (tell) tellPosition();
  if (isDevice() && teardown_->output() != nullptr) teardown_->output()->pause();
}

void PlaybackEngine::tick() {
  if (closed_) return;
  auto& core = teardown_->core();
  if (auto* output = teardown_->output(); output != nullptr && output->takeStoppedOnItsOwn()) configurationChanged();
  bool told = false;
  // An older generation means the core still plays from before the last seek, and its position is
  // not the one to show.
  if (core.appliedSeek.load(std::memory_order_acquire) >= seekGeneration_) {
    const double p = double(core.position.load(std::memory_order_acquire)) / sampleRate_;
    if (p != position_) {
      setPosition(p);
      tellPosition();
      told = true;
    }
  }
  if (isPlaying_ && core.ended.load(std::memory_order_acquire)) {
    const std::int64_t endFrame = core.position.load(std::memory_order_acquire);
    if (graphs_ && endFrame < graphs_->original->totalFrames()) {
      // The edit grew past where the playing bank ran out: go on from
      // there instead of stopping short of the new end.
      core.ended.store(false, std::memory_order_relaxed);
      PlaybackBank* bank = makeBank(*graphs_, endFrame);
      handedOver_.reset();
      // The core cleared `playing` when its bank ran out, so there is no sound left to fade from
      // and the new bank replaces the old one.
      postMail({bank, bank->id(), std::nullopt, true, seekGeneration_, false});
      core.playing.store(true, std::memory_order_release);
    } else {
      // The owner hears of the end once, whether or not the position moved
      // in this tick.
      stopAtEnd(!told || double(endFrame) / sampleRate_ != position_);
    }
  }
  checkHandover();
  // Ids rise with every bank and mail is posted in that order, so the core does not return to a
  // bank below the active id. Before the first takeover the id is -1 and nothing is removed.
  pruneBanks(core.activeBankID.load(std::memory_order_acquire));
}

// MARK: rendering and errors

std::vector<std::vector<float>> PlaybackEngine::renderManual(std::size_t frames) {
  if (isDevice() || offline_ == nullptr || !offline_->isOpen() || frames > offline_->maximumFrames()) return {};
  const std::size_t got = offline_->pull(frames);
  // A short pull also gives an empty result, so the caller gets either all the frames asked for or
  // none.
  if (got != frames) return {};
  std::vector<std::vector<float>> out(offline_->channelCount());
  for (std::size_t c = 0; c < out.size(); ++c) out[c].assign(offline_->channel(c), offline_->channel(c) + got);
  return out;
}

std::string PlaybackEngine::stoppedText(const std::exception_ptr& error) {
  // Shown in the project window's status line.
  try {
    if (error) std::rethrow_exception(error);
  } catch (const AudioError& e) {
    switch (e.kind()) {
      case AudioError::Kind::missing:
        return "\u201C" + e.payload() + "\u201D can\u2019t be found, so playback stopped.";
      case AudioError::Kind::diskFull:
        return "The disk is full, so playback stopped.";
      case AudioError::Kind::unsupported:
      case AudioError::Kind::damaged:
      case AudioError::Kind::sampleRateTooLow:
        return "\u201C" + e.payload() + "\u201D can\u2019t be read, so playback stopped.";
      case AudioError::Kind::cancelled:
        break;
    }
  } catch (const platform::audio::AudioOutputError&) {
    // Play opens the device again, so one connected or started since is found.
    return "No sound output could be opened, so playback stopped. Press Play to try again.";
  } catch (...) {
  }
  return "Playback stopped.";
}

void PlaybackEngine::fail(const std::exception_ptr& error) {
  // The short reason is logged as public, while the full exception text is marked private.
  playbackLogger().error("Playback stopped: {} ({})", platform::log::pub(platform::errorReason(error)),
                         platform::log::priv(platform::exceptionText(error)));
  auto& core = teardown_->core();
  core.playing.store(false, std::memory_order_release);
  tick();
  seekTarget_ = core.position.load(std::memory_order_acquire);
  set(isPlayingProperty, isPlaying_, false);
  if (isDevice() && teardown_->output() != nullptr) teardown_->output()->pause();
  set(errorProperty, error_, std::optional<std::string>(stoppedText(error)));
  tellPosition();
}

// MARK: banks

PlaybackBank* PlaybackEngine::makeBank(const PlaybackGraphPair& pair, std::int64_t wanted) {
  const int id = ++nextBankID_;
  const std::int64_t start = std::clamp<std::int64_t>(wanted, 0, std::max<std::int64_t>(0, pair.original->totalFrames()));
  // One second of sound plus one producer block: at 48000 Hz that is 48000 + 8192 = 56192 frames
  // per channel.
  const std::int64_t capacity = rounded(pair.original->sampleRate()) + PlaybackProducer::blockFrames;
  auto original = std::make_shared<PlaybackRing>(pair.original->mixdownChannelCount(), capacity, start);
  auto cleaned = std::make_shared<PlaybackRing>(pair.cleaned->mixdownChannelCount(), capacity, start);
  auto bank = std::make_unique<PlaybackBank>(id, start, original, cleaned);
  std::weak_ptr<PlaybackEngine> weak = weak_from_this();
  platform::Executor* main = environment_.main;
  // Called on a producer's thread, so the failure is posted to the main executor. By the time it
  // runs, the engine may be gone or closed, and a producer may have ended only because its bank
  // was cancelled.
  auto onError = [weak, main](std::exception_ptr error) {
    main->post([weak, error] {
      auto engine = weak.lock();
      if (!engine || engine->closed_) return;
      if (isCancellation(error)) return;
      engine->fail(error);
    });
  };
  bank->addTask(PlaybackProducer::start(pair.original, original, start, environment_.clock, onError));
  bank->addTask(PlaybackProducer::start(pair.cleaned, cleaned, start, environment_.clock, onError));
  // The teardown's list owns the bank. The returned pointer holds only until `removeBank`,
  // `pruneBanks` or `close` drops it.
  PlaybackBank* raw = bank.get();
  teardown_->banks().push_back(std::move(bank));
  return raw;
}

void PlaybackEngine::postMail(PlaybackCore::Mail mail) {
  const auto old = teardown_->core().post(mail);
  // The core never saw the mail that comes back, so its bank can go at once instead of waiting for
  // `pruneBanks`.
  if (old) removeBank(old->id);
}

void PlaybackEngine::removeBank(int id) {
  auto& banks = teardown_->banks();
  for (auto it = banks.begin(); it != banks.end(); ++it) {
    if ((*it)->id() == id) {
      (*it)->cancel();
      banks.erase(it);
      return;
    }
  }
}

void PlaybackEngine::pruneBanks(int id) {
  auto& banks = teardown_->banks();
  for (auto& bank : banks) {
    if (bank->id() < id) bank->cancel();
  }
  std::erase_if(banks, [id](const std::unique_ptr<PlaybackBank>& bank) { return bank->id() < id; });
}

std::vector<int> PlaybackEngine::bankIDs() const {
  std::vector<int> ids;
  for (const auto& bank : teardown_->banks()) ids.push_back(bank->id());
  return ids;
}

PlaybackBank* PlaybackEngine::bank(int id) const {
  for (const auto& bank : teardown_->banks()) {
    if (bank->id() == id) return bank.get();
  }
  // A bank that has already been pruned gives null, which `checkHandover` allows for.
  return nullptr;
}

// MARK: rebuilds and handover

void PlaybackEngine::update(EditPlan plan, RenderSettings settings) {
  // The same plan and settings again must not start another build or hand over to an identical
  // bank.
  if (closed_ || (plan == wantedPlan_ && settings == wantedSettings_)) return;
  wantedPlan_ = std::move(plan);
  wantedSettings_ = settings;
  // The length follows the edit at once; the built graphs refine it to
  // their frames when they are installed.
  const bool built = graphs_ && wantedPlan_ == builtPlan_ && wantedSettings_ == builtSettings_;
  set(durationProperty, duration_,
      built ? double(graphs_->original->totalFrames()) / sampleRate_ : wantedPlan_.duration());
  scheduleBuild();
}

void PlaybackEngine::scheduleBuild() {
  // One build runs at a time. A change during a build only alters the wanted values, which
  // `buildRound` compares again when the build ends.
  if (building_ || closed_) return;
  building_ = true;
  buildRound();
}

void PlaybackEngine::buildRound() {
  if (closed_ || (builtPlan_ == wantedPlan_ && builtSettings_ == wantedSettings_)) {
    leaveBuild();
    return;
  }
  // Copied because the wanted values may change on the main executor while the builder thread
  // works.
  EditPlan plan = wantedPlan_;
  RenderSettings settings = wantedSettings_;
  ++builds_;
  std::weak_ptr<PlaybackEngine> weak = weak_from_this();
  platform::Executor* main = environment_.main;
  auto builder = builder_;
  playbackThreads::startDetached([weak, main, builder, plan, settings] {
    std::optional<PlaybackGraphPair> pair;
    std::exception_ptr error;
    try {
      pair = builder->buildPair(plan, settings);
    } catch (...) {
      // An exception leaving a detached thread would end the process, so it travels to the main
      // executor as a pointer.
      error = std::current_exception();
    }
    main->post([weak, plan, settings, pair = std::move(pair), error]() mutable {
      if (auto engine = weak.lock()) engine->buildFinished(plan, settings, std::move(pair), error);
    });
  });
}

void PlaybackEngine::buildFinished(const EditPlan& plan, const RenderSettings& settings,
                                   std::optional<PlaybackGraphPair> pair, std::exception_ptr error) {
  if (closed_) {
    building_ = false;
    return;
  }
  if (pair) {
    // A pair for an outdated plan is dropped. If edits B and C arrive while A is being built, A is
    // discarded, B is never built and the next round builds C.
    if (plan == wantedPlan_ && settings == wantedSettings_) install(std::move(*pair), plan, settings);
    buildRound();
    return;
  }
  if (isCancellation(error)) {
    leaveBuild();
    return;
  }
  // The failed plan is recorded as built, or `buildRound` would try it again without end. A plan
  // that changed in the meantime is still built.
  builtPlan_ = plan;
  builtSettings_ = settings;
  set(isLoadingProperty, isLoading_, false);
  fail(error);
  buildRound();
}

void PlaybackEngine::leaveBuild() {
  building_ = false;
  // The wanted values may still differ from the built ones, for instance after a cancelled build,
  // and then a new round is started.
  if (!closed_ && !(builtPlan_ == wantedPlan_ && builtSettings_ == wantedSettings_)) scheduleBuild();
}

void PlaybackEngine::install(PlaybackGraphPair pair, const EditPlan& plan, const RenderSettings& settings) {
  auto& core = teardown_->core();
  const bool hadPair = graphs_.has_value();
  // Read before `graphs_` is replaced, because the bank now playing still ends at the old length.
  const std::int64_t oldTotal = hadPair ? graphs_->original->totalFrames() : 0;
  graphs_ = std::move(pair);
  builtPlan_ = plan;
  builtSettings_ = settings;
  set(isLoadingProperty, isLoading_, false);
  set(noiseReductionUnavailableProperty, noiseReductionUnavailable_, graphs_->noiseReductionUnavailable);
  if (graphs_->levels) {
    set(levelsProperty, levels_, graphs_->levels);
  } else {
    // The pair brought no levels of its own, so they are measured separately, at most once per
    // engine.
    measureLevelsIfNeeded();
  }
  const std::int64_t total = graphs_->original->totalFrames();
  set(durationProperty, duration_, double(total) / sampleRate_);
  // If a seek is still under way, the core's position belongs to the time before it and cannot be
  // used to choose a handover frame.
  const bool applied = core.appliedSeek.load(std::memory_order_acquire) >= seekGeneration_;
  // Playback already ran out at the end: stop there first (as the tick
  // would), so the new pair starts where it ended, not back at the last
  // seek's frame.
  if (isPlaying_ && core.ended.load(std::memory_order_acquire)) stopAtEnd(true);
  const bool ended = core.ended.load(std::memory_order_acquire);
  if (isPlaying_ && hadPair && applied && !ended) {
    // The swap frame lies a little ahead, which gives the new bank time to fill. With the old edit
    // ending at frame 490000 and the new one at 500000, it is never later than 490000, because the
    // old bank plays no further than that.
    const std::int64_t at = std::min({total, oldTotal,
                                      core.position.load(std::memory_order_acquire) +
                                          rounded(sampleRate_ * handoverLeadSeconds)});
    handoverAttempts_ = 0;
    PlaybackBank* bank = makeBank(*graphs_, at);
    handedOver_ = bank->id();
    // The misses so far are the baseline; only a higher count makes `checkHandover` act.
    seenMisses_ = core.missedSwaps.load(std::memory_order_relaxed);
    postMail({bank, bank->id(), at, false, seekGeneration_, false});
  } else {
    // The new edit may be shorter than the place last sought, so the start is held to its end.
    const std::int64_t start = std::min(total, seekTarget_);
    setPosition(double(start) / sampleRate_);
    PlaybackBank* bank = makeBank(*graphs_, start);
    handedOver_.reset();
    if (isPlaying_ && !ended) {
      // Playing, but this is the first pair or a seek is still outstanding: the core takes this
      // bank when it is ready, with a cross-fade if another one is active.
      postMail({bank, bank->id(), std::nullopt, false, seekGeneration_, false});
    } else {
      core.position.store(start, std::memory_order_release);
      postMail({bank, bank->id(), std::nullopt, true, seekGeneration_, false});
    }
  }
  tellPosition();
}

void PlaybackEngine::checkHandover() {
  if (!handedOver_) return;
  auto& core = teardown_->core();
  // A newer bank in place settles the matter as well, hence the comparison by order and not by
  // equality.
  if (core.activeBankID.load(std::memory_order_acquire) >= *handedOver_) {
    handedOver_.reset();
    seenMisses_ = core.missedSwaps.load(std::memory_order_relaxed);
    return;
  }
  const std::int64_t misses = core.missedSwaps.load(std::memory_order_relaxed);
  if (seenMisses_ >= misses) return;
  seenMisses_ = misses;
  // The core has let go of this bank, so its producers are stopped now; the bank itself stays in
  // the list until a newer one is active.
  if (core.pendingBankID.load(std::memory_order_acquire) != *handedOver_) {
    if (PlaybackBank* missed = bank(*handedOver_)) missed->cancel();
  }
  if (isPlaying_ && graphs_) {
    const int n = ++handoverAttempts_;
    const std::int64_t p = core.position.load(std::memory_order_acquire);
    const std::int64_t total = graphs_->original->totalFrames();
    // The lead grows with each retry: twice the normal lead on the first, four times on the
    // second, always held to the end of the edit. After that no exact frame is asked for.
    if (n <= 2) {
      const std::int64_t at = std::min(total, p + rounded(std::pow(2.0, n) * handoverLeadSeconds * sampleRate_));
      PlaybackBank* next = makeBank(*graphs_, at);
      handedOver_ = next->id();
      seenMisses_ = core.missedSwaps.load(std::memory_order_relaxed);
      postMail({next, next->id(), at, false, seekGeneration_, false});
    } else {
      PlaybackBank* next = makeBank(*graphs_, p);
      handedOver_.reset();
      // Last resort: the bank starts at the current position and, with `follow` set, skips ahead
      // to the active bank's frame before the cross-fade, so it cannot miss a set frame.
      postMail({next, next->id(), std::nullopt, false, seekGeneration_, true});
    }
    return;
  }
  // Playback has stopped, so there is no moving position to meet and the handover is no longer
  // watched.
  handedOver_.reset();
}

void PlaybackEngine::measureLevelsIfNeeded() {
  if (!measuresLevels_ || levels_ || levelTaskStarted_ || closed_) return;
  // Never cleared here, so a measurement that fails is not started again by the next build.
  levelTaskStarted_ = true;
  std::weak_ptr<PlaybackEngine> weak = weak_from_this();
  platform::Executor* main = environment_.main;
  auto builder = builder_;
  playbackThreads::startDetached([weak, main, builder] {
    std::optional<LevelPlan> result;
    try {
      result = builder->levels();
    } catch (...) {
      return;  // not retried by this engine
    }
    main->post([weak, result = std::move(result)] {
      auto engine = weak.lock();
      // Levels that arrived with a built pair in the meantime are kept in preference to this
      // result.
      if (!engine || engine->closed_ || !result || engine->levels_) return;
      engine->set(levelsProperty, engine->levels_, result);
    });
  });
}

// MARK: observable fields

RenderMode PlaybackEngine::mode() const {
  // Each getter here reports the read under the same property that `set` is given when the field
  // changes; a new observable field needs both.
  registrar_.access(modeProperty);
  return mode_;
}

void PlaybackEngine::setMode(RenderMode mode) {
  set(modeProperty, mode_, mode);
  // During playback the core fades to the chosen sound; while paused its weight jumps straight to
  // it.
  teardown_->core().wantsCleaned.store(mode == RenderMode::cleaned, std::memory_order_release);
}

double PlaybackEngine::position() const {
  registrar_.access(positionProperty);
  return position_;
}
bool PlaybackEngine::isPlaying() const {
  registrar_.access(isPlayingProperty);
  return isPlaying_;
}
bool PlaybackEngine::isLoading() const {
  registrar_.access(isLoadingProperty);
  return isLoading_;
}
const std::optional<std::string>& PlaybackEngine::error() const {
  registrar_.access(errorProperty);
  return error_;
}
bool PlaybackEngine::noiseReductionUnavailable() const {
  registrar_.access(noiseReductionUnavailableProperty);
  return noiseReductionUnavailable_;
}
double PlaybackEngine::duration() const {
  registrar_.access(durationProperty);
  return duration_;
}
const std::optional<LevelPlan>& PlaybackEngine::levels() const {
  registrar_.access(levelsProperty);
  return levels_;
}

}  // namespace tirlow
