// The English alignment pack built from its maker's real checkpoint, on
// speech of known text: espeak-ng sentences separated by pauses of known
// length, so each sentence's first and last audible sample is known. The
// words reach the aligner with edges 150 ms inside the truth, as a
// recogniser's might; the aligned first and last word of each sentence must
// land on the sentence's edges (median error at most 60 ms per voice).
//
// The checkpoint is fetched once into the user's cache
// ($XDG_CACHE_HOME/tirlow/hub/…, verified by size and SHA-256); when the
// model hub does not answer, the tests are reported as not run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TirlowEngine/Analysis/CtcAligner.h"
#include "TirlowEngine/LanguagePacks/Layout.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using tirlow::CTCAligner;
using tirlow::Word;

constexpr const char* repository = "facebook/wav2vec2-base-960h";
constexpr const char* commit = "22aad52d435eb6dbaf354bdad9b0da84ce7d6156";

struct HubFile {
  const char* path;
  std::int64_t bytes;
  const char* sha256;
};
const HubFile checkpointFiles[] = {
    {"config.json", 1596, "d3ec255c063d9f95057b553b19c20135b259875834a4fe9deb218a6be25b4cf3"},
    {"preprocessor_config.json", 159, "b225d617c025463b9e157e06afea8b90dc7078fc70b013c533328423e0486b4a"},
    {"vocab.json", 291, "19727f8944fe6459fc3f240ae2c198395b740f6a029bd23e06656266b83bcf64"},
    {"README.md", 4431, "fc52a0adfa64e446800f9944c6cf9b90da3127aba548860ea5714516ec8c18c7"},
    {"model.safetensors", 377607901, "8aa76ab2243c81747a1f832954586bc566090c83a0ac167df6f31f0fa917d74a"},
};

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

bool verified(const fs::path& file, const HubFile& expected) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  if (static_cast<std::int64_t>(fs::file_size(file, error)) != expected.bytes || error) return false;
  return platform::Sha256::hex(platform::sha256OfFile(file)) == expected.sha256;
}

// The checkpoint's folder in the cache, fetched where missing; the reason
// when the hub does not serve it.
std::string fetchCheckpoint(fs::path& folder) {
  const char* cache = std::getenv("TIRLOW_USER_CACHE_HOME");
  if (cache == nullptr || *cache == '\0') return "no cache folder ($XDG_CACHE_HOME or $HOME) to keep the download in";
  folder = fs::path(cache) / "tirlow" / "hub" / repository / commit;
  fs::create_directories(folder);
  for (const HubFile& file : checkpointFiles) {
    const fs::path target = folder / file.path;
    if (verified(target, file)) continue;
    const fs::path part = folder / (std::string(file.path) + ".part");
    std::error_code error;
    if (fs::exists(part, error) && static_cast<std::int64_t>(fs::file_size(part, error)) >= file.bytes) {
      fs::remove(part, error);  // a complete part that did not verify
    }
    const std::string url =
        std::string("https://huggingface.co/") + repository + "/resolve/" + commit + "/" + file.path;
    const std::string command = "curl -sSfL --retry 2 --connect-timeout 20 -C - -o " + shellQuoted(part) + " " +
                                shellQuoted(url) + " 2>" + shellQuoted(folder / "curl-error.txt");
    if (std::system(command.c_str()) != 0) {
      std::ifstream in(folder / "curl-error.txt");
      std::string reason;
      std::getline(in, reason);
      return std::string("the model hub did not serve ") + repository + "/" + file.path + " (" + reason + ")";
    }
    if (!verified(part, file)) {
      fs::remove(part, error);
      return std::string("the hub's ") + file.path + " does not match its pinned size and SHA-256";
    }
    fs::rename(part, target);
  }
  return {};
}

struct Sentence {
  std::string text;
  double start = 0;  // seconds: first and last audible sample
  double end = 0;
};

const char* const sentenceTexts[] = {
    "The old lighthouse keeper climbed the stairs every evening.",
    "Rain fell on the quiet village for three long days.",
    "She packed her bag and walked down to the harbour.",
    "A small boat waited near the end of the wooden pier.",
    "Nobody knew where the strange music was coming from.",
    "The children ran across the field to meet their father.",
    "He wrote a long letter and never sent it.",
    "The market opens early on the first morning of the week.",
    "Bright lanterns hung above the narrow street.",
    "They talked about the journey until the fire went out.",
    "The garden was full of roses and tall green grass.",
    "Every answer led to another difficult question.",
};
// Pauses before each sentence, in seconds.
const double pauses[] = {1.0, 0.8, 1.3, 0.9, 1.6, 1.1, 0.85, 1.4, 1.0, 1.2, 0.95, 1.5};

struct Recording {
  std::vector<float> samples;  // 16 kHz
  std::vector<Sentence> sentences;
};

// The first and last sample louder than the threshold.
std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& x) {
  constexpr float threshold = 0.01f;
  std::size_t first = 0, last = x.size();
  while (first < x.size() && std::fabs(x[first]) < threshold) ++first;
  while (last > first && std::fabs(x[last - 1]) < threshold) --last;
  return {first, last};
}

Recording record(const std::string& voice) {
  tirlow::testing::ToolFolder tools;
  Recording r;
  for (std::size_t i = 0; i < std::size(sentenceTexts); ++i) {
    const fs::path wav = tools.path("sentence.wav");
    tools.run("espeak-ng -v " + voice + " -w " + shellQuoted(wav) + " " + shellQuoted(sentenceTexts[i]));
    const std::vector<float> speech = tools.soxConvert(wav, 16000, 1)[0];
    const auto [first, last] = audibleSpan(speech);
    r.samples.insert(r.samples.end(), static_cast<std::size_t>(pauses[i] * 16000), 0.0f);
    Sentence s;
    s.text = sentenceTexts[i];
    s.start = static_cast<double>(r.samples.size()) / 16000.0;
    r.samples.insert(r.samples.end(), speech.begin() + static_cast<std::ptrdiff_t>(first),
                     speech.begin() + static_cast<std::ptrdiff_t>(last));
    s.end = static_cast<double>(r.samples.size()) / 16000.0;
    r.sentences.push_back(s);
  }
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
      words.emplace_back(texts[k], from + step * static_cast<double>(k), from + step * static_cast<double>(k + 1),
                         0.9f, false, 0);
    }
  }
  return words;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
    if (best != previous && best != c.blank) text += best == c.wordDelimiter ? " " : names[static_cast<std::size_t>(best)];
    previous = best;
  }
  return text;
}

// Word error rate of `heard` against `said`, both upper-case words.
double wordErrorRate(const std::string& said, const std::string& heard) {
  const auto split = [](const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char ch : text) {
      if (std::isalpha(static_cast<unsigned char>(ch)) || ch == '\'') {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      } else if (!word.empty()) {
        words.push_back(word);
        word.clear();
      }
    }
    if (!word.empty()) words.push_back(word);
    return words;
  };
  const auto a = split(said), b = split(heard);
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<double>(row[b.size()]) / static_cast<double>(a.size());
}

class RealSpeechAligner : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    skipReason_ = new std::string(fetchCheckpoint(*(checkpoint_ = new fs::path)));
    if (!skipReason_->empty()) return;
    packs_ = new platform::PrivateTempFolder(platform::PrivateTempFolder::create("align-en-real-"));
    const fs::path version = packs_->path() / "models" / "align-en" / "packs" / "align-en" / "1.0";
    fs::create_directories(version);
    const auto started = std::chrono::steady_clock::now();
    const std::string command = shellQuoted(TIRLOW_ALIGN_EN_CONVERTER) + " --source " + shellQuoted(*checkpoint_) +
                                " --out " + shellQuoted(version) + " >/dev/null";
    convertStatus_ = std::system(command.c_str());
    conversionSeconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    tirlow::Layout::writeMarker(packs_->path() / "models" / "align-en", {"1.0"});
  }
  static void TearDownTestSuite() {
    delete packs_;
    packs_ = nullptr;
  }
  void SetUp() override {
    if (!skipReason_->empty()) GTEST_SKIP() << *skipReason_;
    ASSERT_EQ(convertStatus_, 0) << "the converter failed";
  }
  static fs::path modelsRoot() { return packs_->path() / "models"; }

  static inline std::string* skipReason_ = nullptr;
  static inline fs::path* checkpoint_ = nullptr;
  static inline platform::PrivateTempFolder* packs_ = nullptr;
  static inline int convertStatus_ = -1;
  static inline double conversionSeconds_ = 0;
};

TEST_F(RealSpeechAligner, WordEdgesLandOnKnownSentenceEdges) {
  std::printf("  conversion: %.1f s\n", conversionSeconds_);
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
    const std::vector<Word> aligned = aligner.align(given, recording.samples);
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
      const auto lo = static_cast<std::size_t>((s.start - 0.2) * 16000);
      const auto hi = static_cast<std::size_t>((s.end + 0.2) * 16000);
      const auto heard = aligner.model(std::span<const float>(recording.samples).subspan(lo, hi - lo));
      heardErrors += wordErrorRate(s.text, greedyText(heard, aligner.contract));
    }
    const double wer = heardErrors / static_cast<double>(recording.sentences.size());
    const double medianError = median(errors);
    std::printf(
        "  %-9s median edge error %.1f ms, worst %.1f ms (median shift: starts %+.1f ms, ends %+.1f ms); "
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

}  // namespace
