// The whole preparation on real packs: the recogniser and English alignment
// packs converted from their makers' published checkpoints, installed in a
// models folder beside the generated speaker pack, and the engine's Preparer
// run on espeak-ng recordings of a known text, one per voice: sentences
// separated by pauses of known length, so that every sentence's first and
// last audible sample is known. Per voice the transcript's word error rate
// and the aligned words' distance from the sentence edges are held, and
// that every word can be crossed out on its own. Conversations of known
// turns are held to the same, from the preparation that finds their
// speakers.
//
// The checkpoints the built-in recipes pin come from the model hub once
// (verified by size and SHA-256, kept under $XDG_CACHE_HOME/tirlow/hub);
// the store builds the packs from them as it does for a person, into the
// models folder $TIRLOW_CONVERTED_MODELS (by default
// $XDG_CACHE_HOME/tirlow/built-packs) where they are kept under a key of
// recipe and converter, so that a second run, also in a fresh checkout,
// fetches and converts nothing. Where the hub does not answer,
// the cases are skipped with the reason and ctest reports them as not run.
//
// TIRLOW_REALSPEECH_MINUTES sets the total length of the recordings (both
// voices together; 6 by default).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/Model/EditPlanner.h"
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/tests/NaturalVoices.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/tests/RealSpeechPacks.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "TirlowEngine/tests/support/InstallPack.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using tirlow::Word;

using namespace tirlow::realspeech;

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

double recordingMinutes() {
  if (const char* minutes = std::getenv("TIRLOW_REALSPEECH_MINUTES"); minutes && *minutes) {
    const double value = std::atof(minutes);
    if (value > 0) return value;
  }
  return 6;
}

struct Voice {
  const char* name;
  const char* espeak;  // espeak-ng takes a variant after a voice's file name
  std::size_t firstSentence;
  // Pink noise and mains hum over it at this ratio; none when infinite.
  double snrDb = std::numeric_limits<double>::infinity();
};

// The packs every case here uses, installed once for both suites:
// verifying the checkpoints reads some 3 GB.
class RealSpeechPacks : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (state_) return;
    state_ = new State;
    const auto root = builtPacksFolder();
    if (!root) {
      state_->skipReason = noCacheReason;
      return;
    }
    for (const char* id : {tirlow::PackKinds::recogniserID, "align-en"}) {
      const tirlow::PackRecipe& pinned = recipe(id);
      fs::path checkpoint;
      if (auto failure = fetch(*pinned.hub, checkpoint)) {
        (failure->hubSilent ? state_->skipReason : state_->failure) = failure->reason;
        return;
      }
      const Build build = installBuilt(pinned, checkpoint, *root);
      if (!build.failure.empty()) {
        state_->failure = build.failure;
        return;
      }
      if (build.built) {
        std::printf("  %s: built through the store in %.1f s\n", id, build.seconds);
      } else {
        std::printf("  %s: kept from an earlier run, nothing converted\n", id);
      }
    }
    // The speaker pack is the one the program ships, installed as the store
    // installs it.
    tirlow::testing::installFolderAsPack(TIRLOW_VOICE_DIARIZER, tirlow::PackKinds::speakersID, *root);
    state_->modelsRoot = *root;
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

// What every preparation of a known text is held to: the transcript's word
// error rate, the distance of each turn's first and last word from its
// audible edges, no words heard in the silences, and that every word can be
// crossed out on its own. A turn's words are those whose middle lies in it
// or within 0.3 s of it (less where the silence beside it is shorter than
// 0.6 s: half of it); a turn with no word counts as an infinite error at
// both edges.
// The turns' edge error at most, seconds: its median and 90th percentile.
struct EdgeBounds {
  double median = 0.015;
  double p90 = std::numeric_limits<double>::infinity();
};

void holdsTheText(const char* name, const std::vector<tirlow::voices::Turn>& turns, const tirlow::Analysis& analysis,
                  EdgeBounds bounds) {
  const std::vector<Word>& words = analysis.transcript.words;
  std::string reference, heard;
  for (const auto& t : turns) reference += t.text + " ";
  for (const Word& w : words) heard += w.text + " ";
  const double wer = wordErrorRate(normalised(reference), normalised(heard));

  std::vector<double> before(turns.size(), 0.3), after(turns.size(), 0.3);
  for (std::size_t i = 1; i < turns.size(); ++i) {
    const double reach = std::min(0.3, std::max(0.0, turns[i].start - turns[i - 1].end) / 2);
    after[i - 1] = before[i] = reach;
  }
  std::vector<const Word*> first(turns.size(), nullptr), last(turns.size(), nullptr);
  std::size_t wordsInPauses = 0;
  for (const Word& w : words) {
    const double middle = (w.start + w.end) / 2;
    bool inside = false;
    for (std::size_t i = 0; i < turns.size(); ++i) {
      if (middle <= turns[i].start - before[i] || middle >= turns[i].end + after[i]) continue;
      inside = true;
      if (!first[i]) first[i] = &w;
      last[i] = &w;
      break;
    }
    if (!inside) ++wordsInPauses;
  }
  std::vector<double> errors;
  for (std::size_t i = 0; i < turns.size(); ++i) {
    errors.push_back(first[i] ? std::fabs(first[i]->start - turns[i].start) : INFINITY);
    errors.push_back(last[i] ? std::fabs(last[i]->end - turns[i].end) : INFINITY);
  }
  const double medianError = median(errors);
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  const double p90Error = sorted[static_cast<std::size_t>(0.9 * static_cast<double>(sorted.size() - 1))];
  std::printf("  %s: word error rate %.1f %% (%zu words heard, %zu said); edge error median %.1f ms, p90 %.1f ms "
              "over %zu edges; %zu words in pauses\n",
              name, 100 * wer, normalised(heard).size(), normalised(reference).size(), 1000 * medianError,
              1000 * p90Error, sorted.size(),
              wordsInPauses);
  EXPECT_LE(wer, 0.20) << heard;
  EXPECT_LE(medianError, bounds.median);
  EXPECT_LE(p90Error, bounds.p90);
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

class RealSpeechPreparation : public RealSpeechPacks, public ::testing::WithParamInterface<Voice> {};

TEST_P(RealSpeechPreparation, TranscribesAndAlignsAKnownText) {
  const Voice& voice = GetParam();
  Recording recording = record(voice.espeak, voice.firstSentence, recordingMinutes() * 60 / 2);
  std::vector<tirlow::voices::Turn> sentences;
  for (const Sentence& s : recording.sentences) sentences.push_back({"a", s.text, s.start, s.end});
  if (std::isfinite(voice.snrDb)) {
    tirlow::voices::Conversation c;
    c.samples = recording.samples;
    c.turns = sentences;
    recording.samples = tirlow::voices::withNoise(std::move(c), tirlow::voices::Noise::pinkAndHum, voice.snrDb).samples;
  }
  const double duration = static_cast<double>(recording.samples.size()) / 16000.0;
  const Prepared prepared = prepare(recording.samples);
  EXPECT_EQ(prepared.language, std::optional<std::string>("en"));
  std::printf("  %s: %.1f s of speech in %zu sentences; prepared in %.1f s (%.1fx real time); peak resident "
              "memory %.0f MiB\n",
              voice.name, duration, recording.sentences.size(), prepared.seconds, duration / prepared.seconds,
              prepared.peak);
  // A room's noise does not draw the edges off the speech.
  holdsTheText(voice.name, sentences, prepared.analysis,
               std::isfinite(voice.snrDb) ? EdgeBounds{0.015, 0.035} : EdgeBounds{});
  // One voice is one speaker.
  tirlow::voices::Conversation alone;
  alone.turns = sentences;
  const auto s = tirlow::voices::score(alone, prepared.analysis.transcript.words);
  EXPECT_EQ(s.found, 1u);
  EXPECT_GE(s.words, 0.99);
}

// An American man in a quiet room and a British woman in a noisy one (pink
// noise and hum at 15 dB), each with their own sentences. Other American
// and British voices, quiet and noisy, speak in the conversations below,
// whose preparations are held to the same.
INSTANTIATE_TEST_SUITE_P(Voices, RealSpeechPreparation,
                         ::testing::Values(Voice{"en-us", "en-us", 0}, Voice{"en-gb-f-noisy", "gmw/en+f3", 40, 15}),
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
  // A room's noise over it at this ratio; none when infinite.
  double snrDb = std::numeric_limits<double>::infinity();
  tirlow::voices::Noise noise = tirlow::voices::Noise::pink;
  // A natural voice's soft onsets and endings sink under a room's noise
  // sooner than espeak-ng's.
  EdgeBounds edges = {};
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
  if (std::isfinite(c.snrDb)) conversation = tirlow::voices::withNoise(std::move(conversation), c.noise, c.snrDb);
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
  // The same preparation holds the text as the single voices' do.
  EXPECT_EQ(prepared.language, std::optional<std::string>("en"));
  holdsTheText(c.name, conversation.turns, analysis, c.edges);
}

const std::vector<double> pausedTurns{0.5, 0.9, 1.3, 0.7, 1.1};
const std::vector<double> tightTurns{0.1, 0.25, 0.35, 0.15, 0.3};

INSTANTIATE_TEST_SUITE_P(
    Conversations, RealSpeechSpeakers,
    ::testing::Values(Conversation{"orchard_three", "orchard-three", {}, {}, 0, 0.90},
                      Conversation{"orchard_paused", "orchard-paused", {}, {}, 0, 0.97},
                      Conversation{"orchard_tight", "orchard-tight", {}, {}, 0, 0.95},
                      // The same under a room's noise.
                      Conversation{"orchard_three_hum_15", "orchard-three", {}, {}, 0, 0.95, 15,
                                   tirlow::voices::Noise::pinkAndHum, {0.015, 0.045}},
                      Conversation{"orchard_paused_pink_10", "orchard-paused", {}, {}, 0, 0.95, 10,
                                   tirlow::voices::Noise::pink, {0.025, 0.120}},
                      // Two women and a man.
                      Conversation{"two_women_a_man",
                                   nullptr,
                                   {{"f3", "en-us+f3"}, {"f4", "en+f4"}, {"m3", "en-us+m3"}},
                                   pausedTurns,
                                   180,
                                   0.90},
                      // Two men and two women for six minutes.
                      Conversation{"two_couples_long",
                                   nullptr,
                                   {{"m3", "en-us+m3"}, {"f3", "en-us+f3"}, {"m6", "en+m6"}, {"f4", "en+f4"}},
                                   pausedTurns,
                                   360,
                                   0.90},
                      // Two men and a woman, turns changing after short pauses.
                      Conversation{"short_pauses",
                                   nullptr,
                                   {{"m3", "en-us+m3"}, {"m6", "en+m6"}, {"f3", "en-us+f3"}},
                                   tightTurns,
                                   180,
                                   0.80}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
