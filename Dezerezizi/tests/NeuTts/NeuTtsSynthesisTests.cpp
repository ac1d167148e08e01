// The NeuTts engine end to end on the generated scripted repository: from an
// empty models root through the local hub, the real model layer, all three
// stages, and the scripted codes read back from the audio's frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdlib>

#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/NeuTts/NeuTtsManager.h"
#include "Dezerezizi/NeuTts/NeuTtsPrompt.h"
#include "Dezerezizi/NeuTts/NeuTtsSynthesizer.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "platform/foundation/Files/WholeFile.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;
namespace C = NeuTtsConstants;

const fs::path neuTtsScriptedRepository = fs::path(NEUTTS_MODELS_DIR) / "scripted/hub/neutts-2e-coreml";

// The scripted language model's codes (code_script.json).
std::vector<int> neuTtsScriptCodes() {
  const auto json = nlohmann::json::parse(testing::readFile(neuTtsScriptedRepository / "code_script.json"));
  // Throws if the key is missing or holds something other than numbers, so a bad script cannot
  // pass as an empty one.
  return json.at("codes").get<std::vector<int>>();
}

// The loudest 50 Hz bin of each 20 ms of audio.
std::vector<int> codesFromFrequencies(const std::vector<float>& samples) {
  std::vector<int> codes;
  // One code spans 480 samples, 20 ms at 24000 Hz. A shorter remainder at the end is ignored.
  for (std::size_t frame = 0; (frame + 1) * 480 <= samples.size(); ++frame) {
    int best = 0;
    // Below any possible power, so bin 1 is taken at first even for silence, and the strict
    // comparison keeps the lower bin on a tie.
    double bestPower = -1;
    // Bins are 50 Hz apart, so 1 to 239 cover 50 to 11950 Hz, just under half the sample rate.
    // Only codes in that range can be read back.
    for (int bin = 1; bin < 240; ++bin) {
      std::complex<double> sum = 0;
      for (int i = 0; i < 480; ++i) {
        // One term of a plain Fourier sum. A tone at 1000 Hz makes exactly 20 turns in a frame, so
        // its terms add up at bin 20 and cancel at the other bins tried.
        sum += static_cast<double>(samples[frame * 480 + i]) * std::polar(1.0, -2.0 * M_PI * bin * i / 480.0);
      }
      if (std::norm(sum) > bestPower) {
        bestPower = std::norm(sum);
        best = bin;
      }
    }
    codes.push_back(best);
  }
  return codes;
}

class NeuTtsSynthesis : public testing::HubFixture {
 protected:
  // Speaks and checks the script comes back from the audio.
  std::vector<float> expectSpoken(NeuTtsManager& manager, std::string_view speaker, std::string_view emotion,
                                  std::uint64_t seed) {
    // The helper is called in loops, so the trace tells which speaker and emotion a failure
    // belongs to.
    SCOPED_TRACE(std::string(speaker) + " " + std::string(emotion));
    const auto audio =
        manager.synthesize("It\u2019s a fine day for a walk by the sea.", speaker, emotion, C::defaultTopK, seed);
    EXPECT_EQ(audio.sampleRate, 24000);
    EXPECT_EQ(audio.samples.size(), script_.size() * 480);
    EXPECT_EQ(codesFromFrequencies(audio.samples), script_);
    return audio.samples;
  }

  std::vector<int> script_ = neuTtsScriptCodes();
};

// Seven sentences, in two tests, cover the four speakers and the seven
// emotions.
TEST_F(NeuTtsSynthesis, EverySpeakerSpeaks) {
  publishPack(Repo::neuTts, neuTtsScriptedRepository);
  NeuTtsManager manager(root_);
  // Speaker i is paired with emotion i, which covers the first four emotions. The manager starts
  // with an empty root, so the first call also downloads and loads.
  for (std::size_t i = 0; i < C::speakers.size(); ++i) expectSpoken(manager, C::speakers[i], C::emotions[i], 7 + i);
  EXPECT_TRUE(logged("NeuTTS-2E models ready"));
}

TEST_F(NeuTtsSynthesis, TheOtherEmotionsSpeakAndTheSameSeedSpeaksTheSameOfflineWithoutARequest) {
  publishPack(Repo::neuTts, neuTtsScriptedRepository);
  NeuTtsManager manager(root_);
  std::vector<float> last;
  // Goes on with emotions 4 to 6 and wraps round the speakers: 4 % 4 = 0, then 1 and 2. The last
  // round uses speaker 2 with seed 7 + 6 = 13, which the offline call repeats.
  for (std::size_t i = C::speakers.size(); i < C::emotions.size(); ++i) {
    last = expectSpoken(manager, C::speakers[i % C::speakers.size()], C::emotions[i], 7 + i);
  }
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  // A new manager holds no models yet, so it must load them from the cache that the first one
  // filled.
  NeuTtsManager offline(root_);
  // Exact equality of the samples: speaker, emotion, text and seed together fix the audio to the
  // last bit.
  EXPECT_EQ(expectSpoken(offline, C::speakers[2], "surprised", 13), last);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_TRUE(logged("NeuTTS-2E assets found in cache at " + (root_ / "neutts-2e").string()));
}

// A cache of the scripted repository with one damaged bundle of the broken
// profile in its place, loaded offline.
class NeuTtsDamagedModels : public NeuTtsSynthesis {};

TEST_F(NeuTtsDamagedModels, AreRefusedByNameAndAFloat16CacheIsTaken) {
  // Prefill's three outputs are checked together, so one message stands for any of them missing
  // and also for a cache that is too short.
  const std::string prefill = "Model output 'logits_last/kv_k/kv_v' missing or has unexpected type";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"prefill-without-logits_last", prefill},
      {"prefill-without-kv_k", prefill},
      {"prefill-without-kv_v", prefill},
      {"short-kv_v", prefill},
      {"int32-logits", "Model output 'unexpected dataType 131104' missing or has unexpected type"},
      {"decode-without-logits", "Model output 'logits' missing or has unexpected type"},
      {"codec-without-audio", "Model output 'audio' missing or has unexpected type"},
      {"float16-kv_k", ""},
  };
  // With the network off, a damaged bundle cannot be replaced by a download and has to be met as
  // it is.
  ModelHub::setOfflineMode(true);
  const fs::path cache = root_ / "neutts-2e";
  for (const auto& [name, message] : cases) {
    SCOPED_TRACE(name);
    // The cache starts afresh for each case, so the damage of one case does not carry over into
    // the next.
    fs::remove_all(cache);
    copyFolder(neuTtsScriptedRepository, cache);
    for (const auto& entry : fs::directory_iterator(fs::path(NEUTTS_MODELS_DIR) / "broken" / name)) {
      // The old bundle is a folder and must go first: copying over it would stop at the first
      // existing file, and files absent from the damaged bundle would stay behind.
      fs::remove_all(cache / entry.path().filename());
      fs::copy(entry.path(), cache / entry.path().filename(), fs::copy_options::recursive);
    }
    NeuTtsManager manager(root_);
    // An empty message marks the bundle that must be accepted and speak the script in full.
    if (message.empty()) {
      expectSpoken(manager, "basil", "neutral", 3);
      continue;
    }
    try {
      manager.synthesize("Hi.", "amber", "neutral", C::defaultTopK, 1);
      ADD_FAILURE() << "spoke";
    } catch (const NeuTtsSynthesizer::SynthesisError& error) {
      EXPECT_EQ(error.localizedDescription(), message);
    }
  }
}

// Every file below a folder, by relative path.
std::map<std::string, std::string> neuTtsFilesOf(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      // Forward-slash relative paths as keys in a sorted map let two trees be compared wherever
      // they lie and in whatever order the file system lists them.
      files[fs::relative(entry.path(), folder).generic_string()] = platform::files::readWholeFile(entry.path());
    }
  }
  return files;
}

TEST(NeuTtsModelsGenerator, WritesTheSameBytesEveryRun) {
  const auto temp = platform::PrivateTempFolder::create("neutts-models-");
  for (const std::string profile : {"scripted", "broken"}) {
    // The single quotes keep paths with spaces together in the shell.
    const std::string command = std::string("'") + MAKE_NEUTTS_MODELS + "' " + profile + " '" +
                                (temp.path() / profile).string() + "' >/dev/null 2>&1";
    // An ASSERT, because after a failed run the folder to compare may not exist, and walking it
    // would throw.
    ASSERT_EQ(std::system(command.c_str()), 0) << profile;
    EXPECT_EQ(neuTtsFilesOf(temp.path() / profile), neuTtsFilesOf(fs::path(NEUTTS_MODELS_DIR) / profile)) << profile;
  }
  // An unknown profile must end with a nonzero status; otherwise a mistyped name could pass
  // unnoticed in a build.
  const std::string nonsense = std::string("'") + MAKE_NEUTTS_MODELS + "' nonsense x >/dev/null 2>&1";
  EXPECT_NE(std::system(nonsense.c_str()), 0);
}

}  // namespace
}  // namespace dezerezizi
