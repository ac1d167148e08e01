// Streams for the scripted multilingual packs: tone scripts over whole
// chunks, the tokens the scripted networks must give for them, model
// folders assembled from the generated asset sets, and a stream run.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Nemotron/StreamingNemotronMultilingualAsrManager.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "Dezerezizi/tests/Nemotron/NemotronTestSupport.h"
#include "Dezerezizi/tests/TestSupport.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Files/WholeFile.h"
#include "platform/foundation/Json/JsonCoding.h"

namespace dezerezizi::testing {

inline constexpr std::int64_t scriptedBlank = 13087;
inline constexpr std::int64_t scriptedTagBase = 13000;
inline constexpr std::int64_t framesPerChunk = 14;
inline constexpr std::int64_t samplesPerChunk = 17920;

// The tokens a symbol's frame yields, as the generator scripts them.
inline std::vector<std::int64_t> scriptedRun(int symbol, std::int64_t prompt) {
  static const std::map<int, std::vector<std::int64_t>> runs{
      {1, {100}}, {2, {101, 102}}, {3, {102}}, {4, {103}}, {5, {104}}, {6, {105}}, {7, {106}}, {10, {107, 108, 109}}};
  if (symbol == 24) return {scriptedTagBase + (prompt >= 0 && prompt < 4 ? prompt : 0)};
  return runs.at(symbol);
}

struct ExpectedToken {
  std::int64_t id = 0;
  std::int64_t frame = 0;  // stream frame
  bool operator==(const ExpectedToken&) const = default;
};

// Greedy decoding as the scripted joint does it: a frame's symbol gives its
// run's first token, the token after the last one fed, or blank after the
// run's end; at most ten tokens a frame.
inline std::vector<ExpectedToken> expectedTokens(const std::vector<ToneRow>& rows, std::int64_t prompt,
                                                 std::int64_t last = scriptedBlank) {
  std::map<std::int64_t, int> symbols;
  for (const auto& row : rows) symbols[row.frame] = row.symbol;
  std::vector<ExpectedToken> out;
  for (const auto& [frame, symbol] : symbols) {
    const auto run = scriptedRun(symbol, prompt);
    for (int n = 0; n < 10; ++n) {
      std::int64_t chosen = run[0];
      for (std::size_t i = 0; i < run.size(); ++i) {
        if (last == run[i]) chosen = i + 1 < run.size() ? run[i + 1] : scriptedBlank;
      }
      if (chosen == scriptedBlank) break;
      out.push_back({chosen, frame});
      last = chosen;
    }
  }
  return out;
}

// A script of `chunks` chunks: the tag tone first, then a symbol every few
// frames, repeats kept a frame apart.
inline std::vector<ToneRow> spreadScript(std::int64_t chunks, int seed) {
  static const int symbols[] = {1, 2, 10, 4, 5, 6, 7, 3};
  std::vector<ToneRow> rows{{1, 24}};
  std::int64_t frame = 3;
  int i = seed;
  while (frame < chunks * framesPerChunk - 2) {
    rows.push_back({frame, symbols[i % 8]});
    frame += 2 + (i * 7 + seed) % 5;
    ++i;
  }
  return rows;
}

struct StreamResult {
  std::string text;
  std::vector<TokenTiming> timings;
  std::int64_t tokenCount = 0;  // tags included
  std::optional<std::string> language;
  bool operator==(const StreamResult&) const = default;
};

// Feeds `samples` in pieces of `piece` samples and finishes.
inline StreamResult runStream(StreamingNemotronMultilingualAsrManager& manager, const std::vector<float>& samples,
                              std::size_t piece = samplesPerChunk * 3) {
  for (std::size_t at = 0; at < samples.size(); at += piece) {
    const std::size_t n = std::min(piece, samples.size() - at);
    manager.processSamples(std::span<const float>(samples).subspan(at, n));
  }
  StreamResult result;
  auto [text, timings] = manager.finishWithTimings();
  result.text = std::move(text);
  result.timings = std::move(timings);
  result.language = manager.lastFinishSummary().detectedLanguage;
  result.tokenCount = manager.lastFinishSummary().tokenCount;
  return result;
}

inline std::vector<ExpectedToken> timedTokens(const std::vector<TokenTiming>& timings) {
  std::vector<ExpectedToken> out;
  for (const auto& t : timings) out.push_back({t.tokenId, std::llround(t.startTime / 0.08)});
  return out;
}

inline std::vector<ExpectedToken> withoutTags(const std::vector<ExpectedToken>& tokens) {
  std::vector<ExpectedToken> out;
  for (const auto& t : tokens) {
    if (t.id < scriptedTagBase || t.id >= scriptedTagBase + 4) out.push_back(t);
  }
  return out;
}

inline std::filesystem::path scriptedSet(const std::string& name) {
  return nemotronModels() / "multilingual" / "sets" / name;
}

// Model folders of the generated sets for the streaming tests, the log
// captured.
class NemotronStreamingFixture : public LogCapture {
 protected:
  // The set's folder; "split" is the scripted folder at the 2240 ms tier
  // with the split pieces beside it.
  std::filesystem::path setFolder(const std::string& name) {
    if (name != "split") return scriptedSet(name);
    const auto target = temp_.path() / "split";
    if (!std::filesystem::exists(target)) {
      std::filesystem::create_directories(target);
      const auto source = nemotronModels() / "multilingual" / "scripted" / "1120ms";
      for (const auto* file : {"tokenizer.json", "decoder.mlmodelc", "joint.mlmodelc", "decoder_joint.mlmodelc"})
        std::filesystem::copy(source / file, target / file, std::filesystem::copy_options::recursive);
      auto document = platform::json::parse(platform::files::readWholeFile(source / "metadata.json"));
      document["chunk_ms"] = 2240;
      std::ofstream(target / "metadata.json", std::ios::binary) << document.dump();
    }
    return target;
  }
  void load(StreamingNemotronMultilingualAsrManager& manager, const std::string& name) {
    if (name == "split") {
      manager.loadModels(setFolder(name),
                         nemotronModels() / "multilingual" / "scripted" / "1120ms" / "encoder-split" / "2240ms");
    } else {
      manager.loadModels(setFolder(name));
    }
  }
  // A folder holding copies of the named assets of the sets ("set/asset").
  std::filesystem::path assemble(const std::vector<std::string>& assets, const std::string& name) {
    const auto target = temp_.path() / name;
    std::filesystem::create_directories(target);
    for (const auto& asset : assets) {
      const auto slash = asset.find('/');
      const auto from = scriptedSet(asset.substr(0, slash)) / asset.substr(slash + 1);
      std::filesystem::copy(from, target / asset.substr(slash + 1), std::filesystem::copy_options::recursive);
    }
    return target;
  }
  bool loggedText(const std::string& message) const {
    for (const auto& text : loggedMessages()) {
      if (text == message) return true;
    }
    return false;
  }
  std::size_t loggedCount(const std::string& prefix) const {
    std::size_t n = 0;
    for (const auto& text : loggedMessages()) n += text.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  platform::PrivateTempFolder temp_ = platform::PrivateTempFolder::create("dezerezizi-nemotron-stream-");
};

inline std::string asrErrorText(const std::function<void()>& body) {
  try {
    body();
  } catch (const ASRError& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace dezerezizi::testing
