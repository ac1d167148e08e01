// The whole preparation on real packs: the recogniser and English alignment
// packs converted from their makers' published checkpoints, installed in a
// models folder beside the generated speaker pack, and the engine's Preparer
// run on espeak-ng recordings of a known text, one per voice: sentences
// separated by pauses of known length, so that every sentence's first and
// last audible sample is known. Per voice the transcript's word error rate
// and the aligned words' distance from the sentence edges are held, and
// that every word can be crossed out on its own.
//
// The checkpoints come from the model hub once (verified by size and
// SHA-256, kept under $XDG_CACHE_HOME/tirlow/hub); the converted packs are
// kept under a key of checkpoint and converter in $TIRLOW_CONVERTED_MODELS
// (by default $XDG_CACHE_HOME/tirlow/converted), so that a second run, also
// in a fresh checkout, fetches and converts nothing. Where the hub does not answer,
// the cases are skipped with the reason and ctest reports them as not run.
//
// TIRLOW_REALSPEECH_MINUTES sets the total length of the recordings (both
// voices together; 10 by default).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/tests/NaturalVoices.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "TirlowEngine/tests/RealSpeechSupport.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using tirlow::Word;

using namespace tirlow::realspeech;

// A pack as the store installs it: the converter's output at `content`
// inside the pack folder, the marker written last. The key (checkpoint and
// converter files) is kept beside, so a changed converter converts anew.
struct PackBuild {
  std::string id;
  fs::path content;       // relative to the pack folder
  std::string converter;  // the command before --source
  std::string checkpoint;  // the arguments after the folders
  std::vector<fs::path> converterFiles;
};

struct Conversion {
  bool converted = false;  // false: the kept pack was used
  double seconds = 0;
  std::string failure;
};

Conversion install(const PackBuild& build, const fs::path& source, const std::string& commit, const fs::path& root) {
  std::string key = commit + "\n";
  for (const fs::path& file : build.converterFiles) key += file.filename().string() + " " + sha256Hex(file) + "\n";
  const fs::path pack = root / build.id;
  const fs::path keyFile = pack / "conversion-key.txt";
  if (tirlow::Layout::readMarker(pack)) {
    std::ifstream in(keyFile);
    std::stringstream kept;
    kept << in.rdbuf();
    if (kept.str() == key) return {};
  }
  // Converted aside, then moved into place whole; another run converting
  // into the same cache at once has a staging folder of its own.
  const fs::path staging = root / (".staging-" + build.id + "-" + std::to_string(::getpid()));
  std::error_code error;
  fs::remove_all(staging, error);
  fs::create_directories(staging / build.content);
  const fs::path log = root / (build.id + "-conversion.log");
  const auto started = std::chrono::steady_clock::now();
  const std::string command = build.converter + " --source " + shellQuoted(source) + " --out " +
                              shellQuoted(staging / build.content) + build.checkpoint + " >" + shellQuoted(log) +
                              " 2>&1";
  const int status = std::system(command.c_str());
  Conversion result;
  result.converted = true;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (status != 0) {
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    result.failure = build.id + ": the converter failed: " + text.str();
    return result;
  }
  std::ofstream(staging / "conversion-key.txt") << key;
  tirlow::Layout::writeMarker(staging, {"1.0"});
  fs::remove_all(pack, error);
  fs::rename(staging, pack);
  return result;
}

// Sentences from `offset` on (cycling) until the recording lasts `seconds`.
Recording record(const std::string& espeakVoice, std::size_t offset, double seconds) {
  tirlow::testing::ToolFolder tools;
  Recording r;
  constexpr std::size_t count = std::size(sentenceTexts);
  for (std::size_t i = 0; static_cast<double>(r.samples.size()) / 16000.0 < seconds - 1.0; ++i) {
    appendSentence(tools, r, espeakVoice, sentenceTexts[(offset + i) % count], pauses[i % std::size(pauses)]);
  }
  r.samples.insert(r.samples.end(), 16000, 0.0f);
  return r;
}

// The process's peak resident size since the last reset, in MiB.
double peakResidentMiB() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// Starts the peak anew from the present resident size (Linux 4.0 and later).
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Where converted packs are kept between runs.
std::optional<fs::path> convertedFolder() {
  if (const char* folder = std::getenv("TIRLOW_CONVERTED_MODELS"); folder && *folder) return fs::path(folder);
  const auto cache = userCacheFolder();
  if (!cache) return std::nullopt;
  return *cache / "converted";
}

double recordingMinutes() {
  if (const char* minutes = std::getenv("TIRLOW_REALSPEECH_MINUTES"); minutes && *minutes) {
    const double value = std::atof(minutes);
    if (value > 0) return value;
  }
  return 10;
}

struct Voice {
  const char* name;
  const char* espeak;  // espeak-ng takes a variant after a voice's file name
  std::size_t firstSentence;
};

// The packs every case here uses, installed once for both suites:
// verifying the checkpoints reads some 3 GB.
class RealSpeechPacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (state_) return;
    state_ = new State;
    fs::path recogniserSource, alignerSource;
    for (const auto& [checkpoint, folder] :
         {std::pair{&recogniserCheckpoint, &recogniserSource}, std::pair{&alignerCheckpoint, &alignerSource}}) {
      if (auto failure = fetch(*checkpoint, dezerezizi::ModelRegistry::baseURL(), *folder)) {
        (failure->hubSilent ? state_->skipReason : state_->failure) = failure->reason;
        return;
      }
    }
    const fs::path root = fs::path(TIRLOW_BINARY_DIR) / "realspeech-models";
    fs::create_directories(root);
    const std::optional<fs::path> converted = convertedFolder();
    if (!converted) {
      state_->skipReason = noCacheReason;
      return;
    }
    fs::create_directories(*converted);
    const fs::path asrConverter = TIRLOW_ASR_CONVERTER;
    // Every module the converter imports lies beside it.
    std::vector<fs::path> asrFiles{asrConverter};
    for (const char* module :
         {"checkpoint_reader.py", "conformer_graphs.py", "log_mel_front_end.py", "model_folder.py", "tone_script.py"})
      asrFiles.push_back(asrConverter.parent_path() / module);
    const PackBuild recogniser{
        "asr-parakeet-v3",
        fs::path("hf") / "Zoviva" / "parakeet-tdt-0.6b-v3-coreml" / "resolve" / recogniserCheckpoint.commit,
        "/usr/bin/python3 -B " + shellQuoted(asrConverter), converterCheckpoint("asr-parakeet-v3"), asrFiles};
    const PackBuild aligner{"align-en",
                            fs::path("packs") / "align-en" / "1.0",
                            shellQuoted(TIRLOW_ALIGN_EN_CONVERTER),
                            converterCheckpoint("align-en"),
                            {fs::path(TIRLOW_ALIGN_EN_CONVERTER)}};
    for (const auto& [build, source, commit] : {std::tuple{&recogniser, &recogniserSource, recogniserCheckpoint.commit},
                                                std::tuple{&aligner, &alignerSource, alignerCheckpoint.commit}}) {
      const Conversion conversion = install(*build, *source, commit, *converted);
      if (!conversion.failure.empty()) {
        state_->failure = conversion.failure;
        return;
      }
      // The models folder names the kept pack; it stays in the build tree.
      const fs::path link = root / build->id;
      std::error_code gone;
      fs::remove_all(link, gone);
      fs::create_directory_symlink(*converted / build->id, link);
      if (conversion.converted) {
        std::printf("  %s: converted in %.1f s\n", build->id.c_str(), conversion.seconds);
      } else {
        std::printf("  %s: kept from an earlier run, nothing converted\n", build->id.c_str());
      }
    }
    // The speaker pack is the one the program ships, laid out as the store
    // installs it.
    const fs::path diarizer = root / "diarizer";
    std::error_code error;
    fs::remove_all(diarizer, error);
    const fs::path revision = diarizer / "hf" / "Zoviva" / "speaker-diarization-coreml" / "resolve" / "main";
    fs::create_directories(revision);
    fs::copy(fs::path(TIRLOW_VOICE_DIARIZER), revision, fs::copy_options::recursive);
    tirlow::Layout::writeMarker(diarizer, {"generated-2"});
    state_->modelsRoot = root;
  }
  void SetUp() override {
    if (!state_->skipReason.empty()) GTEST_SKIP() << state_->skipReason;
    ASSERT_TRUE(state_->failure.empty()) << state_->failure;
  }

  struct State {
    std::string skipReason;
    std::string failure;
    fs::path modelsRoot;
  };
  // Kept until the program ends.
  static inline State* state_ = nullptr;

  struct Prepared {
    tirlow::Analysis analysis;
    std::optional<std::string> language;
    double seconds = 0;  // wall time
    double peak = 0;     // peak resident memory, MiB
  };

  // The whole preparation of one recording.
  static Prepared prepare(const std::vector<float>& samples) {
    tirlow::testing::Scratch scratch;
    const fs::path track = scratch.path("recording.wav");
    tirlow::testing::writeWav(track, {samples}, 16000);
    resetPeakResident();
    const auto started = std::chrono::steady_clock::now();
    tirlow::Preparer preparer({track}, scratch.path("cache"), state_->modelsRoot, [] { return std::int64_t{1} << 40; });
    auto stream = preparer.start(std::nullopt, false);
    while (stream.receive()) {
    }
    Prepared p;
    p.analysis = preparer.analysis();
    p.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    p.peak = peakResidentMiB();
    p.language = preparer.language();
    return p;
  }
};

class RealSpeechPreparation : public RealSpeechPacks, public ::testing::WithParamInterface<Voice> {};

TEST_P(RealSpeechPreparation, TranscribesAndAlignsAKnownText) {
  const Voice& voice = GetParam();
  const Recording recording = record(voice.espeak, voice.firstSentence, recordingMinutes() * 60 / 2);
  const double duration = static_cast<double>(recording.samples.size()) / 16000.0;
  const Prepared prepared = prepare(recording.samples);
  const tirlow::Analysis& analysis = prepared.analysis;
  const double seconds = prepared.seconds, peak = prepared.peak;
  EXPECT_EQ(prepared.language, std::optional<std::string>("en"));

  const std::vector<Word>& words = analysis.transcript.words;
  std::string reference, heard;
  for (const Sentence& s : recording.sentences) reference += s.text + " ";
  for (const Word& w : words) heard += w.text + " ";
  const double wer = wordErrorRate(normalised(reference), normalised(heard));

  // Each sentence's words: those whose middle lies in it or within 0.3 s of
  // it (the pauses are longer than twice that). Its first word's start and
  // last word's end against the sentence's edges; a sentence with no word
  // counts as an infinite error at both edges.
  std::vector<double> errors;
  std::size_t wordsInPauses = 0;
  for (const Word& w : words) {
    const double middle = (w.start + w.end) / 2;
    const bool inside = std::any_of(recording.sentences.begin(), recording.sentences.end(),
                                    [&](const Sentence& s) { return middle > s.start - 0.3 && middle < s.end + 0.3; });
    if (!inside) ++wordsInPauses;
  }
  for (const Sentence& s : recording.sentences) {
    const Word* first = nullptr;
    const Word* last = nullptr;
    for (const Word& w : words) {
      const double middle = (w.start + w.end) / 2;
      if (middle <= s.start - 0.3 || middle >= s.end + 0.3) continue;
      if (!first) first = &w;
      last = &w;
    }
    errors.push_back(first ? std::fabs(first->start - s.start) : INFINITY);
    errors.push_back(last ? std::fabs(last->end - s.end) : INFINITY);
  }
  const double medianError = median(errors);

  std::printf(
      "  %s: %.1f s of speech in %zu sentences; word error rate %.1f "
      "%% (%zu words heard, %zu said); median "
      "sentence-edge error %.1f ms; %zu words in pauses; prepared in "
      "%.1f s (%.1fx real time); peak resident "
      "memory %.0f MiB\n",
      voice.name, duration, recording.sentences.size(), 100 * wer, normalised(heard).size(),
      normalised(reference).size(), 1000 * medianError, wordsInPauses, seconds, duration / seconds, peak);
  EXPECT_LE(wer, 0.20) << heard;
  EXPECT_LE(medianError, 0.060);
  // Silence is not heard as speech.
  EXPECT_LE(static_cast<double>(wordsInPauses), 0.02 * static_cast<double>(words.size()));
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].start, words[i].start) << i;

  // Every word has a span of its own, and crossing it out, as the
  // transcript does, cuts all of that span from what playback and export
  // render, and neither of its neighbours.
  for (std::size_t i = 0; i < words.size(); ++i) {
    const Word& word = words[i];
    SCOPED_TRACE(std::to_string(i) + " \"" + word.text + "\" " + std::to_string(word.start) + "-" +
                 std::to_string(word.end));
    EXPECT_GE(word.end - word.start, 0.020 - 1e-9);
    const std::vector<tirlow::TimeRange> crossedOut{{word.start, word.end}};
    const tirlow::EditPlan plan =
        tirlow::EditPlanner::plan(words, {}, {}, crossedOut, analysis.sounds, 0.75, 0.12, analysis.duration);
    double kept = 0;
    for (const tirlow::KeptSegment& segment : plan.kept) {
      kept += std::max(0.0, std::min(segment.source.end, word.end) - std::max(segment.source.start, word.start));
    }
    EXPECT_LE(kept, 1e-6);
    EXPECT_TRUE(plan.removesWord(word));
    if (i > 0) {
      EXPECT_FALSE(plan.removesWord(words[i - 1]));
    }
    if (i + 1 < words.size()) {
      EXPECT_FALSE(plan.removesWord(words[i + 1]));
    }
  }
}

// An American man and a British woman, each with their own sentences.
INSTANTIATE_TEST_SUITE_P(Voices, RealSpeechPreparation,
                         ::testing::Values(Voice{"en-us", "en-us", 0}, Voice{"en-gb-f", "gmw/en+f3", 40}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Conversations with known turns, through the whole preparation: the
// transcript's words scored against the truth under the best one-to-one
// mapping of found to true speakers.
struct Conversation {
  const char* name;
  const char* shared;  // a natural-voice recording, or made from:
  std::vector<tirlow::voices::Voice> voices;
  std::vector<double> pauses;
  double seconds;
  double words;  // least share of words right
};

class RealSpeechSpeakers : public RealSpeechPacks, public ::testing::WithParamInterface<Conversation> {};

TEST_P(RealSpeechSpeakers, TellsTheSpeakersApart) {
  const Conversation& c = GetParam();
  tirlow::voices::Conversation conversation;
  if (c.shared) {
    const auto folder = tirlow::voices::sharedSpeechFolder();
    if (!folder) GTEST_SKIP() << "the natural-voice recordings are not beside the project (TIRLOW_SHARED_SPEECH)";
    conversation = tirlow::voices::readShared(*folder, c.shared);
  } else {
    conversation = tirlow::voices::makeConversation(c.voices, c.pauses, c.seconds);
  }
  const Prepared prepared = prepare(conversation.samples);
  const tirlow::Analysis& analysis = prepared.analysis;
  const auto s = tirlow::voices::score(conversation, analysis.transcript.words);
  const double duration = static_cast<double>(conversation.samples.size()) / 16000.0;
  std::printf("  %s: %.1f s, %zu turns; %zu of %zu speakers, %.1f %% of %zu words and %.1f %% of turns right; "
              "prepared in %.1f s; peak resident memory %.0f MiB\n",
              c.name, duration, conversation.turns.size(), s.found, s.truth, 100 * s.words,
              analysis.transcript.words.size(), 100 * s.turns, prepared.seconds, prepared.peak);
  EXPECT_EQ(s.found, s.truth);
  EXPECT_GE(s.words, c.words);
}

const std::vector<double> pausedTurns{0.5, 0.9, 1.3, 0.7, 1.1};
const std::vector<double> tightTurns{0.1, 0.25, 0.35, 0.15, 0.3};

INSTANTIATE_TEST_SUITE_P(
    Conversations, RealSpeechSpeakers,
    ::testing::Values(Conversation{"orchard_three", "orchard-three", {}, {}, 0, 0.90},
                      Conversation{"orchard_paused", "orchard-paused", {}, {}, 0, 0.97},
                      Conversation{"orchard_tight", "orchard-tight", {}, {}, 0, 0.95},
                      // Two women and a man.
                      Conversation{"two_women_a_man",
                                   nullptr,
                                   {{"f3", "en-us+f3"}, {"f4", "en+f4"}, {"m3", "en-us+m3"}},
                                   pausedTurns,
                                   240,
                                   0.90},
                      // Two men and two women for ten minutes.
                      Conversation{"two_couples_long",
                                   nullptr,
                                   {{"m3", "en-us+m3"}, {"f3", "en-us+f3"}, {"m6", "en+m6"}, {"f4", "en+f4"}},
                                   pausedTurns,
                                   600,
                                   0.90},
                      // Two men and a woman, turns changing after short pauses.
                      Conversation{"short_pauses",
                                   nullptr,
                                   {{"m3", "en-us+m3"}, {"m6", "en+m6"}, {"f3", "en-us+f3"}},
                                   tightTurns,
                                   240,
                                   0.80}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
