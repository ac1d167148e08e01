/*
 * Defines the preset configurations and finds one by its variant name. forVariant() strips a
 * trailing "-int8", has the rest looked up by exact match, and then changes the model file name in
 * the copy it got. The presets themselves are constants and stay as they are. Split-graph variants
 * have no constant and are built on each lookup.
 */
#include "Dezerezizi/Diarization/Nemotron3/Nemotron3Config.h"

#include <utility>

namespace dezerezizi {

// Both strings and numbers arrive by value in the order of the member list; fields not named here
// keep the defaults from the class.
Nemotron3Config::Nemotron3Config(std::int64_t chunkLen_, std::int64_t chunkLeftContext_,
                                 std::int64_t chunkRightContext_, std::int64_t fifoLen_, std::int64_t spkcacheLen_,
                                 std::int64_t spkcacheUpdatePeriod_, std::string modelFileName_, bool splitGraph_)
    : chunkLen(chunkLen_),
      chunkLeftContext(chunkLeftContext_),
      chunkRightContext(chunkRightContext_),
      fifoLen(fifoLen_),
      spkcacheLen(spkcacheLen_),
      spkcacheUpdatePeriod(spkcacheUpdatePeriod_),
      modelFileName(std::move(modelFileName_)),
      splitGraph(splitGraph_) {}

// The numbers are chunk, left context, right context, FIFO, cache and update period. Here the
// latency is (340 + 40) * 8 * 0.01 = 30.4 s and the whole sequence 40 + 264 + 380 = 684 model
// frames.
const Nemotron3Config Nemotron3Config::offline{340, 0, 40, 40, 264, 300, "Nemotron3Diarizer_offline.mlmodelc", false};
// Latency (9 + 4) * 8 * 0.01 = 1.04 s, with a sequence of 264 + 264 + 13 = 541 model frames.
const Nemotron3Config Nemotron3Config::low{9, 0, 4, 264, 264, 222, "Nemotron3Diarizer_low.mlmodelc", false};
const Nemotron3Config Nemotron3Config::veryLow{6, 0, 2, 264, 264, 222, "Nemotron3Diarizer_verylow.mlmodelc", false};
// The shortest latency of the presets: (3 + 1) * 8 * 0.01 = 0.32 s.
const Nemotron3Config Nemotron3Config::ultra{3, 0, 1, 264, 264, 222, "Nemotron3Diarizer_ultra.mlmodelc", false};
// The same chunk and latency as `low`, but the FIFO of 40 cuts the sequence from 541 to 317 model
// frames.
const Nemotron3Config Nemotron3Config::fast{9, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast.mlmodelc", false};
const Nemotron3Config Nemotron3Config::efficient{
    48, 0, 4, 264, 264, 222, "Nemotron3Diarizer_efficient.mlmodelc", false};
const Nemotron3Config Nemotron3Config::fast24{24, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast24.mlmodelc", false};
const Nemotron3Config Nemotron3Config::fast32{32, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast32.mlmodelc", false};
const Nemotron3Config Nemotron3Config::fast128{128, 0, 4, 40, 264, 40, "Nemotron3Diarizer_fast128.mlmodelc", false};

namespace {

// The split variants differ only in chunk length and file name; the other sizes equal those of
// `fast`.
Nemotron3Config n3Split(std::int64_t chunkLen, std::string fileName) {
  return Nemotron3Config(chunkLen, 0, 4, 40, 264, 40, std::move(fileName), true);
}

std::optional<Nemotron3Config> n3ExactVariant(std::string_view name) {
  // The table holds pointers, so only the preset that matches is copied.
  const std::pair<std::string_view, const Nemotron3Config*> presets[] = {
      {"offline", &Nemotron3Config::offline}, {"low", &Nemotron3Config::low},
      {"verylow", &Nemotron3Config::veryLow}, {"ultra", &Nemotron3Config::ultra},
      {"fast", &Nemotron3Config::fast},       {"efficient", &Nemotron3Config::efficient},
      {"fast24", &Nemotron3Config::fast24},   {"fast32", &Nemotron3Config::fast32},
      {"fast128", &Nemotron3Config::fast128},
  };
  for (const auto& [key, config] : presets)
    if (name == key) return *config;
  if (name == "fast32-split") return n3Split(32, "Nemotron3Diarizer_s32_split.mlmodelc");
  if (name == "fast32-split-w8a8") return n3Split(32, "Nemotron3Diarizer_s32_split_w8a8.mlmodelc");
  if (name == "c128-split") return n3Split(128, "Nemotron3Diarizer_c128_split.mlmodelc");
  if (name == "c128-split-w8a8") return n3Split(128, "Nemotron3Diarizer_c128_split_w8a8.mlmodelc");
  if (name == "c192-split") return n3Split(192, "Nemotron3Diarizer_c192_split.mlmodelc");
  if (name == "c256-split") return n3Split(256, "Nemotron3Diarizer_c256_split.mlmodelc");
  return std::nullopt;
}

// The search goes on behind the inserted text. That matters here, as "_int8.mlmodelc" contains
// ".mlmodelc" itself and would otherwise be found again without end.
void n3ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<Nemotron3Config> Nemotron3Config::forVariant(std::string_view name) {
  constexpr std::string_view suffix = "-int8";
  // For example, "fast32-split-int8" looks up "fast32-split" and ends with
  // "Nemotron3Diarizer_s32_split_int8.mlmodelc". The size test keeps substr() from getting a start
  // past the end of a short name.
  if (name.size() >= suffix.size() && name.substr(name.size() - suffix.size()) == suffix) {
    if (auto base = n3ExactVariant(name.substr(0, name.size() - suffix.size()))) {
      n3ReplaceAll(base->modelFileName, ".mlmodelc", "_int8.mlmodelc");
      return base;
    }
  }
  return n3ExactVariant(name);
}

}  // namespace dezerezizi
