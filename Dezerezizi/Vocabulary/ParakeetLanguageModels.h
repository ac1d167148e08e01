// One loaded Parakeet recogniser for a single language: preprocessor,
// encoder, decoder and optional joint network with the configuration they
// were loaded with, the token vocabulary and the blank id. Which files make
// a language's bundle and where it is published comes from a configuration
// type (a traits type, `ParakeetLanguageModelConfig`); the operations are
// generic over it:
//
//   struct German {
//     static constexpr std::int64_t blankId = 1024;
//     static constexpr Repo repo = Repo::parakeetV3;
//     static constexpr std::string_view displayName = "Parakeet German";
//     ... the other eight requirements ...
//   };
//   auto bundle = ParakeetLanguageModels::downloadAndLoad<German>();
#pragma once

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "Dezerezizi/ModelRegistry/Repo.h"
#include "platform/ml/Model/Model.h"
#include "platform/ml/Model/ModelConfiguration.h"

namespace dezerezizi {

// The eleven static, read-only requirements of a language configuration.
template <class C>
concept ParakeetLanguageModelConfig = requires {
  { C::blankId } -> std::convertible_to<std::int64_t>;
  { C::repo } -> std::convertible_to<Repo>;
  { C::displayName } -> std::convertible_to<std::string_view>;
  { C::logCategory } -> std::convertible_to<std::string_view>;
  { C::preprocessorFileName } -> std::convertible_to<std::string_view>;
  { C::encoderFileName } -> std::convertible_to<std::string_view>;  // the default (8-bit) encoder
  { C::decoderFileName } -> std::convertible_to<std::string_view>;
  { C::vocabularyFileName } -> std::convertible_to<std::string_view>;
  { C::jointFileName } -> std::convertible_to<std::optional<std::string_view>>;
  { C::hasFp32Encoder } -> std::convertible_to<bool>;
  { C::fp32EncoderFileName } -> std::convertible_to<std::optional<std::string_view>>;
};

// A configuration's requirements as values, for the operations' one
// implementation.
struct ParakeetBundleDescription {
  std::int64_t blankId = 0;
  Repo repo = Repo::parakeetV3;
  std::string displayName, logCategory;
  std::string preprocessorFileName, encoderFileName, decoderFileName, vocabularyFileName;
  std::optional<std::string> jointFileName;
  bool hasFp32Encoder = false;
  std::optional<std::string> fp32EncoderFileName;

  template <ParakeetLanguageModelConfig C>
  static ParakeetBundleDescription of() {
    const auto text = [](std::optional<std::string_view> value) {
      return value ? std::optional<std::string>(std::string(*value)) : std::nullopt;
    };
    return {static_cast<std::int64_t>(C::blankId), Repo(C::repo), std::string(std::string_view(C::displayName)),
            std::string(std::string_view(C::logCategory)), std::string(std::string_view(C::preprocessorFileName)),
            std::string(std::string_view(C::encoderFileName)), std::string(std::string_view(C::decoderFileName)),
            std::string(std::string_view(C::vocabularyFileName)),
            text(std::optional<std::string_view>(C::jointFileName)), static_cast<bool>(C::hasFp32Encoder),
            text(std::optional<std::string_view>(C::fp32EncoderFileName))};
  }

  // The fp32 file when there is one and int8 is not asked for.
  std::string chosenEncoderFileName(bool useInt8Encoder) const;
  // Preprocessor, the chosen encoder, decoder, then the joint if any.
  std::vector<std::string> modelList(bool useInt8Encoder) const;
};

struct ParakeetLanguageModels {
  using Vocabulary = std::map<std::int64_t, std::string>;

  platform::ml::Model preprocessor;
  platform::ml::Model encoder;
  platform::ml::Model decoder;
  std::optional<platform::ml::Model> joint;  // only when the configuration names one
  platform::ml::ModelConfiguration configuration;
  Vocabulary vocabulary;
  std::int64_t blankId = 0;

  // The models below `directory`'s parent in the repository's folder,
  // through the hub (download when missing, one repair download after a
  // load that fails for a reason in the cache), then the vocabulary from
  // `directory`. Throws AsrModelsError and the hub's errors.
  template <ParakeetLanguageModelConfig C>
  static ParakeetLanguageModels load(const std::filesystem::path& directory, bool useInt8Encoder = true,
                                     std::optional<platform::ml::ModelConfiguration> configuration = std::nullopt,
                                     ProgressHandler progress = {}, std::stop_token stop = {}) {
    return loadBundle(ParakeetBundleDescription::of<C>(), directory, useInt8Encoder, configuration,
                      std::move(progress), stop);
  }

  // The folder (the default cache folder when none is given), fetched
  // unless it already holds a complete bundle; `force` removes it first.
  template <ParakeetLanguageModelConfig C>
  static std::filesystem::path download(std::optional<std::filesystem::path> directory = std::nullopt,
                                        bool useInt8Encoder = true, bool includeAllEncoders = false,
                                        bool force = false, ProgressHandler progress = {},
                                        std::stop_token stop = {}) {
    return downloadBundle(ParakeetBundleDescription::of<C>(), directory, useInt8Encoder, includeAllEncoders, force,
                          std::move(progress), stop);
  }

  template <ParakeetLanguageModelConfig C>
  static ParakeetLanguageModels downloadAndLoad(std::optional<std::filesystem::path> directory = std::nullopt,
                                                bool useInt8Encoder = true,
                                                std::optional<platform::ml::ModelConfiguration> configuration =
                                                    std::nullopt,
                                                ProgressHandler progress = {}, std::stop_token stop = {}) {
    const auto folder = download<C>(directory, useInt8Encoder, false, false, progress, stop);
    return load<C>(folder, useInt8Encoder, configuration, progress, stop);
  }

  // Whether every file of a bundle exists there (nothing is opened).
  template <ParakeetLanguageModelConfig C>
  static bool modelsExist(const std::filesystem::path& directory) {
    return bundleExists(ParakeetBundleDescription::of<C>(), directory);
  }

  template <ParakeetLanguageModelConfig C>
  static std::filesystem::path defaultCacheDirectory() {
    return defaultBundleDirectory(ParakeetBundleDescription::of<C>());
  }

  // The token texts by id, from a JSON array or an object keyed by signed
  // decimal ids (other keys skipped). Throws AsrModelsError.
  template <ParakeetLanguageModelConfig C>
  static Vocabulary loadVocabulary(const std::filesystem::path& directory) {
    return loadBundleVocabulary(ParakeetBundleDescription::of<C>(), directory);
  }

  // CPU and Neural Engine, low-precision accumulation on the GPU allowed.
  static platform::ml::ModelConfiguration defaultConfiguration();

  // The operations over a configuration's values.
  static ParakeetLanguageModels loadBundle(const ParakeetBundleDescription& bundle,
                                           const std::filesystem::path& directory, bool useInt8Encoder,
                                           std::optional<platform::ml::ModelConfiguration> configuration,
                                           ProgressHandler progress, std::stop_token stop);
  static std::filesystem::path downloadBundle(const ParakeetBundleDescription& bundle,
                                              std::optional<std::filesystem::path> directory, bool useInt8Encoder,
                                              bool includeAllEncoders, bool force, ProgressHandler progress,
                                              std::stop_token stop);
  static bool bundleExists(const ParakeetBundleDescription& bundle, const std::filesystem::path& directory);
  static std::filesystem::path defaultBundleDirectory(const ParakeetBundleDescription& bundle);
  static Vocabulary loadBundleVocabulary(const ParakeetBundleDescription& bundle,
                                         const std::filesystem::path& directory);
};

}  // namespace dezerezizi
