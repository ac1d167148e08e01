// Both engines end to end on the generated scripted repositories: from an
// empty models root through the local hub, the real model layer, every
// stage, and the speech tokens read back from the audio's frequencies.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "Dezerezizi/Chatterbox/ChatterboxError.h"
#include "Dezerezizi/Chatterbox/ChatterboxManager.h"
#include "Dezerezizi/Chatterbox/ChatterboxNanoManager.h"
#include "Dezerezizi/ModelRegistry/HubResponses.h"
#include "Dezerezizi/tests/HubFixture.h"
#include "Dezerezizi/tests/support/TokenizerFileWriter.h"

namespace dezerezizi {
namespace {

namespace fs = std::filesystem;

// Expected tokens are read from the same folders that are published or copied for the engines, so
// a regenerated repository changes both sides together.
const fs::path scriptedHub = fs::path(CHATTERBOX_MODELS_DIR) / "scripted" / "hub";

// The scripted language models' tokens (token_script.json).
std::vector<int> scriptTokens(const fs::path& repository) {
  // A missing file or key throws here and fails the test, so an empty script can't pass unnoticed
  // as the expectation.
  const auto json = nlohmann::json::parse(testing::readFile(repository / "token_script.json"));
  return json.at("tokens").get<std::vector<int>>();
}

// The loudest 50 Hz bin of each token's second frame (the first token's
// falls in the fade-in, which keeps its frequency).
std::vector<int> tokensFromFrequencies(const std::vector<float>& samples) {
  // The same rotations for every frame, worked out once.
  static const std::vector<std::complex<double>> rotations = [] {
    // Row bin * 480 holds one bin's rotations. Row 0 stays zero and is not read, since the bins
    // searched are 1 to 239. Frames of 480 samples with bins 50 Hz apart mean 24,000 samples a
    // second.
    std::vector<std::complex<double>> table(240 * 480);
    for (int bin = 1; bin < 240; ++bin) {
      for (int i = 0; i < 480; ++i) table[bin * 480 + i] = std::polar(1.0, -2.0 * M_PI * bin * i / 480.0);
    }
    return table;
  }();
  std::vector<int> tokens;
  // A token lasts two frames, 960 samples, so the odd frames are the second halves. With 1920
  // samples, frames 1 and 3 are read and give two tokens. An incomplete frame at the end is left
  // out.
  for (std::size_t frame = 1; (frame + 1) * 480 <= samples.size(); frame += 2) {
    int best = 0;
    // Starting below zero lets bin 1 win even in a silent frame, so the result is in 1 to 239.
    // Equal powers keep the lower bin.
    double bestPower = -1;
    for (int bin = 1; bin < 240; ++bin) {
      std::complex<double> sum = 0;
      for (int i = 0; i < 480; ++i) {
        sum += static_cast<double>(samples[frame * 480 + i]) * rotations[bin * 480 + i];
      }
      if (std::norm(sum) > bestPower) {
        bestPower = std::norm(sum);
        best = bin;
      }
    }
    tokens.push_back(best);
  }
  return tokens;
}

class ChatterboxSynthesis : public testing::HubFixture {};

TEST_F(ChatterboxSynthesis, TheMultilingualEngineSpeaksEachLanguage) {
  const fs::path repository = scriptedHub / "chatterbox-multilingual-coreml";
  publishPack(Repo::chatterbox, repository);
  const std::vector<int> script = scriptTokens(repository);
  // The test encodes the text itself to work out how long the speech must be, independently of the
  // manager.
  const ChatterboxTokenizer tokenizer(repository / "tokenizer/grapheme_mtl_merged_expanded_v1.json");
  ChatterboxManager manager(root_);
  for (const std::string& language : testing::sampleLanguages()) {
    const std::string text = testing::sampleText(language, 12);
    // The script, repeated, for S − 3 tokens of S text ids.
    const std::size_t S = tokenizer.encode(ChatterboxTokenizer::prepareText(text), language).size() + 2;
    std::vector<int> expected;
    // If the text encodes to 10 ids, S is 12 and 9 tokens are expected. Adding 3 to i, not
    // subtracting it from S, keeps the unsigned arithmetic from wrapping for a tiny S.
    for (std::size_t i = 0; i + 3 < S; ++i) expected.push_back(script[i % script.size()]);
    const auto audio = manager.synthesize(text, language, 5);
    // This must stop the test on a mismatch, because the next loop indexes the samples directly.
    ASSERT_EQ(audio.samples.size(), expected.size() * 960) << language;
    for (std::size_t i = 0; i < 480; ++i) ASSERT_EQ(audio.samples[i], 0.0f) << language;
    EXPECT_EQ(tokensFromFrequencies(audio.samples), expected) << language;
  }
  // A second manager, offline, finds everything and gives the same samples.
  const auto first = manager.synthesize("Hello there.", "en", 9);
  // The first manager has filled the cache by now. Clearing its requests makes the later check
  // count only what the offline manager asks for.
  hub_.clearRequests();
  ModelHub::setOfflineMode(true);
  ChatterboxManager offline(root_);
  const auto second = offline.synthesize("Hello there.", "en", 9);
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_EQ(first.samples, second.samples);
}

TEST_F(ChatterboxSynthesis, TheNanoEngineSpeaksInBothCapacities) {
  const fs::path repository = scriptedHub / "chatterbox-nano-coreml";
  publishPack(Repo::chatterboxNano, repository);
  std::vector<int> expected = scriptTokens(repository);
  // The audio can only show a bin from 1 to 239, so token 4299 is expected as 4299 % 240 = 219,
  // three times after the script.
  expected.insert(expected.end(), 3, 4299 % 240);
  // Both the length and the tokens are held to the same expectation for each capacity, so the
  // capacity must not change this short sentence's speech.
  for (const auto capacity : ChatterboxNanoOutputCapacities::allCases) {
    ChatterboxNanoManager manager(capacity, root_);
    const auto audio = manager.synthesize("Hello there, how are you?", ChatterboxNanoConstants::defaultTopK, 5);
    ASSERT_EQ(audio.samples.size(), expected.size() * 960) << rawValue(capacity);
    EXPECT_EQ(tokensFromFrequencies(audio.samples), expected) << rawValue(capacity);
    EXPECT_TRUE(logged("Chatterbox Nano models ready (" + std::string(rawValue(capacity)) + " capacity)"));
  }
  ModelHub::setOfflineMode(true);
  hub_.clearRequests();
  // Two separate managers with equal arguments must agree sample for sample, which fails if the
  // result depends on anything but the arguments and the cached models.
  ChatterboxNanoManager a(ChatterboxNanoOutputCapacity::standard, root_);
  ChatterboxNanoManager b(ChatterboxNanoOutputCapacity::standard, root_);
  EXPECT_EQ(a.synthesize("Same words.", 1000, 3).samples, b.synthesize("Same words.", 1000, 3).samples);
  EXPECT_TRUE(hub_.requests().empty());
}

// A cache of the scripted repository with one damaged file from the broken
// profile in place, loaded offline.
TEST_F(ChatterboxSynthesis, DamagedModelsAreRefusedByName) {
  // The name is also the folder under broken, and its prefix picks the engine.
  struct Case {
    std::string name;
    std::string message;
  };
  // Most messages state the size found and the size wanted. The wanted 62914560 values of kv_k are
  // 30 times the 2097152 of the single state kv_k_0. In float32-state the count is right and only
  // the element type is wrong.
  const std::vector<Case> cases = {
      {"prefill-without-logits", "Chatterbox synthesis failed: prefill outputs missing"},
      {"prefill-without-align_attn", "Chatterbox synthesis failed: prefill outputs missing"},
      {"prefill-without-kv_k", "Chatterbox synthesis failed: prefill outputs missing"},
      {"prefill-without-kv_v", "Chatterbox synthesis failed: prefill outputs missing"},
      {"decode-without-logits", "Chatterbox synthesis failed: decode outputs missing"},
      {"decode-without-align_attn", "Chatterbox synthesis failed: decode outputs missing"},
      {"flow-without-mel", "Chatterbox synthesis failed: flow output missing"},
      {"vocoder-without-audio", "Chatterbox synthesis failed: vocoder output missing"},
      {"short-kv_k", "Chatterbox synthesis failed: prefill output kv_k holds 1000 values, expected 62914560"},
      {"float32-state",
       "Chatterbox synthesis failed: decode state kv_k_0 is float32 of 2097152 values, expected float16 of 2097152"},
      {"short-align_attn", "Chatterbox synthesis failed: prefill output align_attn holds 600 values, expected 6144"},
      {"nano-long-logits",
       "Chatterbox synthesis failed: prefill output logits holds 7000 values, more than the 6563 speech embeddings"},
      {"truncated-tables-header", "Chatterbox asset is malformed: tables.safetensors: truncated header"},
  };
  // Offline mode keeps the load on the damaged cache, with no healthy copy fetched in its place.
  ModelHub::setOfflineMode(true);
  const fs::path broken = fs::path(CHATTERBOX_MODELS_DIR) / "broken";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    const bool isNano = c.name.rfind("nano-", 0) == 0;
    const fs::path cache = root_ / (isNano ? "chatterbox-nano" : "chatterbox-multilingual");
    // Starting from a clean copy keeps one case's damage out of the next.
    fs::remove_all(cache);
    copyFolder(scriptedHub / (isNano ? "chatterbox-nano-coreml" : "chatterbox-multilingual-coreml"), cache);
    // A damaged bundle replaces the whole bundle; other files replace theirs.
    for (const auto& entry : fs::directory_iterator(broken / c.name)) {
      const fs::path target = cache / entry.path().filename();
      // A recursive copy merges into an existing folder, so without this removal the healthy
      // bundle's files would remain beside the damaged ones.
      if (entry.path().extension() == ".mlmodelc") fs::remove_all(target);
      fs::copy(entry.path(), target, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
    try {
      if (isNano) {
        ChatterboxNanoManager(ChatterboxNanoOutputCapacity::standard, root_).synthesize("Hi.", 1000, 1);
      } else {
        ChatterboxManager(root_).synthesize("Hi.", "en", 1);
      }
      ADD_FAILURE() << "spoke";
    } catch (const ChatterboxError& error) {
      EXPECT_EQ(error.localizedDescription(), c.message);
    } catch (const std::exception& error) {
      // Another kind of exception is recorded as a failure, and the remaining cases still run.
      ADD_FAILURE() << error.what();
    }
  }
}

}  // namespace
}  // namespace dezerezizi
