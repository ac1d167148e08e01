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
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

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

}  // namespace
