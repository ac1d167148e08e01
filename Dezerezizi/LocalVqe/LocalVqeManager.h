// The speech package's front door to the LocalVQE speech enhancer: cleans a
// 16 kHz microphone signal against a far-end reference (echo and noise),
// whole or, through the streams it hands out, as audio arrives. The result
// is always as long as the microphone input and aligned with it.
//
//   LocalVqeManager manager;                      // v1.3, 256 ms, CPU only, through the hub
//   auto cleaned = manager.enhance(mic, reference);
//   auto stream = manager.makeStream();           // for audio that arrives in pieces
//
// The configuration and the model are fixed at creation. Enhancements share
// only the read-only model, each with a stream of its own, so any number may
// run at once on different threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/Foundation/AudioConverter.h"
#include "Dezerezizi/LocalVqe/LocalVqeConfig.h"
#include "Dezerezizi/LocalVqe/LocalVqeStream.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

class LocalVqeManager {
 public:
  static constexpr std::int64_t sampleRate = 16000;

  // Loads the configuration's model file from the models root
  // (<data>/Dezerezizi/Models/localvqe), downloading it when needed, with
  // the hub's one repair re-download. Hub, download and cancellation errors
  // pass through; a result without the file is LocalVqeError
  // modelLoadingFailed.
  explicit LocalVqeManager(LocalVqeConfig config = {}, ProgressHandler progress = {}, std::stop_token stop = {});
  // Loads the compiled model file from a folder; no hub, no repair. A model
  // that does not load is LocalVqeError modelLoadingFailed with its path and
  // the reason.
  LocalVqeManager(LocalVqeConfig config, const std::filesystem::path& modelDirectory);
  // Around a model loaded elsewhere.
  LocalVqeManager(LocalVqeConfig config, platform::ml::Model model);

  bool isAvailable() const noexcept { return model_.has_value(); }
  const LocalVqeConfig& config() const noexcept { return config_; }
  // The held model, or null.
  const platform::ml::Model* model() const noexcept { return model_ ? &*model_ : nullptr; }

  // Whole-signal enhancement of two equal-length 16 kHz signals on a new
  // stream. Throws LocalVqeError (lengthMismatch, notInitialized, the
  // stream's model errors) and platform::Cancelled.
  std::vector<float> enhance(std::span<const float> mic, std::span<const float> reference,
                             std::stop_token stop = {}) const;
  // Against silence.
  std::vector<float> enhance(std::span<const float> mic, std::stop_token stop = {}) const;
  // Both files read whole at 16 kHz mono; the reference (silence without a
  // file) padded with zeros or cut to the microphone's length. File errors
  // pass through.
  std::vector<float> enhance(const std::filesystem::path& micURL, const std::optional<std::filesystem::path>& referenceURL,
                             std::stop_token stop = {}) const;

  // A new stream over the held model. Throws LocalVqeError.
  std::unique_ptr<LocalVqeStream> makeStream() const;

 private:
  AppLogger logger_{"LocalVqeManager"};
  LocalVqeConfig config_;
  AudioConverter audioConverter_;
  std::optional<platform::ml::Model> model_;
};

}  // namespace dezerezizi
