// What the tests on real speech share: the makers' checkpoints the built-in
// recipes pin, their fetching into the user's cache (verified by size and
// SHA-256, trusted again while unchanged), the espeak-ng recordings of known
// sentences with known pauses, and the word error rate.
#pragma once

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "TirlowEngine/LanguagePacks/PackRecipe.h"
#include "TirlowEngine/tests/SignalFixtures.h"
#include "platform/foundation/Crypto/Sha256.h"

namespace tirlow::realspeech {

namespace fs = std::filesystem;

// The pin table is the built-in recipes: each real pack is built from the
// checkpoint its recipe pins, as the store builds it for a person.
inline const PackRecipe& recipe(std::string_view id) { return *PackRecipe::find(PackRecipe::builtIn(), id); }

// An flock on `file`, waited for and held while the object lives (the
// kernel lets it go when the process dies): the real-speech programs run
// side by side and share the user's checkpoint cache and built packs.
class HeldLock {
 public:
  explicit HeldLock(const fs::path& file) {
    fs::create_directories(file.parent_path());
    fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw std::runtime_error("cannot open the lock " + file.string() + ": " + std::strerror(errno));
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno == EINTR) continue;
      const int error = errno;
      ::close(fd_);
      throw std::runtime_error("cannot lock " + file.string() + ": " + std::strerror(error));
    }
  }
  ~HeldLock() { ::close(fd_); }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  int fd_ = -1;
};

inline std::string shellQuoted(const fs::path& p) { return "'" + p.string() + "'"; }

inline std::string sha256Hex(const fs::path& file) { return platform::Sha256::hex(platform::sha256OfFile(file)); }

// What stat tells of a file that changes with its content: device, inode,
// size and the times of its last write and status change (nanoseconds).
struct FileStat {
  std::string stamp;
  std::chrono::nanoseconds changed{0};  // the status change time, since the epoch
};

inline std::optional<FileStat> fileStat(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  FileStat result;
  result.stamp = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " " + std::to_string(st.st_size) +
                 " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + " " +
                 std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
  result.changed = std::chrono::seconds(st.st_ctim.tv_sec) + std::chrono::nanoseconds(st.st_ctim.tv_nsec);
  return result;
}

// The clock the kernel stamps files with.
inline std::chrono::nanoseconds fileClockNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Where a file's digest is kept with its stamp once it was found right.
inline fs::path verifiedStampFile(const fs::path& file) { return file.string() + ".verified"; }

// Records that `file`, as `stamp` describes it, has the expected digest.
inline void recordVerified(const fs::path& file, const ModelFile& expected, const std::string& stamp) {
  const fs::path stampFile = verifiedStampFile(file);
  const fs::path temporary = stampFile.string() + ".part";
  { std::ofstream(temporary, std::ios::trunc) << expected.sha256 << " " << stamp << "\n"; }
  std::error_code error;
  fs::rename(temporary, stampFile, error);
}

// A file of the pinned size and SHA-256. Hashing a checkpoint reads
// gigabytes, so a file found right is trusted again while its stamp is the
// one recorded then: any write, rename or copy changes it (the status change
// time at least). The kernel's file times are coarse, so a stamp is recorded
// only for a file last changed `settled` before: a change within the same
// tick as the recorded one would leave the stamp as it was.
inline bool verified(const fs::path& file, const ModelFile& expected,
                     std::chrono::nanoseconds settled = std::chrono::seconds(1)) {
  const auto before = fileStat(file);
  if (!before) return false;
  std::error_code error;
  if (static_cast<std::int64_t>(fs::file_size(file, error)) != expected.bytes || error) return false;
  const fs::path stampFile = verifiedStampFile(file);
  {
    std::ifstream in(stampFile);
    std::string kept;
    if (std::getline(in, kept) && kept == expected.sha256 + " " + before->stamp) return true;
  }
  if (sha256Hex(file) != expected.sha256) {
    fs::remove(stampFile, error);
    return false;
  }
  const auto after = fileStat(file);
  if (after && after->stamp == before->stamp && after->changed + settled < fileClockNow()) {
    recordVerified(file, expected, after->stamp);
  }
  return true;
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
inline std::optional<fs::path> cacheFolder(const HubSource& checkpoint) {
  const auto cache = userCacheFolder();
  if (!cache) return std::nullopt;
  return *cache / "hub" / checkpoint.repository / checkpoint.commit;
}

// What went wrong getting a checkpoint.
struct FetchFailure {
  bool hubSilent = false;  // a skip: the hub did not answer
  std::string reason;
};

// The one fetch path: the checkpoint's folder in the user's cache, its
// missing files fetched (resumed) by curl from the hub the application uses
// ($MODEL_REGISTRY_URL where set).
inline std::optional<FetchFailure> fetch(const HubSource& checkpoint, fs::path& folder) {
  const auto cache = cacheFolder(checkpoint);
  if (!cache) return FetchFailure{true, noCacheReason};
  folder = *cache;
  fs::create_directories(folder);
  // One fetch of a checkpoint at a time: two would resume the same part files.
  const HeldLock lock(folder.string() + ".lock");
  const auto hub = *platform::net::Url::parse(dezerezizi::ModelRegistry::baseURL());
  for (const ModelFile& file : checkpoint.files) {
    const fs::path target = folder / file.path;
    if (verified(target, file)) continue;
    const fs::path part = folder / (file.path + ".part");
    std::error_code error;
    if (fs::exists(part, error) && static_cast<std::int64_t>(fs::file_size(part, error)) >= file.bytes) {
      fs::remove(part, error);  // complete, yet it did not verify
    }
    const fs::path errors = folder / "curl-error.txt";
    const std::string command = "curl -sSfL --retry 2 --connect-timeout 20 -C - -o " + shellQuoted(part) + " " +
                                shellQuoted(checkpoint.fileURL(hub, file).absoluteString()) + " 2>" +
                                shellQuoted(errors);
    if (std::system(command.c_str()) != 0) {
      std::ifstream in(errors);
      std::string reason;
      std::getline(in, reason);
      return FetchFailure{true, "the model hub did not serve " + checkpoint.repository + "/" + file.path + " (" +
                                    reason + ")"};
    }
    if (!verified(part, file)) {
      fs::remove(part, error);
      return FetchFailure{false, "the hub's " + checkpoint.repository + "/" + file.path +
                                     " does not match its pinned size and SHA-256"};
    }
    fs::rename(part, target);
    fs::remove(verifiedStampFile(part), error);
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

// The audible part of the sentence spoken by the espeak-ng voice. espeak-ng
// and sox give the same samples every time, so each voice's sentence is
// spoken once a program: the made recordings and conversations say the same
// sentences in the same voices over and over.
inline std::vector<float> spokenSentence(const tirlow::testing::ToolFolder& tools, const std::string& espeakVoice,
                                         const char* text) {
  static std::mutex mutex;
  static std::map<std::string, std::vector<float>, std::less<>> spoken;
  const std::string key = espeakVoice + '\n' + text;
  {
    const std::lock_guard lock(mutex);
    if (const auto at = spoken.find(key); at != spoken.end()) return at->second;
  }
  const fs::path wav = tools.path("sentence.wav");
  tools.run("espeak-ng -v " + espeakVoice + " -w " + shellQuoted(wav) + " " + shellQuoted(text));
  const std::vector<float> speech = tools.soxConvert(wav, 16000, 1)[0];
  const auto [first, last] = audibleSpan(speech);
  std::vector<float> audible(speech.begin() + static_cast<std::ptrdiff_t>(first),
                             speech.begin() + static_cast<std::ptrdiff_t>(last));
  const std::lock_guard lock(mutex);
  return spoken.try_emplace(key, std::move(audible)).first->second;
}

// Appends `pause` seconds of silence, then the audible part of the sentence
// spoken by the espeak-ng voice.
inline void appendSentence(const tirlow::testing::ToolFolder& tools, Recording& r, const std::string& espeakVoice,
                           const char* text, double pause) {
  const std::vector<float> speech = spokenSentence(tools, espeakVoice, text);
  r.samples.insert(r.samples.end(), static_cast<std::size_t>(pause * 16000), 0.0f);
  Sentence s;
  s.text = text;
  s.start = static_cast<double>(r.samples.size()) / 16000.0;
  r.samples.insert(r.samples.end(), speech.begin(), speech.end());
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
