// The option-scoring form model: given a context text and 2 to 32 option
// texts, picks the option that fits the context. Texts are fed as raw UTF-8
// bytes (b + 1, 0 for an empty position), the context cut at 224 bytes and
// each option at 96, so the model needs no tokenizer. The model's interface
// is checked when the manager is made and its outputs on every call.
//
//   auto forms = CuaS1FormsManager::downloadAndLoad();
//   auto result = forms.score("Country: Fra", {"France", "Germany", "Spain"});
//   result.selectedOption;                                 // "France"
//
// One scoring runs at a time (a mutex); a failed one leaves the manager
// usable.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "Dezerezizi/CuaS1Forms/CuaS1FormsError.h"
#include "Dezerezizi/ModelRegistry/DownloadProgress.h"
#include "platform/ml/Model/Model.h"

namespace dezerezizi {

struct CuaS1FormsResult {
  int selectedIndex = 0;
  std::string selectedOption;
  std::vector<float> probabilities;     // softmax of the given options' logits
  std::vector<float> rawProbabilities;  // the model's own, given options only
  std::vector<float> logits;
  bool contextWasTruncated = false;
  std::vector<int> truncatedOptionIndices;
  bool operator==(const CuaS1FormsResult&) const = default;
};

// The three model inputs as encoded from the texts.
struct CuaS1FormsEncoding {
  std::vector<std::int32_t> contextIds;  // 224
  std::vector<std::int32_t> optionIds;   // 32 x 96
  std::vector<std::int32_t> optionMask;  // 32
  bool contextWasTruncated = false;
  std::vector<int> truncatedOptionIndices;
};

// What check-and-select gives besides the truncation facts.
struct CuaS1FormsSelection {
  int selectedIndex = 0;
  std::vector<float> probabilities;
  std::vector<float> rawProbabilities;
  std::vector<float> logits;
};

class CuaS1FormsManager {
 public:
  static constexpr int maxContextBytes = 224;
  static constexpr int maxOptionBytes = 96;
  static constexpr int maxOptions = 32;

  // Throws CuaS1FormsError invalidModel for a model of another interface.
  explicit CuaS1FormsManager(platform::ml::Model model);
  virtual ~CuaS1FormsManager() = default;
  CuaS1FormsManager(const CuaS1FormsManager&) = delete;
  CuaS1FormsManager& operator=(const CuaS1FormsManager&) = delete;

  // Throws CuaS1FormsError for bad texts or outputs, platform::Cancelled,
  // and the model's prediction errors.
  virtual CuaS1FormsResult score(std::string_view context, const std::vector<std::string>& options,
                                 std::stop_token stop = {});

  // Through the model hub into directory/"cua-s1-forms" (default: the
  // package's models root), with the hub's one repair re-download.
  static CuaS1FormsManager downloadAndLoad(std::optional<std::filesystem::path> directory = std::nullopt,
                                           platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all,
                                           ProgressHandler progressHandler = {}, std::stop_token stop = {});
  // A "file://" URL of a ".mlpackage" (compiled first, from a copy with its
  // links resolved when it holds any) or a ".mlmodelc".
  static CuaS1FormsManager load(std::string_view url,
                                platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all);
  static CuaS1FormsManager load(const std::filesystem::path& path,
                                platform::ml::ComputeUnits computeUnits = platform::ml::ComputeUnits::all);

  static CuaS1FormsEncoding encode(std::string_view context, const std::vector<std::string>& options);
  static CuaS1FormsSelection checkAndSelect(std::span<const float> logits, std::span<const float> probabilities,
                                            std::size_t optionCount);

  const platform::ml::Model& model() const noexcept { return model_; }

 private:
  platform::ml::Model model_;
  std::mutex mutex_;
};

}  // namespace dezerezizi
