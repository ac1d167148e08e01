// Plays one edit of one project: play, pause, seek, original or cleaned
// sound, and a seamless handover to new render graphs after every edit. An
// observable model on the main thread (an injected main executor); the
// render core runs on the output's render thread; producers, graph builds
// and the level measurement run on detached threads and report back
// through the main executor. The ticker runs on an injected clock.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Tirlow/Playback/PlaybackClock.h"
#include "Tirlow/Playback/PlaybackCore.h"
#include "Tirlow/Playback/PlaybackGraph.h"
#include "Tirlow/Playback/PlaybackTeardown.h"
#include "TirlowEngine/SoundChain/RenderGraph.h"
#include "platform/audio/Output/DeviceAudioOutput.h"
#include "platform/audio/Output/OfflineAudioOutput.h"
#include "platform/audio/Output/VirtualAudioOutput.h"
#include "platform/foundation/Concurrency/Executor.h"
#include "platform/foundation/Observation/ObservationRegistrar.h"

namespace tirlow {

class PlaybackEngine final : public std::enable_shared_from_this<PlaybackEngine> {
 public:
  static constexpr double fadeSeconds = 0.01;
  static constexpr double handoverLeadSeconds = 0.5;
  static constexpr auto tickInterval = std::chrono::milliseconds(33);

  // The observable fields, in order.
  enum Property : platform::ObservationRegistrar::Property {
    modeProperty,
    positionProperty,
    isPlayingProperty,
    isLoadingProperty,
    errorProperty,
    noiseReductionUnavailableProperty,
    durationProperty,
    levelsProperty,
  };

  // Where the sound goes. The back end is made by the engine (each engine,
  // the moment engine too, gets its own).
  struct Output {
    using Kind = platform::audio::AudioOutput::Kind;
    Kind kind = Kind::virtualClock;
    std::size_t maximumFrames = platform::audio::VirtualAudioOutput::pieceFrames;
    std::function<std::unique_ptr<platform::audio::AudioOutput>()> makeBackEnd;

    static Output device(platform::audio::DeviceAudioOutput::Options options = {});
    static Output virtualClock();
    static Output manual(std::size_t maximumFrames);
  };

  struct Environment {
    platform::Executor* main = nullptr;  // outlives the engine and the clock's timers
    std::shared_ptr<PlaybackClock> clock;
  };

  static std::shared_ptr<PlaybackEngine> make(std::shared_ptr<PlaybackGraphBuilding> builder, EditPlan plan,
                                              RenderSettings settings, Output output, double startSeconds,
                                              Environment environment);
  // A second engine for a short plan: same builder, wanted settings and
  // output; starts at 0, plays cleaned sound, measures no levels.
  std::shared_ptr<PlaybackEngine> momentEngine(EditPlan plan);
  ~PlaybackEngine();

  void play();
  void pause();
  void seek(double seconds);
  void close();
  void update(EditPlan plan, RenderSettings settings);

  RenderMode mode() const;
  void setMode(RenderMode mode);
  double position() const;
  bool isPlaying() const;
  bool isLoading() const;
  const std::optional<std::string>& error() const;
  bool noiseReductionUnavailable() const;
  double duration() const;
  const std::optional<LevelPlan>& levels() const;
  platform::ObservationRegistrar& observation() { return registrar_; }

  // Told about position changes, on the main thread.
  std::function<void(double)> onPosition;

  // The next frames of a manual or virtual output, one list per output
  // channel; nothing without an offline buffer or beyond its capacity.
  std::vector<std::vector<float>> renderManual(std::size_t frames);

  // The status text for an error that stopped playback.
  static std::string stoppedText(const std::exception_ptr& error);

  double sampleRate() const noexcept { return sampleRate_; }

  // Inside views for tests and benchmarks.
  PlaybackCore& core() { return teardown_->core(); }
  platform::audio::AudioOutput* backEnd() { return teardown_->output(); }
  std::vector<int> bankIDs() const;
  PlaybackBank* bank(int id) const;
  bool isBuilding() const noexcept { return building_; }
  int builds() const noexcept { return builds_; }
  bool hasGraphs() const noexcept { return graphs_.has_value(); }
  const std::optional<PlaybackGraphPair>& graphs() const noexcept { return graphs_; }
  int seekGeneration() const noexcept { return seekGeneration_; }
  std::int64_t seekTarget() const noexcept { return seekTarget_; }
  std::optional<int> handedOver() const noexcept { return handedOver_; }
  int handoverAttempts() const noexcept { return handoverAttempts_; }
  bool isClosed() const noexcept { return closed_; }
  void tick();

 private:
  struct Passkey {};

 public:
  PlaybackEngine(Passkey, std::shared_ptr<PlaybackGraphBuilding> builder, EditPlan plan, RenderSettings settings,
                 Output output, double startSeconds, Environment environment);

 private:
  void setUp();
  void startEngine();
  void startTicker();
  void scheduleTick(int generation);
  void tickerFired(int generation);
  void pullVirtual();
  std::int64_t frame(double seconds) const;
  void fail(const std::exception_ptr& error);
  void configurationChanged();
  PlaybackBank* makeBank(const PlaybackGraphPair& pair, std::int64_t frame);
  void postMail(PlaybackCore::Mail mail);
  void stopAtEnd(bool tell);

  void scheduleBuild();
  void buildRound();
  void leaveBuild();
  void buildFinished(const EditPlan& plan, const RenderSettings& settings, std::optional<PlaybackGraphPair> pair,
                     std::exception_ptr error);
  void install(PlaybackGraphPair pair, const EditPlan& plan, const RenderSettings& settings);
  void checkHandover();
  void removeBank(int id);
  void pruneBanks(int id);
  void measureLevelsIfNeeded();

  template <class T>
  void set(Property property, T& field, T value) {
    if (field == value) return;
    registrar_.withMutation(property, [&] { field = std::move(value); });
  }
  void setPosition(double seconds) { set(positionProperty, position_, seconds); }
  void tellPosition() {
    if (onPosition) onPosition(position_);
  }
  bool isDevice() const noexcept { return output_.kind == Output::Kind::device; }

  platform::ObservationRegistrar registrar_;
  RenderMode mode_ = RenderMode::cleaned;
  double position_ = 0;
  bool isPlaying_ = false;
  bool isLoading_ = true;
  std::optional<std::string> error_;
  bool noiseReductionUnavailable_ = false;
  double duration_ = 0;
  std::optional<LevelPlan> levels_;

  std::shared_ptr<PlaybackGraphBuilding> builder_;
  double sampleRate_ = 0;
  Output output_;
  Environment environment_;
  std::unique_ptr<PlaybackTeardown> teardown_;
  platform::audio::OfflineAudioOutput* offline_ = nullptr;  // with an offline buffer
  platform::audio::VirtualAudioOutput* virtual_ = nullptr;
  bool deviceOpen_ = false;
  int tickerGeneration_ = 0;
  bool tickerRunning_ = false;

  std::optional<PlaybackGraphPair> graphs_;
  EditPlan wantedPlan_;
  RenderSettings wantedSettings_;
  std::optional<EditPlan> builtPlan_;
  std::optional<RenderSettings> builtSettings_;
  bool building_ = false;
  int builds_ = 0;
  int nextBankID_ = 0;
  std::optional<int> handedOver_;
  std::int64_t seenMisses_ = 0;
  int handoverAttempts_ = 0;

  int seekGeneration_ = 0;
  std::int64_t seekTarget_ = 0;
  bool closed_ = false;
  bool measuresLevels_ = true;
  bool levelTaskStarted_ = false;
};

}  // namespace tirlow
