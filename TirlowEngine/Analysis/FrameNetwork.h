// A small model that turns a sequence of frames (a fixed number of values
// each) into one probability per frame, with the context it needs on both
// sides ("radius" in its metadata). HaloScoring streams rows through such a
// model in windows and keeps only the frames whose context was complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "TirlowEngine/Model/Word.h"
#include "platform/ml/Model/Model.h"

namespace tirlow {

class FrameNetwork {
 public:
  static constexpr const char* resourceName = "filler-ruuk";

  // Throws the model layer's error when the folder does not load, and
  // AnalysisError (corrupt file) when the metadata or the "rows" input break
  // the contract.
  explicit FrameNetwork(const std::filesystem::path& folder);
  // The engine's "filler-ruuk.mlmodelc"; AnalysisError (no such file) when
  // absent.
  static std::shared_ptr<FrameNetwork> loadBundled();

  std::int64_t radius() const noexcept { return radius_; }
  const std::string& identifier() const noexcept { return identifier_; }
  std::int64_t inputWidth() const noexcept { return inputWidth_; }
  const std::map<std::string, std::string>& metadata() const noexcept { return metadata_; }

  // fill(storage, element count, stride between a frame's values, stride
  // between frames) writes inputWidth values for each of the frames.
  using Fill = std::function<void(float* storage, std::int64_t count, std::int64_t valueStride, std::int64_t frameStride)>;
  std::vector<float> predict(std::int64_t frames, const Fill& fill) const;

  // 4 values per frame: inside a counted word, short word, distance to the
  // nearest word edge (/50, capped at 1), word length (capped at 1 s).
  static std::vector<float> wordFeatures(std::int64_t frames, std::span<const Word> words);

 private:
  std::int64_t radius_ = 0;
  std::string identifier_;
  std::int64_t inputWidth_ = 0;
  std::map<std::string, std::string> metadata_;
  platform::ml::Model model_;
  mutable std::mutex lock_;
};

// Scores a stream of rows in windows with `radius` frames of context on each
// side; every frame's value is written once, when its right-hand context has
// arrived (or the stream has ended).
struct HaloScoring {
  using Score = std::function<std::vector<float>(const float* rows, std::int64_t first, std::int64_t count)>;

  HaloScoring(std::int64_t width, std::int64_t radius, std::int64_t total, Score score);

  // Appends the whole rows among `count` floats (rows beyond `total` are
  // ignored) and writes every final value into `out` (total entries). A
  // failure of `score` is thrown; frames already written stay.
  void feed(const float* rows, std::size_t count, std::span<float> out);

  std::int64_t width;
  std::int64_t radius;
  std::int64_t total;
  Score score;
  std::vector<float> kept;
  std::int64_t keptStart = 0;
  std::int64_t received = 0;
  std::int64_t next = 0;
};

struct WindowedScoring {
  HaloScoring halo;
};

}  // namespace tirlow
