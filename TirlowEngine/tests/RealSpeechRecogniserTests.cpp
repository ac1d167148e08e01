// The recogniser pack built from the maker's published files on real
// speech: the files come from the model hub once (resumed, checked by size
// and SHA-256, cached under $XDG_CACHE_HOME), the converter builds the pack
// and the transcriber reads espeak-ng speech of a known text in four voices.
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
#include <future>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "Dezerezizi/ModelRegistry/ModelRegistry.h"
#include "TirlowEngine/Analysis/Transcriber.h"
#include "platform/foundation/Crypto/Sha256.h"
#include "platform/foundation/Files/PrivateTemp.h"
#include "platform/foundation/Net/HttpSession.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* repository = "nvidia/parakeet-tdt-0.6b-v3";
constexpr const char* commit = "541d1f99c6b0c3cd0b11a95167540bb8edefd82b";

struct HubFile {
  const char* path;
  std::int64_t bytes;
  const char* sha256;
};

constexpr HubFile files[] = {
    {"README.md", 42888, "7a4306a43f395e3a716e77f1d81c03db18a0a355d7b566bb1d6307213ba0302b"},
    {"config.json", 1153, "e747b85e1bdfd300c8b8ac63bac8dd5221f8fe9bc275b48d06c735fcd6971b6e"},
    {"processor_config.json", 392, "8346a93a3b987fa1dec57a78f045cd0817d21786589a5a096b41a57a446fd1d7"},
    {"tokenizer.json", 1159960, "bd321b096832a3f270bd3b2a88823957920f1a5c5ada71114a26ea729d0cbe91"},
    {"model.safetensors", 2508311120, "3a2026366188c8c68598edbbff92f8d11590a08e0ae2e6775544e7b07d6a5e11"},
};

// The user's own cache (the test program's XDG_CACHE_HOME lies in the build
// tree), so that a second run fetches nothing.
std::optional<fs::path> cacheFolder() {
  const char* cache = std::getenv("TIRLOW_USER_CACHE_HOME");
  if (cache == nullptr || *cache == '\0') return std::nullopt;
  return fs::path(cache) / "tirlow" / "hub" / repository / commit;
}

bool matches(const fs::path& path, const HubFile& file) {
  std::error_code error;
  return fs::file_size(path, error) == static_cast<std::uintmax_t>(file.bytes) && !error &&
         platform::Sha256::hex(platform::sha256OfFile(path)) == file.sha256;
}

// A file the hub served that is not the pinned one: a failure, not a skip.
std::string& wrongFile() {
  static std::string what;
  return what;
}

// Why the hub could not give the file, when it did not answer; a file that
// arrives and is wrong fails the test instead.
std::optional<std::string> fetch(platform::net::HttpSession& session, const fs::path& folder, const HubFile& file) {
  const fs::path target = folder / file.path;
  if (fs::exists(target) && matches(target, file)) return std::nullopt;
  const fs::path part = folder / (std::string(file.path) + ".part");
  std::error_code error;
  std::int64_t have = fs::exists(part) ? static_cast<std::int64_t>(fs::file_size(part, error)) : 0;
  if (have > file.bytes) {
    fs::remove(part, error);
    have = 0;
  }
  // The hub the application uses ($MODEL_REGISTRY_URL where set).
  platform::net::HttpRequest request(dezerezizi::ModelRegistry::baseURL() + "/" + repository + "/resolve/" + commit +
                                     "/" + file.path);
  request.timeout = 120;
  if (have > 0) request.headers.set("Range", "bytes=" + std::to_string(have) + "-");
  std::ofstream out;
  int status = 0;
  std::exception_ptr failure;
  std::promise<void> finished;
  session.dataTask(request, {.onResponse =
                                 [&](const platform::net::HttpResponse& response) {
                                   status = response.statusCode;
                                   if (status == 206 && have > 0) {
                                     out.open(part, std::ios::binary | std::ios::app);
                                   } else if (status == 200) {
                                     out.open(part, std::ios::binary | std::ios::trunc);
                                   } else {
                                     return platform::net::ResponseDisposition::cancel;
                                   }
                                   return platform::net::ResponseDisposition::allow;
                                 },
                             .onData =
                                 [&](std::span<const std::byte> bytes) {
                                   out.write(reinterpret_cast<const char*>(bytes.data()),
                                             static_cast<std::streamsize>(bytes.size()));
                                 },
                             .onComplete =
                                 [&](std::exception_ptr e) {
                                   failure = e;
                                   finished.set_value();
                                 }});
  finished.get_future().wait();
  out.close();
  if (status != 200 && status != 206) {
    return std::string(file.path) + ": the hub answered " + (status ? std::to_string(status) : "nothing");
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return std::string(file.path) + ": the transfer broke off (" + e.what() + "); a later run resumes it";
    }
  }
  if (!matches(part, file)) {
    // Not kept: the next run fetches it whole again.
    fs::remove(part, error);
    wrongFile() = std::string(file.path) + " arrived with another size or SHA-256 than pinned";
    return std::nullopt;
  }
  fs::rename(part, target);
  return std::nullopt;
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
  return ::pclose(pipe) == 0 ? output : "failed: " + output;
}

std::vector<float> speech(const std::string& text, const std::string& voice, const fs::path& folder) {
  const fs::path txt = folder / (voice + ".txt");
  const fs::path wav = folder / (voice + ".wav");
  const fs::path raw = folder / (voice + ".f32");
  std::ofstream(txt) << text;
  const std::string speak = "espeak-ng -v " + voice + " -f '" + txt.string() + "' -w '" + wav.string() + "'";
  const std::string convert = "sox -R '" + wav.string() + "' -r 16000 -c 1 -e floating-point -b 32 -t raw '" +
                              raw.string() + "'";
  if (std::system(speak.c_str()) != 0 || std::system(convert.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(float));
  return samples;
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

// Plain words, no numerals: about a minute and a half per voice.
constexpr const char* passage =
    "The old lighthouse stood at the end of a narrow path above the harbour. Every evening the keeper climbed the "
    "stairs, cleaned the great lens and lit the lamp before the fishing boats came home. In winter the wind was so "
    "strong that the windows rattled all night, and the keeper wrote long letters to his sister in the city. He told "
    "her about the storms, the birds that rested on the railing, and the ships that passed far out at sea. One "
    "morning a young woman arrived with a bag of tools and a folder of drawings. She explained that the town wanted "
    "to replace the lamp with a modern light that would run by itself. The keeper listened quietly and then offered "
    "her a cup of tea. They spent the afternoon walking around the tower, measuring the walls and talking about the "
    "history of the place. By the time the sun went down they had agreed on a plan. The new light would be "
    "installed in the spring, but the keeper would stay on to look after the building and to welcome visitors who "
    "wanted to learn about the coast. When the work was finished, children from the village school came to see the "
    "tower. The keeper showed them the old lens, explained how the light had guided sailors for more than a "
    "century, and let each of them ring the brass bell by the door. Many years later, people still remembered the "
    "patient man who kept the light burning through the longest nights of the year.";

class RealSpeech : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto cache = cacheFolder();
    if (!cache) {
      skipReason() = "no cache folder ($XDG_CACHE_HOME or $HOME) to keep the download in";
      return;
    }
    const fs::path folder = *cache;
    fs::create_directories(folder);
    platform::net::SessionConfiguration configuration;
    configuration.redirectPolicy = [](const platform::net::HttpResponse&, platform::net::HttpRequest proposed) {
      return std::optional<platform::net::HttpRequest>(std::move(proposed));
    };
    platform::net::HttpSession session(configuration);
    for (const HubFile& file : files) {
      if (auto why = fetch(session, folder, file)) {
        skipReason() = "the model hub does not answer: " + *why;
        return;
      }
      if (!wrongFile().empty()) return;
    }
    modelsRoot() = platform::PrivateTempFolder::create("realspeech-");
    const fs::path pack = modelsRoot()->path() / "asr-parakeet-v3";
    const fs::path out = pack / "hf" / "Zoviva" / "parakeet-tdt-0.6b-v3-coreml" / "resolve" / commit;
    fs::create_directories(out);
    const auto start = std::chrono::steady_clock::now();
    const std::string output = run("/usr/bin/python3 -B '" + std::string(TIRLOW_ASR_CONVERTER) + "' --source '" +
                                   folder.string() + "' --out '" + out.string() + "' 2>&1");
    conversionSeconds() = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    conversionOutput() = output;
    // The largest resident size of a finished child: the converter's (the
    // shell and espeak-ng stay far below it).
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    conversionPeakMiB() = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::ofstream(pack / ".installed") << R"({"version":"1.0"})";
  }
  static void TearDownTestSuite() { modelsRoot().reset(); }

  void SetUp() override {
    if (!skipReason().empty()) GTEST_SKIP() << skipReason();
    ASSERT_TRUE(wrongFile().empty()) << wrongFile();
    ASSERT_FALSE(conversionOutput().starts_with("failed")) << conversionOutput();
    std::printf("conversion: %.1f s, peak resident memory %.0f MiB\n", conversionSeconds(), conversionPeakMiB());
  }

  static std::string& skipReason() {
    static std::string reason;
    return reason;
  }
  static std::optional<platform::PrivateTempFolder>& modelsRoot() {
    static std::optional<platform::PrivateTempFolder> root;
    return root;
  }
  static double& conversionPeakMiB() {
    static double mib = 0;
    return mib;
  }
  static double& conversionSeconds() {
    static double seconds = 0;
    return seconds;
  }
  static std::string& conversionOutput() {
    static std::string output;
    return output;
  }
};

TEST_F(RealSpeech, TranscribesEspeakVoicesOfAKnownText) {
  const tirlow::Transcriber transcriber(modelsRoot()->path());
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
    EXPECT_LE(wer, 0.20) << text;
    // Words lie inside the recording, in order.
    for (std::size_t i = 1; i < words.size(); ++i) EXPECT_LE(words[i - 1].start, words[i].start);
    if (!words.empty()) {
      EXPECT_LE(words.back().end, static_cast<double>(samples.size()) / 16000.0 + 0.1);
    }
  }
}

}  // namespace
