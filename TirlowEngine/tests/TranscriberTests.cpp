/*
 * Checks how recogniser tokens become timed words, how an installed speech model is found on disk,
 * and how a whole recording is transcribed. Word building gets hand-made tokens, locating gets
 * folder trees built in a private temporary folder, and the end-to-end tests send tone audio
 * through a scripted pack in which each tone stands for a known symbol. The scripted fixture
 * shares one transcriber among its tests, so a call must leave no window handler behind on the
 * shared recogniser. The remaining tests cover progress reports, the split of cores into windows
 * and threads, log levels and the encoder used alone.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "Dezerezizi/ASR/ASRError.h"
#include "Dezerezizi/Foundation/AppLogger.h"
#include "Dezerezizi/tests/AsrTestSupport.h"
#include "TirlowEngine/Analysis/SpeechScoring.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/tests/SpeechPacks.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/onnxrt/Exec/Parallel.h"

using namespace tirlow;
namespace fs = std::filesystem;
using dezerezizi::TokenTiming;
using dezerezizi::testing::toneScript;
using tirlow::testing::markInstalled;
using tirlow::testing::revision;

namespace {

// In byte order, capitals before lower case, so the vocabulary comes last. The order counts: this
// list is compared element by element with requiredFiles() and with the names carried by an error.
const std::vector<std::string> allFiles = {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc",
                                           "Preprocessor.mlmodelc", "parakeet_vocab.json"};

// Each child of this folder is one revision, so a located model is this path plus a name such as
// "main". The fixed parts must match the path the transcriber builds itself, or every locating
// test would see an incomplete pack.
fs::path revisions(const fs::path& root) {
  return root / tirlow::PackKinds::recogniserID / "hf" / "Zoviva" / "parakeet-tdt-0.6b-v3-coreml" / "resolve";
}

// The second field is 0 for every token, so word building is tested on text, times and confidence
// alone.
TokenTiming token(std::string text, double start, double end, float confidence = 0.5f) {
  return {std::move(text), 0, start, end, confidence};
}

struct Expected {
  std::string text;
  double start;
  double end;
};

}  // namespace

TEST(Transcriber, RequiredFilesAreTheInt8SetAndTheVocabulary) {
  EXPECT_EQ(Transcriber::requiredFiles(), allFiles);
  EXPECT_EQ(Transcriber::packID, tirlow::PackKinds::recogniserID);
}

// Times are compared exactly, which works because a word takes its start from its first piece and
// its end from its last one without arithmetic: "Hel" at 0.1-0.2 and "lo" at 0.2-0.3 give "Hello"
// at 0.1-0.3.
TEST(Transcriber, TokensToWords) {
  struct Case {
    const char* name;
    std::vector<TokenTiming> tokens;
    std::vector<Expected> words;
  };
  const Case cases[] = {
      {"pieces join, a marker opens a word",
       {token("\u2581Hel", 0.1, 0.2), token("lo", 0.2, 0.3), token("\u2581world", 0.4, 0.6)},
       {{"Hello", 0.1, 0.3}, {"world", 0.4, 0.6}}},
      {"a space is a marker too", {token(" Hel", 0.1, 0.2), token("lo", 0.2, 0.3), token(" you", 0.3, 0.4)},
       {{"Hello", 0.1, 0.3}, {"you", 0.3, 0.4}}},
      {"blank, padding, unknown and empty tokens neither open nor close",
       {token("\u2581Hel", 0.1, 0.2), token("<blank>", 0.2, 0.25), token("<pad>", 0.25, 0.26), token("<unk>", 0.26, 0.27),
        token("", 0.27, 0.28), token("lo", 0.3, 0.35)},
       {{"Hello", 0.1, 0.35}}},
      {"a control piece with its marker is skipped and keeps the word open",
       {token("\u2581Hel", 0.1, 0.2), token("\u2581<|en|>", 0.2, 0.3), token("lo", 0.3, 0.4)}, {{"Hello", 0.1, 0.4}}},
      {"a lone marker closes the word; the empty one is dropped",
       {token("\u2581Hel", 0.1, 0.2), token("\u2581", 0.2, 0.3), token("\u2581x", 0.5, 0.6)},
       {{"Hel", 0.1, 0.2}, {"x", 0.5, 0.6}}},
      {"a comma with a marker is a dropped word; without one it joins",
       {token("\u2581Hello", 0.1, 0.2), token("\u2581,", 0.2, 0.3), token("\u2581go", 0.4, 0.5), token(",", 0.5, 0.6)},
       {{"Hello", 0.1, 0.2}, {"go,", 0.4, 0.6}}},
      {"the first token opens a word without a marker", {token("lo", 0.0, 0.1), token("\u2581x", 0.1, 0.2)},
       {{"lo", 0.0, 0.1}, {"x", 0.1, 0.2}}},
      {"white space and line breaks are trimmed", {token("\u2581a\n", 0.0, 0.1), token("\u2581\u00a0b ", 0.1, 0.2)},
       {{"a", 0.0, 0.1}, {"b", 0.1, 0.2}}},
      {"digits and other scripts count as words",
       {token("\u2581\u0434\u0430", 0.0, 0.1), token("\u25817", 0.1, 0.2), token("\u2581\u2014", 0.2, 0.3)},
       {{"\u0434\u0430", 0.0, 0.1}, {"7", 0.1, 0.2}}},
      {"no tokens", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without a language no word may be flagged as a filler, which the loop below relies on.
    const auto words = Transcriber::words(c.tokens, std::nullopt);
    // Fatal on purpose of the loop: it indexes c.words by the positions in words, so the sizes
    // must agree first.
    ASSERT_EQ(words.size(), c.words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
      EXPECT_EQ(words[i].text, c.words[i].text);
      EXPECT_EQ(words[i].start, c.words[i].start);
      EXPECT_EQ(words[i].end, c.words[i].end);
      EXPECT_EQ(words[i].speaker, 0);
      EXPECT_FALSE(words[i].isFillerWord);
    }
  }
}

TEST(Transcriber, ConfidenceIsTheMeanOverNonEmptyPieces) {
  const auto words = Transcriber::words(
      {token("\u2581Hel", 0, 0.1, 0.9f), token("lo", 0.1, 0.2, 0.7f), token("\u2581world", 0.3, 0.4, 0.8f)},
      std::nullopt);
  ASSERT_EQ(words.size(), 2u);
  // (0.9 + 0.7) / 2 = 0.8 for the two pieces of "Hello"; times play no part in the weighting.
  EXPECT_FLOAT_EQ(words[0].confidence, 0.8f);
  EXPECT_EQ(words[0].start, 0.0);
  EXPECT_EQ(words[0].end, 0.2);
  EXPECT_FLOAT_EQ(words[1].confidence, 0.8f);
  // The lone marker's confidence is not counted; the skipped token's neither.
  const auto marked = Transcriber::words(
      {token("\u2581", 0, 0.1, 0.1f), token("go", 0.1, 0.2, 0.6f), token("<blank>", 0.2, 0.3, 0.0f)}, std::nullopt);
  ASSERT_EQ(marked.size(), 1u);
  // Counting the lone marker would give (0.1 + 0.6) / 2 = 0.35, and counting the blank as well
  // would pull it lower still.
  EXPECT_FLOAT_EQ(marked[0].confidence, 0.6f);
}

// "Uh," is flagged despite its capital and comma, so the filler lookup must disregard case and
// punctuation, while "so" shows that a short word alone is not enough.
TEST(Transcriber, FillerFlagsOnlyWithALanguage) {
  const std::vector<TokenTiming> tokens = {token("\u2581um", 0, 0.2), token("\u2581Uh,", 0.3, 0.5), token("\u2581so", 0.6, 0.7)};
  for (const auto& word : Transcriber::words(tokens, std::nullopt)) EXPECT_FALSE(word.isFillerWord) << word.text;
  const auto english = Transcriber::words(tokens, "en");
  ASSERT_EQ(english.size(), 3u);
  EXPECT_TRUE(english[0].isFillerWord);
  EXPECT_TRUE(english[1].isFillerWord);
  EXPECT_FALSE(english[2].isFillerWord);
}

// The steps share one folder tree and build on each other, so their order matters: the marker
// written half way through stays in force for all the later cases.
TEST(Transcriber, LocatingTheModels) {
  auto scratch = platform::PrivateTempFolder::create("transcriber-packs-");
  // This folder is not created here, so the first check below meets a root that does not exist.
  const fs::path root = scratch.path() / "Models";

  // Not installed: no folder, or a folder whose marker does not read.
  const auto notInstalled = [&] {
    try {
      Transcriber::locateModels(root);
      ADD_FAILURE() << "located";
    } catch (const TranscriberError& error) {
      EXPECT_EQ(error, TranscriberError::modelsNotInstalled(root));
      EXPECT_EQ(std::string(error.what()), "The speech model is not installed in " + root.string() + ".");
    }
  };
  notInstalled();
  // All five files are in place, yet the pack still counts as not installed: the marker is looked
  // at before the revisions.
  revision(revisions(root), "main", allFiles);
  notInstalled();
  // The version is a number here, where a readable marker holds a string.
  tirlow::testing::touch(root / tirlow::PackKinds::recogniserID / ".installed", R"({"version":7})");
  notInstalled();

  // Installed: the first complete revision by name; a stray file that sorts
  // first is examined and found incomplete.
  markInstalled(root, tirlow::PackKinds::recogniserID);
  // "main" from above is complete too, but "a" sorts before it and wins, although it was made
  // later.
  revision(revisions(root), "a", allFiles);
  tirlow::testing::touch(revisions(root) / "0-stray");
  EXPECT_EQ(Transcriber::locateModels(root), revisions(root) / "a");

  // No complete revision: the last one's missing names, sorted.
  fs::remove_all(revisions(root));
  revision(revisions(root), "a", {"Decoder.mlmodelc"});
  // "a" lacks four files and "b" two; the error names only the two, so the report comes from the
  // last revision examined and is not a union over all of them.
  revision(revisions(root), "b", {"Decoder.mlmodelc", "Encoder.mlmodelc", "Preprocessor.mlmodelc"});
  try {
    Transcriber::locateModels(root);
    ADD_FAILURE() << "located";
  } catch (const TranscriberError& error) {
    EXPECT_EQ(error, TranscriberError::modelFilesMissing({"JointDecisionv3.mlmodelc", "parakeet_vocab.json"}));
    EXPECT_EQ(std::string(error.what()),
              "The speech model is incomplete: JointDecisionv3.mlmodelc, parakeet_vocab.json is missing.");
  }
  // "c" now sorts last and lacks a single file, so the list in the message shrinks to one name
  // without a comma.
  revision(revisions(root), "c", {"Decoder.mlmodelc", "Encoder.mlmodelc", "JointDecisionv3.mlmodelc", "Preprocessor.mlmodelc"});
  try {
    Transcriber::locateModels(root);
    ADD_FAILURE() << "located";
  } catch (const TranscriberError& error) {
    EXPECT_EQ(std::string(error.what()), "The speech model is incomplete: parakeet_vocab.json is missing.");
  }

  // No revisions folder: all five names in order.
  fs::remove_all(revisions(root));
  // The marker is still there, so the error is about missing files and not about a model that is
  // not installed.
  try {
    Transcriber::locateModels(root);
    ADD_FAILURE() << "located";
  } catch (const TranscriberError& error) {
    EXPECT_EQ(error.errorCase(), TranscriberError::Case::modelFilesMissing);
    EXPECT_EQ(error.names(), allFiles);
  }

  EXPECT_EQ(Transcriber::locateModels(tirlow::testing::scriptedPacks()),
            revisions(tirlow::testing::scriptedPacks()) / "main");
}

// The limit is 4800 samples, which at 1280 samples to a frame of 0.08 s is 0.3 s. One sample fewer
// gives an empty result, while exactly 4800 goes on to the recogniser and throws.
TEST(Transcriber, ShortRecordingsNeverReachTheRecogniser) {
  // A recogniser without models throws on any call that reaches it.
  Transcriber transcriber(std::make_shared<dezerezizi::AsrManager>());
  EXPECT_TRUE(transcriber.transcribe(std::vector<float>(4799, 0.1f)).empty());
  EXPECT_TRUE(transcriber.transcribe({}).empty());
  EXPECT_THROW(transcriber.transcribe(std::vector<float>(4800, 0.1f)), dezerezizi::ASRError);
}

TEST(Transcriber, ARecogniserErrorStillRemovesTheWindowHandler) {
  Transcriber transcriber(std::make_shared<dezerezizi::AsrManager>());
  bool called = false;
  try {
    // The handler captures a local by reference, so one left on the recogniser after the throw
    // could later write to a dead variable.
    transcriber.transcribe(std::vector<float>(300000, 0.1f), std::nullopt, [&](double) { called = true; });
    ADD_FAILURE() << "transcribed without models";
  } catch (const dezerezizi::ASRError& error) {
    EXPECT_EQ(error.kind(), dezerezizi::ASRError::Kind::notInitialized);
  }
  EXPECT_FALSE(transcriber.manager->windowHandler());
  EXPECT_FALSE(called);
}

// The fraction is the number of reports so far over the window total, with a total of 0 taken as
// 1: 1/1, 2/1, 3/4. The window's own index is not used, so windows may finish in any order. The
// 2.0 shows that the result is not clamped to 1.
TEST(Transcriber, WindowReportsCountUpAndDivideByAtLeastOne) {
  std::vector<double> fractions;
  auto count = std::make_shared<Transcriber::WindowCount>();
  const auto handler = Transcriber::windowHandler(count, [&](double f) { fractions.push_back(f); });
  handler({0, 0, 0, 0, ""});
  handler({1, 1, 0, 0, ""});
  handler({2, 4, 0, 0, ""});
  EXPECT_EQ(fractions, (std::vector<double>{1.0, 2.0, 0.75}));
  EXPECT_EQ(count->count, 3);
}

// Each window's report tells first what the seam probes are foreseen to
// add, so that the estimate its share brings counts it.
TEST(Transcriber, WindowReportsTellTheWorkForeseenFirst) {
  // Both callbacks write to this one list, which is what makes their relative order visible.
  std::vector<std::string> heard;
  auto count = std::make_shared<Transcriber::WindowCount>();
  const auto handler = Transcriber::windowHandler(
      count, [&](double f) { heard.push_back("done " + std::to_string(f)); },
      [&](double share) { heard.push_back("ahead " + std::to_string(share)); });
  for (std::int64_t i = 0; i < 3; ++i) {
    dezerezizi::AsrManager::WindowProgress window{i, 4, 0, 0, ""};
    window.seamProbeWorkAhead = 0.5 * static_cast<double>(i);
    handler(window);
  }
  EXPECT_EQ(heard, (std::vector<std::string>{"ahead " + std::to_string(0.0), "done " + std::to_string(0.25),
                                             "ahead " + std::to_string(0.5), "done " + std::to_string(0.5),
                                             "ahead " + std::to_string(1.0), "done " + std::to_string(0.75)}));
}

TEST(Transcriber, ErrorsOfMakingOne) {
  auto scratch = platform::PrivateTempFolder::create("transcriber-packs-");
  // The folder does not exist, so the constructor fails while locating the pack, before loading
  // anything.
  EXPECT_THROW(Transcriber(scratch.path() / "Models"), TranscriberError);
  // A complete-looking revision whose files are no models: the loader's
  // error passes through as it is.
  markInstalled(scratch.path(), tirlow::PackKinds::recogniserID);
  revision(revisions(scratch.path()), "main", allFiles);
  // Handlers are tried from the top, so the one for TranscriberError must stay above the general
  // one. Ending in the empty handler is the passing path.
  try {
    Transcriber transcriber(scratch.path());
    ADD_FAILURE() << "loaded";
  } catch (const TranscriberError&) {
    ADD_FAILURE() << "a load error became a transcriber error";
  } catch (const std::exception&) {
  }
}

// The models are loaded once for the suite and not once per test. The object is created and
// deleted by the suite hooks, so the pointer is null outside them and no test may delete or
// replace it.
class ScriptedTranscriber : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { transcriber_ = new Transcriber(tirlow::testing::scriptedPacks()); }
  static void TearDownTestSuite() {
    delete transcriber_;
    transcriber_ = nullptr;
  }
  static Transcriber* transcriber_;
};
Transcriber* ScriptedTranscriber::transcriber_ = nullptr;

// A frame lasts 0.08 s. A word starts at (frame - 1) * 0.08 of its first piece and ends at frame *
// 0.08 of its last: "hello" on frame 2 runs 0.08-0.16, and "world." from frame 5 to frame 9 runs
// 0.32-0.72.
TEST_F(ScriptedTranscriber, GivesTheScriptedWords) {
  // hello (frame 2), wor (5) + ld (6), "." (9).
  const auto words = transcriber_->transcribe(toneScript(15, {{2, 1}, {5, 2}, {6, 3}, {9, 8}}));
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "hello");
  EXPECT_NEAR(words[0].start, 0.08, 1e-9);
  EXPECT_NEAR(words[0].end, 0.16, 1e-9);
  EXPECT_FLOAT_EQ(words[0].confidence, 0.95f);
  EXPECT_EQ(words[1].text, "world.");
  EXPECT_NEAR(words[1].start, 0.32, 1e-9);
  EXPECT_NEAR(words[1].end, 0.72, 1e-9);
  EXPECT_FLOAT_EQ(words[1].confidence, (0.9f + 0.85f + 0.99f) / 3);
  for (const auto& word : words) {
    EXPECT_EQ(word.speaker, 0);
    EXPECT_FALSE(word.isFillerWord);
  }
}

TEST_F(ScriptedTranscriber, LongRecordingsReportWindowsAndKeepEveryWord) {
  // 40 s: "hello world." every 2 s, quiet between.
  std::vector<dezerezizi::testing::ToneRow> rows;
  std::vector<double> helloStarts;
  // f runs 3, 28, ... 478, which makes 20 phrases and 40 words; the bound keeps the last phrase
  // within the 500 frames.
  for (std::int64_t f = 3; f + 10 < 500; f += 25) {
    rows.insert(rows.end(), {{f, 1}, {f + 3, 2}, {f + 4, 3}, {f + 7, 8}});
    helloStarts.push_back(static_cast<double>(f - 1) * 0.08);
  }
  // Windows can be worked on at the same time, so the callback takes a lock and the fractions are
  // sorted before they are judged.
  std::mutex mutex;
  std::vector<double> fractions;
  const auto words = transcriber_->transcribe(toneScript(500, rows), std::nullopt, [&](double f) {
    std::lock_guard lock(mutex);
    fractions.push_back(f);
  });
  ASSERT_EQ(words.size(), 2 * helloStarts.size());
  for (std::size_t i = 0; i < helloStarts.size(); ++i) {
    EXPECT_EQ(words[2 * i].text, "hello") << i;
    EXPECT_EQ(words[2 * i + 1].text, "world.") << i;
    EXPECT_NEAR(words[2 * i].start, helloStarts[i], 1e-9) << i;
  }
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end(),
                             [](const Word& a, const Word& b) { return a.start < b.start; }));
  ASSERT_GE(fractions.size(), 3u);
  std::sort(fractions.begin(), fractions.end());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  // The smallest fraction being 1/N for N reports shows that each window reported once against the
  // true total: three windows give 1/3, 2/3 and 1.
  EXPECT_DOUBLE_EQ(fractions.front(), 1.0 / static_cast<double>(fractions.size()));
  EXPECT_FALSE(transcriber_->manager->windowHandler());
}

TEST_F(ScriptedTranscriber, CopiesShareTheRecogniser) {
  const Transcriber copy = *transcriber_;
  EXPECT_EQ(copy.manager, transcriber_->manager);
}

// Windows are the core count held between 1 and 8, and each gets cores / 8 threads, rounded down
// but at least 1. So 15 cores still give 8 windows on 1 thread, and 16 are the first to give 2.
TEST(Transcriber, AWindowPerCoreEachOnOneThreadUpToEightWindows) {
  struct Case {
    int cores;
    Transcriber::Concurrency concurrency;
  };
  const Case cases[] = {{0, {1, 1}}, {1, {1, 1}}, {2, {2, 1}},  {3, {3, 1}},   {8, {8, 1}},
                        {9, {8, 1}}, {15, {8, 1}}, {16, {8, 2}}, {64, {8, 8}}};
  for (const Case& c : cases) {
    const auto got = Transcriber::concurrencyFor(c.cores);
    EXPECT_EQ(got, c.concurrency) << c.cores << " cores: " << got.windows << " windows on " << got.threadsEach;
  }
  const Transcriber transcriber(tirlow::testing::scriptedPacks());
  EXPECT_EQ(transcriber.manager->config().parallelChunkConcurrency(),
            Transcriber::concurrencyFor(platform::onnxrt::processCores()).windows);
}

// The level is only ever raised: debug goes up to warning, while the stricter error stays. It
// belongs to the whole process, so the level found at the start is put back at the end.
TEST(TranscriberLogging, MakingOneRaisesThePackageLogLevelToWarning) {
  using Level = dezerezizi::AppLogger::Level;
  const Level before = dezerezizi::AppLogger::minimumLevel();
  dezerezizi::AppLogger::setMinimumLevel(Level::debug);
  { Transcriber transcriber(tirlow::testing::scriptedPacks()); }
  EXPECT_EQ(dezerezizi::AppLogger::minimumLevel(), Level::warning);
  dezerezizi::AppLogger::setMinimumLevel(Level::error);
  { Transcriber transcriber(tirlow::testing::scriptedPacks()); }
  EXPECT_EQ(dezerezizi::AppLogger::minimumLevel(), Level::error);
  dezerezizi::AppLogger::setMinimumLevel(before);
}

TEST(SpeechEncoderOnThePack, EncodesWindowsOfTheInstalledRecogniser) {
  const SpeechEncoder encoder(tirlow::testing::scriptedPacks());
  const auto window = toneScript(188, {{30, 1}});
  ASSERT_EQ(window.size(), 240640u);
  // Only the first 240000 of the 240640 samples are passed on. The result is flat, 1024 channels
  // for each of 137 frames, so channel c of frame t is at 1024 * t + c.
  const auto frames = encoder.encode(window.data(), 240000);
  ASSERT_EQ(frames.size(), 137u * 1024);
  // Kept frame t is encoder frame 25 + t: the tone of frame 30 is symbol 1
  // at t = 5, the rest is quiet (channel 0).
  for (int t = 0; t < 137; ++t) {
    EXPECT_EQ(frames[1024 * t], t == 5 ? 0.0f : 1.0f) << t;
    EXPECT_EQ(frames[1024 * t + 1], t == 5 ? 1.0f : 0.0f) << t;
  }
  auto scratch = platform::PrivateTempFolder::create("encoder-packs-");
  try {
    SpeechEncoder missing(scratch.path());
    ADD_FAILURE() << "made without a pack";
  } catch (const TranscriberError& error) {
    EXPECT_EQ(error, TranscriberError::modelsNotInstalled(scratch.path()));
  }
}
