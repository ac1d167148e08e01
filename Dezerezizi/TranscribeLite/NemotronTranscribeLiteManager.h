// The Nemotron 3.5 Transcribe Lite recogniser: a whole buffer of 16 kHz
// mono samples to timed words, offline, in one call. Features once for the
// whole buffer with every mel band normalised over it, the encoder over
// 40 s windows with 4 s of context on each side, the CTC head over windows
// of 500 encoder frames with 50 of context (two token ids per 80 ms frame),
// then the CTC collapse into words. On request every word also gets a
// speaker from the Nemotron 3 diarizer, run on another thread alongside.
//
// Operations on one recogniser run one at a time (the front end's scratch
// is its own); a failed call leaves it usable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteModels.h"
#include "Dezerezizi/TranscribeLite/NemotronTranscribeLiteResult.h"

namespace dezerezizi {

class AudioMelSpectrogram;

class NemotronTranscribeLiteManager {
 public:
  // Frames of the sequence being windowed: those from `start` to `end`
  // come out of the window, those from `contextStart` to `contextEnd` go in.
  struct Window {
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t contextStart = 0;
    std::int64_t contextEnd = 0;
    friend bool operator==(const Window&, const Window&) = default;
  };
  // Channel-major: channel c's frames at c × frameCount.
  struct EncodedStates {
    std::vector<float> states;
    std::int64_t frameCount = 0;
  };
  // Frame-major, eight speakers per 10 ms frame.
  struct DiarizationOutcome {
    std::vector<float> probabilities;
    std::int64_t frameCount = 0;
    double seconds = 0;
  };

  // Builds the front end from the bundle's window and filterbank; tables of
  // the wrong size (a bundle not made by `load`) throw MelSpectrogramError.
  explicit NemotronTranscribeLiteManager(NemotronTranscribeLiteModels models);
  ~NemotronTranscribeLiteManager();
  // As NemotronTranscribeLiteModels::download, then a recogniser over it.
  static NemotronTranscribeLiteManager load(platform::ml::ComputeUnits computeUnits,
                                            ProgressHandler progressHandler = {},
                                            std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                            std::stop_token stop = {});

  // Each model once on zeros; outputs dropped, prediction errors thrown.
  void warmUp();
  // The file read and converted to 16 kHz mono first.
  NemotronTranscribeLiteResult transcribe(const std::filesystem::path& audioFile);
  // Words without speakers. Fewer than 320 samples throw
  // ASRError::invalidAudioData; a missing or short model output
  // ASRError::processingFailed; model errors pass through.
  NemotronTranscribeLiteResult transcribe(std::span<const float> audio);
  EncodedStates encode(std::span<const float> audio);
  // 2 × frameCount token ids, the blank where no window wrote.
  std::vector<std::int32_t> runCtcHead(const std::vector<float>& states, std::int64_t frameCount);

  // The transcript with every word's speaker (0 ... 7) from the Nemotron 3
  // diarizer, loaded from the model cache under `modelsRoot` (the package's
  // models folder when absent) and run on another thread meanwhile. A
  // failed transcription cancels and awaits the diarization before its
  // error is thrown; a failed diarization drops the transcript.
  NemotronTranscribeLiteResult transcribeWithSpeakers(std::span<const float> audio,
                                                      platform::ml::ComputeUnits diarizerComputeUnits,
                                                      std::optional<std::filesystem::path> modelsRoot = std::nullopt);
  // Loads the diarizer and runs it over every sample; the seconds include
  // the load. Throws platform::Cancelled once `stop` is requested.
  static DiarizationOutcome diarize(std::span<const float> audio, platform::ml::ComputeUnits computeUnits,
                                    std::optional<std::filesystem::path> modelsRoot = std::nullopt,
                                    std::stop_token stop = {});
  // The diarizer's settings, made afresh for every call.
  static Nemotron3Config diarizerConfig();

  // The encoder's windows over `melFrames` (h) feature frames and the CTC
  // head's over `frames` (F) encoder frames.
  static std::vector<Window> encoderWindows(std::int64_t melFrames);
  static std::vector<Window> ctcWindows(std::int64_t frames);
  // The CTC collapse of token ids into words (no speakers).
  static std::vector<NemotronTranscribeLiteWord> assembleWords(std::span<const std::int32_t> ids,
                                                               const std::vector<std::string>& vocabulary);
  // One speaker per word from D frames of eight speaker probabilities,
  // pooled to 80 ms rows and fitted to `frames` (F) rows.
  static std::vector<std::int64_t> assignSpeakers(std::span<const float> probabilities, std::int64_t diarizerFrames,
                                                  const std::vector<NemotronTranscribeLiteWord>& words,
                                                  std::int64_t frames);

  const NemotronTranscribeLiteModels& models() const noexcept { return models_; }

 private:
  NemotronTranscribeLiteResult transcribeUnlocked(std::span<const float> audio);
  EncodedStates encodeUnlocked(std::span<const float> audio);
  std::vector<std::int32_t> runCtcHeadUnlocked(const std::vector<float>& states, std::int64_t frameCount);

  NemotronTranscribeLiteModels models_;
  std::unique_ptr<AudioMelSpectrogram> mel_;
  std::mutex mutex_;
};

}  // namespace dezerezizi
