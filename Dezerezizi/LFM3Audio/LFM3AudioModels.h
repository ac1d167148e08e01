// Everything loaded from one audio-language-model pack: configuration,
// token embeddings, tokenizer location, the backbone's stage models and
// head, the encoder's functions and, optionally, the speech-output models.
// Functions of 13 and 16 positions are opened on first use. A model that
// exists only as a package is compiled into a private temporary folder,
// removed once every copy of the loaded value is gone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Dezerezizi/LFM3Audio/LFM3AudioBackend.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCallPlan.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCodec.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioCoreMLBackbone.h"
#include "Dezerezizi/LFM3Audio/LFM3AudioPackConfig.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/foundation/Files/MappedFile.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

// Folders of packages compiled at load time; removed with the last owner.
class LFM3AudioCompiledFolders {
 public:
  LFM3AudioCompiledFolders() = default;
  LFM3AudioCompiledFolders(const LFM3AudioCompiledFolders&) = delete;
  LFM3AudioCompiledFolders& operator=(const LFM3AudioCompiledFolders&) = delete;
  ~LFM3AudioCompiledFolders();
  void add(std::filesystem::path folder);
  std::vector<std::filesystem::path> folders() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::filesystem::path> folders_;
};

namespace LFM3AudioPack {
inline constexpr std::uint64_t depthTablesBytes = 49'571'840;
inline constexpr std::uint64_t codebookBytes = 99'139'584;
inline constexpr std::int64_t lowDiskLimit = 29'999'999'999;

// "coreml/<name>.mlmodelc" of the directory, else the package beside it
// compiled into a folder that `compiled` keeps; neither: modelNotFound
// "coreml/<name>.mlmodelc".
platform::ml::Model loadPackModel(const std::string& name, const std::optional<std::string>& function,
                                  const std::filesystem::path& directory, platform::ml::ComputeUnits units,
                                  const std::shared_ptr<LFM3AudioCompiledFolders>& compiled);

// Bytes available on the volume of the user's caches folder; tests may
// replace the source (an empty function restores statvfs).
std::optional<std::int64_t> freeDiskBytes();
void setFreeDiskBytesSource(std::function<std::optional<std::int64_t>()> source);

// One warning when a GPU is chosen and at most lowDiskLimit bytes are free.
void warnIfLowDiskSpace(platform::ml::ComputeUnits languageModel, platform::ml::ComputeUnits offlineEncoder,
                        platform::ml::ComputeUnits depthDecoder);
}  // namespace LFM3AudioPack

struct LFM3AudioSpeechModels {
  struct CoreMLDepth {
    platform::ml::Model depthIn;
    platform::ml::Model depthPass;
    std::shared_ptr<const platform::MappedFile> tables;
  };
  struct CoreAIDepth {
    std::filesystem::path bundle;
  };
  std::variant<CoreMLDepth, CoreAIDepth> depth;
  std::map<std::int64_t, platform::ml::Model> codec;  // call sizes 1, 4, 25
  std::shared_ptr<const platform::MappedFile> codebook;
  LFM3AudioCodecHead codecHead;

  static LFM3AudioSpeechModels load(const std::filesystem::path& directory,
                                    const std::optional<std::filesystem::path>& coreAIBundle,
                                    const LFM3AudioComputeUnits& computeUnits,
                                    const std::shared_ptr<LFM3AudioCompiledFolders>& compiled = nullptr);
};

struct LFM3AudioModels {
  struct CoreMLLanguageModel {
    std::map<std::string, LFM3AudioStageModel> stages;  // "<stage>:<function>"
    platform::ml::Model head;
  };
  struct CoreAILanguageModel {
    std::filesystem::path bundle;
  };

  LFM3AudioBackend backend = LFM3AudioBackend::coreML;
  bool includesSpeech = false;
  LFM3AudioPackConfig config;
  LFM3AudioEmbeddingTable embedding;
  std::filesystem::path tokenizerURL;
  std::variant<CoreMLLanguageModel, CoreAILanguageModel> languageModel;
  std::map<std::int64_t, platform::ml::Model> encoder;  // 12, 96, 375
  std::optional<LFM3AudioSpeechModels> speech;
  std::shared_ptr<LFM3AudioCompiledFolders> compiledFolders;

  static LFM3AudioModels load(const std::filesystem::path& directory, LFM3AudioBackend backend, bool includeSpeech,
                              const LFM3AudioComputeUnits& computeUnits,
                              const std::optional<std::filesystem::path>& coreAIDirectory = std::nullopt);
  // Fetches the pack into the models folder when missing, then loads it.
  static LFM3AudioModels downloadAndLoad(LFM3AudioBackend backend, bool includeSpeech,
                                         const LFM3AudioComputeUnits& computeUnits, ProgressHandler progress = {});
  // The same below another models root (tests).
  static LFM3AudioModels downloadAndLoad(const std::filesystem::path& base, LFM3AudioBackend backend,
                                         bool includeSpeech, const LFM3AudioComputeUnits& computeUnits,
                                         ProgressHandler progress);
};

}  // namespace dezerezizi
