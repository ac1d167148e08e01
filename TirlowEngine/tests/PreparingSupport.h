// Support for the preparing tests: tracks written as float WAV files in a
// private folder, and doubles of the five steps whose models, results and
// pauses a test sets, counting what they are asked.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TirlowEngine/Preparing/EngineSteps.h"
#include "TirlowEngine/Preparing/PrepareRun.h"
#include "platform/foundation/Concurrency/Cancellation.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace tirlow::testing {

// Writes channels (all of one length) as a 32-bit float WAV file.
inline void writeWav(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                     std::uint32_t rate) {
  // The WAV header has 16 bits for the channel count, so the cast must happen before it is
  // written.
  const auto channelCount = static_cast<std::uint16_t>(channels.size());
  // The first channel sets the length for all of them; the loop below indexes the others by it, so
  // none may be shorter. No channels gives a file with a header and no samples.
  const auto frames = static_cast<std::uint32_t>(channels.empty() ? 0 : channels[0].size());
  std::string bytes;
  // Copies the value in the machine's own byte order, which matches WAV's little-endian fields on
  // a little-endian machine.
  auto u32 = [&](std::uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [&](std::uint16_t v) { bytes.append(reinterpret_cast<const char*>(&v), 2); };
  const std::uint32_t dataSize = frames * channelCount * 4;
  bytes += "RIFF";
  // The size field counts what follows it: 8 bytes of "WAVEfmt ", 4 of chunk size, 16 of format
  // and 8 of data header make 36, then the samples.
  u32(36 + dataSize);
  bytes += "WAVEfmt ";
  u32(16);
  // Format 3 marks IEEE float samples; 1 would have the same bytes read as integers.
  u16(3);
  u16(channelCount);
  u32(rate);
  // Bytes per second: 16000 Hz mono gives 64000.
  u32(rate * channelCount * 4);
  u16(static_cast<std::uint16_t>(channelCount * 4));
  u16(32);
  bytes += "data";
  u32(dataSize);
  // Samples are interleaved, one from each channel per frame, as WAV lays them out.
  for (std::uint32_t i = 0; i < frames; ++i) {
    for (const auto& channel : channels) bytes.append(reinterpret_cast<const char*>(&channel[i]), 4);
  }
  // The temporary stream closes at the end of this statement, so a caller can open the file as
  // soon as this returns.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Owns one temporary folder. Asking for a path only joins the name to it, while asking for a track
// writes the file at once, replacing one of the same name.
class Scratch {
 public:
  Scratch() : folder_(platform::PrivateTempFolder::create("tirlow-preparing-")) {}
  std::filesystem::path path(const std::string& name) const { return folder_.path() / name; }
  // A mono (or multichannel) float WAV track of constant value.
  std::filesystem::path track(const std::string& name, std::int64_t frames, std::uint32_t rate = 16000,
                              float value = 0.25f, int channels = 1) const {
    writeWav(path(name), std::vector<std::vector<float>>(static_cast<std::size_t>(channels),
                                                         std::vector<float>(static_cast<std::size_t>(frames), value)),
             rate);
    return path(name);
  }

 private:
  platform::PrivateTempFolder folder_;
};

// Holds a step until opened, polling cancellation; tells when entered.
struct Gate {
  // Open by default, so a step passes without waiting; close it before the run starts to be sure
  // of holding the step.
  std::atomic<bool> closed{false};
  // Imitates a step that is slow to stop: a stop request is then ignored until the gate opens.
  std::atomic<bool> ignoresCancel{false};
  std::atomic<int> entered{0};
  std::atomic<int> cancelled{0};
  void pass(std::stop_token token) {
    // Counted before the wait, so waitEntered can see a step that is still held here.
    entered.fetch_add(1);
    while (closed.load()) {
      // The token is looked at only while the gate is closed; through an open gate a step passes
      // even after a stop request.
      if (token.stop_requested() && !ignoresCancel.load()) {
        cancelled.fetch_add(1);
        throw platform::Cancelled();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  // Gives up after 5000 sleeps of at least 1 ms and returns false, so a step that never arrives
  // fails a test instead of hanging it. The count adds up over runs: waiting for a second entry
  // needs 2.
  bool waitEntered(int count = 1) const {
    for (int i = 0; i < 5000 && entered.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return entered.load() >= count;
  }
};

// What the doubles answer and how often they were called; shared by them.
struct StepScript {
  // Guards the answers and the two recorded lists below; a test that touches them during a run
  // must hold it. The atomics and gates do without it.
  std::mutex mutex;
  std::optional<std::string> recogniserVersion = "asr-1";
  // AligningDouble marks the text "um" as a filler when it is given a language, and FillerDouble
  // then reports that word's range as a sound.
  std::vector<Word> words = {Word("hello", 0.1, 0.4, 0.9f, false, 0), Word("um", 0.5, 0.6, 0.8f, false, 0),
                             Word("world", 0.7, 0.9, 0.9f, false, 0)};
  std::optional<std::string> detected = "en";
  std::map<std::string, std::string> alignmentPacks = {{"en", "align-en-1"}};
  bool alignmentModelThrows = false;
  std::string fillerModel = "fillers-1";
  bool fillerModelThrows = false;
  std::optional<std::string> speakerVersion = "diarizer-1";

  // Calls are counted before the gate, so cancelled ones are included; asking for a model counts
  // nowhere.
  std::atomic<int> reads{0}, transcribes{0}, aligns{0}, refines{0}, finds{0}, labels{0};
  std::vector<std::string> detectedTexts;
  std::vector<bool> alignedFlags;
  Gate readingGate, transcribingGate, aligningGate, fillerGate, speakerGate;
  // Called with the mutex free, so it may lock it itself. It is also read without the lock, so set
  // it before the run starts.
  std::function<void()> duringFind;  // runs inside find, for reporting tests
  std::atomic<std::int64_t> shortBy{0};  // the reading double writes this many samples too few
};

// Runs the real reading step behind the gate, unless shortBy is above zero.
struct ReadingDouble final : ReadingStep {
  std::shared_ptr<StepScript> script;
  void read(const AudioSources& sources, MixWriter& writer, const ProgressSink& progress,
            std::stop_token token) const override {
    script->reads.fetch_add(1);
    script->readingGate.pass(token);
    if (const auto missing = script->shortBy.load(); missing > 0) {
      std::int64_t total = 0;
      for (const auto& source : sources) total = std::max(total, lengthAtRate(source->info(), 16000));
      // Silence in place of the mix: a longest source of 16000 samples with shortBy 100 writes
      // 15900. The clamp keeps a larger shortBy from giving a negative size.
      writer.append(std::vector<float>(static_cast<std::size_t>(std::max<std::int64_t>(0, total - missing)), 0.0f));
      return;
    }
    EngineSteps::Reading().read(sources, writer, progress, token);
  }
};

struct TranscribingDouble final : TranscribingStep {
  std::shared_ptr<StepScript> script;
  std::optional<std::string> model() const override {
    std::lock_guard lock(script->mutex);
    return script->recogniserVersion;
  }
  std::vector<Word> transcribe(const MixFile& mix, const ProgressSink& progress, std::stop_token token) const override {
    script->transcribes.fetch_add(1);
    // Waits before taking the mutex, so a test can change the script while the step is held, and
    // the words returned are those set by then.
    script->transcribingGate.pass(token);
    // Proves that the mix on disk is as long as its count says before any words are answered.
    if (mix.read().size() != static_cast<std::size_t>(mix.count)) throw std::logic_error("short mix");
    for (int i = 1; i <= 4; ++i) progress(i / 4.0);
    std::lock_guard lock(script->mutex);
    return script->words;
  }
  std::optional<std::string> detectLanguage(const std::string& text) const override {
    std::lock_guard lock(script->mutex);
    script->detectedTexts.push_back(text);
    return script->detected;
  }
};

struct AligningDouble final : AligningStep {
  std::shared_ptr<StepScript> script;
  std::optional<std::string> model(const std::string& language) const override {
    std::lock_guard lock(script->mutex);
    // Checked before the lookup, so it throws even for a language with no pack, where the answer
    // would otherwise be nullopt.
    if (script->alignmentModelThrows) throw std::runtime_error("malformed pack");
    const auto found = script->alignmentPacks.find(language);
    if (found == script->alignmentPacks.end()) return std::nullopt;
    return found->second;
  }
  std::vector<Word> align(const std::vector<Word>& words, const MixFile&, const std::string& language, bool aligned,
                          const ProgressSink& progress, std::stop_token token) const override {
    script->aligns.fetch_add(1);
    script->aligningGate.pass(token);
    {
      // The lock ends with this block, so the progress sink runs without it.
      std::lock_guard lock(script->mutex);
      script->alignedFlags.push_back(aligned);
    }
    progress(0.5);
    auto result = words;
    for (auto& word : result) {
      // Set on each word, so an empty language also clears a flag that came in.
      word.isFillerWord = !language.empty() && word.text == "um";
      // A small shift makes the aligned path visible in the results: "hello" moves from 0.1 to
      // 0.11, and its end stays.
      if (aligned) word.start += 0.01;
    }
    return result;
  }
  // Returns the words unchanged, with no gate and no look at the token, so a test cannot hold or
  // cancel the run inside it.
  std::vector<Word> refine(const std::vector<Word>& words, const AudioSources&, const ProgressSink& progress,
                           std::stop_token) const override {
    script->refines.fetch_add(1);
    progress(0.5);
    return words;
  }
};

struct FillerDouble final : FillerStep {
  std::shared_ptr<StepScript> script;
  std::string model() const override {
    std::lock_guard lock(script->mutex);
    if (script->fillerModelThrows) throw std::runtime_error("filler-model.json is not in the bundle");
    return script->fillerModel;
  }
  FillerFindings find(const MixFile& mix, const std::vector<Word>& words, const std::string&,
                      const ProgressSink& progress, std::stop_token token) const override {
    script->finds.fetch_add(1);
    script->fillerGate.pass(token);
    if (script->duringFind) script->duringFind();
    progress(0.5);
    FillerFindings findings;
    // One value per 160 whole samples: 16000 samples give 100, and a remainder is dropped.
    findings.probabilities.assign(static_cast<std::size_t>(mix.count / 160), 0.1f);
    for (const auto& word : words) {
      if (word.isFillerWord) findings.sounds.emplace_back(word.start, word.end);
    }
    findings.music = {TimeRange(0.0, 0.05)};
    findings.fillerModel = "trees+filler-en-speech";
    return findings;
  }
};

struct SpeakerDouble final : SpeakerStep {
  std::shared_ptr<StepScript> script;
  std::optional<std::string> model(std::int64_t trackCount) const override {
    // Two or more tracks answer with the fixed track model, whatever speakerVersion says; the
    // script decides only below that.
    if (trackCount >= 2) return std::string(kTrackSpeakerModel);
    std::lock_guard lock(script->mutex);
    return script->speakerVersion;
  }
  SpeakerFindings label(const std::vector<Word>& words, const AudioSources& sources, const MixFile&,
                        const ProgressSink& progress, std::stop_token token) const override {
    script->labels.fetch_add(1);
    script->speakerGate.pass(token);
    progress(0.5);
    SpeakerFindings findings;
    findings.words = words;
    for (std::size_t i = 0; i < findings.words.size(); ++i) {
      // Deals speakers out in turn: three words over two sources get 0, 1, 0. The lower bound of 1
      // avoids a division by zero without sources.
      findings.words[i].speaker = static_cast<std::int64_t>(i % std::max<std::size_t>(1, sources.size()));
    }
    // One turn for speaker 0 spans all the words, whatever speakers they got; front and back need
    // a list that is not empty.
    if (!words.empty()) findings.turns = {SpeakerTurn(0, TimeRange(words.front().start, words.back().end))};
    if (sources.size() > 1) findings.crossTalk = {TimeRange(0.5, 0.6)};
    return findings;
  }
};

// Everything a stream delivered: its events and how it ended.
struct Drained {
  std::vector<PrepareProgress> events;
  // Null when the stream ended without throwing.
  std::exception_ptr error;
};

// Receives until the stream gives an empty result. An exception ends the loop too, but the events
// before it are kept.
template <class Stream>
Drained drain(Stream& stream) {
  Drained drained;
  try {
    while (auto event = stream.receive()) drained.events.push_back(*event);
  } catch (...) {
    drained.error = std::current_exception();
  }
  return drained;
}

// Gives nullopt both for no error and for an error of another type, so a test that must tell them
// apart checks the pointer as well.
template <class E>
std::optional<E> errorAs(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const E& typed) {
    return typed;
  } catch (...) {
  }
  return std::nullopt;
}

// All five doubles share one script, so a change to it reaches each of them. The returned list
// must keep the order of the fields in Steps.
inline PrepareRun::Steps doubleSteps(const std::shared_ptr<StepScript>& script) {
  auto reading = std::make_shared<ReadingDouble>();
  reading->script = script;
  auto transcribing = std::make_shared<TranscribingDouble>();
  transcribing->script = script;
  auto aligning = std::make_shared<AligningDouble>();
  aligning->script = script;
  auto fillers = std::make_shared<FillerDouble>();
  fillers->script = script;
  auto speakers = std::make_shared<SpeakerDouble>();
  speakers->script = script;
  return {reading, transcribing, aligning, fillers, speakers};
}

}  // namespace tirlow::testing
