// Speaker labelling of Transcribe Lite: the Nemotron 3 diarizer on another
// thread beside the transcription, then every word takes the most probable
// active speaker at its start, or the nearest active row within 12.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Diarizer.h"
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Models.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteConfig.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteManager.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/onnxrt/Exec/Parallel.h"

namespace dezerezizi {

namespace {

constexpr std::int64_t kLiteSpeakers = 8;
// Diarizer frames (10 ms) per 80 ms row.
constexpr std::int64_t kFramesPerRow = 8;

double speakerSecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The most probable speaker above the threshold in a row (the lower index
// on equal values), or -1.
std::int64_t activeSpeaker(const float* row) {
  std::int64_t best = -1;
  for (std::int64_t j = 0; j < kLiteSpeakers; ++j) {
    if (row[j] > NemotronTranscribeLiteConfig::speakerThreshold && (best < 0 || row[j] > row[best])) best = j;
  }
  return best;
}

}  // namespace

Nemotron3Config NemotronTranscribeLiteManager::diarizerConfig() {
  Nemotron3Config config(340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false);
  config.numSpeakers = 8;
  config.preEncoderDims = 512;
  config.subsamplingFactor = 8;
  config.melFeatures = 128;
  config.sampleRate = 16000;
  config.upsampleFactor = 8;
  config.silenceThreshold = 0.2f;
  config.predScoreThreshold = 0.25f;
  config.scoresBoostLatest = 0.05f;
  config.strongBoostRate = 0.75f;
  config.weakBoostRate = 1.5f;
  config.minPosScoresRate = 0.5f;
  config.spkcacheSilFramesPerSpk = 1;
  config.maxIndex = 99999;
  config.debugMode = false;
  return config;
}

NemotronTranscribeLiteManager::DiarizationOutcome NemotronTranscribeLiteManager::diarize(
    std::span<const float> audio, platform::ml::ComputeUnits computeUnits,
    std::optional<std::filesystem::path> modelsRoot, std::stop_token stop) {
  const auto s0 = std::chrono::steady_clock::now();
  platform::throwIfCancelled(stop);
  const Nemotron3Config config = diarizerConfig();
  Nemotron3Models models = Nemotron3Models::loadFromHub(config, std::move(modelsRoot), computeUnits, {}, stop);
  platform::throwIfCancelled(stop);
  Nemotron3Diarizer diarizer(config, std::move(models));
  auto diarization = diarizer.diarizeOffline(audio);
  return {std::move(diarization.probabilities), diarization.frameCount, speakerSecondsSince(s0)};
}

NemotronTranscribeLiteResult NemotronTranscribeLiteManager::transcribeWithSpeakers(
    std::span<const float> audio, platform::ml::ComputeUnits diarizerComputeUnits,
    std::optional<std::filesystem::path> modelsRoot) {
  const auto t0 = std::chrono::steady_clock::now();
  // Too short to transcribe: nothing is started (a diarization would only
  // be cancelled again).
  if (audio.size() < static_cast<std::size_t>(2 * NemotronTranscribeLiteConfig::hopLength))
    throw ASRError::invalidAudioData();

  std::optional<DiarizationOutcome> outcome;
  std::exception_ptr diarizationError;
  // The thread reads `audio`, which outlives it: every path below joins.
  std::jthread diarization([&, root = std::move(modelsRoot)](std::stop_token stop) {
    // The transcription's loops come first: the diarization takes the
    // workers they leave idle, and all of them once it is done. Its own
    // thread yields its core to theirs too; the thread ends with the call,
    // so the lowered priority (which a process may not raise again) goes
    // with it.
    const platform::onnxrt::BackgroundWork background;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    try {
      outcome = diarize(audio, diarizerComputeUnits, root, stop);
    } catch (...) {
      diarizationError = std::current_exception();
    }
  });

  NemotronTranscribeLiteResult result;
  try {
    result = transcribe(audio);
  } catch (...) {
    diarization.request_stop();
    diarization.join();
    throw;
  }
  diarization.join();
  if (diarizationError) std::rethrow_exception(diarizationError);

  const std::int64_t frames =
      (static_cast<std::int64_t>(audio.size()) / NemotronTranscribeLiteConfig::hopLength + 7) / 8;
  const auto speakers = assignSpeakers(outcome->probabilities, outcome->frameCount, result.words, frames);
  for (std::size_t i = 0; i < result.words.size(); ++i) result.words[i].speaker = speakers[i];
  result.timings.diarizerSeconds = outcome->seconds;
  result.timings.totalSeconds = speakerSecondsSince(t0);
  return result;
}

std::vector<std::int64_t> NemotronTranscribeLiteManager::assignSpeakers(
    std::span<const float> probabilities, std::int64_t diarizerFrames,
    const std::vector<NemotronTranscribeLiteWord>& words, std::int64_t frames) {
  using Config = NemotronTranscribeLiteConfig;
  // Never past the list, whatever frame count comes with it.
  const std::int64_t d = std::clamp<std::int64_t>(diarizerFrames, 0,
                                                  static_cast<std::int64_t>(probabilities.size()) / kLiteSpeakers);
  const std::int64_t f = std::max<std::int64_t>(frames, 0);
  // Pooled to 80 ms rows, then fitted to F rows: the last repeated, or cut.
  const std::int64_t pooled = (d + kFramesPerRow - 1) / kFramesPerRow;
  std::vector<float> matrix(static_cast<std::size_t>(f * kLiteSpeakers), 0.0f);
  for (std::int64_t i = 0; i < f && pooled > 0; ++i) {
    const std::int64_t row = std::min(i, pooled - 1);
    const std::int64_t begin = row * kFramesPerRow, end = std::min(d, begin + kFramesPerRow);
    for (std::int64_t j = 0; j < kLiteSpeakers; ++j) {
      float sum = 0;
      for (std::int64_t t = begin; t < end; ++t) sum += probabilities[static_cast<std::size_t>(t * kLiteSpeakers + j)];
      matrix[static_cast<std::size_t>(i * kLiteSpeakers + j)] = sum / static_cast<float>(end - begin);
    }
  }
  // A speaker active in fewer than 25 rows (2 s) is never assigned.
  for (std::int64_t j = 0; j < kLiteSpeakers; ++j) {
    std::int64_t active = 0;
    for (std::int64_t i = 0; i < f; ++i) active += matrix[static_cast<std::size_t>(i * kLiteSpeakers + j)] > Config::speakerThreshold;
    if (active < Config::minSpeakerFrames) {
      for (std::int64_t i = 0; i < f; ++i) matrix[static_cast<std::size_t>(i * kLiteSpeakers + j)] = 0;
    }
  }
  std::vector<std::int64_t> speakers;
  speakers.reserve(words.size());
  std::int64_t previous = 0;
  for (const auto& word : words) {
    std::int64_t speaker = 0;
    if (f > 0) {
      // Truncated toward zero in double precision: a start of 2.32 s is row
      // 28, not 29. Starts past the end (or not a number) read the last row.
      const double quotient = word.start / Config::encoderFrameSeconds;
      const std::int64_t frame = !(quotient < static_cast<double>(f - 1))
                                     ? f - 1
                                     : static_cast<std::int64_t>(std::max(quotient, -1e15));
      std::int64_t found = -1;
      for (std::int64_t k = 0; k <= Config::speakerSearchRadius && found < 0; ++k) {
        for (const std::int64_t row : {frame - k, frame + k}) {
          if (row < 0 || row >= f) continue;
          found = activeSpeaker(matrix.data() + row * kLiteSpeakers);
          if (found >= 0) break;
        }
      }
      speaker = found >= 0 ? found : previous;
    }
    speakers.push_back(speaker);
    previous = speaker;
  }
  return speakers;
}

}  // namespace dezerezizi
