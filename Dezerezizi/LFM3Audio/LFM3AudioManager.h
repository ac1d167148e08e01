// The audio language model at work: transcription of sample buffers and
// files of any length (cut at quiet points into pieces of about 30 s), a
// live session fed audio as it arrives, and speech output. One mutex
// guards the manager's state; an exclusive-use gate, served first come
// first served by ticket, keeps the long operations from interleaving on
// the language model's context. Every operation blocks its caller.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Dezerezizi/LFM3Audio/LFM3AudioBackend.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCodec.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLEncoder.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioDepthDecoder.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLanguageModel.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioLogMel.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioModels.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioTokenizer.h"

namespace dezerezizi {

struct LFM3AudioTranscription {
  std::string text;
  double audioDuration = 0;
  double processingTime = 0;
  std::int64_t tokenCount = 0;
  double rtfx() const noexcept { return processingTime > 0 ? audioDuration / processingTime : 0; }
};

enum class LFM3AudioVoice { female, male };
inline constexpr std::array<LFM3AudioVoice, 2> allLFM3AudioVoices{LFM3AudioVoice::female, LFM3AudioVoice::male};
constexpr std::string_view rawValue(LFM3AudioVoice voice) noexcept {
  return voice == LFM3AudioVoice::female ? "female" : "male";
}
constexpr std::optional<LFM3AudioVoice> lfm3AudioVoice(std::string_view raw) noexcept {
  if (raw == "female") return LFM3AudioVoice::female;
  if (raw == "male") return LFM3AudioVoice::male;
  return std::nullopt;
}

struct LFM3AudioSynthesis {
  std::vector<float> samples;  // mono, 24 kHz
  std::int64_t sampleRate = 24000;
  std::int64_t frames = 0;  // decided audio frames of 1920 samples
  bool finished = false;    // ended by an end token, not by a limit
  double processingTime = 0;
  std::optional<double> firstAudioLatency;
  double rtfx() const noexcept {
    return processingTime > 0 ? (static_cast<double>(samples.size()) / static_cast<double>(sampleRate)) / processingTime
                              : 0;
  }
};

// The speech state a manager keeps once a pack's speech models are loaded.
class LFM3AudioSpeechRuntime {
 public:
  LFM3AudioSpeechRuntime(LFM3AudioSpeechModels models, std::shared_ptr<LFM3AudioDepthModel> coreAIDepth = nullptr);

  LFM3AudioSpeechModels models;
  LFM3AudioSpeechSampling sampling{1.0f, 128, 1.1f, 4096};
  std::optional<LFM3AudioDepthDecoder> coreMLDepth;
  std::shared_ptr<LFM3AudioDepthModel> coreAIDepth;
  LFM3AudioCodebookEmbedding codebook;
  std::unique_ptr<LFM3AudioCodecWorker> codecWorker;
  LFM3AudioPresenceHistory history;
  std::vector<float> uniforms;
};

class LFM3AudioManager {
 public:
  struct LiveState {
    LFM3AudioMelStream melStream;
    LFM3AudioEncoderPlanner planner{12, 31, 32};
    LFM3AudioMelBuffer melBuffer;
    std::vector<std::int32_t> pendingIds;
    bool fresh = true;
    // The encoder is shared by every session: it is reset at the session's
    // first chunk, under the gate, not at the start, where a call of an
    // ended session may still be running it.
    bool resetEncoder = true;
    std::int64_t chunks = 0;
    std::vector<std::int32_t> tokens;

    explicit LiveState(const LFM3AudioLogMel& mel) : melStream(mel) {}
  };

  // What a manager is made of; `init(models:)` builds these from a pack.
  struct Parts {
    LFM3AudioBackend backend = LFM3AudioBackend::coreML;
    std::unique_ptr<LFM3AudioTokenizer> tokenizer;
    std::unique_ptr<LFM3AudioLanguageModel> languageModel;
    std::unique_ptr<LFM3AudioCoreMLEncoder> encoder;
    std::unique_ptr<LFM3AudioSpeechRuntime> speech;
    // Whatever the parts' models need to stay alive (compiled folders).
    std::shared_ptr<const void> keepAlive;
  };

  explicit LFM3AudioManager(const LFM3AudioModels& models);
  explicit LFM3AudioManager(Parts parts);
  LFM3AudioManager(const LFM3AudioManager&) = delete;
  LFM3AudioManager& operator=(const LFM3AudioManager&) = delete;

  static std::unique_ptr<LFM3AudioManager> load(LFM3AudioBackend backend, bool includeSpeech,
                                                const LFM3AudioComputeUnits& computeUnits,
                                                ProgressHandler progress = {});

  LFM3AudioBackend backend() const noexcept { return backend_; }
  bool includesSpeech() const noexcept { return speech_ != nullptr; }

  LFM3AudioTranscription transcribe(std::span<const float> samples, const std::optional<std::string>& language = {});
  LFM3AudioTranscription transcribe(const std::filesystem::path& url, const std::optional<std::string>& language = {});
  // Expects the gate held by the caller.
  std::vector<std::int32_t> transcribeSegment(std::span<const float> samples,
                                              const std::optional<std::string>& language);

  void startLiveTranscription();
  std::string appendLiveAudio(std::span<const float> samples);
  std::string finishLiveTranscription();
  std::string liveTranscript() const;
  void cancelLiveTranscription();
  bool hasLiveSession() const;
  // One live step over 128 x frames bin-major; expects the gate held.
  void decodeLiveChunk(std::span<const float> block, std::int64_t frames, bool final, LiveState& state);

  LFM3AudioSynthesis synthesize(std::string_view text, LFM3AudioVoice voice, std::string_view language,
                                std::optional<std::uint64_t> seed, std::int64_t maxFrames,
                                std::function<void(std::span<const float>)> onAudio = {});

  void acquire();
  void release();
  // Callers waiting for the gate (tests watch the queue fill).
  std::int64_t waitingCount() const;

  // [start, end) of each piece: pieces of about `target` seconds cut in the
  // middle of the quietest 20 ms window of the `search` seconds before.
  static std::vector<std::pair<std::int64_t, std::int64_t>> splitAtQuietPoints(std::span<const float> samples,
                                                                               std::int64_t sampleRate = 16000,
                                                                               double target = 30, double maximum = 40,
                                                                               double search = 5);

  LFM3AudioLanguageModel& languageModel() noexcept { return *languageModel_; }
  const std::vector<std::int32_t>& livePrompt() const noexcept { return livePrompt_; }

 private:
  class GateHold;
  std::string decodeTokens(const std::vector<std::int32_t>& ids) const;
  void refuseBesideLiveSession() const;
  std::vector<std::int32_t> encodeText(std::string_view text);

  LFM3AudioBackend backend_;
  std::unique_ptr<LFM3AudioTokenizer> tokenizer_;
  std::unique_ptr<LFM3AudioLanguageModel> languageModel_;
  std::unique_ptr<LFM3AudioCoreMLEncoder> encoder_;
  LFM3AudioLogMel mel_;
  std::vector<std::int32_t> livePrompt_;
  std::optional<LiveState> live_;
  std::unique_ptr<LFM3AudioSpeechRuntime> speech_;
  std::shared_ptr<const void> keepAlive_;

  mutable std::mutex mutex_;  // live_, session_, the gate's tickets
  mutable std::mutex tokenizerMutex_;
  std::uint64_t session_ = 0;
  std::condition_variable gateTurn_;
  std::uint64_t nextTicket_ = 0;
  std::uint64_t serving_ = 0;
};

}  // namespace dezerezizi
