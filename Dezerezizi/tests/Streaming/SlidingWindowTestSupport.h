// The sliding-window recogniser's tests: a recogniser whose windows are
// scripted (tokens, frames, confidences, replaced tails, failures) over the
// token helpers of a generated pack, the v3 pack's words as tone symbols,
// and readers of the update and token streams.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Dezerezizi/ASR/AsrModels.h"
#include "Dezerezizi/Streaming/SlidingWindowAsrManager.h"
#include "Dezerezizi/tests/Streaming/StreamingTestSupport.h"

namespace dezerezizi::testing {

// The v3 pack's pieces (make_asr_models.py).
namespace v3 {
constexpr std::int64_t unk = 0, hello = 100, wor = 101, ld = 102, this_ = 103, is = 104, a = 105, test = 106,
                       don = 107, apostrophe = 108, t = 109, go = 110, well = 111, period = 7883, question = 7956,
                       exclaim = 8020;
}

// Words the scripted v3 pack reads from tone symbols, each symbol held for
// two frames (see heldScript). Left out: "Don’t", whose first symbol, held,
// reads as "▁Don ’" again, and symbol 13, whose top-K list holds a Cyrillic
// piece.
inline const std::vector<ToneWord>& v3ToneWords() {
  static const std::vector<ToneWord> words = {
      {"hello", {1}},  {"world", {2, 3}}, {"this", {4}},      {"is", {5}},          {"a", {6}},
      {"test", {7}},   {"go", {15}},      {"well", {14}},     {"w137", {17}},       {"w138", {18}},
      {"w139", {19}},  {"world.", {2, 3, 8}}, {"hello?", {1, 12}}, {"go!", {15, 16}}, {"w140", {20}},
      {"w141", {21}},  {"w142", {22}},    {"w143", {23}},
  };
  return words;
}

// About `seconds` of utterances (1 to 8 words, 1 to 3 quiet frames between
// them) parted by pauses of 0.3 to 4 s, every symbol held for two frames.
// Windows that start half a frame off (9 s is 112.5 frames) hear a symbol
// of one frame half in each of two frames, and can then misread a word;
// held, every symbol fills one frame of any window whole. A word does not
// start with a symbol heard in the 16 frames before it: the recogniser's
// seam matching takes a word within 10 frames of the same word for a
// repeat; nor with the symbol the word before ended with, which the pack
// reads after the same token as the symbol's second piece.
inline ToneScript heldScript(double seconds, std::uint32_t seed, const std::vector<ToneWord>& words = v3ToneWords()) {
  std::mt19937 random(seed);
  const auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
  ToneScript script;
  script.pause(uniform(2, 10));
  const auto total = static_cast<std::int64_t>(seconds * 12.5);
  std::vector<std::pair<std::int64_t, int>> heard;  // (frame, symbol)
  while (script.frames < total) {
    const int count = uniform(1, 8);
    for (int i = 0; i < count; ++i) {
      const ToneWord* word = nullptr;
      const auto recent = [&](int symbol) {
        return std::any_of(heard.begin(), heard.end(), [&](const auto& h) {
          return h.second == symbol && h.first >= script.frames - 16;
        });
      };
      do word = &words[static_cast<std::size_t>(uniform(0, static_cast<int>(words.size()) - 1))];
      while (recent(word->symbols.front()) || (!heard.empty() && heard.back().second == word->symbols.front()));
      for (const int symbol : word->symbols) {
        heard.emplace_back(script.frames, symbol);
        script.rows.push_back({script.frames++, symbol});
        script.rows.push_back({script.frames++, symbol});
      }
      script.words.push_back(word->text);
      script.wordEndFrames.push_back(script.frames - 1);
      script.pause(uniform(1, 3));
    }
    script.pause(uniform(4, 50));
  }
  script.pause(50);
  return script;
}

inline const AsrModels& scriptedModels(const std::string& pack) {
  static std::mutex mutex;
  static std::map<std::string, AsrModels> loaded;
  std::lock_guard lock(mutex);
  auto found = loaded.find(pack);
  if (found == loaded.end()) {
    const AsrModelVersion version = pack == "tdtJa" ? AsrModelVersion::tdtJa
                                    : pack == "tdtCtc110m" ? AsrModelVersion::tdtCtc110m
                                                           : AsrModelVersion::v3;
    found = loaded.emplace(pack, AsrModels::loadFromFolder(scriptedPack(pack), version)).first;
  }
  return found->second;
}

// One scripted window: what decodeStreamingWindow returns, or throws.
struct ScriptedWindow {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> frames;  // within the window; empty: 5, 10, 15 …
  std::vector<float> confidences;    // empty: 0.95 each
  std::size_t drop = 0;
  std::exception_ptr error;
};

struct DecodeCall {
  std::size_t samples = 0;
  std::vector<float> audio;
  std::int64_t frameOffset = 0;
  bool isLastChunk = false;
  std::vector<std::int64_t> previousIds;
  std::vector<std::int64_t> previousFrames;
  std::size_t stableCount = 0;
  std::size_t lastWindowTokenStart = 0;
  std::optional<Language> language;
  std::int64_t stateLayers = 0;
};

// The token helpers of a loaded generated pack; its windows come from the
// script (empty windows once it runs out).
class ScriptedRecognizer final : public AsrManagerRecognizer {
 public:
  explicit ScriptedRecognizer(const std::string& pack = "v3")
      : AsrManagerRecognizer(std::make_shared<AsrManager>(ASRConfig::defaultConfig(), scriptedModels(pack))) {}

  void script(std::vector<ScriptedWindow> windows) {
    std::lock_guard lock(mutex_);
    windows_.assign(windows.begin(), windows.end());
  }
  std::vector<DecodeCall> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Runs inside each decode (on the recognition loop) with its index.
  void setOnDecode(std::function<void(std::size_t)> hook) {
    std::lock_guard lock(mutex_);
    onDecode_ = std::move(hook);
  }
  // A layer count a fresh state cannot be made with, from now on.
  void failAllocation() { failAllocation_ = true; }

  AsrManager::StreamingWindowResult decodeStreamingWindow(const std::vector<float>& samples, TdtDecoderState& state,
                                                          const std::vector<std::int64_t>& previousIds,
                                                          const std::vector<std::int64_t>& previousFrames,
                                                          std::int64_t frameOffset, bool isLastChunk,
                                                          std::optional<Language> language, std::size_t stableCount,
                                                          std::size_t lastWindowTokenStart, std::stop_token) override {
    ScriptedWindow window;
    std::function<void(std::size_t)> hook;
    std::size_t index = 0;
    {
      std::lock_guard lock(mutex_);
      index = calls_.size();
      calls_.push_back({samples.size(), samples, frameOffset, isLastChunk, previousIds, previousFrames, stableCount,
                        lastWindowTokenStart, language, state.hiddenState.shape().front()});
      if (!windows_.empty()) {
        window = std::move(windows_.front());
        windows_.pop_front();
      }
      hook = onDecode_;
    }
    if (hook) hook(index);
    if (window.error) std::rethrow_exception(window.error);
    AsrManager::StreamingWindowResult result;
    result.tokenIds = window.ids;
    result.frames = window.frames;
    for (std::size_t i = result.frames.size(); i < window.ids.size(); ++i)
      result.frames.push_back(5 * static_cast<std::int64_t>(i + 1));
    result.confidences = window.confidences;
    if (result.confidences.empty()) result.confidences.assign(window.ids.size(), 0.95f);
    result.previousTokensToDrop = window.drop;
    return result;
  }

  std::int64_t decoderLayerCount() const override {
    return failAllocation_ ? -1 : AsrManagerRecognizer::decoderLayerCount();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<ScriptedWindow> windows_;
  std::vector<DecodeCall> calls_;
  std::function<void(std::size_t)> onDecode_;
  std::atomic<bool> failAllocation_{false};
};

// Blocks the decode of one window until released (a window in flight).
class DecodeGate {
 public:
  // Waits in the decode of window `index`.
  std::function<void(std::size_t)> hook(std::size_t index) {
    return [this, index](std::size_t i) {
      if (i != index) return;
      std::unique_lock lock(mutex_);
      entered_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return released_; });
    };
  }
  void waitUntilEntered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
};

// `seconds` of audio at 16 kHz in buffers of `bufferSeconds`.
inline void streamSamples(SlidingWindowAsrManager& manager, const std::vector<float>& samples,
                          double bufferSeconds = 0.1, double rate = 16000, bool stereo = false) {
  const auto size = std::max<std::size_t>(1, static_cast<std::size_t>(std::llround(bufferSeconds * rate)));
  for (std::size_t at = 0; at < samples.size(); at += size) {
    const std::span<const float> piece(samples.data() + at, std::min(size, samples.size() - at));
    manager.streamAudio(stereo ? stereoBuffer(piece, rate) : monoBuffer(piece, rate));
  }
}

inline void streamSilence(SlidingWindowAsrManager& manager, double seconds, double bufferSeconds = 0.1) {
  streamSamples(manager, std::vector<float>(static_cast<std::size_t>(std::llround(seconds * 16000)), 0.0f),
                bufferSeconds);
}

// What an update subscriber holds now (the update stream stays open).
inline std::vector<SlidingWindowTranscriptionUpdate> takeUpdates(
    platform::ChannelReceiver<SlidingWindowTranscriptionUpdate>& updates) {
  std::vector<SlidingWindowTranscriptionUpdate> out;
  while (auto update = updates.tryReceive()) out.push_back(std::move(*update));
  return out;
}

// A token stream read to its end.
struct TokenRun {
  std::vector<SlidingWindowTokenUpdate> updates;
  std::exception_ptr error;

  template <class E>
  bool endedWith() const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
      return false;
    }
  }
  bool endedWith(SlidingWindowTokenStreamError::Kind kind) const {
    if (!error) return false;
    try {
      std::rethrow_exception(error);
    } catch (const SlidingWindowTokenStreamError& e) {
      return e.kind() == kind;
    } catch (...) {
      return false;
    }
  }
};

// Reads until the stream ends (call once it has ended, or it waits).
inline TokenRun readTokens(platform::ChannelReceiver<SlidingWindowTokenUpdate>& tokens) {
  TokenRun run;
  try {
    while (auto update = tokens.receive()) run.updates.push_back(std::move(*update));
  } catch (...) {
    run.error = std::current_exception();
  }
  return run;
}

// Applies a job's updates in order as a subscriber would, checking that the
// stable prefix never changes; returns the token ids held at the end.
inline std::vector<std::int64_t> applyTokenUpdates(const std::vector<SlidingWindowTokenUpdate>& updates) {
  std::vector<std::int64_t> held;
  std::vector<std::int64_t> stablePrefix;
  std::int64_t ordinal = 0;
  for (const auto& update : updates) {
    const auto& r = update.revision;
    EXPECT_EQ(r.ordinal, ++ordinal);
    EXPECT_EQ(r.previousTokenCount, static_cast<std::int64_t>(held.size()));
    EXPECT_LE(r.retainedTokenCount, r.previousTokenCount);
    held.resize(static_cast<std::size_t>(r.retainedTokenCount));
    for (const auto& token : update.tokens) held.push_back(token.tokenId);
    EXPECT_GE(r.stableTokenCount, static_cast<std::int64_t>(stablePrefix.size()));
    EXPECT_LE(r.stableTokenCount, static_cast<std::int64_t>(held.size()));
    EXPECT_TRUE(std::equal(stablePrefix.begin(), stablePrefix.end(), held.begin())) << "ordinal " << r.ordinal;
    stablePrefix.assign(held.begin(), held.begin() + r.stableTokenCount);
  }
  return held;
}

}  // namespace dezerezizi::testing
