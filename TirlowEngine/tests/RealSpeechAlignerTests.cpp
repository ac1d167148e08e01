// The English alignment pack built from its maker's real checkpoint, on
// speech of known text: espeak-ng sentences separated by pauses of known
// length, so each sentence's first and last audible sample is known. The
// words reach the aligner with edges 150 ms inside the truth, as a
// recogniser's might; the aligned first and last word of each sentence must
// land on the sentence's edges (median error at most 60 ms per voice).
//
// The checkpoint the built-in recipe pins is fetched once into the user's
// cache ($XDG_CACHE_HOME/tirlow/hub/…, verified by size and SHA-256) and
// the store builds the pack from it as it does for a person; when the model
// hub does not answer, the tests are reported as not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/tests/RealSpeechPacks.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using tirlow::CTCAligner;
using tirlow::Word;

using namespace tirlow::realspeech;

// The first sentences, each after its pause.
constexpr std::size_t sentenceCount = 12;

Recording record(const std::string& voice) {
  tirlow::testing::ToolFolder tools;
  Recording r;
  for (std::size_t i = 0; i < sentenceCount; ++i) appendSentence(tools, r, voice, sentenceTexts[i], pauses[i]);
  r.samples.insert(r.samples.end(), 16000, 0.0f);
  return r;
}

// A recogniser's words: the sentence's words spread evenly over its span
// narrowed by 150 ms at both ends.
std::vector<Word> recognisedWords(const std::vector<Sentence>& sentences) {
  std::vector<Word> words;
  for (const Sentence& s : sentences) {
    std::istringstream in(s.text);
    std::vector<std::string> texts;
    for (std::string w; in >> w;) texts.push_back(w);
    const double from = s.start + 0.15, to = s.end - 0.15;
    const double step = (to - from) / static_cast<double>(texts.size());
    for (std::size_t k = 0; k < texts.size(); ++k) {
      words.emplace_back(texts[k], from + step * static_cast<double>(k), from + step * static_cast<double>(k + 1), 0.9f,
                         false, 0);
    }
  }
  return words;
}

// The most probable class per frame, repeats and blanks dropped.
std::string greedyText(const CTCAligner::LogProbabilities& p, const CTCAligner::Contract& c) {
  std::vector<std::string> names(static_cast<std::size_t>(p.classes));
  for (const auto& [token, id] : c.vocabulary) names[static_cast<std::size_t>(id)] = token;
  std::string text;
  std::int64_t previous = -1;
  for (std::int64_t t = 0; t < p.frames; ++t) {
    const float* row = p.values.data() + t * p.classes;
    const auto best = static_cast<std::int64_t>(std::max_element(row, row + p.classes) - row);
    if (best != previous && best != c.blank)
      text += best == c.wordDelimiter ? " " : names[static_cast<std::size_t>(best)];
    previous = best;
  }
  return text;
}

class RealSpeechAligner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skipReason_ = new std::string;
    failure_ = new std::string;
    root_ = new fs::path;
    const auto& pinned = recipe(tirlow::PackKinds::alignerID("en"));
    fs::path checkpoint;
    if (const auto failure = fetch(*pinned.hub, checkpoint)) {
      *(failure->hubSilent ? skipReason_ : failure_) = failure->reason;
      return;
    }
    const auto root = builtPacksFolder();
    if (!root) {
      *skipReason_ = noCacheReason;
      return;
    }
    const Build build = installBuilt(pinned, checkpoint, *root);
    *failure_ = build.failure;
    conversionSeconds_ = build.seconds;
    *root_ = *root;
  }
  void SetUp() override {
    if (!skipReason_->empty()) GTEST_SKIP() << *skipReason_;
    ASSERT_TRUE(failure_->empty()) << *failure_;
  }
  static fs::path modelsRoot() { return *root_; }

  // Kept until the program ends.
  static inline std::string* skipReason_ = nullptr;
  static inline std::string* failure_ = nullptr;
  static inline fs::path* root_ = nullptr;
  static inline double conversionSeconds_ = 0;
};

// What the aligner's model gave for each window it ran, kept so that what
// it heard in a sentence is read from the alignment's own run instead of a
// second run over the sentence.
class HeardWindows {
 public:
  // A copy of `aligner` whose model keeps its answers for `samples`.
  CTCAligner listening(const CTCAligner& aligner, std::span<const float> samples) {
    CTCAligner copy = aligner;
    copy.model = [this, inner = aligner.model, samples](std::span<const float> window) {
      CTCAligner::LogProbabilities output = inner(window);
      std::lock_guard lock(mutex_);
      windows_.push_back({static_cast<double>(window.data() - samples.data()) / 16000.0, output});
      return output;
    };
    return copy;
  }

  // The frames over [from, to) of a window that holds the whole span;
  // nothing where none does.
  std::optional<CTCAligner::LogProbabilities> over(double from, double to, double frameSeconds) const {
    for (const auto& [start, output] : windows_) {
      const auto first = static_cast<std::int64_t>(std::floor((from - start) / frameSeconds));
      const auto end = static_cast<std::int64_t>(std::ceil((to - start) / frameSeconds));
      if (first < 0 || end > output.frames) continue;
      CTCAligner::LogProbabilities part;
      part.frames = end - first;
      part.classes = output.classes;
      part.values.assign(output.values.begin() + first * output.classes, output.values.begin() + end * output.classes);
      return part;
    }
    return std::nullopt;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<double, CTCAligner::LogProbabilities>> windows_;
};

TEST_F(RealSpeechAligner, WordEdgesLandOnKnownSentenceEdges) {
  std::printf("  build through the store: %.1f s (0: kept from an earlier run)\n", conversionSeconds_);
  const CTCAligner aligner = CTCAligner::load(CTCAligner::locatePack("en-US", modelsRoot()));
  EXPECT_EQ(aligner.contract.vocabulary.size(), 32u);
  // espeak-ng takes a variant after a voice's file name, not after "en-gb".
  const std::pair<std::string, std::string> voices[] = {
      {"en-us", "en-us"}, {"en-gb", "en-gb"}, {"en-us+f3", "en-us+f3"}, {"en-gb+f3", "gmw/en+f3"}};
  std::vector<double> allErrors;
  for (const auto& [voice, espeakVoice] : voices) {
    SCOPED_TRACE(voice);
    const Recording recording = record(espeakVoice);
    const std::vector<Word> given = recognisedWords(recording.sentences);
    HeardWindows windows;
    const std::vector<Word> aligned = windows.listening(aligner, recording.samples).align(given, recording.samples);
    ASSERT_EQ(aligned.size(), given.size());

    std::vector<double> errors, startShifts, endShifts;
    double heardErrors = 0;
    std::size_t first = 0;
    for (const Sentence& s : recording.sentences) {
      const std::size_t count = static_cast<std::size_t>(std::count(s.text.begin(), s.text.end(), ' ')) + 1;
      errors.push_back(std::fabs(aligned[first].start - s.start));
      errors.push_back(std::fabs(aligned[first + count - 1].end - s.end));
      startShifts.push_back(aligned[first].start - s.start);
      endShifts.push_back(aligned[first + count - 1].end - s.end);
      first += count;
      // What the model hears in the sentence, as a check that the
      // conversion kept its words.
      auto heard = windows.over(s.start - 0.2, s.end + 0.2, aligner.contract.frameSeconds);
      if (!heard) {
        const auto lo = static_cast<std::size_t>((s.start - 0.2) * 16000);
        const auto hi = static_cast<std::size_t>((s.end + 0.2) * 16000);
        heard = aligner.model(std::span<const float>(recording.samples).subspan(lo, hi - lo));
      }
      heardErrors += wordErrorRate(normalised(s.text), normalised(greedyText(*heard, aligner.contract)));
    }
    const double wer = heardErrors / static_cast<double>(recording.sentences.size());
    const double medianError = median(errors);
    std::printf(
        "  %-9s median edge error %.1f ms, worst %.1f ms (median "
        "shift: starts %+.1f ms, ends %+.1f ms); "
        "greedy word error rate %.1f %%\n",
        voice.c_str(), medianError * 1000, *std::max_element(errors.begin(), errors.end()) * 1000,
        median(startShifts) * 1000, median(endShifts) * 1000, wer * 100);
    EXPECT_LE(medianError, 0.060);
    EXPECT_LE(wer, 0.5);
    allErrors.insert(allErrors.end(), errors.begin(), errors.end());
  }
  ASSERT_FALSE(allErrors.empty());
  std::printf("  all voices: median edge error %.1f ms over %zu edges\n", median(allErrors) * 1000, allErrors.size());
  EXPECT_LE(median(allErrors), 0.060);
}

// The checkpoints' check: a file found right is trusted again while it is
// unchanged, and hashed anew once anything about it changed.
struct Tampering {
  const char* name;
  void (*change)(const fs::path& file);  // nothing: left as it was
  bool verified;
};

void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// Waits out the file clock's tick of the file's last change, so that its
// stamp may be recorded with no margin.
void settle(const fs::path& file) {
  while (fileStat(file)->changed >= fileClockNow()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

constexpr std::chrono::nanoseconds noMargin{0};

class CheckpointStamp : public ::testing::TestWithParam<Tampering> {};

TEST_P(CheckpointStamp, OnlyAnUnchangedFileIsTrustedUnhashed) {
  const auto scratch = platform::PrivateTempFolder::create("tirlow-stamp-");
  const fs::path file = scratch.path() / "model.safetensors";
  write(file, "the weights");
  const tirlow::ModelFile expected{"model.safetensors", sha256Hex(file), 11};
  settle(file);
  ASSERT_TRUE(verified(file, expected, noMargin));
  ASSERT_TRUE(fs::exists(verifiedStampFile(file)));
  // At once, within the tick the file was stamped in, where a change is
  // hardest to see.
  if (GetParam().change) GetParam().change(file);
  EXPECT_EQ(verified(file, expected, noMargin), GetParam().verified);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, CheckpointStamp,
    ::testing::Values(
        Tampering{"unchanged", nullptr, true},
        // The same size and write time: only the status change time tells.
        Tampering{"same_size_and_mtime",
                  [](const fs::path& file) {
                    const auto written = fs::last_write_time(file);
                    write(file, "the wrongs!");
                    fs::last_write_time(file, written);
                  },
                  false},
        Tampering{"replaced_by_a_copy",
                  [](const fs::path& file) {
                    write(file.string() + ".copy", "the wrongs!");
                    fs::rename(file.string() + ".copy", file);
                  },
                  false},
        Tampering{"shorter", [](const fs::path& file) { write(file, "the"); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckpointStampRecord, IsTrustedOnlyForItsOwnDigestAndStat) {
  const auto scratch = platform::PrivateTempFolder::create("tirlow-stamp-");
  const fs::path file = scratch.path() / "model.safetensors";
  write(file, "the wrongs!");
  const tirlow::ModelFile expected{"model.safetensors", sha256Hex(file), 11};
  tirlow::ModelFile other = expected;
  other.sha256 = std::string(64, '0');
  // A stamp of this very file is what lets it through unread: one recorded
  // for another digest does not, and a wrong file's hash removes it.
  recordVerified(file, other, fileStat(file)->stamp);
  EXPECT_TRUE(verified(file, other));
  EXPECT_TRUE(verified(file, expected));
  recordVerified(file, other, fileStat(file)->stamp + "1");
  EXPECT_FALSE(verified(file, other));
  EXPECT_FALSE(fs::exists(verifiedStampFile(file)));
  EXPECT_FALSE(verified(scratch.path() / "missing", expected));
}

TEST(CheckpointStampRecord, AFileChangedWithinTheMarginIsNotStamped) {
  const auto scratch = platform::PrivateTempFolder::create("tirlow-stamp-");
  const fs::path file = scratch.path() / "model.safetensors";
  write(file, "the weights");
  const tirlow::ModelFile expected{"model.safetensors", sha256Hex(file), 11};
  // Just written: a change in the same tick could not be told from it.
  EXPECT_TRUE(verified(file, expected));
  EXPECT_FALSE(fs::exists(verifiedStampFile(file)));
}

}  // namespace
