// What the tests on real speech share: the makers' pinned checkpoints and
// their fetching into the user's cache (verified by size and SHA-256), the
// espeak-ng recordings of known sentences with known pauses, and the word
// error rate.
#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Crypto/Sha256.h"

namespace tirlow::realspeech {

namespace fs = std::filesystem;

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

inline const Checkpoint recogniserCheckpoint{
    "nvidia/parakeet-tdt-0.6b-v3",
    "541d1f99c6b0c3cd0b11a95167540bb8edefd82b",
    {
        {"README.md", 42888, "7a4306a43f395e3a716e77f1d81c03db18a0a355d7b566bb1d6307213ba0302b"},
        {"config.json", 1153, "e747b85e1bdfd300c8b8ac63bac8dd5221f8fe9bc275b48d06c735fcd6971b6e"},
        {"processor_config.json", 392, "8346a93a3b987fa1dec57a78f045cd0817d21786589a5a096b41a57a446fd1d7"},
        {"tokenizer.json", 1159960, "bd321b096832a3f270bd3b2a88823957920f1a5c5ada71114a26ea729d0cbe91"},
        {"model.safetensors", 2508311120, "3a2026366188c8c68598edbbff92f8d11590a08e0ae2e6775544e7b07d6a5e11"},
    }};

inline const Checkpoint alignerCheckpoint{
    "facebook/wav2vec2-base-960h",
    "22aad52d435eb6dbaf354bdad9b0da84ce7d6156",
    {
        {"config.json", 1596, "d3ec255c063d9f95057b553b19c20135b259875834a4fe9deb218a6be25b4cf3"},
        {"preprocessor_config.json", 159, "b225d617c025463b9e157e06afea8b90dc7078fc70b013c533328423e0486b4a"},
        {"vocab.json", 291, "19727f8944fe6459fc3f240ae2c198395b740f6a029bd23e06656266b83bcf64"},
        {"README.md", 4431, "fc52a0adfa64e446800f9944c6cf9b90da3127aba548860ea5714516ec8c18c7"},
        {"model.safetensors", 377607901, "8aa76ab2243c81747a1f832954586bc566090c83a0ac167df6f31f0fa917d74a"},
    }};

inline std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

// The checkpoint as the store names it to the pack's converter, after the
// folders.
inline std::string converterCheckpoint(std::string_view packId) {
  std::string text;
  for (const auto& argument : tirlow::PackRecipe::find(tirlow::PackRecipe::builtIn(), packId)->checkpointArguments())
    text += " " + shellQuoted(argument);
  return text;
}

inline std::string sha256Hex(const fs::path& file) { return platform::Sha256::hex(platform::sha256OfFile(file)); }

inline bool verified(const fs::path& file, const HubFile& expected) {
  std::error_code error;
  if (!fs::is_regular_file(file, error)) return false;
  if (static_cast<std::int64_t>(fs::file_size(file, error)) != expected.bytes || error) return false;
  return sha256Hex(file) == expected.sha256;
}

inline const char* const noCacheReason = "no cache folder ($XDG_CACHE_HOME or $HOME) to keep the download in";

// Tirlow's folder in the user's own cache (the test program's
// XDG_CACHE_HOME lies in the build tree), for what a second run should not
// fetch or make again.
inline std::optional<fs::path> userCacheFolder() {
  const char* cache = std::getenv("TIRLOW_USER_CACHE_HOME");
  if (cache == nullptr || *cache == '\0') return std::nullopt;
  return fs::path(cache) / "tirlow";
}

// The checkpoint's folder in the user's cache.
inline std::optional<fs::path> cacheFolder(const Checkpoint& checkpoint) {
  const auto cache = userCacheFolder();
  if (!cache) return std::nullopt;
  return *cache / "hub" / checkpoint.repository / checkpoint.commit;
}

// What went wrong getting a checkpoint.
struct FetchFailure {
  bool hubSilent = false;  // a skip: the hub did not answer
  std::string reason;
  const char* file = "";  // the file that failed
};

// The checkpoint's folder in the user's cache, fetched (resumed) by curl
// from `hub` where a file is missing.
inline std::optional<FetchFailure> fetch(const Checkpoint& checkpoint, const std::string& hub, fs::path& folder) {
  const auto cache = cacheFolder(checkpoint);
  if (!cache) return FetchFailure{true, noCacheReason};
  folder = *cache;
  fs::create_directories(folder);
  for (const HubFile& file : checkpoint.files) {
    const fs::path target = folder / file.path;
    if (verified(target, file)) continue;
    const fs::path part = folder / (std::string(file.path) + ".part");
    std::error_code error;
    if (fs::exists(part, error) && static_cast<std::int64_t>(fs::file_size(part, error)) >= file.bytes) {
      fs::remove(part, error);  // complete, yet it did not verify
    }
    const std::string url = hub + "/" + checkpoint.repository + "/resolve/" + checkpoint.commit + "/" + file.path;
    const fs::path errors = folder / "curl-error.txt";
    const std::string command = "curl -sSfL --retry 2 --connect-timeout 20 -C - -o " + shellQuoted(part) + " " +
                                shellQuoted(url) + " 2>" + shellQuoted(errors);
    if (std::system(command.c_str()) != 0) {
      std::ifstream in(errors);
      std::string reason;
      std::getline(in, reason);
      return FetchFailure{
          true,
          std::string("the model hub did not serve ") + checkpoint.repository + "/" + file.path + " (" + reason + ")",
          file.path};
    }
    if (!verified(part, file)) {
      fs::remove(part, error);
      return FetchFailure{false,
                          std::string("the hub's ") + checkpoint.repository + "/" + file.path +
                              " does not match its pinned size and SHA-256",
                          file.path};
    }
    fs::rename(part, target);
  }
  return std::nullopt;
}

// Plain words without numerals or names espeak-ng might spell out.
inline const char* const sentenceTexts[] = {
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
inline const double pauses[] = {1.0, 0.8, 1.3, 0.9, 1.6, 1.1, 0.85, 1.4, 1.0, 1.2, 0.95, 1.5, 0.9};

struct Sentence {
  std::string text;
  double start = 0;  // seconds: the first and last audible sample
  double end = 0;
};

struct Recording {
  std::vector<float> samples;  // 16 kHz
  std::vector<Sentence> sentences;
};

// The first and last sample louder than the threshold.
inline std::pair<std::size_t, std::size_t> audibleSpan(const std::vector<float>& x) {
  constexpr float threshold = 0.01f;
  std::size_t first = 0, last = x.size();
  while (first < x.size() && std::fabs(x[first]) < threshold) ++first;
  while (last > first && std::fabs(x[last - 1]) < threshold) --last;
  return {first, last};
}

// Appends `pause` seconds of silence, then the audible part of the sentence
// spoken by the espeak-ng voice.
inline void appendSentence(const tirlow::testing::ToolFolder& tools, Recording& r, const std::string& espeakVoice,
                           const char* text, double pause) {
  const fs::path wav = tools.path("sentence.wav");
  tools.run("espeak-ng -v " + espeakVoice + " -w " + shellQuoted(wav) + " " + shellQuoted(text));
  const std::vector<float> speech = tools.soxConvert(wav, 16000, 1)[0];
  const auto [first, last] = audibleSpan(speech);
  r.samples.insert(r.samples.end(), static_cast<std::size_t>(pause * 16000), 0.0f);
  Sentence s;
  s.text = text;
  s.start = static_cast<double>(r.samples.size()) / 16000.0;
  r.samples.insert(r.samples.end(), speech.begin() + static_cast<std::ptrdiff_t>(first),
                   speech.begin() + static_cast<std::ptrdiff_t>(last));
  s.end = static_cast<double>(r.samples.size()) / 16000.0;
  r.sentences.push_back(s);
}

// Lower-case words of letters and apostrophes.
inline std::vector<std::string> normalised(const std::string& text) {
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

inline double wordErrorRate(const std::vector<std::string>& reference, const std::vector<std::string>& hypothesis) {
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

inline double median(std::vector<double> v) {
  if (v.empty()) return INFINITY;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace tirlow::realspeech
