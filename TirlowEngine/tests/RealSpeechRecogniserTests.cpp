// The recogniser pack built from the maker's published files on real
// speech: the files the built-in recipe pins come from the model hub once
// (resumed, checked by size and SHA-256, cached under $XDG_CACHE_HOME), the
// store builds the pack from them as it does for a person, and the
// transcriber reads espeak-ng speech of a known text in four voices.
// Where the hub does not answer the cases are skipped with the reason, so
// ctest reports them as not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Dezerezizi/ASR/TdtDecoderState.h"
#include "Dezerezizi/tests/EspeakSpeech.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "TirlowEngine/LanguagePacks/PackKinds.h"
#include "TirlowEngine/tests/RealSpeechPacks.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace fs = std::filesystem;

namespace {

using namespace tirlow::realspeech;

const tirlow::PackRecipe& pinned = recipe(tirlow::PackKinds::recogniserID);

std::vector<float> speech(const std::string& text, const std::string& voice, const fs::path& folder) {
  const fs::path txt = folder / (voice + ".txt");
  const fs::path wav = folder / (voice + ".wav");
  const fs::path raw = folder / (voice + ".f32");
  std::ofstream(txt) << text;
  return dezerezizi::testing::spokenFloats(
      "espeak-ng -v " + voice + " -f '" + txt.string() + "' -w '" + wav.string() + "'", wav, raw);
}

// Plain words, no numerals: about a minute and a half per voice.
constexpr const char* passage =
    "The old lighthouse stood at the end of a narrow path above the harbour. "
    "Every evening the keeper climbed the "
    "stairs, cleaned the great lens and lit the lamp before the fishing boats "
    "came home. In winter the wind was so "
    "strong that the windows rattled all night, and the keeper wrote long "
    "letters to his sister in the city. He told "
    "her about the storms, the birds that rested on the railing, and the ships "
    "that passed far out at sea. One "
    "morning a young woman arrived with a bag of tools and a folder of "
    "drawings. She explained that the town wanted "
    "to replace the lamp with a modern light that would run by itself. The "
    "keeper listened quietly and then offered "
    "her a cup of tea. They spent the afternoon walking around the tower, "
    "measuring the walls and talking about the "
    "history of the place. By the time the sun went down they had agreed on a "
    "plan. The new light would be "
    "installed in the spring, but the keeper would stay on to look after the "
    "building and to welcome visitors who "
    "wanted to learn about the coast. When the work was finished, children "
    "from the village school came to see the "
    "tower. The keeper showed them the old lens, explained how the light had "
    "guided sailors for more than a "
    "century, and let each of them ring the brass bell by the door. Many years "
    "later, people still remembered the "
    "patient man who kept the light burning through the longest nights of the "
    "year.";

class RealSpeech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    fs::path checkpoint;
    if (const auto missing = fetch(*pinned.hub, checkpoint)) {
      (missing->hubSilent ? skipReason() : failure()) = missing->reason;
      return;
    }
    const auto root = builtPacksFolder();
    if (!root) {
      skipReason() = noCacheReason;
      return;
    }
    const Build build = installBuilt(pinned, checkpoint, *root);
    failure() = build.failure;
    conversionSeconds() = build.seconds;
    // The largest resident size of a finished child: the converter's when
    // it ran (the shell and espeak-ng stay far below it).
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    conversionPeakMiB() = static_cast<double>(usage.ru_maxrss) / 1024.0;
    modelsRoot() = *root;
    packFolder() = tirlow::Transcriber::locateModels(*root);
  }

  void SetUp() override {
    if (!skipReason().empty()) GTEST_SKIP() << skipReason();
    ASSERT_TRUE(failure().empty()) << failure();
    std::printf("build through the store: %.1f s (0: kept from an earlier run), peak resident memory %.0f MiB\n",
                conversionSeconds(), conversionPeakMiB());
  }

  static std::string& skipReason() {
    static std::string reason;
    return reason;
  }
  static std::string& failure() {
    static std::string what;
    return what;
  }
  static fs::path& modelsRoot() {
    static fs::path root;
    return root;
  }
  static fs::path& packFolder() {
    static fs::path folder;
    return folder;
  }
  static double& conversionPeakMiB() {
    static double mib = 0;
    return mib;
  }
  static double& conversionSeconds() {
    static double seconds = 0;
    return seconds;
  }
};

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST_F(RealSpeech, ThePackCarriesTheModelsLicenceAndItsSource) {
  const std::string licence = contents(packFolder() / "LICENSE.txt");
  EXPECT_NE(licence.find("Licence: CC-BY-4.0"), std::string::npos) << licence;
  EXPECT_NE(licence.find(pinned.hub->commit), std::string::npos) << licence;
  const std::string source = contents(packFolder() / "source.json");
  EXPECT_NE(source.find("\"repository\": \"" + pinned.hub->repository + "\""), std::string::npos) << source;
  EXPECT_NE(source.find("\"commit\": \"" + pinned.hub->commit + "\""), std::string::npos) << source;
}

// This process's peak resident size (the loaded recogniser's share).
double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

TEST_F(RealSpeech, TranscribesEspeakVoicesOfAKnownText) {
  const tirlow::Transcriber transcriber(modelsRoot());
  auto scratch = platform::PrivateTempFolder::create("realspeech-audio-");
  const std::vector<std::string> reference = normalised(passage);
  // American and British English, a man's and a woman's voice each (the
  // "+f" variants).
  for (const std::string voice : {"en-us", "en-us+f3", "en-gb", "en-gb+f4"}) {
    SCOPED_TRACE(voice);
    const std::vector<float> samples = speech(passage, voice, scratch.path());
    ASSERT_GT(samples.size(), 16000u * 30) << "espeak-ng or sox did not run";
    const auto start = std::chrono::steady_clock::now();
    const auto words = transcriber.transcribe(samples);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::string text;
    for (const auto& word : words) text += word.text + " ";
    const double wer = wordErrorRate(reference, normalised(text));
    std::printf("%s: %.1f s of speech in %.1f s, word error rate %.1f %%\n%s\n", voice.c_str(),
                static_cast<double>(samples.size()) / 16000.0, seconds, 100 * wer, text.c_str());
    std::printf("peak resident memory of the transcribing process so far: %.0f MiB\n", peakResidentMiB());
    EXPECT_LE(wer, 0.20) << text;
    // Words lie inside the recording, in order.
    for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].start, words[i].start);
    if (!words.empty()) {
      EXPECT_LE(words.back().end, static_cast<double>(samples.size()) / 16000.0 + 0.1);
    }
  }
}


// One run-on sentence without a pause to cut at, so that the window seam
// falls among its words: "water wheel", 11 s in, moved 1 to 4 s later
// crosses the first seam (about 13 to 15 s), and the sentence runs on long
// enough that the last window does not reach back over it.
constexpr const char* runOn =
    "on the far side of the valley there was a small farm where the family kept goats and chickens and grew "
    "beans and potatoes in long rows behind the house and every morning the children walked down the hill to "
    "look at the old water wheel that turned slowly beside the mill while the miller carried heavy sacks of "
    "flour out to the cart and they listened to the sound of the stream until their mother called them back "
    "for breakfast and the long day of work in the fields began with the cows and the sheep and the old horse "
    "that pulled the plough across the hill while the dog ran beside it and barked at the crows";

struct HeardWindow {
  double start = 0;
  double end = 0;
  std::string text;
};

struct Heard {
  std::vector<tirlow::Word> words;
  std::vector<HeardWindow> windows;
};

// The transcriber's own recogniser, its windows reported as they finish.
Heard hear(dezerezizi::AsrManager& manager, const std::vector<float>& samples) {
  Heard heard;
  std::mutex mutex;
  manager.setWindowHandler([&](const dezerezizi::AsrManager::WindowProgress& window) {
    std::lock_guard lock(mutex);
    if (heard.windows.size() < static_cast<std::size_t>(window.windowCount))
      heard.windows.resize(static_cast<std::size_t>(window.windowCount));
    heard.windows[static_cast<std::size_t>(window.index)] = {window.startSeconds, window.endSeconds, window.text};
  });
  auto state = dezerezizi::TdtDecoderState::make(manager.decoderLayerCount());
  const dezerezizi::ASRResult result = manager.transcribe(samples, state);
  manager.setWindowHandler(std::nullopt);
  if (result.tokenTimings) heard.words = tirlow::Transcriber::words(*result.tokenTimings, std::nullopt);
  return heard;
}

std::vector<std::string> normalisedWords(const std::vector<tirlow::Word>& words, double from = -1e9,
                                         double to = 1e9) {
  std::string text;
  for (const auto& word : words)
    if (word.start >= from && word.start < to) text += word.text + " ";
  return normalised(text);
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

bool holdsRun(const std::vector<std::string>& all, const std::vector<std::string>& run) {
  return std::search(all.begin(), all.end(), run.begin(), run.end()) != all.end();
}

// The sentence moved later a second at a time, in a man's and a
// woman's voice, so that the first window seam crosses the words around
// "water wheel": the words there read as the same audio reads alone in one
// window, with nothing put in or lost.
TEST_F(RealSpeech, ASentenceAcrossAWindowSeamReadsAsItDoesAlone) {
  const tirlow::Transcriber transcriber(modelsRoot());
  auto scratch = platform::PrivateTempFolder::create("realspeech-seam-");
  int crossings = 0;
  for (const std::string voice : {"en-us", "en-gb+f4"}) {
    SCOPED_TRACE(voice);
    const std::vector<float> spoken = speech(runOn, voice, scratch.path());
    ASSERT_GT(spoken.size(), 16000u * 30) << "espeak-ng or sox did not run";
    for (const double shift : {1.6, 2.6}) {
      SCOPED_TRACE("shifted by " + std::to_string(shift) + " s");
      std::vector<float> samples(static_cast<std::size_t>(shift * 16000.0), 0.0f);
      samples.insert(samples.end(), spoken.begin(), spoken.end());
      const Heard across = hear(*transcriber.manager, samples);
      // "water" found in the placement itself: a run of the unshifted
      // sentence only to find it would cost a third of the case.
      const auto water = std::find_if(across.words.begin(), across.words.end(), [](const tirlow::Word& word) {
        return normalised(word.text) == std::vector<std::string>{"water"};
      });
      ASSERT_NE(water, across.words.end()) << joined(normalisedWords(across.words));
      const double waterAt = water->start;
      // The same audio, 5 s either side of "water", alone.
      const double from = std::max(0.0, waterAt - 5.0);
      const double to = waterAt + 5.0;
      const std::vector<float> excerpt(samples.begin() + static_cast<std::ptrdiff_t>(from * 16000.0),
                                       samples.begin() + static_cast<std::ptrdiff_t>(to * 16000.0));
      // Under one window's 15 s: decoded whole, without windows to report.
      const Heard alone = hear(*transcriber.manager, excerpt);
      ASSERT_TRUE(alone.windows.empty());
      std::vector<tirlow::Word> aloneWords = alone.words;
      for (auto& word : aloneWords) {
        word.start += from;
        word.end += from;
      }
      // Words clear of the excerpt's cut edges.
      const std::vector<std::string> middle = normalisedWords(aloneWords, from + 1.5, to - 1.5);
      const std::vector<std::string> all = normalisedWords(across.words);
      std::string overlaps;
      for (std::size_t i = 1; i < across.windows.size(); ++i) {
        char overlap[64];
        std::snprintf(overlap, sizeof overlap, " %.2f-%.2f", across.windows[i].start, across.windows[i - 1].end);
        overlaps += overlap;
        if (across.windows[i].start < waterAt && across.windows[i - 1].end > waterAt + 0.8)
          ++crossings;
      }
      std::printf("%s shifted %.1f s, \"water\" at %.2f s, windows overlapping%s\n  alone: %s\n  across: %s\n",
                  voice.c_str(), shift, waterAt, overlaps.c_str(), joined(middle).c_str(),
                  joined(all).c_str());
      EXPECT_TRUE(holdsRun(all, middle)) << "alone: " << joined(middle) << "\nacross: " << joined(all);
      EXPECT_TRUE(holdsRun(all, {"water", "wheel"})) << joined(all);
    }
  }
  // Two windows' overlap lay over "water wheel" in some of the placements.
  EXPECT_GT(crossings, 0);
}

}  // namespace
