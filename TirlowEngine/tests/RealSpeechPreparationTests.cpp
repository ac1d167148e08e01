// The whole preparation on real packs: the recogniser and English alignment
// packs converted from their makers' published checkpoints, installed in a
// models folder beside the generated speaker pack, and the engine's Preparer
// run on espeak-ng recordings of a known text, one per voice: sentences
// separated by pauses of known length, so that every sentence's first and
// last audible sample is known. Per voice the transcript's word error rate
// and the aligned words' distance from the sentence edges are held.
//
// The checkpoints come from the model hub once (verified by size and
// SHA-256, kept under $XDG_CACHE_HOME/tirlow/hub); the converted packs are
// kept in the build tree under a key of checkpoint and converter, so that a
// second run fetches and converts nothing. Where the hub does not answer,
// the cases are skipped with the reason and ctest reports them as not run.
//
// TIRLOW_REALSPEECH_MINUTES sets the total length of the recordings (both
// voices together; 10 by default).
#include <gtest/gtest.h>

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
#include "TirlowEngine/Preparing/Preparer.h"
#include "TirlowEngine/tests/PreparingSupport.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"

namespace {

namespace fs = std::filesystem;
using tirlow::Word;

struct HubFile {
  const char* path;
  std::int64_t bytes;
  const char* sha256;
};

struct Checkpoint {
  const char* repository;
  const char* commit;
  std::vector<HubFile> files;
};

const Checkpoint recogniserCheckpoint{
    "nvidia/parakeet-tdt-0.6b-v3",
    "541d1f99c6b0c3cd0b11a95167540bb8edefd82b",
    {
        {"README.md", 42888, "7a4306a43f395e3a716e77f1d81c03db18a0a355d7b566bb1d6307213ba0302b"},
        {"config.json", 1153, "e747b85e1bdfd300c8b8ac63bac8dd5221f8fe9bc275b48d06c735fcd6971b6e"},
        {"processor_config.json", 392, "8346a93a3b987fa1dec57a78f045cd0817d21786589a5a096b41a57a446fd1d7"},
        {"tokenizer.json", 1159960, "bd321b096832a3f270bd3b2a88823957920f1a5c5ada71114a26ea729d0cbe91"},
        {"model.safetensors", 2508311120, "3a2026366188c8c68598edbbff92f8d11590a08e0ae2e6775544e7b07d6a5e11"},
    }};

const Checkpoint alignerCheckpoint{
    "facebook/wav2vec2-base-960h",
    "22aad52d435eb6dbaf354bdad9b0da84ce7d6156",
    {
        {"config.json", 1596, "d3ec255c063d9f95057b553b19c20135b259875834a4fe9deb218a6be25b4cf3"},
        {"preprocessor_config.json", 159, "b225d617c025463b9e157e06afea8b90dc7078fc70b013c533328423e0486b4a"},
        {"vocab.json", 291, "19727f8944fe6459fc3f240ae2c198395b740f6a029bd23e06656266b83bcf64"},
        {"README.md", 4431, "fc52a0adfa64e446800f9944c6cf9b90da3127aba548860ea5714516ec8c18c7"},
        {"model.safetensors", 377607901, "8aa76ab2243c81747a1f832954586bc566090c83a0ac167df6f31f0fa917d74a"},
    }};

std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

std::string sha256Hex(const fs::path& file) { return platform::Sha256::hex(platform::sha256OfFile(file)); }

bool verified(const fs::path& file, const HubFile& expected) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  if (static_cast<std::int64_t>(fs::file_size(file, error)) != expected.bytes || error) return false;
  return sha256Hex(file) == expected.sha256;
}

// What went wrong getting a checkpoint.
struct FetchFailure {
  bool hubSilent = false;  // a skip: the hub did not answer
  std::string reason;
};

// The checkpoint's folder in the user's cache, fetched (resumed) where a
// file is missing.
std::optional<FetchFailure> fetch(const Checkpoint& checkpoint, fs::path& folder) {
  const char* cache = std::getenv("TIRLOW_USER_CACHE_HOME");
  if (cache == nullptr || *cache == '\0') {
    return FetchFailure{true, "no cache folder ($XDG_CACHE_HOME or $HOME) to keep the download in"};
  }
  folder = fs::path(cache) / "tirlow" / "hub" / checkpoint.repository / checkpoint.commit;
  fs::create_directories(folder);
  for (const HubFile& file : checkpoint.files) {
    const fs::path target = folder / file.path;
    if (verified(target, file)) continue;
    const fs::path part = folder / (std::string(file.path) + ".part");
    std::error_code error;
    if (fs::exists(part, error) && static_cast<std::int64_t>(fs::file_size(part, error)) >= file.bytes) {
      fs::remove(part, error);  // complete, yet it did not verify
    }
    // The hub the application uses ($MODEL_REGISTRY_URL where set).
    const std::string url = dezerezizi::ModelRegistry::baseURL() + "/" + checkpoint.repository + "/resolve/" +
                            checkpoint.commit + "/" + file.path;
    const fs::path errors = folder / "curl-error.txt";
    const std::string command = "curl -sSfL --retry 2 --connect-timeout 20 -C - -o " + shellQuoted(part) + " " +
                                shellQuoted(url) + " 2>" + shellQuoted(errors);
    if (std::system(command.c_str()) != 0) {
      std::ifstream in(errors);
      std::string reason;
      std::getline(in, reason);
      return FetchFailure{true, std::string("the model hub did not serve ") + checkpoint.repository + "/" +
                                    file.path + " (" + reason + ")"};
    }
    if (!verified(part, file)) {
      fs::remove(part, error);
      return FetchFailure{false, std::string("the hub's ") + checkpoint.repository + "/" + file.path +
                                     " does not match its pinned size and SHA-256"};
    }
    fs::rename(part, target);
  }
  return std::nullopt;
}

// A pack as the store installs it: the converter's output at `content`
// inside the pack folder, the marker written last. The key (checkpoint and
// converter files) is kept beside, so a changed converter converts anew.
struct PackBuild {
  std::string id;
  fs::path content;  // relative to the pack folder
  std::string converter;  // the command before --source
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
  // Converted aside, then moved into place whole.
  const fs::path staging = root / (".staging-" + build.id);
  std::error_code error;
  fs::remove_all(staging, error);
  fs::create_directories(staging / build.content);
  const fs::path log = root / (build.id + "-conversion.log");
  const auto started = std::chrono::steady_clock::now();
  const std::string command = build.converter + " --source " + shellQuoted(source) + " --out " +
                              shellQuoted(staging / build.content) + " >" + shellQuoted(log) + " 2>&1";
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

// Plain words without numerals or names espeak-ng might spell out.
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
    "My brother fixed the kitchen door with a borrowed hammer.",
    "The train was late because of snow on the line.",
    "We found a quiet table near the back of the cafe.",
    "The teacher asked the class to read the story again.",
    "A cold wind blew across the hills all afternoon.",
    "Her grandmother kept a box of old photographs under the bed.",
    "The river rose quickly after the heavy storm.",
    "He forgot his umbrella on the bus this morning.",
    "The baker sold fresh bread to the first customers.",
    "Please close the window before you leave the room.",
    "The museum will show paintings from many different countries.",
    "A young fox crossed the road in front of our car.",
    "The meeting ended sooner than anyone had expected.",
    "She planted tomatoes and beans in the small garden.",
    "The doctor told him to rest for a few days.",
    "Our neighbours invited us to dinner on Friday evening.",
    "The library has a new room for quiet study.",
    "They painted the fence white during the summer holidays.",
    "The captain looked at the sky and turned the ship around.",
    "I could hear the birds singing outside my window.",
    "The farmer moved his sheep to the higher field.",
    "A warm cup of tea helped her feel much better.",
    "The workers finished the new bridge before winter.",
    "He practised the piano every day after school.",
    "The city looked beautiful under the falling snow.",
    "We walked along the beach and collected shells.",
    "The shop on the corner closes at noon on Sundays.",
    "Nobody wanted to leave the party so early.",
    "The cat slept in the sun on the kitchen floor.",
    "Her voice was calm and clear on the telephone.",
    "The path through the forest was dark and narrow.",
    "They waited for the bus in the pouring rain.",
    "The soup needed more salt and a little pepper.",
    "An old clock ticked loudly in the empty hall.",
    "The students cleaned the classroom before the holiday.",
    "My sister learned to swim when she was very young.",
    "The mountain road was closed because of falling rocks.",
    "He kept his promise and returned the book on time.",
    "The orchestra played softly while the guests arrived.",
    "A heavy fog covered the valley in the morning.",
    "The children built a castle out of sand and stones.",
    "She carried the letters to the post office herself.",
    "The wind turned the pages of the open book.",
    "Our train crossed the border late at night.",
    "The dog barked at every person who walked past.",
    "They opened a small bakery in the centre of town.",
    "The moon rose slowly over the silent lake.",
    "He spent the whole weekend repairing his bicycle.",
    "The nurse checked on the patients every hour.",
    "A group of friends met at the station after work.",
    "The roof leaked whenever it rained for long.",
    "She wore a blue coat and a warm woollen hat.",
    "The farmers hoped for better weather in the spring.",
    "The kettle whistled loudly on the old stove.",
    "We listened to the radio while we cooked dinner.",
    "The little boy lost his shoe in the deep mud.",
    "The hotel stood on a hill above the sea.",
    "Everyone laughed when the clown fell off his chair.",
    "The pilot spoke calmly as the plane began to land.",
    "Fresh apples filled the baskets at the market.",
    "The writer worked late into the night on her novel.",
    "A gentle breeze moved the curtains in the bedroom.",
    "The office was silent after everyone had gone home.",
    "He carried the heavy boxes up the narrow stairs.",
    "The flowers in the park bloomed early this year.",
    "They sailed across the bay in a small wooden boat.",
    "The singer thanked the audience for coming.",
    "Snow covered the roofs of the houses by the river.",
};

// Pauses before each sentence, in seconds: never shorter than 0.8.
const double pauses[] = {1.0, 0.8, 1.3, 0.9, 1.6, 1.1, 0.85, 1.4, 1.0, 1.2, 0.95, 1.5, 0.9};

struct Sentence {
  std::string text;
  double start = 0;  // seconds: the first and last audible sample
  double end = 0;
};

struct Recording {
  std::vector<float> samples;  // 16 kHz
  std::vector<Sentence> sentences;
};

std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& x) {
  constexpr float threshold = 0.01f;
  std::size_t first = 0, last = x.size();
  while (first < x.size() && std::fabs(x[first]) < threshold) ++first;
  while (last > first && std::fabs(x[last - 1]) < threshold) --last;
  return {first, last};
}

// Sentences from `offset` on (cycling) until the recording lasts `seconds`.
Recording record(const std::string& espeakVoice, std::size_t offset, double seconds) {
  tirlow::testing::ToolFolder tools;
  Recording r;
  constexpr std::size_t count = std::size(sentenceTexts);
  for (std::size_t i = 0; static_cast<double>(r.samples.size()) / 16000.0 < seconds - 1.0; ++i) {
    const char* text = sentenceTexts[(offset + i) % count];
    const fs::path wav = tools.path("sentence.wav");
    tools.run("espeak-ng -v " + espeakVoice + " -w " + shellQuoted(wav) + " " + shellQuoted(text));
    const std::vector<float> speech = tools.soxConvert(wav, 16000, 1)[0];
    const auto [first, last] = audibleSpan(speech);
    r.samples.insert(r.samples.end(), static_cast<std::size_t>(pauses[i % std::size(pauses)] * 16000), 0.0f);
    Sentence s;
    s.text = text;
    s.start = static_cast<double>(r.samples.size()) / 16000.0;
    r.samples.insert(r.samples.end(), speech.begin() + static_cast<std::ptrdiff_t>(first),
                     speech.begin() + static_cast<std::ptrdiff_t>(last));
    s.end = static_cast<double>(r.samples.size()) / 16000.0;
    r.sentences.push_back(s);
  }
  r.samples.insert(r.samples.end(), 16000, 0.0f);
  return r;
}

// Lower-case words of letters and apostrophes.
std::vector<std::string> normalised(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (unsigned char c : text + " ") {
    if (std::isalpha(c) || c == '\'' || c >= 0x80) {
      word += static_cast<char>(std::tolower(c));
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  return words;
}

double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
  std::vector<std::size_t> row(hypothesis.size() + 1);
  for (std::size_t j = 0; j <= hypothesis.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= reference.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= hypothesis.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (reference[i - 1] == hypothesis[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return static_cast<double>(row[hypothesis.size()]) / static_cast<double>(std::max<std::size_t>(reference.size(), 1));
}

double median(std::vector<double> v) {
  if (v.empty()) return INFINITY;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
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
  return 10;
}

struct Voice {
  const char* name;
  const char* espeak;  // espeak-ng takes a variant after a voice's file name
  std::size_t firstSentence;
};

class RealSpeechPreparation : public ::testing::TestWithParam<Voice> {
 protected:
  static void SetUpTestSuite() {
    state_ = new State;
    fs::path recogniserSource, alignerSource;
    for (const auto& [checkpoint, folder] :
         {std::pair{&recogniserCheckpoint, &recogniserSource}, std::pair{&alignerCheckpoint, &alignerSource}}) {
      if (auto failure = fetch(*checkpoint, *folder)) {
        (failure->hubSilent ? state_->skipReason : state_->failure) = failure->reason;
        return;
      }
    }
    const fs::path root = fs::path(TIRLOW_BINARY_DIR) / "realspeech-models";
    fs::create_directories(root);
    const fs::path asrConverter = TIRLOW_ASR_CONVERTER;
    const PackBuild recogniser{
        "asr-parakeet-v3",
        fs::path("hf") / "Zoviva" / "parakeet-tdt-0.6b-v3-coreml" / "resolve" / recogniserCheckpoint.commit,
        "/usr/bin/python3 -B " + shellQuoted(asrConverter),
        {asrConverter, asrConverter.parent_path() / "conformer_graphs.py",
         asrConverter.parent_path() / "tone_script.py"}};
    const PackBuild aligner{"align-en", fs::path("packs") / "align-en" / "1.0",
                            shellQuoted(TIRLOW_ALIGN_EN_CONVERTER), {fs::path(TIRLOW_ALIGN_EN_CONVERTER)}};
    for (const auto& [build, source, commit] :
         {std::tuple{&recogniser, &recogniserSource, recogniserCheckpoint.commit},
          std::tuple{&aligner, &alignerSource, alignerCheckpoint.commit}}) {
      const Conversion conversion = install(*build, *source, commit, root);
      if (!conversion.failure.empty()) {
        state_->failure = conversion.failure;
        return;
      }
      if (conversion.converted) {
        std::printf("  %s: converted in %.1f s\n", build->id.c_str(), conversion.seconds);
      } else {
        std::printf("  %s: kept from an earlier run, nothing converted\n", build->id.c_str());
      }
    }
    // The speaker pack stays the generated one.
    const fs::path diarizer = root / "diarizer";
    std::error_code error;
    fs::remove_all(diarizer, error);
    fs::copy(fs::path(TIRLOW_SCRIPTED_MODELS_ROOT) / "diarizer", diarizer, fs::copy_options::recursive);
    state_->modelsRoot = root;
  }
  static void TearDownTestSuite() {
    delete state_;
    state_ = nullptr;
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
  static inline State* state_ = nullptr;
};

TEST_P(RealSpeechPreparation, TranscribesAndAlignsAKnownText) {
  const Voice& voice = GetParam();
  const Recording recording = record(voice.espeak, voice.firstSentence, recordingMinutes() * 60 / 2);
  const double duration = static_cast<double>(recording.samples.size()) / 16000.0;
  tirlow::testing::Scratch scratch;
  const fs::path track = scratch.path("recording.wav");
  tirlow::testing::writeWav(track, {recording.samples}, 16000);

  resetPeakResident();
  const auto started = std::chrono::steady_clock::now();
  tirlow::Preparer preparer({track}, scratch.path("cache"), state_->modelsRoot, [] { return std::int64_t{1} << 40; });
  auto stream = preparer.start(std::nullopt, false);
  while (stream.receive()) {
  }
  const tirlow::Analysis analysis = preparer.analysis();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double peak = peakResidentMiB();
  EXPECT_EQ(preparer.language(), std::optional<std::string>("en"));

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
    const bool inside = std::any_of(recording.sentences.begin(), recording.sentences.end(), [&](const Sentence& s) {
      return middle > s.start - 0.3 && middle < s.end + 0.3;
    });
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
      "  %s: %.1f s of speech in %zu sentences; word error rate %.1f %% (%zu words heard, %zu said); median "
      "sentence-edge error %.1f ms; %zu words in pauses; prepared in %.1f s (%.1fx real time); peak resident "
      "memory %.0f MiB\n",
      voice.name, duration, recording.sentences.size(), 100 * wer, normalised(heard).size(),
      normalised(reference).size(), 1000 * medianError, wordsInPauses, seconds, duration / seconds, peak);
  EXPECT_LE(wer, 0.20) << heard;
  EXPECT_LE(medianError, 0.060);
  // Silence is not heard as speech.
  EXPECT_LE(static_cast<double>(wordsInPauses), 0.02 * static_cast<double>(words.size()));
  for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].start, words[i].start) << i;
}

// An American man and a British woman, each with their own sentences.
INSTANTIATE_TEST_SUITE_P(Voices, RealSpeechPreparation,
                         ::testing::Values(Voice{"en-us", "en-us", 0}, Voice{"en-gb-f", "gmw/en+f3", 40}),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
