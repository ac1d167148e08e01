// The generated end-of-utterance folders and tone-script recordings for the
// streaming tests: words made of tone symbols on consecutive 80 ms frames,
// scripts of words and pauses, audio at any rate, and loaded managers.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "Dezerezizi/Streaming/StreamingEouAsrManager.h"
#include "Dezerezizi/tests/AsrTestSupport.h"

namespace dezerezizi::testing {

inline std::filesystem::path eouModels() { return DEZEREZIZI_EOU_MODELS_DIR; }
inline std::filesystem::path eouFolder(StreamingChunkSize chunk) {
  return eouModels() / "scripted" / std::string(chunk.subfolderName());
}
inline std::filesystem::path brokenEouFolder(const std::string& name) { return eouModels() / "broken" / name; }

inline const StreamingChunkSize allChunkSizes[] = {StreamingChunkSize::ms160, StreamingChunkSize::ms320,
                                                   StreamingChunkSize::ms1280};

// A manager loaded from the generated folder of its chunk size.
inline std::unique_ptr<StreamingEouAsrManager> loadedManager(StreamingChunkSize chunk, std::int64_t debounceMs = 1280,
                                                             bool debugFeatures = false) {
  auto manager = std::make_unique<StreamingEouAsrManager>(platform::ml::ModelConfiguration{}, chunk, debounceMs,
                                                          debugFeatures);
  manager->loadModelsFrom(eouFolder(chunk));
  return manager;
}

// One word: its text and the symbols on its consecutive frames. The
// recognisers' script tables give these texts (symbol 10 is "▁Don" and "’",
// 11 is "t", 8 is ".").
struct ToneWord {
  const char* text;
  std::vector<int> symbols;
};

inline const std::vector<ToneWord>& toneWords() {
  static const std::vector<ToneWord> words = {
      {"hello", {1}},     {"world", {2, 3}},  {"this", {4}},       {"is", {5}},        {"a", {6}},
      {"test", {7}},      {"Don\u2019t", {10, 11}}, {"go", {15}},  {"well", {14}},     {"w200", {13}},
      {"w137", {17}},     {"w138", {18}},     {"w139", {19}},      {"world.", {2, 3, 8}}, {"hello?", {1, 12}},
      {"go!", {15, 16}},  {"w140", {20}},     {"w141", {21}},      {"w142", {22}},     {"w143", {23}},
  };
  return words;
}

// A recording: the tone rows, its length in frames, and per word its text
// and the frame of its last symbol.
struct ToneScript {
  std::int64_t frames = 0;
  std::vector<ToneRow> rows;
  std::vector<std::string> words;
  std::vector<std::int64_t> wordEndFrames;

  std::string text() const {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }
  void add(const ToneWord& word) {
    for (const int symbol : word.symbols) rows.push_back({frames++, symbol});
    words.push_back(word.text);
    wordEndFrames.push_back(frames - 1);
  }
  void pause(std::int64_t quietFrames) { frames += quietFrames; }
};

// About `seconds` of utterances (1 to 8 words, 1 to 3 quiet frames between
// them) parted by pauses of 0.3 to 4 s. No word starts with the symbol the
// word before ended with: both recognisers read a token after the same
// token as the symbol's second piece.
inline ToneScript randomScript(double seconds, std::uint32_t seed) {
  std::mt19937 random(seed);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  ToneScript script;
  script.pause(uniform(2, 10));
  const auto total = static_cast<std::int64_t>(seconds * 12.5);
  int lastSymbol = 0;
  while (script.frames < total) {
    const int count = uniform(1, 8);
    for (int i = 0; i < count; ++i) {
      const ToneWord* word = nullptr;
      do word = &toneWords()[static_cast<std::size_t>(uniform(0, static_cast<int>(toneWords().size()) - 1))];
      while (word->symbols.front() == lastSymbol);
      lastSymbol = word->symbols.back();
      script.add(*word);
      script.pause(uniform(1, 3));
    }
    script.pause(uniform(4, 50));
  }
  script.pause(50);  // the last end is confirmed before the recording ends
  return script;
}

// The script's audio at `rate` (mono): each listed frame holds its
// symbol's tone, ramped in and out, the same signal as toneScript's.
inline std::vector<float> toneAudio(const ToneScript& script, double rate) {
  if (rate == 16000) return toneScript(script.frames, script.rows);
  const auto& frequencies = symbolFrequencies();
  const double frameLength = 0.08 * rate;
  std::vector<float> samples(static_cast<std::size_t>(std::llround(script.frames * frameLength)), 0.0f);
  const double ramp = 64.0 / 16000.0 * rate;
  for (const ToneRow& row : script.rows) {
    const double f = frequencies.at(static_cast<std::size_t>(row.symbol - 1));
    const auto begin = static_cast<std::int64_t>(std::llround(row.frame * frameLength));
    const auto end = static_cast<std::int64_t>(std::llround((row.frame + 1) * frameLength));
    for (std::int64_t i = begin; i < end; ++i) {
      const double n = static_cast<double>(i - begin);
      double gain = 1;
      if (n < ramp) gain = 0.5 - 0.5 * std::cos(M_PI * n / ramp);
      if (n >= static_cast<double>(end - begin) - ramp) gain = 0.5 - 0.5 * std::cos(M_PI * (static_cast<double>(end - begin) - n) / ramp);
      samples[static_cast<std::size_t>(i)] =
          static_cast<float>(0.2 * gain * std::sin(2 * M_PI * f * static_cast<double>(i) / rate));
    }
  }
  return samples;
}

inline AudioPCMBuffer monoBuffer(std::span<const float> samples, double rate = 16000) {
  return AudioPCMBuffer::fromChannels(rate, {std::vector<float>(samples.begin(), samples.end())});
}

inline AudioPCMBuffer stereoBuffer(std::span<const float> samples, double rate) {
  const std::vector<float> channel(samples.begin(), samples.end());
  return AudioPCMBuffer::fromChannels(rate, {channel, channel});
}

// Appends the samples in one buffer and drains.
inline void feed(StreamingEouAsrManager& manager, std::span<const float> samples) {
  manager.appendAudio(monoBuffer(samples));
  manager.processBufferedAudio();
}

inline std::vector<std::string> splitWords(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

}  // namespace dezerezizi::testing
